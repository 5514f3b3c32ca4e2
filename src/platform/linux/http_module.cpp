#include "platform/linux/http_module.h"

#include <fmt/format.h>

#include "platform/linux/module_loader.h"

namespace quorvel {

HttpModule::HttpModule(std::vector<std::string> module_paths) : paths_(std::move(module_paths)) {}

StatusOf<net::Failure> HttpModule::perform(
    const net::Request& request, const std::function<bool(const net::ResponseHead&)>& on_head,
    const std::function<bool(std::string_view)>& on_data) {
    std::call_once(loaded_, [this] {
        auto entry = load_module_symbol(paths_, HTTP_MODULE_NAME, HTTP_PERFORM_SYMBOL);
        if (entry)
            perform_ = reinterpret_cast<HttpPerformFn*>(*entry);
        else
            failure_ = entry.error();
    });
    if (!perform_)
        return net::Failure{net::FailureKind::Transfer,
                            fmt::format("The network module is not available: {}", failure_),
                            false};
    StatusOf<net::Failure> result;
    perform_(&request, &on_head, &on_data, &result);
    return result;
}

}  // namespace quorvel
