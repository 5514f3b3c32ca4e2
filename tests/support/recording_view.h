// A chat window and a notifier that record what the chat turn asks of them. Safe to call from
// any thread.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform.h"

namespace quorvel::test {

// The chat pages as a list of what happened to them, and which conversations were named.
class RecordingView : public ChatView {
  public:
    // Records "remove <label>" only when this conversation has an indicator. Removing one that is
    // not shown records nothing.
    void remove_indicator(const std::string& id) override {
        std::lock_guard lock(mutex_);
        remove_locked(id);
    }
    // Records "show <label>" and replaces any label already shown for the conversation, without a
    // remove event.
    void show_indicator(const std::string& id, std::string label) override {
        std::lock_guard lock(mutex_);
        show_locked(id, std::move(label));
    }
    // Does nothing when no indicator is shown. Otherwise it records a remove of the old label,
    // then a show of the new one.
    void replace_indicator_if_shown(const std::string& id, std::string label) override {
        std::lock_guard lock(mutex_);
        if (!indicators_.contains(id)) return;
        remove_locked(id);
        show_locked(id, std::move(label));
    }
    void append_answer_text(const std::string& id, std::string piece) override {
        std::lock_guard lock(mutex_);
        record(id, "text " + piece);
    }
    // A user message is recorded as "user <sender>: <text>", any other as "bubble <sender>:
    // <text>".
    void add_bubble(const std::string& id, std::string sender, std::string text,
                    bool from_user) override {
        std::lock_guard lock(mutex_);
        record(id, (from_user ? "user " : "bubble ") + sender + ": " + text);
    }
    void add_error_bubble(const std::string& id, std::string text) override {
        std::lock_guard lock(mutex_);
        record(id, "error " + text);
    }

    // Returns a copy made under the lock, so callers can read it while other threads keep
    // recording.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    /// The conversations the calls named, in first-call order.
    std::vector<std::string> named() const {
        std::lock_guard lock(mutex_);
        return named_;
    }
    // Searches a copy from events(), so the lock is held only while copying.
    bool saw(const std::string& event) const {
        const auto e = events();
        return std::find(e.begin(), e.end(), event) != e.end();
    }

  private:
    // Callers hold mutex_. Each conversation id enters named_ once, at its first recorded event.
    void record(const std::string& id, std::string event) {
        if (std::find(named_.begin(), named_.end(), id) == named_.end()) named_.push_back(id);
        events_.push_back(std::move(event));
    }
    // The erase comes after the record, so the event can still use the label.
    void remove_locked(const std::string& id) {
        auto it = indicators_.find(id);
        if (it != indicators_.end()) record(id, "remove " + it->second);
        if (it != indicators_.end()) indicators_.erase(it);
    }
    void show_locked(const std::string& id, std::string label) {
        record(id, "show " + label);
        indicators_[id] = std::move(label);
    }

    // mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    // The label shown for each conversation id; at most one per id.
    std::map<std::string, std::string> indicators_;
    std::vector<std::string> events_;
    std::vector<std::string> named_;
};

// Stores each notification as "title | body", in call order, under its own lock.
class RecordingNotifier : public Notifier {
  public:
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(title + " | " + body);
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

}  // namespace quorvel::test
