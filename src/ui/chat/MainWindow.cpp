#include "ui/chat/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/state/store.h"
#include "core/state/timestamp.h"
#include "ui/app/quit.h"
#include "ui/bridge/QtChatView.h"
#include "ui/bridge/gui_thread.h"
#include "ui/chat/AnswerNotifier.h"
#include "ui/chat/ConversationDrafts.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/ConversationTabs.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/MessageField.h"
#include "ui/chat/StateMessageSource.h"
#include "ui/render/text_document.h"
#include "ui/toolkit/containers.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/theme.h"
#include "ui/toolkit/window.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

constexpr std::chrono::milliseconds TURN_WAIT_LIMIT{2000};

QString plainLabel(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool isSendKey(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

}  // namespace

MainWindow::MainWindow(SharedState state, WindowServices services, QWidget* parent)
    : QMainWindow(parent), state_(std::move(state)), services_(services) {
    QPointer<MainWindow> self(this);
    announcer_ = std::make_shared<AnswerNotifier>(services_.notifier);
    view_ = std::make_shared<QtChatView>([self](const std::string& id) -> ConversationPage* {
        return self ? self->madePageFor(id) : nullptr;
    });

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = new ConversationTabs([this](const std::string& id) { return makePage(id); }, central);
    column->addWidget(tabs_, 1);
    column->addWidget(buildInputBar());
    setCentralWidget(central);

    newTabButton_ = new QPushButton(QStringLiteral("+"), tabs_);
    setFixedSizeFitting(newTabButton_, {30, 24});
    newTabButton_->setFocusPolicy(Qt::NoFocus);  // New Chat (Ctrl+N) is the keyboard's way
    newTabButton_->setAccessibleName(QStringLiteral("New Conversation"));
    tabs_->setCornerButton(newTabButton_);
    connect(newTabButton_, &QPushButton::clicked, this,
            [this] { emit newConversationRequested(); });

    QTabBar* bar = tabs_->tabBar();
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QTabBar::customContextMenuRequested, this, [this, bar](const QPoint& pos) {
        const int index = bar->tabAt(pos);
        if (index < 0) return;
        tabs_->setCurrentIndex(index);
        emit tabContextMenuRequested(index, bar->mapToGlobal(pos));
    });

    openConversations();
    new ConversationDrafts(tabs_, input_, this);
    connect(bar, &QTabBar::currentChanged, this, [this] {
        updateSendButton();
        updateAttention();
        updateEditNote();
    });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { updateAttention(); });
    // Posted, so that it runs on the UI thread after the turn's last page updates; a call
    // posted to this window is dropped once it is gone.
    services_.turns.set_listener([this](const std::string&) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                updateSendButton();
                settlePages();
            },
            Qt::QueuedConnection);
    });
    auto* again = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(again, &QShortcut::activated, this, [this] { regenerate(selectedConversation()); });
    connect(input_, &MessageField::editLastRequested, this, [this] {
        const std::string id = selectedConversation();
        const auto last = with_state_read(state_, [&id](const AppState& s) {
            std::optional<size_t> found;
            if (const Conversation* c = find_conversation(s, id))
                for (size_t i = 0; i < c->messages.size(); ++i)
                    if (c->messages[i].role == MessageRole::User) found = i;
            return found;
        });
        if (last) editMessage(*last);
    });
    // An emptied field leaves editing.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (!input_->document()->isEmpty() || !editing_.erase(selectedConversation())) return;
        updateEditNote();
    });
    setUpWindow(this, QStringLiteral("Quorvel Desktop"), true, 1024, 768);
    input_->setFocus();
    // Ctrl+Return sends from every window of the program, dialogs included.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    services_.turns.set_listener(nullptr);
    // Conversations not opened yet have no turns.
    std::vector<std::string> ids;
    for (int i = 0; i < tabs_->count(); ++i) ids.push_back(tabs_->conversationAt(i));
    for (const auto& id : ids) services_.turns.stop(id);
    const auto deadline = std::chrono::steady_clock::now() + TURN_WAIT_LIMIT;
    auto running = [&] {
        for (const auto& id : ids)
            if (services_.turns.is_running(id)) return true;
        return false;
    };
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    view_->detach();
    if (running()) {
        // A turn that did not stop still holds the view; keep it alive for the process.
        static std::vector<std::shared_ptr<QtChatView>> orphaned;
        orphaned.push_back(view_);
    }
}

QWidget* MainWindow::buildInputBar() {
    inputBar_ = new InputBar;
    input_ = inputBar_->field();
    sendButton_ = inputBar_->button();
    connect(inputBar_, &InputBar::sendRequested, this, [this] { sendMessage(); });
    connect(inputBar_, &InputBar::stopRequested, this, [this] { stopSelected(); });
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), input_);
    stop->setContext(Qt::WidgetShortcut);
    connect(stop, &QShortcut::activated, this, [this] {
        if (services_.turns.is_running(selectedConversation()))
            stopSelected();
        else if (editedMessage())
            cancelEdit();
    });
    return inputBar_;
}

std::string MainWindow::selectedConversation() const {
    return tabs_->conversationAt(tabs_->currentIndex() < 0 ? 0 : tabs_->currentIndex());
}

void MainWindow::updateSendButton() {
    const std::string id = selectedConversation();
    inputBar_->setStopShown(!id.empty() && services_.turns.is_running(id));
}

void MainWindow::updateAttention() {
    const QWindow* shown = windowHandle();
    announcer_->setLookingAt(shown && QGuiApplication::focusWindow() == shown,
                             selectedConversation());
}

void MainWindow::openConversations() {
    struct Listed {
        std::string id;
        std::string title;
    };
    const std::vector<Listed> listed = with_state_write(state_, [](AppState& s) {
        std::vector<Listed> out;
        if (s.conversations.empty()) {
            new_conversation(s, today_local_date());
        } else {
            s.current_conversation_id = s.conversations.front().id;
        }
        out.reserve(s.conversations.size());
        for (const auto& c : s.conversations) out.push_back({c.id, c.title});
        return out;
    });
    // The pages read their messages from the state when first shown: the texts stay in one place.
    // A long list opens in two steps: the first tabs (more than the bar can show) now, the rest
    // right after the window's first paint, before any input is handled. Until then each public
    // way in opens them first, so nothing but that first picture sees the short list.
    unopened_.reserve(listed.size());
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        unopened_.emplace_back(it->id, plainLabel(it->title));
    openTabs(firstTabCount());
}

size_t MainWindow::firstTabCount() const {
    // More than the widest screen's bar can show: no tab is narrower than the style's padding.
    QTabBar* bar = tabs_->tabBar();
    const int narrowest =
        std::max(1, bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar));
    int widest = 0;
    for (const QScreen* screen : QGuiApplication::screens())
        widest = std::max(widest, screen->availableGeometry().width());
    return std::max<size_t>(FIRST_TABS, static_cast<size_t>(widest / narrowest) + 1);
}

void MainWindow::openTabs(size_t count) {
    std::vector<std::pair<std::string, QString>> tabs;
    tabs.reserve(std::min(count, unopened_.size()));
    for (; count > 0 && !unopened_.empty(); --count) {
        tabs.push_back(std::move(unopened_.back()));
        unopened_.pop_back();
    }
    if (unopened_.empty()) unopened_.shrink_to_fit();
    tabs_->addTabs(tabs);
}

void MainWindow::openAllTabs() const {
    if (!unopened_.empty()) const_cast<MainWindow*>(this)->openTabs(unopened_.size());
}

bool MainWindow::liveAnswersSetting() const {
    return with_state_read(state_, [](const AppState& s) { return s.settings.show_live_answers; });
}

ConversationTabs* MainWindow::tabs() const {
    openAllTabs();
    return tabs_;
}

ConversationPage* MainWindow::pageAt(int index) const {
    openAllTabs();
    return tabs_->page(index);
}

ConversationPage* MainWindow::pageFor(const std::string& conversationId) const {
    openAllTabs();
    return tabs_->page(tabs_->indexOfConversation(conversationId));
}

ConversationPage* MainWindow::madePageFor(const std::string& conversationId) const {
    // Tabs not opened yet have no pages either.
    return tabs_->madePage(tabs_->indexOfConversation(conversationId));
}

ConversationPage* MainWindow::selectedPage() const {
    const int index = tabs_->currentIndex();
    return pageAt(index < 0 ? 0 : index);
}

ConversationPage* MainWindow::makePage(const std::string& conversationId) {
    auto* page = new ConversationPage(conversationId, tabs_->pageHolder());
    page->setLiveAnswers(liveAnswersSetting());
    // The stored messages as they are now; the page reads them from the state when first shown.
    const size_t stored = with_state_read(state_, [&conversationId](const AppState& s) {
        const Conversation* c = find_conversation(s, conversationId);
        return c ? message_count(*c) : size_t{0};
    });
    page->setStoredMessages(stored, std::make_shared<StateMessageSource>(state_, conversationId));
    connect(page, &ConversationPage::stopRequested, this,
            [this, id = conversationId] { services_.turns.stop(id); });
    // The view offers only web and mail addresses; checked again at the door.
    connect(page, &ConversationPage::linkActivated, this, [this](const QString& href) {
        if (opensLink(href)) services_.opener.open_url(href.toStdString());
    });
    connect(page, &ConversationPage::regenerateRequested, this,
            [this, id = conversationId] { regenerate(id); });
    connect(page, &ConversationPage::editRequested, this, [this, id = conversationId](int row) {
        if (id != selectedConversation()) return;
        if (const auto index = storedUserMessage(id, row)) editMessage(*index);
    });
    // Reading order: the tab bar, the page, then the input bar below it. A new widget joins the
    // focus chain at its end, after the input bar; once in its place in the window, the page
    // moves up.
    connect(page, &ConversationPage::firstShown, this,
            [this, page] { QWidget::setTabOrder(tabs_->tabBar(), page->view()); });
    return page;
}

ConversationPage* MainWindow::addConversationTab(const std::string& conversationId,
                                                 const std::string& title) {
    assertInGuiThread();
    openAllTabs();
    ConversationPage* page = makePage(conversationId);
    tabs_->addTab(conversationId, page, plainLabel(title));
    return page;
}

void MainWindow::setTabTitle(int index, const std::string& title) {
    openAllTabs();
    tabs_->setTabText(index, plainLabel(title));
}

void MainWindow::removeConversationTab(int index) {
    openAllTabs();
    tabs_->removeTab(index);
}

bool MainWindow::selectConversation(const std::string& conversationId) {
    int index = tabs_->indexOfConversation(conversationId);
    if (index < 0 && !unopened_.empty()) {
        openAllTabs();
        index = tabs_->indexOfConversation(conversationId);
    }
    if (index < 0) return false;
    tabs_->setCurrentIndex(index);
    return true;
}

void MainWindow::sendMessage() {
    assertInGuiThread();
    // One answer at a time per conversation: what is typed waits in the field.
    if (const std::string selected = selectedConversation();
        !selected.empty() && services_.turns.is_running(selected))
        return;
    const QString trimmed = input_->text().trimmed();
    if (trimmed.isEmpty()) return;
    const std::string text = trimmed.toStdString();
    if (const auto edited = editedMessage()) {
        const std::string id = selectedConversation();
        // What followed the message is kept as an earlier version, but it leaves the page: the
        // user says so first when answers are among it.
        const bool answersAfter = with_state_read(state_, [&](const AppState& s) {
            const Conversation* c = find_conversation(s, id);
            if (!c) return false;
            for (size_t i = *edited + 1; i < c->messages.size(); ++i)
                if (c->messages[i].role == MessageRole::Assistant && !c->messages[i].error)
                    return true;
            return false;
        });
        if (answersAfter &&
            QMessageBox::question(
                this, QStringLiteral("Quorvel Desktop"),
                QStringLiteral("Send the edited message in place of the original?"),
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes) != QMessageBox::Yes)
            return;
        editing_.erase(id);
        input_->clear();
        updateEditNote();
        startReplacingTurn(id, TurnStart::edit(*edited, text), *edited);
        return;
    }
    input_->clear();

    ConversationPage* page = selectedPage();
    std::string id;
    if (page) {
        id = page->conversationId();
        with_state_write(state_, [&id](AppState& s) { s.current_conversation_id = id; });
        page->setLiveAnswers(liveAnswersSetting());
        page->addMessageBubble("You", text, true);
    } else {
        id = with_state_read(state_, [](const AppState& s) {
            return s.current_conversation_id.value_or(std::string());
        });
    }
    log_err("[MACOS] Message sent: {}", text);
    if (page) page->showIndicator("Thinking...");
    // The turn stores the message and marks it for saving.
    if (services_.turns.start(state_, id, text, turnServices())) updateSendButton();
}

TurnServices MainWindow::turnServices() {
    TurnServices turn(*view_, services_.notifier);
    turn.announce = [announcer = announcer_](const std::string& conversation,
                                             const std::string& answer) {
        announcer->announce(conversation, answer);
    };
    return turn;
}

void MainWindow::regenerate(const std::string& conversationId) {
    assertInGuiThread();
    if (conversationId.empty() || services_.turns.is_running(conversationId)) return;
    read_messages(state_, conversationId);  // read already once its page has been shown
    // The new answer takes the place after the last user message.
    const auto keep = with_state_read(state_, [&](const AppState& s) {
        std::optional<size_t> after;
        if (const Conversation* c = find_conversation(s, conversationId))
            for (size_t i = 0; i < c->messages.size(); ++i)
                if (c->messages[i].role == MessageRole::User) after = i + 1;
        return after;
    });
    if (!keep) return;
    startReplacingTurn(conversationId, TurnStart::regenerate(), *keep);
}

void MainWindow::startReplacingTurn(const std::string& id, TurnStart what, size_t keep) {
    ConversationPage* page = pageFor(id);
    if (page) {
        with_state_write(state_, [&id](AppState& s) { s.current_conversation_id = id; });
        page->setLiveAnswers(liveAnswersSetting());
        page->showStoredMessagesAfresh(keep, std::make_shared<StateMessageSource>(state_, id));
        if (what.kind == TurnStart::Kind::Edit) page->addMessageBubble("You", what.text, true);
        page->showIndicator("Thinking...");
        afresh_.insert(id);
    }
    if (services_.turns.start(state_, id, std::move(what), turnServices())) {
        updateSendButton();
        return;
    }
    settlePages();
}

void MainWindow::settlePages() {
    for (auto it = afresh_.begin(); it != afresh_.end();) {
        const std::string& id = *it;
        if (services_.turns.is_running(id)) {
            ++it;
            continue;
        }
        // A turn stopped before any text, or one that left nothing: the page shows fewer
        // messages than are stored, and starts over with all of them.
        if (ConversationPage* page = madePageFor(id)) {
            const size_t stored = with_state_read(state_, [&id](const AppState& s) {
                const Conversation* c = find_conversation(s, id);
                return c ? message_count(*c) : size_t{0};
            });
            if (page->view()->messageCount() < static_cast<int>(stored)) {
                page->removeIndicator();
                page->showStoredMessagesAfresh(stored,
                                               std::make_shared<StateMessageSource>(state_, id));
            }
        }
        it = afresh_.erase(it);
    }
}

void MainWindow::editMessage(size_t messageIndex) {
    const std::string id = selectedConversation();
    if (id.empty()) return;
    const auto text = with_state_read(state_, [&](const AppState& s) -> std::optional<QString> {
        const Conversation* c = find_conversation(s, id);
        if (!c || messageIndex >= c->messages.size() ||
            c->messages[messageIndex].role != MessageRole::User)
            return std::nullopt;
        return QString::fromStdString(c->messages[messageIndex].content);
    });
    if (!text) return;
    input_->setText(*text);
    editing_[id] = messageIndex;  // after the text: setting it does not leave editing
    updateEditNote();
    input_->setFocus();
}

std::optional<size_t> MainWindow::editedMessage() const {
    const auto it = editing_.find(selectedConversation());
    if (it == editing_.end()) return std::nullopt;
    return it->second;
}

void MainWindow::cancelEdit() {
    editing_.erase(selectedConversation());
    input_->clear();
    updateEditNote();
}

void MainWindow::updateEditNote() {
    inputBar_->setNote(editedMessage()
                           ? QStringLiteral("Editing a message: sending replaces it and what "
                                            "followed it. Escape cancels.")
                           : QString());
}

std::optional<size_t> MainWindow::storedUserMessage(const std::string& id, int row) {
    ConversationPage* page = madePageFor(id);
    if (!page || !page->view()->isFromUser(row)) return std::nullopt;
    // Notices the page shows are not stored, but they are never the user's: the n-th message
    // of the user shown is the n-th stored.
    size_t ordinal = 0;
    for (int i = 0; i < row; ++i)
        if (page->view()->isFromUser(i)) ++ordinal;
    return with_state_read(state_, [&](const AppState& s) -> std::optional<size_t> {
        const Conversation* c = find_conversation(s, id);
        if (!c) return std::nullopt;
        for (size_t i = 0; i < c->messages.size(); ++i)
            if (c->messages[i].role == MessageRole::User && ordinal-- == 0) return i;
        return std::nullopt;
    });
}

void MainWindow::stopSelected() {
    if (ConversationPage* page = selectedPage()) services_.turns.stop(page->conversationId());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    quitApplication();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !restScheduled_ && !unopened_.empty() &&
        watched == tabs_->tabBar()) {
        restScheduled_ = true;
        // Once this first paint is on the screen: a zero timer would run before the event loop
        // next waits, which is when the picture goes out to the display.
        QTimer::singleShot(REST_DELAY, this, [this] { openAllTabs(); });
    }
    // The menu key on the tab bar opens the selected tab's menu, wherever the
    // middle of the bar happens to be.
    if (event->type() == QEvent::ContextMenu && watched == tabs_->tabBar() &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        const int index = tabs_->currentIndex();
        if (index >= 0)
            emit tabContextMenuRequested(
                index, tabs_->tabBar()->mapToGlobal(tabs_->tabBar()->tabRect(index).center()));
        return true;
    }
    if (event->type() == QEvent::KeyPress && isSendKey(static_cast<QKeyEvent*>(event))) {
        sendMessage();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace quorvel::ui
