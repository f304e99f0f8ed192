// The single-instance lock: one holder at a time, and without a runtime folder a private folder
// of the user's own that nothing planted by somebody else can replace.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kName = "kit-lock-test";

// A fresh temporary folder as TMPDIR and no runtime folder, for one test.
class NoRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "lock-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        tmp_ = pattern;
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = r;
        if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (savedRuntime_) setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        if (savedTmp_)
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(tmp_);
    }
    fs::path ownFolder() const { return tmp_ / ("kit-runtime-" + std::to_string(getuid())); }

    fs::path tmp_;
    std::optional<std::string> savedRuntime_, savedTmp_;
};

TEST(SingleInstanceLock, aSecondHolderIsRefusedUntilTheFirstIsGone) {
    {
        platform::SingleInstanceLock first(kName);
        ASSERT_TRUE(first.held());
        platform::SingleInstanceLock second(kName);
        EXPECT_FALSE(second.held());
    }
    platform::SingleInstanceLock again(kName);
    EXPECT_TRUE(again.held());
}

TEST_F(NoRuntimeFolder, theLockLivesInAPrivateFolderOfTheUser) {
    platform::SingleInstanceLock first(kName);
    ASSERT_TRUE(first.held());
    struct stat st {};
    ASSERT_EQ(lstat(ownFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(platform::SingleInstanceLock(kName).held());
}

// Somebody else's symlink or an open folder in the private folder's place is never used.
TEST_F(NoRuntimeFolder, aPlantedFolderIsNotUsed) {
    const fs::path elsewhere = tmp_ / "elsewhere";
    fs::create_directory(elsewhere);
    for (const bool symlink : {true, false}) {
        SCOPED_TRACE(symlink ? "symlink" : "folder open to others");
        fs::remove_all(ownFolder());
        if (symlink) {
            fs::create_directory_symlink(elsewhere, ownFolder());
        } else {
            fs::create_directory(ownFolder());
            fs::permissions(ownFolder(), fs::perms::all);
        }
        platform::SingleInstanceLock lock(kName);
        EXPECT_TRUE(lock.held());  // unguarded rather than guarded by a file others control
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(symlink || fs::is_empty(ownFolder()));
    }
}

}  // namespace
