// Runs one chat turn against a chat server and prints, as one JSON object on standard output,
// what it left: the stored replies (size, start and end, whether marked as an error reply), what
// reached the window, how many answers were announced, and the process's peak memory. Tests run
// it as a child process, so that the peak is the turn's own.
//
//   turn_probe BASE_URL   ->  {"replies":[{"bytes":5,"head":"Hello","tail":"Hello","error":false}],
//                              "pieces":1,"piece_bytes":5,"largest_piece":5,"announced":1,
//                              "peak_kib":9000}
//
// The window is a stand-in that counts what it is handed and keeps none of it; the program's
// own window keeps the text, which its own tests measure.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/chat/turn.h"
#include "core/state/app_state.h"
#include "support/proc_status.h"

namespace {

using namespace quorvel;

class CountingView final : public ChatView {
  public:
    void remove_indicator(const std::string&) override {}
    void show_indicator(const std::string&, std::string) override {}
    void replace_indicator_if_shown(const std::string&, std::string) override {}
    void append_answer_text(const std::string&, std::string piece) override {
        std::lock_guard lock(mutex_);
        ++pieces;
        piece_bytes += piece.size();
        largest_piece = std::max(largest_piece, piece.size());
    }
    void add_bubble(const std::string&, std::string, std::string, bool) override {
        std::lock_guard lock(mutex_);
        ++bubbles;
    }
    void add_error_bubble(const std::string&, std::string) override {
        std::lock_guard lock(mutex_);
        ++bubbles;
    }

    size_t pieces = 0;
    size_t piece_bytes = 0;
    size_t largest_piece = 0;
    size_t bubbles = 0;

  private:
    std::mutex mutex_;
};

class CountingNotifier final : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override { ++sent; }
    std::atomic<size_t> sent = 0;
};

nlohmann::json reply_summary(const Message& reply) {
    constexpr size_t SHOWN = 120;
    const std::string& text = reply.content;
    return {{"bytes", text.size()},
            {"head", text.substr(0, SHOWN)},
            {"tail", text.size() > SHOWN ? text.substr(text.size() - SHOWN) : text},
            {"error", reply.error}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: turn_probe BASE_URL\n");
        return 2;
    }
    AppState initial;
    initial.api_key = "sk-probe";
    initial.settings.api_base_url = argv[1];
    initial.conversations.push_back(new_conversation_record(1));
    const std::string id = initial.conversations[0].id;
    initial.current_conversation_id = id;
    const SharedState state = make_shared_state(std::move(initial));

    CountingView view;
    CountingNotifier notifier;
    TurnServices services(view, notifier);
    services.schedule_save = [](const SharedState&, std::string) {};
    run_chat_turn(state, id, "hi", {}, services);

    nlohmann::json replies = nlohmann::json::array();
    with_state_read(state, [&](const AppState& s) {
        const auto& messages = s.conversations[0].messages;
        for (size_t i = 1; i < messages.size(); ++i) replies.push_back(reply_summary(messages[i]));
        return 0;
    });
    const nlohmann::json report = {{"replies", std::move(replies)},
                                   {"pieces", view.pieces},
                                   {"piece_bytes", view.piece_bytes},
                                   {"largest_piece", view.largest_piece},
                                   {"bubbles", view.bubbles},
                                   {"announced", notifier.sent.load()},
                                   {"peak_kib", test::status_kib("self", "VmHWM")}};
    std::printf("%s\n",
                report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}
