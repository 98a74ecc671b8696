// Whole-file reading and atomic writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/Files.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Tests reading a whole file and writing one atomically, each test in a fresh folder that Folder
// empties and recreates under the test home. ReadWholeFile's result compares equal to a std::errc
// and reads as false on success, so EXPECT_FALSE marks a good read. WriteFileAtomically's result
// reads as true on success and otherwise names the failed step and its errno. The write goes to
// AtomicTempPath of the target and is renamed over it, with an optional hook run just before the
// rename.
fs::path Folder(const char* name)
{
    fs::path folder = testenv::Home() / "files" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    return info.st_mode & 07777;
}

}  // namespace

TEST(ReadWholeFile, MissingEmptyBinaryAndTooLarge)
{
    fs::path folder = Folder("read");
    // Preset to "x" so the empty-file read below shows the buffer is replaced, not appended to.
    std::string bytes = "x";
    EXPECT_EQ(ReadWholeFile(folder / "missing", bytes), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(ReadWholeFile(folder, bytes)) << "a folder is no file";

    testenv::WriteFile(folder / "empty", "");
    EXPECT_FALSE(ReadWholeFile(folder / "empty", bytes));
    EXPECT_EQ(bytes, "");

    std::string binary("a\0b\xff", 4);
    binary += std::string(100000, 'z');
    testenv::WriteFile(folder / "binary", binary);
    EXPECT_FALSE(ReadWholeFile(folder / "binary", bytes));
    EXPECT_EQ(bytes, binary);

    // The third argument caps the size: exactly the file's size passes, one byte less gives
    // file_too_large.
    EXPECT_FALSE(ReadWholeFile(folder / "binary", bytes, binary.size()));
    EXPECT_EQ(ReadWholeFile(folder / "binary", bytes, binary.size() - 1), std::errc::file_too_large);
}

TEST(WriteFileAtomically, NewFileReplacedFileAndModes)
{
    fs::path folder = Folder("write");
    fs::path file = folder / "zibu.toml";
    ASSERT_TRUE(WriteFileAtomically(file, "one"));
    EXPECT_EQ(testenv::ReadFile(file), "one");
    EXPECT_EQ(
        ModeOf(file), 0644 & ~[] {
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());

    // An existing file keeps its mode unless told otherwise.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteFileAtomically(file, "two"));
    EXPECT_EQ(testenv::ReadFile(file), "two");
    EXPECT_EQ(ModeOf(file), 0640u);

    AtomicWriteOptions secret;
    secret.mode = 0600;
    // Without keepMode = false the existing 0640 file would keep 0640 instead of taking 0600.
    secret.keepMode = false;
    ASSERT_TRUE(WriteFileAtomically(file, "three", secret));
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_FALSE(fs::exists(AtomicTempPath(file)));
}

TEST(WriteFileAtomically, OldFileStaysWholeUntilTheRename)
{
    fs::path folder = Folder("rename");
    fs::path file = folder / "zibu.toml";
    testenv::WriteFile(file, "old");
    AtomicWriteOptions options;
    std::string seenBeforeRename;
    std::string tempBeforeRename;
    // The hook sees both files at once: the old target still whole and the temporary file already
    // full.
    options.beforeRename = [&] {
        seenBeforeRename = testenv::ReadFile(file);
        tempBeforeRename = testenv::ReadFile(AtomicTempPath(file));
    };
    ASSERT_TRUE(WriteFileAtomically(file, "new", options));
    EXPECT_EQ(seenBeforeRename, "old");
    EXPECT_EQ(tempBeforeRename, "new");
    EXPECT_EQ(testenv::ReadFile(file), "new");
}

TEST(WriteFileAtomically, FailuresLeaveTheOldFileAndNoTemporaryFile)
{
    fs::path folder = Folder("fail");

    // A link planted where the temporary file goes is replaced, never followed.
    fs::path file = folder / "key";
    fs::path victim = folder / "victim";
    testenv::WriteFile(victim, "victim");
    // A symlink at the temporary path pointing at victim; victim's unchanged text shows the link
    // was not written through.
    fs::create_symlink(victim, AtomicTempPath(file));
    ASSERT_TRUE(WriteFileAtomically(file, "key"));
    EXPECT_EQ(testenv::ReadFile(victim), "victim");
    EXPECT_EQ(testenv::ReadFile(file), "key");

    // The rename fails over a non-empty folder: the folder stays as it was.
    fs::path taken = folder / "taken";
    testenv::WriteFile(taken / "inside", "kept");
    AtomicWriteResult result = WriteFileAtomically(taken, "x");
    EXPECT_EQ(result.failed, AtomicWriteResult::Step::Rename);
    EXPECT_NE(result.error, 0);
    EXPECT_EQ(testenv::ReadFile(taken / "inside"), "kept");
    // The temporary file is removed after the failed rename as well.
    EXPECT_FALSE(fs::exists(AtomicTempPath(taken)));

    // No folder to write into.
    result = WriteFileAtomically(folder / "none" / "file", "x");
    EXPECT_EQ(result.failed, AtomicWriteResult::Step::OpenTemp);
    EXPECT_EQ(result.error, ENOENT);
}
