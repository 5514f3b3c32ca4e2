// The HTTP module's entry point: the program loads this library on its first request (see
// http_module.h). The transport inside is the core's libcurl one.
#include "platform/linux/http_module.h"

extern "C" __attribute__((visibility("default"))) void quorvel_http_perform(
    const quorvel::net::Request* request,
    const std::function<bool(const quorvel::net::ResponseHead&)>* on_head,
    const std::function<bool(std::string_view)>* on_data,
    quorvel::StatusOf<quorvel::net::Failure>* result) {
    *result = quorvel::net::perform(*request, *on_head, *on_data);
}
