// Stream events written as short text, so a whole sequence compares in one assertion:
// C(text) for content, T[id name args; ...] for tool calls, D for done, E(message) for errors,
// Cut(message) for an error that a limit caused.
#pragma once

#include <string>
#include <vector>

#include "core/api/event_stream.h"

namespace quorvel::test {

inline std::string describe(const StreamEvent& e) {
    struct {
        std::string operator()(const ContentEvent& c) { return "C(" + c.text + ")"; }
        std::string operator()(const ToolCallsEvent& t) {
            std::string s = "T[";
            for (size_t i = 0; i < t.calls.size(); ++i)
                s += (i ? "; " : "") + t.calls[i].id + " " + t.calls[i].type + " " +
                     t.calls[i].function.name + " " + t.calls[i].function.arguments;
            return s + "]";
        }
        std::string operator()(const DoneEvent&) { return "D"; }
        std::string operator()(const ErrorEvent& e) {
            return (e.cut_off ? "Cut(" : "E(") + e.message + ")";
        }
    } visitor;
    return std::visit(visitor, e);
}

/// Collects events as text.
struct EventLog {
    std::vector<std::string> items;
    EventSink sink() {
        return [this](StreamEvent e) { items.push_back(describe(e)); };
    }
    std::string joined() const {
        std::string s;
        for (const auto& i : items) s += (s.empty() ? "" : " ") + i;
        return s;
    }
};

}  // namespace quorvel::test
