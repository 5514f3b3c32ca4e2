// Colours for code blocks, worked out on a worker thread (see code_colours.cpp).
#pragma once

#include <QPointer>
#include <vector>

class QTextDocument;
class QTextFrame;

namespace quorvel::ui {

/// Gives the code blocks in `frames` (frames of `document`) their colours, a moment later.
void colourCode(QTextDocument& document, std::vector<QPointer<QTextFrame>> frames);

}  // namespace quorvel::ui
