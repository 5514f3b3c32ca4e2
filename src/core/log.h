// The diagnostic log: every line is written in every run, whole, with one write(2),
// so lines from different threads never interleave.
//
// Example:
//   log_err("[API] Sending request to {}", url);   // "[API] Sending request to ...\n" on stderr
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quorvel {

/// Writes `text` followed by a line feed to the file descriptor in a single write (retried on
/// a short write). Errors are ignored: the log never stops the program.
void write_line(int fd, std::string_view text);

/// Writes `text` as is (no line feed added) in a single write.
void write_text(int fd, std::string_view text);

/// A text quoted for a log line, as a JSON string: quotes, backslashes and control characters
/// escaped, so a log line stays one line.
std::string debug_quoted(std::string_view text);

/// A text that may hold URLs as a log line or a message may show it: the user name and password
/// of every URL in it become "***" ("http://***@host/"), and control characters (C0, DEL, C1)
/// become %XX escapes, so the line stays one line and shows no URL's secret. A text that starts
/// without a scheme counts as starting with an authority ("ann:pw@host" shows "***@host").
///
/// Example: redact_urls("http://ann:pw@host/a\r\nb") == "http://***@host/a%0D%0Ab"
std::string redact_urls(std::string_view text);

/// Formats and writes one line to standard error.
template <class... Args>
void log_err(fmt::format_string<Args...> format, Args&&... args) {
    write_line(2, fmt::format(format, std::forward<Args>(args)...));
}

/// Formats and writes one line to standard output.
template <class... Args>
void log_out(fmt::format_string<Args...> format, Args&&... args) {
    write_line(1, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorvel
