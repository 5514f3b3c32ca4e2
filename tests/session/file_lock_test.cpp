// The lock file that keeps a second start of the program away from the first one's files.
#include "platform/linux/file_lock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvel-lock-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FileLockTest, OneHolderAtATimeAndReleasedWithItsOwner) {
    const std::string path = dir_ / "app.lock";
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first && *first) << (first ? "held elsewhere" : first.error());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second open file is a second holder, as another process would be.
    auto second = FileLock::try_lock(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "two holders at once";

    std::optional<FileLock> moved = std::move(**first);
    first->reset();
    EXPECT_FALSE(*FileLock::try_lock(path)) << "moving the hold must not release it";
    moved.reset();
    auto third = FileLock::try_lock(path);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third) << "released with its owner";
}

TEST_F(FileLockTest, AFileLeftBehindIsNoLock) {
    const fs::path path = dir_ / "app.lock";
    std::ofstream(path) << "12345\n";  // what a crashed holder leaves
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(*lock);
}

TEST_F(FileLockTest, APathThatCannotBeOpenedIsAnErrorNamingIt) {
    fs::create_symlink(dir_ / "elsewhere", dir_ / "link.lock");
    for (const fs::path& path : {dir_ / "missing" / "app.lock", dir_ / "link.lock"}) {
        auto lock = FileLock::try_lock(path);
        ASSERT_FALSE(lock) << path << " was locked";
        EXPECT_NE(lock.error().find(path.string()), std::string::npos) << lock.error();
    }
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere")) << "a symlink is not followed";
}

}  // namespace
}  // namespace quorvel
