// The "General" tab of the Preferences window: model, temperature, token limit, system
// prompt, chat service endpoint and live answers.
#pragma once

#include <QWidget>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state/app_state.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvel::ui {

/// The models offered first, in this order; the first is the default model.
inline constexpr std::array<std::string_view, 6> MODEL_CHOICES{
    "quorvel-apex",  "quorvel-core",       "quorvel-brisk",
    "quorvel-coder", "quorvel-open-lumen", "quorvel-open-tessa"};

/// The models the chat service lists, or why it could not list them.
using ModelListing = Result<std::vector<std::string>>;

class GeneralPage : public QWidget {
    Q_OBJECT
  public:
    explicit GeneralPage(QWidget* parent = nullptr);

    /// Shows the values of `settings`.
    void load(const AppSettings& settings);

    /// Reads the fields into the matching members of `settings`. A refused value (an endpoint
    /// that is not an http or https URL) leaves `settings` untouched and gives the reason.
    Status store(AppSettings& settings) const;

    /// The endpoint field, to be focused when its value is refused.
    QLineEdit* endpointField() const { return ui_.endpoint; }

    /// Says that the server is being asked for its models.
    void showModelsAsked();
    /// Offers the models the server listed; when it listed none or could not be asked, the
    /// known Quorvel models, with the reason in the hint line below the choice. What the user
    /// chose or typed stays as it is.
    void showModels(const ModelListing& listing);

    /// Says that the connection is being tested.
    void showConnectionTesting();
    /// Shows the outcome of a connection test below the endpoint.
    void showConnectionResult(const ModelListing& listing);
    /// Shows why a connection test could not start (the endpoint is refused).
    void showConnectionRefused(const QString& reason);

  signals:
    /// "Test connection" was clicked.
    void testConnectionRequested();

  private:
    struct {
        QComboBox* model = nullptr;
        QLineEdit* temperature = nullptr;
        QLineEdit* maxTokens = nullptr;
        QPlainTextEdit* systemPrompt = nullptr;
        QLineEdit* endpoint = nullptr;
        QCheckBox* liveAnswers = nullptr;
        QLabel* modelHint = nullptr;
        QPushButton* testConnection = nullptr;
        QLabel* connectionResult = nullptr;
        QCheckBox* simpleFormatting = nullptr;
    } ui_;
    void offerModels(const std::vector<std::string>& names);
    /// Shows `text` in the hint line below a field; an empty text hides the line's row.
    void showHint(QLabel* hint, const QString& text);
    QFormLayout* form_ = nullptr;
};

}  // namespace quorvel::ui
