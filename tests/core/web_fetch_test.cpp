// The web-fetch tool: URL validation and fetches from real servers.
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/tools/dispatch.h"
#include "core/tools/web_fetch.h"
#include "fixtures/connect_proxy.h"
#include "fixtures/slow_server.h"
#include "support/scoped_env.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct Checked {
    Status status;
    std::string log;
};

// Wraps validate_url in gtest's stderr capture so a test gets both the status and every line the
// check logged; each CaptureStderr must be closed by GetCapturedStderr before the next capture
// begins, which this pairing keeps.
Checked validate(const std::string& url, bool restrict) {
    testing::internal::CaptureStderr();
    Status s = validate_url(url, restrict);
    return {std::move(s), testing::internal::GetCapturedStderr()};
}

TEST(UrlValidation, SchemesLiteralsAndLookups) {
    // Text with no scheme is parsed as a relative URL and refused by the URL parser before any
    // scheme or address check, and a space in a host is refused by the parser too.
    EXPECT_EQ(validate("not a url", false).status.error(),
              "Invalid URL: relative URL without a base");
    EXPECT_EQ(validate("http://exa mple.com/", true).status.error(),
              "Invalid URL: forbidden domain code point");
    // The scheme check applies whether or not the restriction flag is set, while with the flag off
    // loopback literals and names both pass.
    EXPECT_EQ(validate("ftp://example.com/", false).status.error(), "Unsupported URL scheme: ftp");
    EXPECT_EQ(validate("ftp://example.com/", true).status.error(), "Unsupported URL scheme: ftp");
    EXPECT_TRUE(validate("http://127.0.0.1/", false).status.ok());
    EXPECT_TRUE(validate("http://localhost:1/", false).status.ok());

    // A literal IP is judged on its own: the error names the range and the captured log stays
    // empty because no hostname lookup happens.
    const Checked literal = validate("http://127.0.0.1:8080/x", true);
    EXPECT_EQ(literal.status.error(), "Loopback IP range 127.0.0.0/8 is not allowed");
    EXPECT_EQ(literal.log, "");
    // 0x7f.1 is still an IPv4 literal: hex 0x7f gives 127 and the last part, 1, fills the
    // remaining 24 bits, so the address is 127.0.0.1.
    EXPECT_EQ(validate("http://0x7f.1/", true).status.error(),
              "Loopback IP range 127.0.0.0/8 is not allowed");

    // A name is resolved before it is judged; rfind(prefix, 0) == 0 checks that the error starts
    // with the prefix, since the resolved addresses that follow depend on the machine.
    const Checked name = validate("http://localhost/", true);
    EXPECT_EQ(
        name.status.error().rfind("Hostname 'localhost' resolves to restricted IP address ", 0), 0u)
        << name.status.error();
    EXPECT_NE(name.log.find(
                  "[HTTP] Resolving hostname: localhost\n[HTTP] Hostname localhost resolved to: ["),
              std::string::npos)
        << name.log;
    EXPECT_NE(
        name.log.find("[HTTP] BLOCKED: Hostname localhost resolves to private/restricted IP "),
        std::string::npos);

    // The parser serializes the mapped host in hex (0xc0a8 is 192.168, 0x101 is 1.1), while the
    // error quotes the dotted address and the IPv4 rule the embedded address broke.
    const Checked mapped = validate("http://[::ffff:192.168.1.1]/", true);
    EXPECT_EQ(mapped.status.error(),
              "Hostname '[::ffff:c0a8:101]' resolves to restricted IP address ::ffff:192.168.1.1: "
              "IPv4-mapped IPv6 "
              "address contains restricted IPv4: Private IP range 192.168.0.0/16 is not allowed");

    // The .invalid top-level domain is reserved and never resolves, so this reaches the
    // lookup-failure message.
    EXPECT_EQ(validate("http://no-such-host.invalid/", true)
                  .status.error()
                  .rfind("Failed to resolve hostname 'no-such-host.invalid': ", 0),
              0u);
}

// A page server on loopback for fetches with the guard off.
class PageServer {
  public:
    // Registers every route before binding, then serves from a background thread on a free
    // loopback port.
    PageServer() {
        server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>hi</p>", "text/html; charset=utf-8");
        });
        server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            // The body is a single ISO-8859-1 byte after "Caf", so a fetch must re-encode it by
            // the declared charset.
            res.set_content("Caf\xe9", "text/plain; charset=ISO-8859-1");
        });
        // The captured number is the body length, which lets a test sit exactly on or just past
        // the size cap.
        server_.Get("/size/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/page");
        });
        // Answers with the request target exactly as received, so a test can see what a fetch
        // really sent.
        server_.Get("/echo.*", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.target, "text/plain");
        });
        // A hand-written Location with a dot segment and a raw space, which the fetch must resolve
        // and encode before following.
        server_.Get("/to-unencoded", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/x/../echo/a b");
        });
        server_.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/file");
        });
        // bind_to_any_port picks a free port and returns it; listening is done separately so the
        // port is known before the thread starts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The loop below waits until the server runs, so the first request cannot arrive before it
        // accepts connections.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop must come first: it ends listen_after_bind, and without it join would wait forever.
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// All fetches here use the guard off (last argument false), since the server is on loopback.
TEST(WebFetch, PagesStatusesCharsetsAndTheSizeCap) {
    PageServer server;
    auto page = fetch_url(server.url("/page"), 10, false);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ((*page)["status"], 200);
    EXPECT_EQ((*page)["status_text"], "OK");
    EXPECT_EQ((*page)["content_type"], "text/html; charset=utf-8");
    EXPECT_EQ((*page)["content"], "<p>hi</p>");
    EXPECT_EQ((*page)["content_length"], 9);
    EXPECT_EQ((*page)["was_truncated"], false);
    EXPECT_EQ((*page)["success"], true);
    EXPECT_EQ((*page)["url"], server.url("/page"));

    // The Latin-1 body comes back as the same text in UTF-8, the one byte turning into a two-byte
    // sequence.
    EXPECT_EQ((*fetch_url(server.url("/latin1"), 10, false))["content"], "Caf\xC3\xA9");
    auto missing = fetch_url(server.url("/missing"), 10, false);
    EXPECT_EQ((*missing)["status"], 404);
    EXPECT_EQ((*missing)["status_text"], "Not Found");
    // "url" keeps what was asked for while "final_url" reports where the redirect led.
    auto redirected = fetch_url(server.url("/redirect"), 10, false);
    EXPECT_EQ((*redirected)["final_url"], server.url("/page"));
    EXPECT_EQ((*redirected)["url"], server.url("/redirect"));
    // A redirect target written carelessly is followed, and its final URL serialized.
    auto unencoded = fetch_url(server.url("/to-unencoded"), 10, false);
    // The echoed target shows "/x/../" was removed and the space sent as %20, and final_url
    // carries the same serialized path.
    EXPECT_EQ((*unencoded)["content"], "/echo/a%20b");
    EXPECT_EQ((*unencoded)["final_url"], server.url("/echo/a%20b"));

    // 1048576 bytes is exactly at the cap, so nothing is cut; one more byte, as below, keeps
    // 1048576 bytes, appends "... (truncated)" and still reports the full 1048577 as
    // content_length.
    auto exact = fetch_url(server.url("/size/1048576"), 10, false);
    EXPECT_EQ((*exact)["content"].get<std::string>().size(), 1048576u);
    EXPECT_EQ((*exact)["was_truncated"], false);
    auto over = fetch_url(server.url("/size/1048577"), 10, false);
    EXPECT_EQ((*over)["content"].get<std::string>(), std::string(1048576, 'a') + "... (truncated)");
    EXPECT_EQ((*over)["content_length"], 1048577);
    EXPECT_EQ((*over)["was_truncated"], true);

    // A redirect to another scheme fails the whole fetch rather than returning the redirect
    // response.
    EXPECT_EQ(fetch_url(server.url("/to-ftp"), 10, false).error(),
              "HTTP request failed: redirect to a scheme other than http or https refused");
}

// What the URL parser accepts is fetched as it serializes the URL, never as the raw text.
struct SloppyUrl {
    const char* name;
    const char* before;         // text before "http://127.0.0.1:port"
    const char* after;          // text after it
    const char* target;         // the request target the server must see
    const char* fragment = "";  // kept in "final_url", never sent
};

// Prints the input URL as a JSON string so blanks and tabs in a failing case are visible.
void PrintTo(const SloppyUrl& c, std::ostream* os) {
    *os << nlohmann::json(std::string(c.before) + "http://127.0.0.1:port" + c.after).dump();
}

class SloppyUrls : public testing::TestWithParam<SloppyUrl> {};

// The echoed content proves what target went on the wire; "url" must stay the raw input while
// "final_url" is the serialized form plus any fragment.
TEST_P(SloppyUrls, AreFetchedAsTheParserSerializesThem) {
    const SloppyUrl& c = GetParam();
    PageServer server;
    const std::string origin = server.url("");
    const std::string input = c.before + origin + c.after;
    auto page = fetch_url(input, 10, false);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ((*page)["content"], std::string(c.target));
    EXPECT_EQ((*page)["final_url"], origin + c.target + c.fragment);
    EXPECT_EQ((*page)["url"], input);
}

// Each case becomes a test named by its name field; the expected targets show spaces and non-ASCII
// bytes percent-encoded, tabs dropped, outer blanks trimmed, backslashes turned into slashes and
// dot segments removed.
INSTANTIATE_TEST_SUITE_P(
    WebFetch, SloppyUrls,
    testing::Values(SloppyUrl{"SpaceInPath", "", "/echo/a b", "/echo/a%20b"},
                    SloppyUrl{"SpaceInQuery", "", "/echo?q=a b", "/echo?q=a%20b"},
                    SloppyUrl{"LeadingAndTrailingBlanks", "  ", "/echo/x  ", "/echo/x"},
                    SloppyUrl{"BackslashSeparators", "", "\\echo\\a\\b", "/echo/a/b"},
                    SloppyUrl{"TabInside", "", "/ec\tho/a\tb", "/echo/ab"},
                    SloppyUrl{"DotSegments", "", "/x/../echo/./y", "/echo/y"},
                    SloppyUrl{"SpaceInFragment", "", "/echo#a b", "/echo", "#a%20b"},
                    SloppyUrl{"NonAsciiPath", "", "/echo/caf\xC3\xA9", "/echo/caf%C3%A9"}),
    [](const testing::TestParamInfo<SloppyUrl>& info) { return std::string(info.param.name); });

// For both proxy modes the fetch reports the same connection error, and the proxy must have seen
// exactly one CONNECT naming the site's host and port 443.
TEST(WebFetch, ThroughAnHttpsProxyOnlyTheSitesResponseCounts) {
    using Mode = test::ConnectProxy::Mode;
    for (const Mode mode : {Mode::EstablishThenClose, Mode::Refuse}) {
        test::ConnectProxy proxy(mode);
        test::ScopedEnv env;
        proxy.use_for_https(env);
        auto r = fetch_url("https://pages.quorvel.test/", 10, false);
        EXPECT_EQ(r.error(), "Could not connect to the server");
        EXPECT_EQ(proxy.request_lines(),
                  std::vector<std::string>{"CONNECT pages.quorvel.test:443 HTTP/1.1"});
    }
}

// With the last flag false the loopback page is reachable through the tool path, and stderr must
// hold exactly the start and completion lines.
TEST(WebFetch, ToolCallEndToEnd) {
    PageServer server;
    testing::internal::CaptureStderr();
    const ChatMessage m = execute_tool_call(
        ToolCall{"c1",
                 "function",
                 {"http_get", R"({"url":")" + server.url("/page") + R"(","timeout":60})"}},
        std::nullopt, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nlohmann::json::parse(*m.content)["content"], "<p>hi</p>");
    EXPECT_EQ(log, "[HTTP] Starting request to URL: " + server.url("/page") +
                       "\n[HTTP] Request completed\n");
    // Empty arguments and a non-string url both give the same missing-parameter error as JSON
    // content.
    EXPECT_EQ(*execute_tool_call(ToolCall{"c2", "function", {"http_get", ""}}, std::nullopt, true)
                   .content,
              R"({"error":"Missing required parameter: url"})");
    EXPECT_EQ(*execute_tool_call(ToolCall{"c3", "function", {"http_get", R"({"url":5})"}},
                                 std::nullopt, true)
                   .content,
              R"({"error":"Missing required parameter: url"})");
    testing::internal::CaptureStderr();
    // With the last flag true, localhost is refused during validation, so the log has the BLOCKED
    // line but never reaches "Starting request".
    const ChatMessage blocked = execute_tool_call(
        ToolCall{"c4", "function", {"http_get", R"({"url":"http://localhost/"})"}}, std::nullopt,
        true);
    const std::string blocked_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(blocked.content->find("Hostname 'localhost' resolves to restricted IP address"),
              std::string::npos);
    EXPECT_NE(blocked_log.find("[HTTP] BLOCKED: Hostname localhost"), std::string::npos);
    EXPECT_EQ(blocked_log.find("Starting request"), std::string::npos);
}

// The server never sends headers, so only the 10-second timeout can end the fetch; at least 9500ms
// allows clock slack, and under 20s shows it did not wait much longer.
TEST(WebFetch, WithheldHeadersTimeOutAfterTenSeconds) {
    test::SlowServer server(test::SlowServer::Mode::Withhold);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch_url(server.url(), 10, false);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error(), "Request timed out after 10 seconds");
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 20s);
}

// A body that arrives too slowly fails with a read error rather than a timeout message.
TEST(WebFetch, TricklingBodyFailsToRead) {
    test::SlowServer server(test::SlowServer::Mode::Trickle);
    auto r = fetch_url(server.url(), 10, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to read response: ", 0), 0u) << r.error();
}

TEST(WebFetch, GuardRefusesTheConnectionItself) {
    // Even a URL that was never validated cannot reach a refused address with the guard on.
    PageServer server;
    testing::internal::CaptureStderr();
    auto r = fetch_url(server.url("/page"), 10, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error(),
              "Hostname '127.0.0.1' resolves to restricted IP address 127.0.0.1: Loopback IP range "
              "127.0.0.0/8 is not allowed");
    EXPECT_NE(
        log.find("[HTTP] BLOCKED: Hostname 127.0.0.1 resolves to private/restricted IP 127.0.0.1"),
        std::string::npos);
}

}  // namespace
}  // namespace quorvel
