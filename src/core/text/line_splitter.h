// Splitting a byte stream that arrives in pieces into lines, with a bound on the length of one
// line, so that a peer that never ends its line cannot make the reader hold more than that.
//
// Example:
//   LineSplitter lines(1 << 20);
//   if (!lines.feed(piece, [&](std::string_view line) { handle(line); })) give_up();
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

/// Lines end at a line feed, at a carriage return followed by a line feed and, when
/// `lone_cr_ends_line` is set (as in an event stream), at a carriage return alone. The line
/// handed on holds neither.
class LineSplitter {
  public:
    explicit LineSplitter(size_t max_line, bool lone_cr_ends_line = false)
        : max_line_(max_line), lone_cr_(lone_cr_ends_line) {}

    /// Calls `on_line(std::string_view)` for every line the piece completes, in order. Returns
    /// false once a line has grown beyond `max_line` bytes: nothing more is taken after that.
    template <class F>
    bool feed(std::string_view piece, F&& on_line) {
        if (overflowed_) return false;
        size_t at = 0;
        if (after_cr_ && !piece.empty()) {
            after_cr_ = false;
            if (piece[0] == '\n') at = 1;  // the second half of a CR LF split between pieces
        }
        while (at < piece.size()) {
            const size_t end = piece.find_first_of(lone_cr_ ? "\r\n" : "\n", at);
            if (end == std::string_view::npos) return keep(piece.substr(at));
            std::string_view line = piece.substr(at, end - at);
            at = end + 1;
            if (piece[end] == '\r') {
                if (at == piece.size())
                    after_cr_ = true;
                else if (piece[at] == '\n')
                    ++at;
            } else if (!lone_cr_ && !line.empty() && line.back() == '\r' && partial_.empty()) {
                line.remove_suffix(1);
            }
            if (!partial_.empty()) {
                if (partial_.size() + line.size() > max_line_) return overflow();
                partial_.append(line);
                if (!lone_cr_ && piece[end] == '\n' && partial_.back() == '\r') partial_.pop_back();
                on_line(std::string_view(partial_));
                partial_.clear();
            } else {
                if (line.size() > max_line_) return overflow();
                on_line(line);
            }
        }
        return true;
    }

    /// Bytes of an unfinished line held now.
    size_t pending() const { return partial_.size(); }
    /// Whether a line grew beyond the bound.
    bool overflowed() const { return overflowed_; }

  private:
    bool keep(std::string_view rest) {
        // A carriage return may still be waiting for its line feed: allow it one byte over.
        if (partial_.size() + rest.size() > max_line_ + 1) return overflow();
        partial_.append(rest);
        return true;
    }
    bool overflow() {
        overflowed_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        return false;
    }

    size_t max_line_;
    bool lone_cr_;
    bool after_cr_ = false;
    bool overflowed_ = false;
    std::string partial_;
};

}  // namespace quorvel
