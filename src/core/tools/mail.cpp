/*
 * Implements the e-mail tools. Compose builds a mailto URL with an encoded recipient, subject and
 * body and opens it with xdg-open. The other tools run AppleScript through osascript, splitting
 * its printed list on ", " into JSON listings. Arguments reach each script either as a number or
 * as text escaped for an AppleScript string literal.
 */
#include "core/tools/mail.h"

#include <fmt/format.h>

#include "core/proc/run.h"
#include "core/text/utf8.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

// These are the unreserved characters of RFC 3986, which pass through URL encoding unchanged.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The recipient part of a mailto URL: "?" and "#" encoded so that the recipient cannot add
// header fields or a fragment; characters a strict URL parser refuses make it invalid.
Result<std::string> mailto_recipient(std::string_view to) {
    std::string out;
    for (size_t i = 0; i < to.size(); ++i) {
        const auto c = static_cast<unsigned char>(to[i]);
        if (c == '?') {
            out += "%3F";
        } else if (c == '#') {
            out += "%23";
        } else if (c == '%') {
            if (i + 2 >= to.size() || !is_hex(to[i + 1]) || !is_hex(to[i + 2]))
                return fail("Failed to create mailto URL");
            out += '%';
        } else if (is_unreserved(c) ||
                   std::string_view("!$&'()*+,;=:@/[]").find(static_cast<char>(c)) !=
                       std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Space, quotes, angle brackets, controls, non-ASCII...
            return fail("Failed to create mailto URL");
        }
    }
    return out;
}

// The AppleScript texts, exactly as osascript is given them: the leading line feed, the
// indentation and the trailing blanks belong to them.
// clang-format off
constexpr std::string_view AVAILABILITY_SCRIPT =
    R"AS(tell application "System Events" to return exists application process "Mail")AS";

// Returns the account names, which osascript prints as one comma-separated line.
constexpr std::string_view ACCOUNTS_SCRIPT = R"AS(
        tell application "Mail"
            set accountNames to {}
            repeat with a in accounts
                set end of accountNames to name of a
            end repeat
            return accountNames
        end tell
    )AS";

// The count is spliced in as a number, giving "messages 1 through 10" for the default count.
std::string recent_script(uint64_t count) {
    return R"AS(
        tell application "Mail"
            set msgList to {}
            set msgs to (messages 1 through )AS" + std::to_string(count) + R"AS( of inbox)
            repeat with m in msgs
                set msgInfo to "From: " & (sender of m) & ", Subject: " & (subject of m) & ", Date: " & (date received of m as string)
                set end of msgList to msgInfo
            end repeat
            return msgList
        end tell
        )AS";
}

// `query` is already escaped for an AppleScript string.
std::string search_script(const std::string& query, uint64_t max_results) {
    // The query appears twice inside double-quoted AppleScript strings, which is why it must
    // arrive already escaped.
    return R"AS(
        tell application "Mail"
            set msgList to {}
            set foundMsgs to (every message of inbox whose subject contains ")AS" + query + R"AS(" or sender contains ")AS" + query + R"AS(")
            set msgCount to 0
            repeat with m in foundMsgs
                if msgCount >= )AS" + std::to_string(max_results) + R"AS( then exit repeat
                set msgInfo to "From: " & (sender of m) & ", Subject: " & (subject of m)
                set end of msgList to msgInfo
                set msgCount to msgCount + 1
            end repeat
            return msgList
        end tell
        )AS";
}
// clang-format on

nlohmann::json listing(const char* key, std::vector<std::string> entries) {
    const size_t count = entries.size();
    return {{key, std::move(entries)}, {"count", count}};
}

}  // namespace

// Each byte outside the unreserved set becomes an uppercase %XX escape. For example, a space
// becomes %20, and the UTF-8 bytes of "é" become %C3%A9.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (is_unreserved(c))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Only backslash and double quote are prefixed with a backslash. Every other character, line feeds
// included, passes through unchanged.
std::string escape_applescript_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

Result<std::string> run_osascript(const std::string& script, std::chrono::seconds limit) {
    // The script travels as one argument after -e, and the run is limited to `limit`.
    auto run = run_program_captured({"osascript", "-e", script}, limit);
    if (!run) return run;
    return std::move(run->output);
}

std::vector<std::string> split_script_output(std::string_view output) {
    // Invalid UTF-8 is replaced, and ASCII white space at both ends is trimmed, before splitting.
    std::string text = utf8_lossy(output);
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    const std::string_view rest = std::string_view(text).substr(begin, end - begin);
    std::vector<std::string> entries;
    size_t start = 0;
    // For example, "a, b, c\n" gives ["a", "b", "c"]. Empty output gives one empty entry, and an
    // entry that itself contains ", " is split in two.
    for (size_t at; (at = rest.find(", ", start)) != std::string_view::npos; start = at + 2)
        entries.emplace_back(rest.substr(start, at - start));
    entries.emplace_back(rest.substr(start));
    return entries;
}

Result<nlohmann::json> email_compose(const nlohmann::json& args) {
    auto to = required_text(args, "to");
    if (!to) return to;
    auto subject = required_text(args, "subject");
    if (!subject) return subject;
    auto body = required_text(args, "body");
    if (!body) return body;
    auto recipient = mailto_recipient(*to);
    if (!recipient) return recipient;
    // The recipient keeps its own escapes, while the subject and body are fully percent-encoded,
    // so an '&' in the body cannot start another field.
    const std::string url = fmt::format("mailto:{}?subject={}&body={}", *recipient,
                                        percent_encode(*subject), percent_encode(*body));
    // Done when xdg-open exits: the mail client it starts lives on, and is no business of ours.
    auto opened = run_program({"xdg-open", url}, std::chrono::seconds(30));
    // Both a failure to run xdg-open and a non-zero exit status are reported as the same failure.
    if (!opened || *opened != 0) return fail("Failed to open mail client");
    return nlohmann::json{{"success", true},
                          {"message", fmt::format("Opened email composer for: {}", *to)}};
}

nlohmann::json email_check_availability() {
    // Reports available whenever the script runs without error. The error text is given otherwise.
    auto run = run_osascript(std::string(AVAILABILITY_SCRIPT));
    if (!run)
        return {{"available", false},
                {"message", fmt::format("Could not check Mail availability: {}", run.error())}};
    return {{"available", true}, {"message", "Apple Mail is available"}};
}

Result<nlohmann::json> email_list_accounts() {
    auto run = run_osascript(std::string(ACCOUNTS_SCRIPT));
    if (!run) return fail(fmt::format("Failed to list accounts: {}", run.error()));
    return listing("accounts", split_script_output(*run));
}

Result<nlohmann::json> email_get_recent(const nlohmann::json& args) {
    // Defaults to 10 messages and is capped at 50.
    const uint64_t count = optional_count(args, "count", 10, 50);
    auto run = run_osascript(recent_script(count));
    if (!run) return fail(fmt::format("Failed to get emails: {}", run.error()));
    return listing("emails", split_script_output(*run));
}

Result<nlohmann::json> email_search(const nlohmann::json& args) {
    auto query = required_text(args, "query");
    if (!query) return query;
    // Defaults to 20 results and is capped at 100.
    const uint64_t max_results = optional_count(args, "max_results", 20, 100);
    auto run = run_osascript(search_script(escape_applescript_string(*query), max_results));
    if (!run) return fail(fmt::format("Failed to search emails: {}", run.error()));
    nlohmann::json out = listing("results", split_script_output(*run));
    // The reply carries the query as given, not the escaped form used in the script.
    out["query"] = *query;
    return out;
}

}  // namespace quorvel
