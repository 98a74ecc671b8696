// Where the single-instance lock lies and what it refuses: the cache folder
// when no runtime folder is set, a folder that is not the user's own alone, a
// link in place of the lock file, and a file or folder of another account
// (those need root, to play that account).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/AppPaths.h"
#include "platform/linux/LinuxInstanceLock.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

using platform::LinuxInstanceLock;
using platform::LockFailure;
using platform::LockResult;

constexpr const char* LockName = "ZibuLockTest";

std::string LockFileName()
{
    // For example, uid 1000 gives "ZibuLockTest-1000.lock".
    return std::string(LockName) + "-" + std::to_string(getuid()) + ".lock";
}

// Sets (or, for nothing, unsets) an environment variable for a scope.
class ScopedEnv {
public:
    // The value that was set before is saved, and the destructor puts it back, or unsets the
    // variable if it was unset before. Only the name pointer is kept, so it must outlive the
    // object; every caller here passes a literal.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* before = std::getenv(name)) m_saved = before;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_saved) {
            setenv(m_name, m_saved->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    // Copying is deleted so that the restore runs exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

// A fresh folder of the test's own under HOME.
fs::path Scratch(const std::string& name)
{
    // The test's own name is part of the path, so tests never share a folder, and remove_all
    // clears whatever an earlier run left there.
    fs::path folder = testenv::Home() / ::testing::UnitTest::GetInstance()->current_test_info()->name() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void Mode(const fs::path& path, mode_t mode)
{
    // A failing ASSERT here returns only from this helper, and the calling test goes on.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    // lstat reports a link's own mode rather than its target's. A missing path gives 0, which
    // fails any mode comparison. The mask 07777 keeps the sticky and set-id bits.
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace

TEST(LinuxInstanceLock, WithoutARuntimeFolderTheLockLiesInTheCacheFolderMadeForTheUserAlone)
{
    struct Case {
        const char* name;
        std::optional<std::string> runtimeDir;
        bool cacheHomeSet;
        // nullptr when the variable is left unset.
        const char* cacheHomeValue;  // when set; "" for the scratch folder
        fs::path (*expectedCache)(const fs::path& scratch);
    } cases[] = {
        {"no runtime folder, a cache folder", std::nullopt, true, "", [](const fs::path& s) { return s / "cache"; }},
        {"an empty runtime folder, no cache folder", std::string(), false, nullptr,
         [](const fs::path& s) { return s / "home" / ".cache"; }},
        {"a relative cache folder counts as none", std::nullopt, true, "cache",
         [](const fs::path& s) { return s / "home" / ".cache"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path scratch = Scratch(c.name);
        // HOME points into the scratch folder, so the fallback ~/.cache also lies there and can be
        // checked.
        ScopedEnv home("HOME", (scratch / "home").string());
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        std::optional<std::string> cacheHome;
        // The value is dereferenced only when cacheHomeSet is true, so the nullptr case is never
        // read. An empty literal selects scratch/cache, and any other literal is used as it
        // stands.
        if (c.cacheHomeSet) cacheHome = *c.cacheHomeValue ? c.cacheHomeValue : (scratch / "cache").string();
        ScopedEnv cache("XDG_CACHE_HOME", cacheHome);

        LinuxInstanceLock lock;
        LockFailure failure;
        ASSERT_EQ(lock.TryAcquire(LockName, failure), LockResult::Acquired) << failure.path << ": " << failure.reason;
        fs::path folder = c.expectedCache(scratch) / "zibu";
        EXPECT_TRUE(fs::is_regular_file(folder / LockFileName()));
        EXPECT_EQ(ModeOf(folder), 0700u);
        // The cache fallback is the only place expected, and the shared temp folder must stay
        // empty.
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / LockFileName())) << "nothing in the shared temp folder";

        // A second holder finds the same file taken.
        LinuxInstanceLock second;
        // A second lock object in the same process is refused while the first one holds the file.
        // Once Release runs, the same object succeeds.
        EXPECT_EQ(second.TryAcquire(LockName, failure), LockResult::HeldElsewhere);
        lock.Release();
        EXPECT_EQ(second.TryAcquire(LockName, failure), LockResult::Acquired);
    }
}

TEST(LinuxInstanceLock, AFolderOthersMayWriteToOrThatIsALinkIsRefusedWithTheReason)
{
    struct Case {
        const char* name;
        bool runtime;  // the runtime folder, else "zibu" in the cache folder
        std::function<void(const fs::path& folder, const fs::path& scratch)> arrange;
        // An empty reason means the folder is acceptable and the lock must be Acquired.
        const char* reason;  // after the folder's path; empty when the lock is taken
    };
    // The folder's name made a link to a folder of the user's own.
    const auto linkToOwnFolder = [](const fs::path& f, const fs::path& s) {
        fs::create_directory(s / "real");
        Mode(s / "real", 0700);
        fs::remove(f);
        fs::create_directory_symlink(s / "real", f);
    };
    const Case cases[] = {
        {"a runtime folder its group may write to", true, [](const fs::path& f, const fs::path&) { Mode(f, 0770); },
         " 可被同组用户写入"},
        {"a runtime folder others may write to", true, [](const fs::path& f, const fs::path&) { Mode(f, 0703); },
         " 可被其他用户写入"},
        {"a runtime folder others may write to, sticky as /tmp", true,
         [](const fs::path& f, const fs::path&) { Mode(f, 01777); }, " 可被其他用户写入"},
        {"a runtime folder others may only read", true, [](const fs::path& f, const fs::path&) { Mode(f, 0755); }, ""},
        {"a runtime folder that is a link to one of the user's own", true, linkToOwnFolder, " 是符号链接"},
        {"a cache folder its group may write to", false, [](const fs::path& f, const fs::path&) { Mode(f, 0775); },
         " 可被同组用户写入"},
        {"a cache folder that is a link to one of the user's own", false, linkToOwnFolder, " 是符号链接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path scratch = Scratch(c.name);
        fs::path folder = c.runtime ? scratch / "run" : scratch / "cache" / "zibu";
        fs::create_directories(folder);
        // Every folder starts at 0700, so the arrange step is the only thing that differs between
        // cases.
        Mode(folder, 0700);
        c.arrange(folder, scratch);
        // In the cache cases XDG_RUNTIME_DIR is unset, so the lock falls back to cache/zibu, which
        // is the folder the case arranged.
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? std::optional(folder.string()) : std::nullopt);
        ScopedEnv cache("XDG_CACHE_HOME", (scratch / "cache").string());

        LinuxInstanceLock lock;
        LockFailure failure;
        LockResult result = lock.TryAcquire(LockName, failure);
        // Mode 0755 is accepted because only write bits for group or others lead to refusal.
        if (!*c.reason) {
            EXPECT_EQ(result, LockResult::Acquired) << failure.reason;
            continue;
        }
        EXPECT_EQ(result, LockResult::Failed);
        EXPECT_EQ(failure.path, (folder / LockFileName()).string());
        // The reason is the folder's path followed by the case's text. At 406 a link to the file
        // gives the text alone, because failure.path already names the file.
        EXPECT_EQ(failure.reason, folder.string() + c.reason);
        EXPECT_FALSE(fs::exists(scratch / "real" / LockFileName())) << "no file made through the link";
    }
}

TEST(LinuxInstanceLock, ALinkInPlaceOfTheFileIsRefusedAndNothingIsMadeWhereItPoints)
{
    struct Case {
        const char* name;
        bool targetExists;
    } cases[] = {{"a link to nowhere yet", false}, {"a link to a file of the user's", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path scratch = Scratch(c.name);
        fs::path run = scratch / "run";
        fs::create_directory(run);
        Mode(run, 0700);
        fs::path target = scratch / "elsewhere" / "chosen-by-someone";
        fs::create_directory(target.parent_path());
        // Without a target the link dangles, so any create that followed it would make a file at
        // the target path.
        if (c.targetExists) testenv::WriteFile(target, "kept");
        fs::create_symlink(target, run / LockFileName());
        ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());

        LinuxInstanceLock lock;
        LockFailure failure;
        EXPECT_EQ(lock.TryAcquire(LockName, failure), LockResult::Failed);
        EXPECT_EQ(failure.path, (run / LockFileName()).string());
        EXPECT_EQ(failure.reason, "是符号链接");
        if (c.targetExists) {
            EXPECT_EQ(testenv::ReadFile(target), "kept");
        } else {
            EXPECT_FALSE(fs::exists(target)) << "no file made where the link points";
        }
    }
}

// Root may open any file, and a file of another account can only lie in the
// user's own folder by root's hand: the owner alone decides.
TEST(LinuxInstanceLock, AFileOrFolderOfAnotherAccountIsRefusedEvenWhileThatAccountHoldsIt)
{
    // NobodyIfRoot gives an account only when the test runs as root, because chown to another
    // account needs root.
    auto nobody = testenv::NobodyIfRoot();
    if (!nobody) GTEST_SKIP() << "needs root, to give a lock file and a folder to the user nobody";
    const std::string owner = "属于 " + OwnerName(nobody->uid);

    // The file: nobody holds a flock on it, through a descriptor opened
    // before its process dropped to nobody.
    fs::path scratch = Scratch("file");
    fs::path run = scratch / "run";
    fs::create_directory(run);
    Mode(run, 0700);
    fs::path file = run / LockFileName();
    testenv::WriteFile(file, "");
    ASSERT_EQ(chown(file.c_str(), nobody->uid, nobody->gid), 0);
    Mode(file, 0600);
    // The descriptor is opened before the holder starts, so the holder can flock a file it could
    // not open as nobody.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = testenv::StartAsUser(*nobody, [&] {
        // The holder reports 'y' or 'n' through the held pipe, then blocks on the release pipe
        // while it keeps the flock.
        char go = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(held[1], &go, 1) != 1) return 1;
        (void)!read(release[0], &go, 1);
        return 0;
    });
    ASSERT_GT(holder, 0);
    close(fd);
    char answer = 0;
    // This read waits until the holder has tried the flock, so the lock attempt below never races
    // it.
    ASSERT_EQ(read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y') << "nobody holds the file";
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());
        LinuxInstanceLock lock;
        LockFailure failure;
        // A file owned by another account is refused outright as Failed, not reported as
        // HeldElsewhere.
        EXPECT_EQ(lock.TryAcquire(LockName, failure), LockResult::Failed) << "not a copy of the program running";
        EXPECT_EQ(failure.path, file.string());
        EXPECT_EQ(failure.reason, owner);
    }
    // Any byte on the release pipe lets the holder return, and an exit code of 0 shows its write
    // succeeded.
    char go = 'x';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    EXPECT_EQ(testenv::WaitForExit(holder), 0);
    for (int end : {held[0], held[1], release[0], release[1]}) close(end);

    // The folder: nobody's own, and writable by nobody else.
    fs::path theirs = Scratch("folder") / "run";
    fs::create_directory(theirs);
    Mode(theirs, 0700);
    ASSERT_EQ(chown(theirs.c_str(), nobody->uid, nobody->gid), 0);
    // This ScopedEnv lasts to the end of the test; the one at 450 was restored when its block
    // closed.
    ScopedEnv runtime("XDG_RUNTIME_DIR", theirs.string());
    LinuxInstanceLock lock;
    LockFailure failure;
    EXPECT_EQ(lock.TryAcquire(LockName, failure), LockResult::Failed);
    EXPECT_EQ(failure.path, (theirs / LockFileName()).string());
    EXPECT_EQ(failure.reason, theirs.string() + " " + owner);
    // The refusal happens before any lock file is created in nobody's folder.
    EXPECT_FALSE(fs::exists(theirs / LockFileName()));
}
