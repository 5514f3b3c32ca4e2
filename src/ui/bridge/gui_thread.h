// The UI thread: where every widget call runs.
#pragma once

namespace quorvel::ui {

/// True on the thread that owns the QApplication.
bool isGuiThread();

/// Stops a debug build when called off the UI thread; slots that touch widgets start with it.
void assertInGuiThread();

}  // namespace quorvel::ui
