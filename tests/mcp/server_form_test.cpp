// A tool server's settings as typed in the server dialog, and its keys in the secret store.
#include <gtest/gtest.h>

#include <map>

#include "core/mcp/server_form.h"
#include "core/mcp/server_keys.h"

namespace quorvel::mcp {
namespace {

TEST(ServerForm, ArgumentsAreOnePerLineTrimmedWithoutBlankLines) {
    EXPECT_EQ(parse_arguments("-y\n  @scope/server  \r\n\n /home/me/My Notes\n"),
              (std::vector<std::string>{"-y", "@scope/server", "/home/me/My Notes"}));
    EXPECT_TRUE(parse_arguments(" \n\t\n").empty());
    const std::vector<std::string> args{"--flag=a b", "x"};
    EXPECT_EQ(parse_arguments(arguments_text(args)), args);
}

TEST(ServerForm, EnvironmentLinesAreNameEqualsValue) {
    auto env = parse_environment("TOKEN=a=b\n\n  DEBUG = 1 \r\nEMPTY=\n");
    ASSERT_TRUE(env.ok()) << env.error();
    // The value is everything after the first "=", spaces included; the name is trimmed.
    EXPECT_EQ(*env, (std::map<std::string, std::string>{
                        {"TOKEN", "a=b"}, {"DEBUG", " 1 "}, {"EMPTY", ""}}));
    EXPECT_EQ(*parse_environment(environment_text(*env)), *env);
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {
             Case{"A=1\nno equals sign",
                  "Line 2 of the environment is not of the form NAME=value."},
             Case{"=value", "Line 1 of the environment is not of the form NAME=value."},
             Case{"1ST=x", "Line 1 of the environment is not of the form NAME=value."},
             Case{"MY VAR=x", "Line 1 of the environment is not of the form NAME=value."},
             Case{"A;rm=x", "Line 1 of the environment is not of the form NAME=value."},
         }) {
        auto refused = parse_environment(c.text);
        ASSERT_FALSE(refused.ok()) << c.text;
        EXPECT_EQ(refused.error(), c.error) << c.text;
    }
}

TEST(ServerForm, AServerNeedsANameAndAProgramOrAnHttpUrl) {
    const auto server = [](McpServerType type, std::string name, std::string address) {
        McpServerConfig c;
        c.name = std::move(name);
        c.server_type = type;
        c.address = std::move(address);
        return c;
    };
    using enum McpServerType;
    struct Case {
        McpServerConfig server;
        const char* error;  // nullptr: kept
    };
    for (const Case& c : {
             Case{server(Local, "files", "npx"), nullptr},
             Case{server(Remote, "search", "https://example.org/mcp"), nullptr},
             Case{server(Remote, "local", "http://127.0.0.1:3001/mcp"), nullptr},
             Case{server(Local, "  ", "npx"), "The server needs a name."},
             Case{server(Local, "files", " "), "A local server needs the program to start."},
             Case{server(Remote, "s", "ftp://example.org/"),
                  "The URL must be a full http:// or https:// address."},
             Case{server(Remote, "s", "example.org/mcp"),
                  "The URL must be a full http:// or https:// address."},
             Case{server(Remote, "s", "file:///etc/passwd"),
                  "The URL must be a full http:// or https:// address."},
         }) {
        Status checked = check_server(c.server);
        EXPECT_EQ(checked.ok(), c.error == nullptr) << c.server.address;
        if (!checked.ok() && c.error) {
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(ServerForm, NewIdsComeFromTheNameAndNeverRepeat) {
    EXPECT_EQ(new_server_id("Everything", {}), "everything");
    EXPECT_EQ(new_server_id("My Notes (work)", {}), "my-notes-work");
    EXPECT_EQ(new_server_id("Notizen für Ärzte", {}), "notizen-f-r-rzte");
    EXPECT_EQ(new_server_id("***", {}), "server");
    EXPECT_EQ(new_server_id("files", {"files", "files-2"}), "files-3");
}

// A secret store in memory that can be told to fail.
class MemoryStore final : public SecretStore {
  public:
    Result<std::string, SecretError> read(std::string_view service,
                                          std::string_view account) override {
        auto it = items.find(key(service, account));
        if (it == items.end()) return SecretError(SecretErrorKind::NoEntry);
        return it->second;
    }
    StatusOf<SecretError> write(std::string_view service, std::string_view account,
                                std::string_view secret) override {
        if (locked) return SecretError(SecretErrorKind::NoStorageAccess, "locked");
        items[key(service, account)] = std::string(secret);
        return {};
    }
    StatusOf<SecretError> remove(std::string_view service, std::string_view account) override {
        if (items.erase(key(service, account)) == 0) return SecretError(SecretErrorKind::NoEntry);
        return {};
    }
    static std::string key(std::string_view service, std::string_view account) {
        return std::string(service) + "/" + std::string(account);
    }
    std::map<std::string, std::string> items;
    bool locked = false;
};

TEST(ServerKeys, EachServerHasItsOwnKeyBesideTheProgramsOwn) {
    MemoryStore store;
    store.items["quorvel-desktop/api_key"] = "sk-program";
    ASSERT_TRUE(apply_server_key_changes(store, {{"search", "k1"}, {"notes", "k2"}}).ok());
    EXPECT_EQ(store.items["quorvel-desktop/mcp_server:search"], "k1");
    EXPECT_EQ(**load_server_key(store, "notes"), "k2");
    // Removing twice, or what was never stored, is no error.
    ASSERT_TRUE(
        apply_server_key_changes(
            store, {{"notes", std::nullopt}, {"notes", std::nullopt}, {"never", std::nullopt}})
            .ok());
    EXPECT_FALSE(load_server_key(store, "notes")->has_value());
    EXPECT_EQ(store.items["quorvel-desktop/api_key"], "sk-program");
    store.locked = true;
    Status refused = apply_server_key_changes(store, {{"search", "k3"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("locked"), std::string::npos);
    EXPECT_EQ(**load_server_key(store, "search"), "k1");
}

}  // namespace
}  // namespace quorvel::mcp
