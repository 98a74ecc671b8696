// The user's pictures folder, as the XDG user directories name it. Each case
// in a child process of its own, since GLib reads them once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/LinuxFolders.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Exits 0 when the pictures folder is the named one (when `made`) or the home
// folder (when not).
[[noreturn]] void PicturesFolderIs(bool made)
{
    fs::path named = testenv::Home() / "Bilder und Fotos";
    testenv::WriteFile(testenv::Home() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder und Fotos\"\n");
    if (made) fs::create_directories(named);
    fs::path folder = platform::LinuxFolders().PicturesFolder();
    // Never made by asking.
    _exit(folder == (made ? named : testenv::Home()) && fs::exists(named) == made ? 0 : 1);
}

}  // namespace

TEST(LinuxFoldersTest, PicturesAreTheUsersNamedFolderElseTheHomeFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PicturesFolderIs(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PicturesFolderIs(false), ::testing::ExitedWithCode(0), "");
}
