// The address guard against the two ways around a check made before connecting: a redirect
// from an allowed host to a refused address, and a name whose lookup answers differently the
// second time. The allowed host is 203.0.113.2 in a network namespace this test creates and
// removes itself (root needed); nothing leaves the machine. Run by ctest in a private mount
// namespace whose /etc/resolv.conf points at the test's DNS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/tools/web_fetch.h"

extern char** environ;

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const std::string NS = "qvguard" + std::to_string(getpid() % 100000);
const std::string HOST_SIDE = "qvg" + std::to_string(getpid() % 100000) + "a";
const std::string NS_SIDE = "qvg" + std::to_string(getpid() % 100000) + "b";

int sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The loopback service the model must never reach.
class Secret {
  public:
    Secret() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("internal secret", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Secret() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/secret"; }
    std::atomic<int> hits{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class GuardWalkarounds : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        secret_ = new Secret();
        const std::string ns = "ip netns exec " + NS + " ";
        namespace_ok_ = sh("ip netns add " + NS) == 0 &&
                        sh("ip link add " + HOST_SIDE + " type veth peer name " + NS_SIDE) == 0 &&
                        sh("ip link set " + NS_SIDE + " netns " + NS) == 0 &&
                        sh("ip addr add 203.0.113.1/24 dev " + HOST_SIDE) == 0 &&
                        sh("ip link set " + HOST_SIDE + " up") == 0 &&
                        sh(ns + "ip addr add 203.0.113.2/24 dev " + NS_SIDE) == 0 &&
                        sh(ns + "ip link set " + NS_SIDE + " up") == 0 &&
                        sh(ns + "ip link set lo up") == 0;
        if (!namespace_ok_) return;
        page_server_ =
            spawn({"/usr/sbin/ip", "netns", "exec", NS, "/usr/bin/python3",
                   QUORVEL_FIXTURES "/redirect_server.py", "203.0.113.2", "8080", secret_->url()});
        dns_server_ = spawn({"/usr/bin/python3", QUORVEL_FIXTURES "/rebind_dns.py", "127.0.0.1",
                             "rebind.quorvel.test", "203.0.113.2", "127.0.0.1"});
        for (int i = 0; i < 100 && sh("curl -s --max-time 1 http://203.0.113.2:8080/ok") != 0; ++i)
            std::this_thread::sleep_for(50ms);
    }
    static void TearDownTestSuite() {
        stop(page_server_);
        stop(dns_server_);
        sh("ip link del " + HOST_SIDE);
        sh("ip netns del " + NS);
        delete secret_;
    }
    void SetUp() override {
        ASSERT_EQ(getuid(), 0u) << "these tests make a network namespace and need root";
        ASSERT_TRUE(namespace_ok_) << "the test network namespace could not be made";
    }

    static inline Secret* secret_ = nullptr;
    static inline bool namespace_ok_ = false;
    static inline pid_t page_server_ = -1;
    static inline pid_t dns_server_ = -1;
};

TEST_F(GuardWalkarounds, AllowedHostIsFetchedWithTheGuardOn) {
    ASSERT_TRUE(validate_url("http://203.0.113.2:8080/ok", true).ok());
    auto page = fetch_url("http://203.0.113.2:8080/ok", 10, true);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ((*page)["content"], "public page");
}

TEST_F(GuardWalkarounds, RedirectToALoopbackAddressIsRefused) {
    testing::internal::CaptureStderr();
    auto r = http_get_tool({{"url", "http://203.0.113.2:8080/to-loopback"}}, true);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Hostname '127.0.0.1' resolves to restricted IP address 127.0.0.1: Loopback IP range "
              "127.0.0.0/8 is not allowed");
    EXPECT_EQ(secret_->hits.load(), 0);
    EXPECT_NE(
        log.find("[HTTP] BLOCKED: Hostname 127.0.0.1 resolves to private/restricted IP 127.0.0.1"),
        std::string::npos);
    // With the guard off the same redirect is followed: the refusal above was the guard's.
    auto open = fetch_url("http://203.0.113.2:8080/to-loopback", 10, false);
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ((*open)["content"], "internal secret");
}

TEST_F(GuardWalkarounds, NameThatRebindsToLoopbackIsRefused) {
    std::ifstream resolv("/etc/resolv.conf");
    std::stringstream text;
    text << resolv.rdbuf();
    ASSERT_NE(text.str().find("nameserver 127.0.0.1"), std::string::npos)
        << "run through ctest: /etc/resolv.conf must name the test's DNS server";
    const int before = secret_->hits.load();
    const std::string url =
        "http://rebind.quorvel.test:" + secret_->url().substr(secret_->url().rfind(':') + 1);
    testing::internal::CaptureStderr();
    auto r = http_get_tool({{"url", url}}, true);
    const std::string log = testing::internal::GetCapturedStderr();
    // The check before connecting saw the public address...
    EXPECT_NE(log.find("[HTTP] Hostname rebind.quorvel.test resolved to: [203.0.113.2]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[HTTP] All resolved IPs for rebind.quorvel.test are public"),
              std::string::npos)
        << log;
    // ...but the connection's own lookup answered 127.0.0.1, and that is what was checked.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error(),
        "Hostname 'rebind.quorvel.test' resolves to restricted IP address 127.0.0.1: Loopback IP "
        "range 127.0.0.0/8 is not allowed");
    EXPECT_EQ(secret_->hits.load(), before);
}

}  // namespace
}  // namespace quorvel
