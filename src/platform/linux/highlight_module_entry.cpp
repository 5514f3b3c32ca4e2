// The highlight module's entry point: the program loads this library when code is first
// coloured (see highlight_module.h).
#include "platform/linux/highlight_module.h"
#include "platform/linux/source_highlighter.h"

extern "C" __attribute__((visibility("default"))) quorvel::CodeHighlighter*
quorvel_new_code_highlighter() {
    return new quorvel::SourceHighlighter();
}
