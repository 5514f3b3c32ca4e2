// The API key in a real GNOME Keyring that asks the user things: a locked keyring, no default
// keyring, items other programs left. Each process has a session bus of its own, each test a
// keyring daemon of its own on it, whose prompts go to gcr's mock prompter in this process: the
// test answers them as the user would, with a password or Cancel, after a pause of its choice.
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/keyring/api_key.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/secret_service_store.h"
#include "support/child_process.h"
#include "support/null_services.h"
#include "ui/login/LoginDialog.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;

constexpr const char* PASSWORD = "keyring-password";

// A session bus for this process alone: GLib connects to the session bus once per process, and
// every test's keyring daemon takes the Secret Service's name on it in turn.
class PrivateBus : public testing::Environment {
  public:
    void SetUp() override {
        const int out = test::tempFile();
        bus_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" QUORVEL_BARE_BUS,
                                     "--nofork", "--nopidfile", "--print-address=1"},
            test::currentEnvironment(), out, -1);
        std::string address;
        for (int i = 0; i < 500 && address.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(20ms);
            address = test::readFile(out);
        }
        ASSERT_NE(address.find('\n'), std::string::npos) << "the bus did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.substr(0, address.find('\n')).c_str(), 1);
    }
    void TearDown() override { bus_.reset(); }

  private:
    std::unique_ptr<Child> bus_;
};
[[maybe_unused]] testing::Environment* const private_bus =
    testing::AddGlobalTestEnvironment(new PrivateBus);

bool secrets_name_owned() {
    GErrorHolder error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

template <class R>
std::optional<SecretError> error_of(const R& result) {
    if (result) return std::nullopt;
    return result.error();
}

bool wait_until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return false;
}

const SecretSchema* generic_schema() {
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

class KeyringThatAsks : public testing::Test {
  protected:
    void TearDown() override {
        daemon_.reset();
        EXPECT_TRUE(wait_until([] { return !secrets_name_owned(); }));
        secret_service_disconnect();  // libsecret's shared connection knew that daemon
        if (prompter_) gcr_mock_prompter_stop();
        if (!home_.empty()) fs::remove_all(home_);
    }

    // A keyring daemon whose prompts go to this test; with a login keyring (the default one,
    // unlocked with PASSWORD) or with no keyring at all.
    void startKeyring(bool withLoginKeyring) {
        prompter_ = gcr_mock_prompter_start();
        ASSERT_NE(prompter_, nullptr);
        char pattern[] = "/tmp/quorvel-keyring-XXXXXX";
        home_ = mkdtemp(pattern);
        fs::create_directories(home_ / "runtime");
        fs::permissions(home_ / "runtime", fs::perms::owner_all);
        auto env = test::currentEnvironment();
        env["HOME"] = home_.string();
        env["XDG_DATA_HOME"] = (home_ / "data").string();
        env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        env["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
        env["GNOME_KEYRING_TEST_PROMPTER"] = prompter_;
        const fs::path password = home_ / "password";
        std::ofstream(password) << PASSWORD;
        // The login keyring is made (and unlocked) from a password on standard input.
        const std::string daemon = std::string("exec gnome-keyring-daemon --foreground ") +
                                   "--components=secrets" + (withLoginKeyring ? " --unlock" : "") +
                                   " < \"$0\"";
        const int log = test::tempFile();
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c", daemon, password.string()}, env, log, log);
        ASSERT_TRUE(wait_until(secrets_name_owned)) << test::readFile(log);
    }

    static GObjectPtr<SecretService> service() {
        GErrorHolder error;
        GObjectPtr<SecretService> s(
            secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, error.out()));
        EXPECT_TRUE(s) << error.message();
        return s;
    }

    // Locks every keyring, as a screen lock or a timeout would.
    static void lockKeyrings() {
        auto s = service();
        GList* collections = secret_service_get_collections(s.get());
        GErrorHolder error;
        EXPECT_GT(secret_service_lock_sync(s.get(), collections, nullptr, nullptr, error.out()), 0)
            << error.message();
        g_list_free_full(collections, g_object_unref);
    }

    // How many items the keyring holds under the key's names, locked or not.
    static int storedItems() {
        auto s = service();
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("service"),
                            const_cast<char*>("quorvel-desktop"));
        g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("api_key"));
        GErrorHolder error;
        GList* items = secret_service_search_sync(s.get(), nullptr, attrs, SECRET_SEARCH_ALL,
                                                  nullptr, error.out());
        EXPECT_FALSE(error) << error.message();
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attrs);
        return count;
    }

    const char* prompter_ = nullptr;
    fs::path home_;
    std::unique_ptr<Child> daemon_;
    // A short limit: the prompts below take longer, and must still be waited for.
    SecretServiceStore store_{std::chrono::milliseconds(500)};
};

TEST_F(KeyringThatAsks, ALockedKeyringIsUnlockedAtItsPromptHoweverLongTheUserTakes) {
    startKeyring(true);
    ASSERT_TRUE(save_api_key(store_, "qv-locked-away"));
    lockKeyrings();

    gcr_mock_prompter_set_delay_msec(2000);  // four times the store's limit
    gcr_mock_prompter_expect_password_ok(PASSWORD, nullptr);
    const ApiKeyLoad loaded = load_api_key(store_);
    ASSERT_TRUE(loaded) << loaded.error().diagnostic();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, "qv-locked-away");
    EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "the keyring's prompt was shown";

    // Saving into a locked keyring asks too.
    lockKeyrings();
    gcr_mock_prompter_expect_password_ok(PASSWORD, nullptr);
    ASSERT_TRUE(save_api_key(store_, "qv-second"));
    EXPECT_FALSE(gcr_mock_prompter_is_expecting());
    EXPECT_EQ(storedItems(), 1);
}

// Cancel at the unlock prompt: every call fails as "no access", the stored key stays, and
// nothing passes for "no key stored".
TEST_F(KeyringThatAsks, CancelAtTheUnlockPromptLeavesTheKeyAndFailsEveryCall) {
    startKeyring(true);
    ASSERT_TRUE(save_api_key(store_, "qv-kept"));
    lockKeyrings();
    gcr_mock_prompter_set_delay_msec(0);
    const auto turned_down = [](const std::optional<SecretError>& error) {
        ASSERT_TRUE(error.has_value()) << "the call succeeded";
        EXPECT_EQ(error->message(),
                  "Couldn't access platform secure storage: the keyring holding the secret is "
                  "locked")
            << error->diagnostic();
        EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "the prompt was shown";
    };
    gcr_mock_prompter_expect_password_cancel();
    turned_down(error_of(load_api_key(store_)));
    gcr_mock_prompter_expect_password_cancel();
    turned_down(error_of(save_api_key(store_, "qv-other")));
    gcr_mock_prompter_expect_password_cancel();
    turned_down(error_of(delete_api_key(store_)));
    EXPECT_EQ(storedItems(), 1);
    gcr_mock_prompter_expect_password_ok(PASSWORD, nullptr);
    EXPECT_EQ(*load_api_key(store_), "qv-kept");
}

// Another program's item under the same names with one attribute more: a save leaves one item,
// and every later start finds the key.
TEST_F(KeyringThatAsks, AnItemWithAnExtraAttributeIsReplacedNotDoubled) {
    startKeyring(true);
    GErrorHolder error;
    ASSERT_TRUE(secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "older",
                                           "qv-older", nullptr, error.out(), "service",
                                           "quorvel-desktop", "account", "api_key", nullptr))
        << error.message();
    // The extra attribute, set on the stored item.
    {
        auto s = service();
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("service"),
                            const_cast<char*>("quorvel-desktop"));
        g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("api_key"));
        GList* items = secret_service_search_sync(s.get(), nullptr, attrs, SECRET_SEARCH_ALL,
                                                  nullptr, error.out());
        ASSERT_EQ(g_list_length(items), 1u);
        g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"),
                            const_cast<char*>("org.freedesktop.Secret.Generic"));
        g_hash_table_insert(attrs, const_cast<char*>("origin"), const_cast<char*>("elsewhere"));
        ASSERT_TRUE(secret_item_set_attributes_sync(SECRET_ITEM(items->data), nullptr, attrs,
                                                    nullptr, error.out()))
            << error.message();
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attrs);
    }
    for (const char* key : {"qv-first", "qv-second", "qv-third"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(save_api_key(store_, key));
        EXPECT_EQ(storedItems(), 1);
        const ApiKeyLoad loaded = load_api_key(store_);
        ASSERT_TRUE(loaded) << loaded.error().diagnostic();
        EXPECT_EQ(**loaded, key);
    }
}

// A keyring daemon with no keyring yet (a new account, or one whose login keyring was
// removed): the first save creates the default keyring, asking for its password.
TEST_F(KeyringThatAsks, WithoutADefaultKeyringTheFirstSaveCreatesOne) {
    startKeyring(false);
    gcr_mock_prompter_expect_password_ok("new-keyring-password", nullptr);
    ASSERT_TRUE(save_api_key(store_, "qv-first-key"));
    EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "the new keyring's password was asked";
    EXPECT_EQ(*load_api_key(store_), "qv-first-key");
    GErrorHolder error;
    auto s = service();
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    EXPECT_TRUE(collection) << "a default keyring now exists";
}

// An API key is a few hundred bytes: a secret over 64 KiB is refused with a clear message,
// written or found stored; 64 KiB itself still goes.
TEST_F(KeyringThatAsks, SecretsOverSixtyFourKibibytesAreRefused) {
    startKeyring(true);
    const std::size_t limit = SecretServiceStore::MAX_SECRET_BYTES;
    EXPECT_EQ(limit, 65536u);
    for (const std::size_t size : {limit + 1, std::size_t(48) << 20}) {
        SCOPED_TRACE(size);
        const auto saved = store_.write("quorvel-desktop", "api_key", std::string(size, 'k'));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "Platform secure storage failure: the secret is " +
                                               std::to_string(size) +
                                               " bytes long, more than the limit of 65536 bytes");
        EXPECT_EQ(storedItems(), 0);
    }
    ASSERT_TRUE(store_.write("quorvel-desktop", "api_key", std::string(limit, 'k')));
    EXPECT_EQ(store_.read("quorvel-desktop", "api_key")->size(), limit);

    // One stored by another program is not read.
    GErrorHolder error;
    const std::string big(limit + 1, 'b');
    ASSERT_TRUE(secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "big",
                                           big.c_str(), nullptr, error.out(), "service",
                                           "quorvel-desktop", "account", "api_key", nullptr))
        << error.message();
    const auto read = store_.read("quorvel-desktop", "api_key");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SecretErrorKind::PlatformFailure);
}

// The key saved from the login dialog into a locked keyring: the keyring asks for its password,
// the user takes a while, the dialog's event loop keeps running meanwhile, and the key is saved.
TEST_F(KeyringThatAsks, TheLoginDialogKeepsRunningWhileTheKeyringAsks) {
    startKeyring(true);
    lockKeyrings();
    static int argc = 1;
    static char name[] = "keyring_prompt_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    SharedState state = make_shared_state({});
    test::NoOpener opener;
    ui::LoginDialog dialog(state, store_, opener);
    dialog.show();
    dialog.findChild<QLineEdit*>("keyField")->setText("qv-typed");

    gcr_mock_prompter_set_delay_msec(2000);
    gcr_mock_prompter_expect_password_ok(PASSWORD, nullptr);
    QSignalSpy finished(&dialog, &ui::LoginDialog::saveFinished);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&] { ++ticks; });
    timer.start(20);
    dialog.findChild<QPushButton*>("connectButton")->click();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.at(0).at(0).toBool())
        << dialog.findChild<QLabel*>("statusLabel")->text().toStdString();
    EXPECT_GE(ticks, 20) << "the event loop ran while the keyring waited for its password";
    EXPECT_FALSE(gcr_mock_prompter_is_expecting());
    EXPECT_EQ(with_state_read(state, [](const AppState& s) { return s.api_key; }), "qv-typed");
    EXPECT_EQ(*load_api_key(store_), "qv-typed");
}

}  // namespace
}  // namespace quorvel
