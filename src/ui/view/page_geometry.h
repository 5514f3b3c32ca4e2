// Where bubbles sit across a conversation view of a given width: the design's page is 1024 px
// wide with 735 px bubbles, answers 16 px from the left edge and the user's messages ending
// 60 px before the right edge; narrower pages keep the proportion, and wider ones keep the
// 1024 px column (or one that fits the readable measure) in the middle. No Qt here.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel::ui {

/// The horizontal places of one width of page, in the view's own coordinates.
struct PageColumn {
    int left = 0;       ///< the column's left edge
    int width = 0;      ///< the column's width
    int bubble = 0;     ///< a message bubble's width
    int otherLeft = 0;  ///< left edge of answers, system messages and the progress bubble
    int userRight = 0;  ///< right edge of the user's messages
    int userLeft() const { return userRight - bubble; }
};

/// The design's figures.
inline constexpr int DESIGN_PAGE_WIDTH = 1024;
inline constexpr int DESIGN_BUBBLE_WIDTH = 735;
inline constexpr int PAGE_LEFT_GAP = 16;
inline constexpr int PAGE_USER_RIGHT_GAP = 60;
inline constexpr int MIN_BUBBLE_WIDTH = 120;

/// The column of a view `viewWidth` wide (scroll bar included) whose bubbles grow no wider
/// than `bubbleCap` (never below the design's 735).
inline PageColumn page_column(int viewWidth, int bubbleCap) {
    bubbleCap = std::max(bubbleCap, DESIGN_BUBBLE_WIDTH);
    const int widest =
        static_cast<int>(std::ceil(double(bubbleCap) * DESIGN_PAGE_WIDTH / DESIGN_BUBBLE_WIDTH));
    PageColumn c;
    c.width = std::min(viewWidth, widest);
    c.left = std::max(0, (viewWidth - c.width) / 2);
    const int proportional =
        static_cast<int>(std::lround(c.width * double(DESIGN_BUBBLE_WIDTH) / DESIGN_PAGE_WIDTH));
    const int room = c.width - PAGE_LEFT_GAP - PAGE_USER_RIGHT_GAP;
    c.bubble = std::max(MIN_BUBBLE_WIDTH, std::min({proportional, room, bubbleCap}));
    c.otherLeft = c.left + PAGE_LEFT_GAP;
    c.userRight = std::max(c.left + c.width - PAGE_USER_RIGHT_GAP, c.otherLeft + c.bubble);
    return c;
}

}  // namespace quorvel::ui
