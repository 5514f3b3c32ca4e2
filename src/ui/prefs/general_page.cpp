/*
 * Builds the General preferences form (model, temperature, max tokens, system prompt, API endpoint
 * with a connection test, and two display check boxes) and moves values between it and AppSettings
 * through load and store. The model list starts from MODEL_CHOICES; offerModels can replace it
 * when a listing arrives, keeping whatever the user had chosen or typed. Two hint rows, one under
 * the model and one under the endpoint, are shown only while they hold text, and the show* methods
 * put progress and results there. The page only signals that a connection test was asked for; the
 * caller runs it and reports back through showConnectionTesting, showConnectionResult or
 * showConnectionRefused.
 */
#include "ui/prefs/general_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>

#include "core/api/chat_client.h"
#include "ui/prefs/page_parts.h"
#include "ui/prefs/settings_text.h"

namespace quorvel::ui {
using namespace prefs_detail;

namespace {

// The size is passed explicitly, so the view needs no terminating null.
QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every label has the same fixed size, so the label column keeps one width across all rows.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, 13, true, parent);
    label->setFixedSize(120, 24);
    return label;
}

// The prompt exactly as typed: line and paragraph breaks as "\n", no-break spaces kept.
QString promptText(const QPlainTextEdit* edit) {
    QString text = edit->document()->toRawText();
    // Both separators become "\n", so the stored prompt uses plain line breaks whatever kind of
    // break was typed.
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

}  // namespace

GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent) {
    setFont(systemFont(13));

    ui_.model = new QComboBox(this);
    ui_.model->setObjectName("model");
    // Another endpoint serves other models, so a typed name is accepted too.
    ui_.model->setEditable(true);
    // A typed name is not added to the list; it stays only as the edit text.
    ui_.model->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view name : MODEL_CHOICES) ui_.model->addItem(qstr(name));
    // 308 is the width shared by the wide fields; the endpoint row below is sized to match it.
    ui_.model->setFixedSize(308, 24);

    ui_.temperature = new QLineEdit(this);
    ui_.temperature->setObjectName("temperature");
    ui_.temperature->setPlaceholderText("0.7");
    ui_.temperature->setFixedSize(80, 24);

    ui_.maxTokens = new QLineEdit(this);
    ui_.maxTokens->setObjectName("maxTokens");
    ui_.maxTokens->setPlaceholderText("4096");
    ui_.maxTokens->setFixedSize(80, 24);

    ui_.systemPrompt = new QPlainTextEdit(this);
    ui_.systemPrompt->setObjectName("systemPrompt");
    ui_.systemPrompt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.systemPrompt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.systemPrompt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.systemPrompt->setTabChangesFocus(true);
    ui_.systemPrompt->setFixedSize(308, 160);

    ui_.modelHint = hintLabel("", this);
    ui_.modelHint->setObjectName("modelHint");
    ui_.modelHint->setFixedWidth(308);

    ui_.endpoint = new QLineEdit(this);
    ui_.endpoint->setObjectName("apiEndpoint");
    ui_.endpoint->setPlaceholderText(qstr(API_BASE_URL));
    ui_.testConnection = new QPushButton("Test connection", this);
    ui_.testConnection->setObjectName("testConnection");
    ui_.testConnection->setAutoDefault(false);
    // The button's width is read back below: with a 110-pixel button, the endpoint field gets 308
    // - 8 - 110 = 190, where 8 is the row's spacing.
    ui_.testConnection->setFixedSize(fittingSize(ui_.testConnection, {110, 24}));
    // The field and its button share the width of the other fields.
    ui_.endpoint->setFixedSize(308 - 8 - ui_.testConnection->width(), 24);
    ui_.connectionResult = hintLabel("", this);
    ui_.connectionResult->setObjectName("connectionResult");
    ui_.connectionResult->setFixedWidth(308);
    // The page only forwards the click; the test itself runs wherever the signal is connected.
    connect(ui_.testConnection, &QPushButton::clicked, this, &GeneralPage::testConnectionRequested);

    ui_.liveAnswers = new QCheckBox("Show answers as they arrive", this);
    ui_.liveAnswers->setObjectName("showLiveAnswers");
    ui_.liveAnswers->setFixedHeight(24);

    ui_.simpleFormatting = new QCheckBox("Simple formatting", this);
    ui_.simpleFormatting->setObjectName("simpleFormatting");
    ui_.simpleFormatting->setToolTip(
        "Answers show headings, bullets, bold, italics and code only, line by line, instead of "
        "tables, links and coloured code.");
    ui_.simpleFormatting->setFixedHeight(24);

    // Rows keep their spacing at the top; the room left over stays below them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* form = new QFormLayout;
    column->addLayout(form);
    // The stretch goes below the form, so extra height does not spread the rows apart.
    column->addStretch();
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(0);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Fields keep the fixed sizes set above instead of growing with the window.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    auto addRow = [this, form](const QString& label, QWidget* field) {
        QLabel* name = rowLabel(label, this);
        nameAfterLabel(field, name);
        form->addRow(name, field);
    };
    addRow("Model:", ui_.model);
    // The hint rows use an empty widget as their label so the hint lines up under the fields;
    // hiding a row hides that widget too.
    form->addRow(new QWidget(this), ui_.modelHint);
    addRow("Temperature:", ui_.temperature);
    addRow("Max Tokens:", ui_.maxTokens);
    addRow("System Prompt:", ui_.systemPrompt);
    auto* endpointRow = new QHBoxLayout;
    endpointRow->setContentsMargins(0, 0, 0, 0);
    endpointRow->setSpacing(8);
    endpointRow->addWidget(ui_.endpoint);
    endpointRow->addWidget(ui_.testConnection);
    QLabel* endpointName = rowLabel("API endpoint:", this);
    nameAfterLabel(ui_.endpoint, endpointName);
    form->addRow(endpointName, endpointRow);
    form->addRow(new QWidget(this), ui_.connectionResult);
    form->addRow(new QWidget(this), ui_.liveAnswers);
    form->addRow(new QWidget(this), ui_.simpleFormatting);
    // form_ is kept so showHint can hide and show rows later.
    form_ = form;
    // An empty hint takes no room: its row goes, its label's place included.
    for (QLabel* hint : {ui_.modelHint, ui_.connectionResult}) showHint(hint, QString());
}

void GeneralPage::showHint(QLabel* hint, const QString& text) {
    hint->setText(text);
    form_->setRowVisible(hint, !text.isEmpty());
}

void GeneralPage::offerModels(const std::vector<std::string>& names) {
    // What is chosen or typed now stays: a list arriving late must not undo the user's choice.
    const QString current = ui_.model->currentText();
    ui_.model->clear();
    for (const std::string& name : names) ui_.model->addItem(qstr(name));
    const int index = ui_.model->findText(current, Qt::MatchExactly);
    ui_.model->setCurrentIndex(index);
    if (index < 0) ui_.model->setEditText(current);
}

void GeneralPage::showModelsAsked() {
    showHint(ui_.modelHint, "Asking the server for its models\u2026");
}

void GeneralPage::showModels(const ModelListing& listing) {
    // A failed fetch and an empty list both fall back to MODEL_CHOICES; offerModels still keeps
    // the current choice.
    if (listing && !listing->empty()) {
        offerModels(*listing);
        showHint(ui_.modelHint, QString());
        return;
    }
    offerModels(std::vector<std::string>(MODEL_CHOICES.begin(), MODEL_CHOICES.end()));
    // An empty list gives "The server lists no models.", and an error gives its own text; both are
    // followed by the note that any name can be typed.
    const QString why = listing ? QStringLiteral("The server lists no models.")
                                : "The server's models could not be fetched: " +
                                      QString::fromStdString(listing.error()) + ".";
    showHint(ui_.modelHint, why + " The Quorvel models are offered; any model name can be typed.");
}

void GeneralPage::showConnectionTesting() {
    // Disabled so a second test cannot start. The result and refusal methods both enable it again.
    ui_.testConnection->setEnabled(false);
    showHint(ui_.connectionResult, "Connecting\u2026");
}

void GeneralPage::showConnectionResult(const ModelListing& listing) {
    ui_.testConnection->setEnabled(true);
    // A single model is worded "1 model"; any other count uses "%1 models", so 0 gives "0 models".
    if (listing)
        showHint(
            ui_.connectionResult,
            listing->size() == 1
                ? QStringLiteral("Connected: the server lists 1 model.")
                : QStringLiteral("Connected: the server lists %1 models.").arg(listing->size()));
    else
        showHint(ui_.connectionResult,
                 "The test failed: " + QString::fromStdString(listing.error()));
}

void GeneralPage::showConnectionRefused(const QString& reason) {
    ui_.testConnection->setEnabled(true);
    showHint(ui_.connectionResult, reason);
}

void GeneralPage::load(const AppSettings& settings) {
    // A known model selects its item; any other name becomes the edit text with no item selected.
    const auto known = std::find(MODEL_CHOICES.begin(), MODEL_CHOICES.end(), settings.model);
    if (known != MODEL_CHOICES.end())
        ui_.model->setCurrentIndex(static_cast<int>(known - MODEL_CHOICES.begin()));
    else {
        // A name typed earlier stays as it is; no listed item is current, so choosing any
        // of them replaces it.
        ui_.model->setCurrentIndex(-1);
        ui_.model->setEditText(qstr(settings.model));
    }
    ui_.temperature->setText(qstr(formatTemperature(settings.temperature)));
    ui_.maxTokens->setText(qstr(formatMaxTokens(settings.max_tokens)));
    ui_.systemPrompt->setPlainText(settings.system_prompt ? qstr(*settings.system_prompt) : "");
    ui_.endpoint->setText(settings.api_base_url ? qstr(*settings.api_base_url) : "");
    ui_.liveAnswers->setChecked(settings.show_live_answers);
    ui_.simpleFormatting->setChecked(settings.simple_formatting);
}

Status GeneralPage::store(AppSettings& settings) const {
    // The endpoint is checked first. On failure its error is returned before any setting is
    // written, so settings are left untouched.
    auto endpoint = readEndpoint(trimmedUtf8(ui_.endpoint->text()));
    if (!endpoint) return endpoint;

    std::string model = trimmedUtf8(ui_.model->currentText());
    // An empty model field falls back to the first of MODEL_CHOICES.
    settings.model = model.empty() ? std::string(MODEL_CHOICES.front()) : std::move(model);
    settings.temperature = readTemperature(trimmedUtf8(ui_.temperature->text()));
    settings.max_tokens = readMaxTokens(trimmedUtf8(ui_.maxTokens->text()));
    const QString prompt = promptText(ui_.systemPrompt);
    // A prompt of only whitespace is stored as no prompt; any other prompt is stored as typed,
    // untrimmed.
    if (prompt.trimmed().isEmpty())
        settings.system_prompt.reset();
    else
        settings.system_prompt = prompt.toStdString();
    // The endpoint passed the check above, so it is stored as readEndpoint returned it.
    settings.api_base_url = std::move(*endpoint);
    settings.show_live_answers = ui_.liveAnswers->isChecked();
    settings.simple_formatting = ui_.simpleFormatting->isChecked();
    return {};
}

}  // namespace quorvel::ui
