// The chat turn's view of the window: the one place where a turn's page updates cross from its
// worker thread to the UI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform.h"

namespace quorvel::ui {

class ConversationPage;

/// Queues every call with the conversation it names and applies the queue in order on the UI
/// thread, to the page `findPage` returns for that conversation at that moment (none: the call
/// is dropped). Answer pieces are gathered and handed over at most about once per frame; any
/// other call is handed over at once, after the pieces before it. Once quitting has begun,
/// calls are dropped.
///
/// Example:
///   auto view = std::make_shared<QtChatView>([w](const std::string& id) { return w->pageFor(id);
///   }); turns.start(state, id, text, TurnServices(*view, notifier));
class QtChatView final : public ChatView {
  public:
    using PageLookup = std::function<ConversationPage*(const std::string&)>;

    /// Make on the UI thread. `findPage` runs there only.
    explicit QtChatView(PageLookup findPage);
    ~QtChatView() override;

    void remove_indicator(const std::string& conversation_id) override;
    void show_indicator(const std::string& conversation_id, std::string label) override;
    void replace_indicator_if_shown(const std::string& conversation_id, std::string label) override;
    void append_answer_text(const std::string& conversation_id, std::string piece) override;
    void add_bubble(const std::string& conversation_id, std::string sender, std::string text,
                    bool from_user) override;
    void add_error_bubble(const std::string& conversation_id, std::string text) override;

    /// Forgets the page lookup: every later call is dropped. UI thread only.
    void detach();

    /// How long answer pieces are gathered before they are handed to the UI thread.
    static constexpr int PIECE_BATCH_MS = 16;

  private:
    enum class Kind {
        RemoveIndicator,
        ShowIndicator,
        ReplaceIndicator,
        AppendText,
        AddBubble,
        AddError
    };
    struct Call {
        Kind kind;
        std::string conversationId;
        std::string text;    // label, pieces or message text
        std::string sender;  // AddBubble only
        bool fromUser = false;
    };

    void enqueue(Call call);
    bool mergePiece(const Call& call);  // under mutex_
    void drain();
    void apply(const Call& call) const;

    PageLookup findPage_;
    std::unique_ptr<QObject> context_;  // lives on the UI thread; receives the queued drains
    std::mutex mutex_;
    std::vector<Call> queue_;
    bool drainPosted_ = false;   // an immediate drain is on its way
    bool batchPending_ = false;  // a drain after PIECE_BATCH_MS is on its way
};

}  // namespace quorvel::ui
