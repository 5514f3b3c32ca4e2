// A throw-away home folder for one test: HOME and XDG_CONFIG_HOME point into it until the
// test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvel::test {

class TempHome {
  public:
    // Creates a fresh directory and points HOME at it. XDG_CONFIG_HOME is unset, so the usual XDG
    // fallback puts configuration under HOME/.config, where settings() looks. The old values are
    // saved first so the destructor can restore them.
    TempHome() {
        char pattern[] = "/tmp/quorvel-home-XXXXXX";
        root_ = mkdtemp(pattern);
        save("HOME", old_home_);
        save("XDG_CONFIG_HOME", old_config_);
        setenv("HOME", root_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    // Restores the variables first, then gives the owner full rights on the root before removing
    // it. This way a test that took away permissions inside the home still has it deleted. The
    // error_code overloads keep the destructor from throwing.
    ~TempHome() {
        restore("HOME", old_home_);
        restore("XDG_CONFIG_HOME", old_config_);
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    // Both paths are only computed; nothing is created until a test writes there.
    std::filesystem::path conversations() const { return root_ / ".quorvel-desktop"; }
    std::filesystem::path settings() const {
        return root_ / ".config" / "quorvel-desktop" / "settings.json";
    }

    // Creates any missing parent folders, then writes the text byte for byte.
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as an empty string.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    // Leaves the slot empty when the variable is unset, so restore() unsets it again rather than
    // setting it to "".
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    std::filesystem::path root_;
    std::optional<std::string> old_home_, old_config_;
};

}  // namespace quorvel::test
