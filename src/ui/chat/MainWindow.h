// The main window of the running application.
#pragma once

#include <QMainWindow>

#include "core/state/app_state.h"

namespace quorvel::ui {

/// The window titled "Quorvel Desktop" with a content area of 1024 x 768. Closing it quits
/// the application.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(SharedState state, QWidget* parent = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    SharedState state_;
};

}  // namespace quorvel::ui
