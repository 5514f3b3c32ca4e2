// Colours for code blocks. A worker thread asks the code highlighter (GNU source-highlight, a
// module loaded when code is first coloured) for the coloured stretches of a block's code; the
// UI thread then gives the block's lines their colours, as QSyntaxHighlighter does: as formats
// of the lines' layouts, which change no text and no size. A block gets its colours a moment
// after it is shown; a growing block is coloured again once its code changed, one request at a
// time.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "core/text/code_highlighter.h"

class QTextDocument;
class QTextFrame;

namespace quorvel::ui {

/// Gives the code blocks in `frames` (code frames of `document`) their colours, a moment later.
void colourCode(QTextDocument& document, std::vector<QPointer<QTextFrame>> frames);

/// Calls `coloured` on the UI thread each time code blocks of `document` got colours, so that
/// whatever paints the document paints it again (the colours change no size).
void onCodeColoured(QTextDocument& document, std::function<void()> coloured);

/// Makes the highlighter the worker asks (on the worker thread, at its first request). The
/// program's module by default; set before code is first coloured (tests link their own).
void setCodeHighlighter(std::function<std::unique_ptr<CodeHighlighter>()> make);

/// Code longer than this many bytes keeps the text's colour.
inline constexpr std::size_t MAX_COLOURED_CODE = 256 * 1024;

}  // namespace quorvel::ui
