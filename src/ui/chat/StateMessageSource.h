// A conversation's stored messages as a conversation view reads them: straight from the
// application state, so each text is held once.
#pragma once

#include <string>

#include "core/state/app_state.h"
#include "ui/view/message_source.h"

namespace quorvel::ui {

/// The messages of the conversation with this id in `state`; none once it is deleted.
class StateMessageSource final : public MessageSource {
  public:
    StateMessageSource(SharedState state, std::string conversationId);

    bool ready() const override;
    /// Reads the conversation's file if its messages were left there at start-up.
    void prepare() override;
    void visit(size_t first, size_t last, const Visitor& visit) const override;

  private:
    SharedState state_;
    std::string id_;
};

}  // namespace quorvel::ui
