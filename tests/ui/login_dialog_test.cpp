// The login dialog as a user meets it: real widgets, the session's real keyring.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <latch>

#include "login_support.h"
#include "ui/app/quit.h"

namespace quorvel::test {
namespace {

// Each test gets a shown dialog over the base fixture's keyring and opener, with DialogControls
// giving access to its key field, buttons and status label.
class LoginDialogTest : public KeyringTest {
  protected:
    void SetUp() override {
        KeyringTest::SetUp();
        dialog = std::make_unique<ui::LoginDialog>(state, keyring, opener);
        dialog->show();
        controls = std::make_unique<DialogControls>(*dialog);
    }
    void TearDown() override {
        // Drops the dialog before the base fixture's teardown runs, since the dialog was built
        // over that fixture's keyring and opener.
        dialog.reset();
        KeyringTest::TearDown();
    }
    // Types `text` into the key field and presses Connect; waits for the save, if one starts.
    void connectWith(const QString& text) {
        controls->key->setText(text);
        // The spy is attached before the click so that a saveFinished emitted during the click is
        // still recorded.
        QSignalSpy finished(dialog.get(), &ui::LoginDialog::saveFinished);
        controls->connect->click();
        // A refused key starts no save and leaves Connect enabled. A disabled Connect means a save
        // is running, so the helper waits up to 20 seconds for it to finish.
        if (!controls->connect->isEnabled()) {
            ASSERT_TRUE(finished.wait(20000));
        }
    }
    QString status() const { return controls->status->text(); }

    // Member initializers run when the fixture is constructed, before SetUp, so the state exists
    // when SetUp passes it to the dialog.
    SharedState state = make_shared_state({});
    std::unique_ptr<ui::LoginDialog> dialog;
    std::unique_ptr<DialogControls> controls;
};

TEST_F(LoginDialogTest, ShowsTitleTextsAndControlsInTheirPlaces) {
    EXPECT_EQ(dialog->windowTitle(), "Connect to Quorvel AI");
    EXPECT_EQ(dialog->size(), QSize(480, 400));
    // Equal minimum and maximum sizes pin the window at 480 by 400.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "not resizable";
    EXPECT_EQ(controls->key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(controls->key->placeholderText(), "Paste your Quorvel API key here");
    EXPECT_TRUE(controls->connect->isDefault());
    // Exit is not auto-default, so giving it focus does not take the default role from Connect.
    EXPECT_FALSE(controls->exit->autoDefault());
    EXPECT_TRUE(status().isEmpty());
    // The frames of the window's design, measured from the top-left of its content.
    const struct {
        QWidget* widget;
        QRect frame;
    } places[] = {
        {controls->console, {140, 158, 200, 32}}, {controls->key, {24, 236, 432, 24}},
        {controls->status, {24, 270, 432, 20}},   {controls->exit, {270, 348, 90, 32}},
        {controls->connect, {370, 348, 90, 32}},
    };
    for (const auto& place : places)
        EXPECT_EQ(place.widget->geometry(), place.frame)
            << place.widget->objectName().toStdString();
    const auto labels = dialog->findChildren<QLabel*>();
    const QLabel* title = nullptr;
    for (const QLabel* label : labels)
        if (label->text() == "Connect to Quorvel AI") title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->geometry(), QRect(24, 30, 432, 30));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pixelSize(), 18);
    EXPECT_EQ(controls->status->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0.9f, 0.2f, 0.2f));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
}

// One refused input: a name for the test, the text typed, and the status the dialog must show.
struct RefusedKey {
    const char* name;
    QString typed;
    const char* status;

    friend void PrintTo(const RefusedKey& k, std::ostream* os) { *os << k.name; }
};

class RefusedKeys : public LoginDialogTest, public testing::WithParamInterface<RefusedKey> {};

// A refused key must reach neither the keyring nor the state, and the dialog must stay open
// showing why.
TEST_P(RefusedKeys, StayInTheOpenDialogWithAStatusText) {
    connectWith(GetParam().typed);
    EXPECT_EQ(status(), GetParam().status);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(keyring.storedKey(), std::nullopt);
    EXPECT_EQ(state->state.api_key, std::nullopt);
}

// Blank mixes tab, line feed, no-break space and em space, all trimmed away, so it is refused like
// an empty key. The other cases keep a control character after trimming. NulInside appends
// QChar(0) separately because a NUL inside a string literal would end the text there.
INSTANTIATE_TEST_SUITE_P(
    LoginDialog, RefusedKeys,
    testing::Values(RefusedKey{"Empty", "", "Please enter an API key"},
                    RefusedKey{"Blank", " \t\n\u00a0\u2003", "Please enter an API key"},
                    RefusedKey{"LineFeedInside", "qv-abc\ndef",
                               "The API key must not contain control characters"},
                    RefusedKey{"CarriageReturnInside", "qv-abc\rX-Other: 1",
                               "The API key must not contain control characters"},
                    RefusedKey{"NulInside", QString("qv-ab") + QChar(0) + "c",
                               "The API key must not contain control characters"},
                    RefusedKey{"EscapeInside", "qv-\x1b[31m",
                               "The API key must not contain control characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// Typing and then pressing Return in the field must save exactly once, with the surrounding spaces
// trimmed so that the stored key is qv-key-123.
TEST_F(LoginDialogTest, ReturnInTheKeyFieldConnectsWithTheTrimmedKey) {
    QSignalSpy finished(dialog.get(), &ui::LoginDialog::saveFinished);
    QTest::keyClicks(controls->key, "  qv-key-123  ");
    QTest::keyClick(controls->key, Qt::Key_Return);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.count(), 1) << "one save, not two";
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(keyring.storedKey(), "qv-key-123");
    EXPECT_EQ(state->state.api_key, "qv-key-123");
}

TEST_F(LoginDialogTest, TwoFailedSavesThenASuccess) {
    // Queued failures are used one per write, in order: the first attempt meets the locked
    // keyring, the second the full disk, and the third writes for real.
    keyring.failNextWrite({SecretErrorKind::NoStorageAccess, "the keyring is locked"});
    keyring.failNextWrite({SecretErrorKind::PlatformFailure, "the disk is full"});
    connectWith("qv-first");
    // The status joins a fixed prefix, the text for the error kind, and the keyring's own message.
    EXPECT_EQ(status(),
              "Error saving key: Couldn't access platform secure storage: the keyring "
              "is locked");
    connectWith("qv-second");
    EXPECT_EQ(status(), "Error saving key: Platform secure storage failure: the disk is full");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(controls->key->isEnabled() && controls->connect->isEnabled());
    EXPECT_EQ(state->state.api_key, std::nullopt);

    // A trailing line feed is trimmed like other outer whitespace, unlike the line feeds inside
    // the refused cases, so this key is accepted as qv-third.
    connectWith("qv-third\n");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(status(), "Error saving key: Platform secure storage failure: the disk is full")
        << "the last error stays until the good attempt closes the dialog";
    EXPECT_EQ(keyring.storedKey(), "qv-third");
    EXPECT_EQ(state->state.api_key, "qv-third");
}

// A keyring's error is often longer than the line: it is shown whole, wrapped above the buttons.
TEST_F(LoginDialogTest, ALongKeyringErrorIsShownWhole) {
    // One failure whose message is long enough to need several lines at the label's width.
    keyring.failNextWrite({SecretErrorKind::NoStorageAccess,
                           "the request was turned down at the keyring's prompt, and the keyring "
                           "holding the secret stays locked"});
    connectWith("qv-key");
    ASSERT_TRUE(status().startsWith("Error saving key: Couldn't access platform secure storage"));
    QLabel* label = controls->status;
    // Height the status needs when word-wrapped and centred to the label's content width. The
    // 1000-pixel-tall box leaves room for any number of lines.
    const auto textHeight = [&] {
        return label->fontMetrics()
            .boundingRect(QRect(0, 0, label->contentsRect().width(), 1000),
                          Qt::AlignCenter | Qt::TextWordWrap, status())
            .height();
    };
    // The layout follows the new text on the next turn of the event loop.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return textHeight() <= label->contentsRect().height(); }, 5000))
        << "a line is cut off";
    EXPECT_GT(textHeight(), label->fontMetrics().height()) << "more than one line";
    EXPECT_LE(label->geometry().bottom(), controls->exit->geometry().top());
    EXPECT_EQ(label->geometry().top(), 270) << "still starts in its place";
}

TEST_F(LoginDialogTest, ExitEscapeAndTheCloseButtonLeaveWithoutAKey) {
    // The three ways out: the Exit button, Escape in the key field, and closing the window as its
    // close button does.
    const std::function<void()> ways[] = {
        [&] { controls->exit->click(); },
        [&] { QTest::keyClick(controls->key, Qt::Key_Escape); },
        [&] { dialog->close(); },
    };
    for (const auto& leave : ways) {
        // Each round first makes a save fail, so the dialog is open with an error when it is left.
        // show() reopens it after the previous round closed it.
        keyring.failNextWrite({SecretErrorKind::NoStorageAccess, "locked"});
        dialog->show();
        connectWith("qv-refused");
        ASSERT_TRUE(dialog->isVisible());
        leave();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    EXPECT_EQ(keyring.storedKey(), std::nullopt);
    EXPECT_EQ(state->state.api_key, std::nullopt);
}

// A keyring whose write waits until the test lets it go.
class HeldKeyring final : public SecretStore {
  public:
    // Wraps the fixture's keyring. Reads and removals pass straight through, and only writes are
    // held.
    explicit HeldKeyring(SecretStore& real) : real_(real) {}
    Result<std::string, SecretError> read(std::string_view s, std::string_view a) override {
        return real_.read(s, a);
    }
    StatusOf<SecretError> write(std::string_view s, std::string_view a,
                                std::string_view secret) override {
        // Blocks the thread running the save until the test counts the latch down. A latch never
        // resets, so after the one release every later write goes straight through.
        release.wait();
        return real_.write(s, a, secret);
    }
    StatusOf<SecretError> remove(std::string_view s, std::string_view a) override {
        return real_.remove(s, a);
    }
    std::latch release{1};

  private:
    SecretStore& real_;
};

TEST_F(LoginDialogTest, WhileSavingTheControlsAreDisabledAndTheDialogStays) {
    // Declared before the dialog so that it is destroyed after it, since locals are destroyed in
    // reverse order.
    HeldKeyring held(keyring);
    ui::LoginDialog slow(state, held, opener);
    slow.show();
    DialogControls c(slow);
    QSignalSpy finished(&slow, &ui::LoginDialog::saveFinished);
    c.key->setText("qv-slow");
    c.connect->click();
    // Lets the event loop run while the write is blocked, showing that the save does not hold up
    // the UI thread.
    QTest::qWait(50);  // the UI thread keeps running while the keyring is busy
    for (QWidget* control : std::initializer_list<QWidget*>{c.key, c.console, c.exit, c.connect})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    slow.close();
    QTest::keyClick(&slow, Qt::Key_Escape);
    EXPECT_TRUE(slow.isVisible()) << "the dialog cannot be left while the key is being saved";

    // Lets the held write reach the real keyring, after which the dialog finishes the save and
    // accepts.
    held.release.count_down();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(slow.result(), QDialog::Accepted);
    EXPECT_EQ(keyring.storedKey(), "qv-slow");
}

TEST_F(LoginDialogTest, ConsoleButtonOpensTheConsolePageAndKeepsTheDialog) {
    controls->console->click();
    // The opener is asked exactly once, for the console page's address, and the dialog stays open.
    ASSERT_EQ(opener.urls.size(), 1u);
    EXPECT_EQ(opener.urls[0], "https://console.quorvel.ai/ferrolith?workspace_dialog=apiKeys");
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

// "Change API Key…": the same form in a dialog of its own; the new key replaces the old one in
// the keyring and in the state, and nothing quits.
TEST_F(KeyringTest, ChangingTheKeyReplacesItWithoutQuitting) {
    SharedState state = make_shared_state({});
    with_state_write(state, [](AppState& s) { s.api_key = "qv-old"; });
    // The Change purpose relabels the same form: the title and both buttons read differently, as
    // checked below.
    ui::LoginDialog dialog(state, keyring, opener, nullptr, ui::KeyPurpose::Change);
    dialog.show();
    DialogControls controls(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Change API Key");
    EXPECT_EQ(controls.exit->text(), "Cancel");
    EXPECT_EQ(controls.connect->text(), "Save");

    controls.key->setText("  qv-new  ");
    QSignalSpy finished(&dialog, &ui::LoginDialog::saveFinished);
    controls.connect->click();
    // The save may already have finished inside click(), in which case the counted signal passes
    // without waiting. Otherwise the test waits up to 20 seconds.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(keyring.storedKey(), "qv-new");
    EXPECT_EQ(with_state_read(state, [](const AppState& s) { return s.api_key; }), "qv-new");
    EXPECT_FALSE(ui::isQuitting());
}

}  // namespace
}  // namespace quorvel::test
