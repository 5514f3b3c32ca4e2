// The program's HTTP transport: the module, loaded on the first request. This file is linked
// into the program itself, so its net::perform is the one the chat client and the web-fetch
// tool call, and the core's libcurl transport (and libcurl) stay out of the program.
#include "core/net/http.h"
#include "platform/linux/http_module.h"
#include "platform/linux/module_loader.h"

namespace quorvel::net {

StatusOf<Failure> perform(const Request& request,
                          const std::function<bool(const ResponseHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data) {
    static HttpModule module(program_module_paths(HTTP_MODULE_NAME));
    return module.perform(request, on_head, on_data);
}

}  // namespace quorvel::net
