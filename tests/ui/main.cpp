// One QApplication for every widget test, made before any test runs.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/linux/source_highlighter.h"
#include "ui/render/code_colours.h"

int main(int argc, char** argv) {
    // Widgets are real but never need a display, not even while ctest lists the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Code is coloured by the highlighter linked in, not by the program's module.
    quorvel::ui::setCodeHighlighter([] { return std::make_unique<quorvel::SourceHighlighter>(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
