#include "core/net/url.h"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>

#include "core/text/utf8.h"

namespace quorvel::net {
namespace {

constexpr char32_t END = 0xFFFFFFFF;  // the "EOF code point"

// ---------------------------------------------------------------- code points and encodings

bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Percent-encode sets, as predicates on code points.
bool in_c0_control_set(char32_t c) {
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= ']') || c == '|';
}

template <class InSet>
void percent_encode(std::string& out, char32_t cp, InSet in_set) {
    if (!in_set(cp)) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    std::string bytes;
    append_code_point(bytes, cp);
    for (unsigned char b : bytes) out += fmt::format("%{:02X}", b);
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(static_cast<unsigned char>(s[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------- schemes

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// ---------------------------------------------------------------- hosts

bool is_forbidden_host_code_point(char32_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// Parses one IPv4 part: decimal, 0x-hex or 0-octal. Empty is a failure.
std::optional<uint64_t> parse_ipv4_number(std::u32string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    uint64_t n = 0;
    for (char32_t c : s) {
        int d;
        if (radix == 16 && is_ascii_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            d = static_cast<int>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            d = static_cast<int>(c - '0');
        else
            return std::nullopt;
        n = n * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        if (n > 0xFFFFFFFFFFull) n = 0xFFFFFFFFFFull;  // saturate: anything this big fails anyway
    }
    return n;
}

std::vector<std::u32string_view> split_dots(std::u32string_view s) {
    std::vector<std::u32string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool ends_in_a_number(std::u32string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::u32string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : END; };
    auto bad = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != END) {
        if (piece == 8) return bad();
        if (at(p) == ':') {
            if (compress) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        while (length < 4 && at(p) != END && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= length;
            if (piece > 6) return bad();
            size_t numbers_seen = 0;
            while (at(p) != END) {
                std::optional<uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad();
                }
                if (!is_ascii_digit(at(p))) return bad();
                while (is_ascii_digit(at(p))) {
                    const uint32_t number = at(p) - '0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return bad();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return bad();
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad();
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == END) return bad();
        } else if (at(p) != END) {
            return bad();
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }
    return address;
}

std::string serialize_ipv4(uint32_t a) {
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    size_t best_start = 8, best_len = 1;
    for (size_t i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", a[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode_label = false;
    const std::u32string code_points = decode_code_points(domain);
    for (auto part : split_dots(code_points)) {
        if (part.size() >= 4 && ascii_lower(part[0]) == 'x' && ascii_lower(part[1]) == 'n' &&
            part[2] == '-' && part[3] == '-')
            punycode_label = true;
    }
    if (ascii && !punycode_label) {
        std::string out = domain;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK)
        return fail(fmt::format("invalid international domain name ({})", idn2_strerror(rc)));
    std::string out(output);
    idn2_free(output);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<UrlHost> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input)
        if (is_forbidden_host_code_point(c)) return fail("forbidden host code point");
    std::string out;
    for (char32_t c : input) percent_encode(out, c, in_c0_control_set);
    return UrlHost{UrlHost::Kind::Opaque, out};
}

Result<UrlHost> parse_host(std::u32string_view input, bool not_special) {
    if (!input.empty() && input[0] == '[') {
        if (input.back() != ']') return fail("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return v6;
        return UrlHost{UrlHost::Kind::IPv6, serialize_ipv6(*v6)};
    }
    if (not_special) return parse_opaque_host(input);
    std::string utf8;
    for (char32_t c : input) append_code_point(utf8, c);
    std::string domain;  // the percent-decoded bytes as UTF-8, invalid sequences replaced
    for (char32_t c : decode_code_points(percent_decode(utf8))) append_code_point(domain, c);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    const std::u32string ascii_domain = decode_code_points(*ascii);
    if (ascii_domain.empty()) return fail("empty host");
    for (char32_t c : ascii_domain)
        if (is_forbidden_domain_code_point(c)) return fail("forbidden domain code point");
    if (ends_in_a_number(ascii_domain)) {
        auto v4 = parse_ipv4(ascii_domain);
        if (!v4) return v4;
        return UrlHost{UrlHost::Kind::IPv4, serialize_ipv4(*v4)};
    }
    return UrlHost{UrlHost::Kind::Domain, *ascii};
}

// ---------------------------------------------------------------- paths

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(const std::u32string& s, size_t from) {
    if (s.size() < from + 2) return false;
    if (!is_windows_drive_letter(std::u32string_view(s).substr(from, 2))) return false;
    if (s.size() == from + 2) return true;
    const char32_t c = s[from + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    std::string lower(s);
    for (char& c : lower)
        if (c == 'E') c = 'e';
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

bool has_credentials(const Url& url) {
    return !url.username.empty() || !url.password.empty();
}

// ---------------------------------------------------------------- the state machine

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

class Parser {
    static constexpr size_t BEFORE_START = static_cast<size_t>(-1);

  public:
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    Result<Url> run() {
        // After each step the pointer may have moved back; the machine stops once a step
        // leaves it on the end of the input.
        for (;;) {
            if (Status s = step(at(p_)); !s) return s;
            if (p_ != BEFORE_START && p_ >= input_.size()) break;
            ++p_;
        }
        return std::move(url_);
    }

  private:
    char32_t at(size_t i) const { return i < input_.size() ? input_[i] : END; }
    std::u32string_view remaining() const {
        return p_ + 1 <= input_.size() ? std::u32string_view(input_).substr(p_ + 1)
                                       : std::u32string_view();
    }

    Status step(char32_t c) {
        switch (state_) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer_ += static_cast<char>(ascii_lower(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    --p_;
                }
                return {};
            case State::Scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer_ += static_cast<char>(ascii_lower(c));
                } else if (c == ':') {
                    url_.scheme = buffer_;
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::File;
                    } else if (url_.is_special() && base_ && base_->scheme == url_.scheme) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (url_.is_special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (at(p_ + 1) == '/') {
                        state_ = State::PathOrAuthority;
                        ++p_;
                    } else {
                        url_.has_opaque_path = true;
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    p_ = static_cast<size_t>(-1);  // start over
                }
                return {};
            case State::NoScheme:
                if (!base_ || (base_->has_opaque_path && c != '#'))
                    return fail("relative URL without a base");
                if (base_->has_opaque_path && c == '#') {
                    url_.scheme = base_->scheme;
                    url_.has_opaque_path = true;
                    url_.opaque_path = base_->opaque_path;
                    url_.query = base_->query;
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (base_->scheme != "file") {
                    state_ = State::Relative;
                    --p_;
                } else {
                    state_ = State::File;
                    --p_;
                }
                return {};
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p_ + 1) == '/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::Relative;
                    --p_;
                }
                return {};
            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p_;
                }
                return {};
            case State::Relative:
                url_.scheme = base_->scheme;
                if (c == '/') {
                    state_ = State::RelativeSlash;
                } else if (url_.is_special() && c == '\\') {
                    state_ = State::RelativeSlash;
                } else {
                    take_authority_from_base();
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query = "";
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment = "";
                        state_ = State::Fragment;
                    } else if (c != END) {
                        url_.query.reset();
                        shorten_path(url_);
                        state_ = State::Path;
                        --p_;
                    }
                }
                return {};
            case State::RelativeSlash:
                if (url_.is_special() && (c == '/' || c == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    take_authority_from_base();
                    state_ = State::Path;
                    --p_;
                }
                return {};
            case State::SpecialAuthoritySlashes:
                if (c == '/' && at(p_ + 1) == '/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    --p_;
                }
                return {};
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                return {};
            case State::Authority:
                return authority(c);
            case State::Host:
                return host(c);
            case State::Port:
                return port(c);
            case State::File:
                return file(c);
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(input_, p_) && !base_->path.empty() &&
                            is_normalized_windows_drive_letter(base_->path[0]))
                            url_.path.push_back(base_->path[0]);
                    }
                    state_ = State::Path;
                    --p_;
                }
                return {};
            case State::FileHost:
                return file_host(c);
            case State::PathStart:
                if (url_.is_special()) {
                    state_ = State::Path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (c != END) {
                    state_ = State::Path;
                    if (c != '/') --p_;
                }
                return {};
            case State::Path:
                return path(c);
            case State::OpaquePath:
                if (c == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (c == ' ') {
                    const char32_t next = at(p_ + 1);
                    url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != END) {
                    percent_encode(url_.opaque_path, c, in_c0_control_set);
                }
                return {};
            case State::Query:
                if (c == '#' || c == END) {
                    auto in_set = url_.is_special() ? in_special_query_set : in_query_set;
                    for (char32_t q : query_buffer_) percent_encode(*url_.query, q, in_set);
                    query_buffer_.clear();
                    if (c == '#') {
                        url_.fragment = "";
                        state_ = State::Fragment;
                    }
                } else {
                    query_buffer_ += c;
                }
                return {};
            case State::Fragment:
                if (c != END) percent_encode(*url_.fragment, c, in_fragment_set);
                return {};
        }
        return {};
    }

    void take_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    Status authority(char32_t c) {
        if (c == '@') {
            if (at_sign_seen_) buffer32_ = U"%40" + buffer32_;
            at_sign_seen_ = true;
            for (char32_t b : buffer32_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode(password_token_seen_ ? url_.password : url_.username, b,
                               in_userinfo_set);
            }
            buffer32_.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url_.is_special() && c == '\\')) {
            if (at_sign_seen_ && buffer32_.empty()) return fail("credentials without a host");
            p_ -= buffer32_.size() + 1;
            buffer32_.clear();
            state_ = State::Host;
        } else {
            buffer32_ += c;
        }
        return {};
    }

    Status host(char32_t c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer32_.empty()) return fail("empty host");
            auto h = parse_host(buffer32_, !url_.is_special());
            if (!h) return h;
            url_.host = std::move(*h);
            buffer32_.clear();
            state_ = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url_.is_special() && c == '\\')) {
            --p_;
            if (url_.is_special() && buffer32_.empty()) return fail("empty host");
            auto h = parse_host(buffer32_, !url_.is_special());
            if (!h) return h;
            url_.host = std::move(*h);
            buffer32_.clear();
            state_ = State::PathStart;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer32_ += c;
        }
        return {};
    }

    Status port(char32_t c) {
        if (is_ascii_digit(c)) {
            buffer_ += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url_.is_special() && c == '\\')) {
            if (!buffer_.empty()) {
                uint32_t port = 0;
                for (char d : buffer_) {
                    port = port * 10 + static_cast<uint32_t>(d - '0');
                    if (port > 65535) return fail("invalid port number");
                }
                const auto def = default_port(url_.scheme);
                if (def && *def == port)
                    url_.port.reset();
                else
                    url_.port = static_cast<uint16_t>(port);
                buffer_.clear();
            }
            state_ = State::PathStart;
            --p_;
        } else {
            return fail("invalid port number");
        }
        return {};
    }

    Status file(char32_t c) {
        url_.scheme = "file";
        url_.host = UrlHost{UrlHost::Kind::Empty, ""};
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c != END) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(input_, p_))
                    shorten_path(url_);
                else
                    url_.path.clear();
                state_ = State::Path;
                --p_;
            }
        } else {
            state_ = State::Path;
            --p_;
        }
        return {};
    }

    Status file_host(char32_t c) {
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(std::u32string_view(buffer32_))) {
                // The drive letter is not a host: it becomes the start of the first path segment.
                for (char32_t d : buffer32_) buffer_.push_back(static_cast<char>(d));
                buffer32_.clear();
                state_ = State::Path;
            } else if (buffer32_.empty()) {
                url_.host = UrlHost{UrlHost::Kind::Empty, ""};
                state_ = State::PathStart;
            } else {
                auto h = parse_host(buffer32_, !url_.is_special());
                if (!h) return h;
                if (h->text == "localhost") h->text.clear(), h->kind = UrlHost::Kind::Empty;
                url_.host = std::move(*h);
                buffer32_.clear();
                state_ = State::PathStart;
            }
        } else {
            buffer32_ += c;
        }
        return {};
    }

    Status path(char32_t c) {
        const bool slash = c == '/' || (url_.is_special() && c == '\\');
        if (c == END || slash || c == '?' || c == '#') {
            if (is_double_dot(buffer_)) {
                shorten_path(url_);
                if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer_) && !slash) {
                url_.path.emplace_back();
            } else if (!is_single_dot(buffer_)) {
                if (url_.scheme == "file" && url_.path.empty() &&
                    is_windows_drive_letter(std::string_view(buffer_)))
                    buffer_[1] = ':';
                url_.path.push_back(buffer_);
            }
            buffer_.clear();
            if (c == '?') {
                url_.query = "";
                state_ = State::Query;
            }
            if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            }
        } else {
            percent_encode(buffer_, c, in_path_set);
        }
        return {};
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    size_t p_ = 0;
    std::string buffer_;
    std::u32string buffer32_;
    std::u32string query_buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::host_and_port() const {
    if (!host) return "";
    return port ? host->text + ":" + std::to_string(*port) : host->text;
}

std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (has_credentials(*this)) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host->text;
        if (port) out += ":" + std::to_string(*port);
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp")
        return scheme + "://" + host_and_port();
    return "null";
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    std::u32string cps = decode_code_points(input);
    size_t begin = 0, end = cps.size();
    while (begin < end && cps[begin] <= 0x20) ++begin;
    while (end > begin && cps[end - 1] <= 0x20) --end;
    std::u32string cleaned;
    for (size_t i = begin; i < end; ++i)
        if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r') cleaned.push_back(cps[i]);
    return Parser(std::move(cleaned), base).run();
}

std::optional<std::array<uint8_t, 4>> parse_ipv4_text(std::string_view text) {
    std::array<uint8_t, 4> out{};
    size_t part = 0, i = 0;
    while (part < 4) {
        size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) return std::nullopt;
        out[part++] = static_cast<uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6_text(std::string_view text) {
    for (char c : text)
        if (!(is_ascii_hex(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
            return std::nullopt;
    auto r = parse_ipv6(decode_code_points(text));
    if (!r) return std::nullopt;
    return *r;
}

}  // namespace quorvel::net
