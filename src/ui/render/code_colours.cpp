#include "ui/render/code_colours.h"

namespace quorvel::ui {

void colourCode(QTextDocument&, std::vector<QPointer<QTextFrame>>) {}

}  // namespace quorvel::ui
