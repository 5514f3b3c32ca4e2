// The "General" tab of the Preferences window: model, temperature, token limit, system
// prompt, chat service endpoint and live answers.
#pragma once

#include <QWidget>

#include <array>
#include <string_view>

#include "core/result.h"
#include "core/state/app_state.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace quorvel::ui {

/// The models offered first, in this order; the first is the default model.
inline constexpr std::array<std::string_view, 6> MODEL_CHOICES{
    "quorvel-apex",  "quorvel-core",       "quorvel-brisk",
    "quorvel-coder", "quorvel-open-lumen", "quorvel-open-tessa"};

class GeneralPage : public QWidget {
  public:
    explicit GeneralPage(QWidget* parent = nullptr);

    /// Shows the values of `settings`.
    void load(const AppSettings& settings);

    /// Reads the fields into the matching members of `settings`. A refused value (an endpoint
    /// that is not an http or https URL) leaves `settings` untouched and gives the reason.
    Status store(AppSettings& settings) const;

    /// The endpoint field, to be focused when its value is refused.
    QLineEdit* endpointField() const { return ui_.endpoint; }

  private:
    struct {
        QComboBox* model = nullptr;
        QLineEdit* temperature = nullptr;
        QLineEdit* maxTokens = nullptr;
        QPlainTextEdit* systemPrompt = nullptr;
        QLineEdit* endpoint = nullptr;
        QCheckBox* liveAnswers = nullptr;
    } ui_;
};

}  // namespace quorvel::ui
