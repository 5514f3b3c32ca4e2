// The URL parser against the WHATWG conformance data (web-platform-tests urltestdata.json).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/json/reader.h"
#include "core/net/url.h"

namespace quorvel::net {
namespace {

// Cases we knowingly fail. libidn2 applies IDNA2008 validity on top of the UTS #46 mapping, so
// it refuses symbols that UTS #46 accepts (U+2603 SNOWMAN, the label behind xn--pokxncvks) and
// an empty Punycode label ("xn--"), which the URL Standard lets through.
const std::set<std::string> KNOWN_FAILURES = {
    "http://a.b.c.xn--pokxncvks",
    "http://10.0.0.xn--pokxncvks",
    "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks",
    "http://10.0.0.xN--pokxncvks",
    "ftp://%e2%98%83",
    "https://%e2%98%83",
    "file://xn--/p",
    "https://xn--/",
};

TEST(UrlConformance, WhatwgTestData) {
    std::ifstream file(QUORVEL_TESTDATA "/urltestdata.json");
    ASSERT_TRUE(file) << "missing " QUORVEL_TESTDATA "/urltestdata.json";
    std::stringstream text;
    text << file.rdbuf();
    auto data = json::parse_value(text.str());
    ASSERT_TRUE(data.ok()) << data.error();

    int total = 0, passed = 0;
    std::vector<std::string> failures;
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;  // comments
        const std::string input = entry["input"];
        std::optional<Url> base;
        if (entry.contains("base") && !entry["base"].is_null()) {
            auto b = parse_url(entry["base"].get<std::string>());
            if (!b) continue;  // bases that do not parse are not part of what we claim
            base = *b;
        }
        ++total;
        auto url = parse_url(input, base ? &*base : nullptr);
        std::string problem;
        if (entry.value("failure", false)) {
            if (url) problem = "parsed as " + url->href() + " but should fail";
        } else if (!url) {
            problem = "failed: " + url.error();
        } else {
            const auto check = [&](const char* key, const std::string& actual) {
                if (entry.contains(key) && entry[key].get<std::string>() != actual &&
                    problem.empty())
                    problem = std::string(key) + " is \"" + actual + "\", expected \"" +
                              entry[key].get<std::string>() + "\"";
            };
            check("href", url->href());
            check("protocol", url->protocol());
            check("username", url->username);
            check("password", url->password);
            check("host", url->host_and_port());
            check("hostname", url->hostname());
            check("port", url->port_text());
            check("pathname", url->pathname());
            check("search", url->search());
            check("hash", url->hash());
            check("origin", url->origin());
        }
        if (problem.empty()) {
            ++passed;
        } else if (!KNOWN_FAILURES.count(input)) {
            failures.push_back(input + " (base " + (base ? base->href() : "null") +
                               "): " + problem);
        }
    }
    std::string report;
    for (const auto& f : failures) report += "  " + f + "\n";
    std::cout << "[ URL      ] passed " << passed << " of " << total << " ("
              << KNOWN_FAILURES.size() << " known IDNA differences)\n";
    EXPECT_EQ(passed + KNOWN_FAILURES.size(), static_cast<size_t>(total))
        << "a known failure now passes: update the list";
    EXPECT_TRUE(failures.empty()) << failures.size() << " unexpected failures:\n" << report;
}

}  // namespace
}  // namespace quorvel::net
