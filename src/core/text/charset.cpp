#include "core/text/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "core/text/utf8.h"

namespace quorvel {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Maps a label to the name iconv knows; empty for UTF-8.
std::string iconv_name(std::string_view charset) {
    const std::string label = lower(trim(charset));
    if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
        return "";
    for (const char* latin1 :
         {"iso-8859-1", "iso8859-1", "latin1", "l1", "iso_8859-1", "ascii", "us-ascii", "cp1252",
          "windows-1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100"})
        if (label == latin1) return "WINDOWS-1252";
    return label;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

std::string charset_of(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
            std::string_view value = trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return lower(value);
        }
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return "";
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string name = iconv_name(charset);
    if (name.empty()) return utf8_lossy(bytes);
    iconv_t raw = iconv_open("UTF-8", name.c_str());
    if (raw == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // unknown charset
    std::unique_ptr<void, IconvCloser> cd(raw);

    std::string out;
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* dst = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(raw, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            out_left = out.size() - used;
            continue;
        }
        // An invalid or incomplete sequence: one replacement character, skip one byte.
        if (out_left < 3) {
            const size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() + 16);
            dst = out.data() + used;
            out_left = out.size() - used;
        }
        for (char c : std::string_view("\xEF\xBF\xBD")) *dst++ = c;
        out_left -= 3;
        ++in;
        --in_left;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

}  // namespace quorvel
