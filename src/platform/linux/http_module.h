// The HTTP transport behind a module the program loads on its first request. libcurl brings
// two dozen libraries (TLS, Kerberos, LDAP, SSH, ...); loading them at every start cost about
// 13 ms and 6 MiB before the first window, whether or not anything was sent.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http.h"

namespace quorvel {

/// The entry point the module exports: net::perform with its arguments and result by pointer.
extern "C" using HttpPerformFn =
    void(const net::Request* request, const std::function<bool(const net::ResponseHead&)>* on_head,
         const std::function<bool(std::string_view)>* on_data, StatusOf<net::Failure>* result);
inline constexpr char HTTP_PERFORM_SYMBOL[] = "quorvel_http_perform";
inline constexpr char HTTP_MODULE_NAME[] = "libquorvel-http.so";

/// net::perform through the module, loaded from the first of `module_paths` that has it on the
/// first call (from any thread). When none can be loaded, every call fails (a Transfer failure
/// before any head) with "The network module is not available: {why}".
class HttpModule {
  public:
    explicit HttpModule(std::vector<std::string> module_paths);

    StatusOf<net::Failure> perform(const net::Request& request,
                                   const std::function<bool(const net::ResponseHead&)>& on_head,
                                   const std::function<bool(std::string_view)>& on_data);

  private:
    std::vector<std::string> paths_;
    std::once_flag loaded_;
    HttpPerformFn* perform_ = nullptr;
    std::string failure_;
};

}  // namespace quorvel
