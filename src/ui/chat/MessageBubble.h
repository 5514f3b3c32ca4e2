// One message on a conversation page: the text above a small name line, in a rounded frame.
#pragma once

#include <string>
#include <string_view>

#include "ui/chat/ChatPalette.h"
#include "ui/toolkit/RoundedFrame.h"

class QLabel;
class QMenu;

namespace quorvel::ui {

class TextView;

/// A message bubble. The user's text is shown exactly as typed; every other text is an answer
/// formatted from its Markdown. The bubble is as tall as its text at its width. Its context menu
/// (on the text too) copies the message as written or as shown, and the text's selection.
class MessageBubble : public RoundedFrame {
    Q_OBJECT
  public:
    /// A bubble `width` pixels wide (see `setBubbleWidth`).
    MessageBubble(std::string_view sender, std::string_view text, bool fromUser, int width,
                  const ChatPalette& palette, QWidget* parent = nullptr);

    /// Whether the bubble has the user's style.
    bool fromUser() const { return fromUser_; }
    /// The message text.
    TextView* textView() const { return text_; }
    /// The sender's name under the text.
    QLabel* nameLabel() const { return name_; }

    /// The message as written (an answer's Markdown included).
    const std::string& sourceText() const { return source_; }

    /// Puts the message as written on the clipboard.
    void copyText() const;
    /// Puts the message as shown on the clipboard, its formatting dropped.
    void copyPlainText() const;
    /// Adds the context menu's items: "Copy", "Copy as Plain Text", then "Copy Selection"
    /// (only while text is selected) and "Select All".
    void addMenuItems(QMenu& menu);
    /// Paints the bubble in the colours of `palette` (its user or other style).
    void applyPalette(const ChatPalette& palette);

    /// Sets the bubble's fixed width; the text wraps at the width less the margins.
    void setBubbleWidth(int width);

    /// The bubble's height at its own fixed width, whatever width a layout offers.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void placeChildren();

    std::string source_;
    TextView* text_;
    QLabel* name_;
    bool fromUser_;
};

/// The margins of a bubble's contents: left and right, above the text, below the name line;
/// the gap between text and name line and the name line's height.
inline constexpr int BUBBLE_SIDE = 12;
inline constexpr int BUBBLE_TOP = 14;
inline constexpr int BUBBLE_BOTTOM = 12;
inline constexpr int NAME_GAP = 4;
inline constexpr int NAME_HEIGHT = 14;

}  // namespace quorvel::ui
