// The HTTP transport the program loads as a module on its first request, against a loopback
// server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/http_module.h"
#include "support/missing_module.h"

namespace quorvel {
namespace {

class LoopbackServer {
  public:
    LoopbackServer() {
        server_.Get("/greeting", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_header("X-Greeting", "yes");
            res.set_content("hello from loopback", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::atomic<int> hits{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Fetched {
    StatusOf<net::Failure> status;
    net::ResponseHead head;
    std::string body;
};

Fetched fetch(HttpModule& module, const std::string& url, bool keep_reading = true) {
    Fetched f;
    net::Request request;
    request.url = url;
    f.status = module.perform(
        request,
        [&](const net::ResponseHead& head) {
            f.head = head;
            return true;
        },
        [&](std::string_view piece) {
            f.body += piece;
            return keep_reading;
        });
    return f;
}

TEST(HttpModule, LoadsOnTheFirstRequestFromTheFirstPathThatHasIt) {
    LoopbackServer server;
    HttpModule module(
        {"/nonexistent/libquorvel-http.so", "relative/libquorvel-http.so", QUORVEL_HTTP_MODULE});

    const Fetched ok = fetch(module, server.url("/greeting"));
    ASSERT_TRUE(ok.status) << ok.status.error().message;
    EXPECT_EQ(ok.head.status, 200);
    EXPECT_EQ(ok.head.header("x-greeting"), "yes");
    EXPECT_EQ(ok.body, "hello from loopback");

    // A failure made inside the module comes back whole.
    const Fetched stopped = fetch(module, server.url("/greeting"), false);
    ASSERT_FALSE(stopped.status);
    EXPECT_EQ(stopped.status.error().kind, net::FailureKind::Stopped);
    EXPECT_TRUE(stopped.status.error().head_seen);
    EXPECT_EQ(server.hits, 2);
}

using test::MissingModule;

class HttpModuleMissing : public testing::TestWithParam<MissingModule> {};

TEST_P(HttpModuleMissing, EveryRequestFailsSayingWhyAndSendsNothing) {
    LoopbackServer server;
    HttpModule module(GetParam().paths);
    const std::string expected = "The network module is not available: " + GetParam().reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Fetched f = fetch(module, server.url("/greeting"));
        ASSERT_FALSE(f.status);
        EXPECT_EQ(f.status.error().kind, net::FailureKind::Transfer);
        EXPECT_FALSE(f.status.error().head_seen);
        EXPECT_EQ(f.status.error().message.rfind(expected, 0), 0u) << f.status.error().message;
    }
    EXPECT_EQ(server.hits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpModuleMissing,
    testing::Values(
        MissingModule{
            "NoPathHasIt", {"/nonexistent/libquorvel-http.so"}, "libquorvel-http.so not found"},
        MissingModule{
            "RelativePathsAreNotSearched", {"libquorvel-http.so"}, "libquorvel-http.so not found"},
        MissingModule{"NotALibrary", {"/etc/hostname"}, "/etc/hostname"},
        MissingModule{"AnotherModule",
                      {QUORVEL_EDS_MODULE},
                      std::string(QUORVEL_EDS_MODULE) + " has no quorvel_http_perform"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
