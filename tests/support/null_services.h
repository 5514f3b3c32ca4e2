// Services for windows under test that must never reach the keyring or start a program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace quorvel::test {

/// A key store with nothing in it that accepts every write and removal.
class NoSecrets final : public SecretStore {
  public:
    Result<std::string, SecretError> read(std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoEntry);
    }
    StatusOf<SecretError> write(std::string_view, std::string_view, std::string_view) override {
        return {};
    }
    StatusOf<SecretError> remove(std::string_view, std::string_view) override { return {}; }
};

/// Opens nothing and starts nothing.
class NoOpener final : public UrlOpener {
  public:
    void open_url(const std::string&) override {}
    void start_program(const std::vector<std::string>&) override {}
};

/// Opens nothing and starts nothing, but remembers what it was asked to open and start.
class RecordingOpener final : public UrlOpener {
  public:
    void open_url(const std::string& url) override { urls.push_back(url); }
    void start_program(const std::vector<std::string>& args) override { programs.push_back(args); }
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> programs;
};

}  // namespace quorvel::test
