/*
 * Tests the process entry ZibuMain and the pieces it calls, with the dialogs, lock, web view,
 * launcher, crash handler and folders replaced by fakes reached through testenv::Fakes(). The
 * covered cases are a running copy, a lock that cannot be taken, a missing web view runtime, the
 * first start, a settings file, store or data folder that cannot be used, the crash-dump offer and
 * the resource root choice, plus the Linux instance lock and crash handler. The tests that loop
 * over box and signal cases reset the fakes and the program exit request on each pass, so a box or
 * a signal from one case cannot reach the next. Starts that change mounts or die of a signal run
 * in a forked child, which reports through its wait status and a file because its fakes live only
 * in its own memory.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/ZibuMain.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "platform/ExitRequest.h"
#include "platform/linux/LinuxCrashHandler.h"
#include "platform/linux/LinuxInstanceLock.h"
#include "state/GameData.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// The folder a start is expected to create under the test home; tests check whether it exists and
// read zibu.log and minidump files from it.
fs::path DataFolder()
{
    return testenv::Home() / "Documents" / "zibu";
}

// Runs `body` in a forked child and returns its wait status.
template <typename F>
int RunInChild(F body)
{
    // The child calls _exit rather than returning, so it never runs the rest of the test binary,
    // gtest's teardown or atexit handlers, and does not flush stdio buffers inherited from the
    // parent.
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    // The raw wait status is returned so callers can tell a normal exit (WIFEXITED) from death by
    // a signal (WIFSIGNALED).
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(ProcessEntry, SecondInstanceShowsMessageExitsOneAndWritesNothing)
{
    auto& fakes = testenv::Fakes();
    // With othersHoldIt set, the start must stop at the lock: exit code 1 and exactly one error
    // box.
    fakes.instanceLock->othersHoldIt = true;
    EXPECT_EQ(ZibuMain(), 1);
    ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
    EXPECT_EQ(fakes.dialogs->messages[0].caption, "错误");
    EXPECT_EQ(fakes.dialogs->messages[0].text, "Zibu 已经在运行中");
    EXPECT_EQ(fakes.instanceLock->lastName, "ZibuMutex");
    // The data folder must not exist afterwards, so a second copy stops before it creates any
    // folder or log.
    EXPECT_FALSE(fs::exists(DataFolder()));
}

// Whether a copy runs cannot be known: the start ends with the start-failure
// box, which names the file and the reason, also when a signal ends the box.
TEST(ProcessEntry, ALockThatCannotBeTakenEndsTheStartWithTheFileAndTheReason)
{
    // Each pass runs the same start twice: once with the box closed normally and once with
    // exitWhileBoxOpen set, so the exit request arrives while the box is up.
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "a signal ends the box" : "the user closes the box");
        testenv::ResetFakes();
        platform::ClearProgramExitRequest();
        // The old log is removed so the later search finds only this pass's lines.
        fs::remove(DataFolder() / "zibu.log");
        auto& fakes = testenv::Fakes();
        fakes.instanceLock->failure =
            platform::LockFailure{"/run/user/1000/ZibuMutex-1000.lock", "/run/user/1000 可被同组用户写入"};
        fakes.dialogs->exitWhileBoxOpen = signalled;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ZibuMain(), 1);
        std::string errors = ::testing::internal::GetCapturedStderr();
        CloseLogFile();
        const std::string line =
            "[ERROR][Main]Cannot take the single-instance lock: /run/user/1000/ZibuMutex-1000.lock: "
            "/run/user/1000 可被同组用户写入";
        EXPECT_NE(errors.find(line), std::string::npos) << errors;
        std::string log = testenv::ReadFile(DataFolder() / "zibu.log");
        EXPECT_NE(log.find(line), std::string::npos);
        // No web view line in the log shows the start stopped at the lock, before the runtime
        // check.
        EXPECT_EQ(log.find("WebView2"), std::string::npos) << "the start goes no further";
        ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
        EXPECT_EQ(fakes.dialogs->messages[0].caption, "错误");
        EXPECT_EQ(fakes.dialogs->messages[0].text,
                  "Zibu 无法启动，无法使用单实例锁文件：\n/run/user/1000/ZibuMutex-1000.lock\n"
                  "/run/user/1000 可被同组用户写入");
        // After a failed acquire the fake lock must not be held.
        EXPECT_FALSE(fakes.instanceLock->held);
    }
    // Cleared after the loop so the last signalled pass leaves no pending exit request for later
    // tests.
    platform::ClearProgramExitRequest();
}

// The download page opens once the user has closed the box; a signal that
// ends the box opens nothing.
TEST(ProcessEntry, MissingWebViewRuntimeEndsBeforeTheDumpOffer)
{
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "a signal ends the box" : "the user closes the box");
        testenv::ResetFakes();
        platform::ClearProgramExitRequest();
        auto& fakes = testenv::Fakes();
        // Clearing the fake runtime version makes the runtime look absent.
        fakes.webView->version.reset();
        fakes.dialogs->exitWhileBoxOpen = signalled;
        // A dump is planted to prove the start ends before the crash-dump offer: no save chooser
        // is requested and the file keeps its content.
        testenv::WriteFile(DataFolder() / "minidump_2.2.5.dmp", "report");
        EXPECT_EQ(ZibuMain(), 1);
        CloseLogFile();
        std::string log = testenv::ReadFile(DataFolder() / "zibu.log");
        EXPECT_NE(log.find("[ERROR]WebView2 Runtime is not installed."), std::string::npos);
        ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
        EXPECT_EQ(fakes.dialogs->messages[0].text, "请安装 WebView2 Runtime 后再运行 Zibu");
        // The download page opens only after the user closes the box; with a signal the launcher's
        // list stays empty.
        EXPECT_EQ(fakes.uriLauncher->opened,
                  signalled ? std::vector<std::string>{} : std::vector<std::string>{WebViewRuntimeDownloadPage});
        EXPECT_TRUE(fakes.dialogs->saveRequests.empty());
        EXPECT_EQ(testenv::ReadFile(DataFolder() / "minidump_2.2.5.dmp"), "report");
    }
    platform::ClearProgramExitRequest();
}

TEST(ProcessEntry, FirstStartCreatesDataFolderAndLogAndInstallsCrashHandler)
{
    auto& fakes = testenv::Fakes();
    // The application object cannot start without a display here; what matters
    // is what exists by the time it is asked.
    ZibuMain();
    // The log is closed before it is read so the test sees every line the start wrote.
    CloseLogFile();
    EXPECT_TRUE(fs::is_directory(DataFolder()));
    std::string log = testenv::ReadFile(DataFolder() / "zibu.log");
    EXPECT_NE(log.find("[INFO]WebView2 Runtime is installed. Version: 2.40.0"), std::string::npos);
    ASSERT_TRUE(fakes.crashHandler->installedAt.has_value());
    // The handler is installed with the dump path in the data folder, the same file name
    // OfferCrashDump looks for on the next start.
    EXPECT_EQ(*fakes.crashHandler->installedAt, DataFolder() / "minidump_2.2.5.dmp");
    EXPECT_EQ(WideToUtf8(ExecutablePath), "/opt/zibu/zibu");
}

TEST(ProcessEntry, DumpOfferKeepsOrRemovesTheReport)
{
    // A signal that ends the box or the chooser is a request to end the
    // program: no chooser after the box, and the report is kept although the
    // user would have saved it.
    enum Signal { NoSignal, WhileTheBoxIsUp, WhileTheChooserIsUp };
    // name labels the trace; cancel leaves saveAnswer unset; unwritableTarget points the answer
    // into a folder that is never made; signal says which window the exit request ends; dumpStays
    // is the expected fate of the report.
    struct Case {
        const char* name;
        bool cancel;
        bool unwritableTarget;
        Signal signal;
        bool dumpStays;
    } cases[] = {
        {"cancelled", true, false, NoSignal, true},
        {"target cannot be written", false, true, NoSignal, true},
        {"saved", false, false, NoSignal, false},
        {"a signal ends the box", false, false, WhileTheBoxIsUp, true},
        {"a signal ends the chooser", false, false, WhileTheChooserIsUp, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ResetFakes();
        platform::ClearProgramExitRequest();
        auto& fakes = testenv::Fakes();
        fakes.dialogs->exitWhileBoxOpen = c.signal == WhileTheBoxIsUp;
        fakes.dialogs->exitWhileSaveOpen = c.signal == WhileTheChooserIsUp;
        // Each case gets its own data folder and dump file, and the target's parent folder is made
        // first so only the unwritable case can fail to write.
        auto folder = testenv::UseDataFolder();
        auto dump = folder / "minidump_2.2.5.dmp";
        testenv::WriteFile(dump, "crash report");
        fs::path target = testenv::Home() / "saved" / "report.dmp";
        fs::create_directories(target.parent_path());
        if (c.unwritableTarget) target = testenv::Home() / "no-such-folder" / "report.dmp";
        if (!c.cancel) fakes.dialogs->saveAnswer = target;

        OfferCrashDump();

        ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
        EXPECT_EQ(fakes.dialogs->messages[0].caption, "检测到崩溃报告");
        EXPECT_EQ(fakes.dialogs->messages[0].text,
                  "检测到 Zibu 上次运行时崩溃，请选择目录保存崩溃报告，发送给开发者 @Qadmir");
        // A signal while the box is up ends the offer before the chooser, so no save request is
        // recorded; every other case asks once with the dump's own name and a .dmp filter.
        if (c.signal == WhileTheBoxIsUp) {
            EXPECT_TRUE(fakes.dialogs->saveRequests.empty());
        } else {
            ASSERT_EQ(fakes.dialogs->saveRequests.size(), 1u);
            EXPECT_EQ(fakes.dialogs->saveRequests[0].defaultName, "minidump_2.2.5.dmp");
            EXPECT_EQ(fakes.dialogs->saveRequests[0].filterName, "Dump Files");
            EXPECT_EQ(fakes.dialogs->saveRequests[0].filterPattern, "*.dmp");
        }
        // The report is removed only in the "saved" case; in every other case it stays, byte for
        // byte.
        EXPECT_EQ(fs::exists(dump), c.dumpStays);
        if (c.dumpStays) {
            EXPECT_EQ(testenv::ReadFile(dump), "crash report");
        }
        // Only a completed save with no signal leaves a copy at the target.
        if (!c.cancel && !c.unwritableTarget && c.signal == NoSignal) {
            EXPECT_EQ(testenv::ReadFile(target), "crash report");
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        // Both files are removed so the next case starts with none of them.
        fs::remove(dump);
        fs::remove(target);
    }
    platform::ClearProgramExitRequest();
}

// A start that cannot read its settings, open its store or store its first
// write (the seed of a first run) says where and why, in a box as the
// running-copy case does, and leaves the files alone. One case per process: a
// failed start ends the game state for good.
struct StartFailureCase {
    // config is written as zibu.toml; storeIsAFile puts a regular file where the GameData store
    // should be; file is joined to the data folder to give the path the box must show; logLine is
    // a substring the log must hold; says lists substrings the box text must hold.
    const char* name;
    const char* config;
    bool storeIsAFile;
    const char* failingKey;  // a write of the store holding it fails; none when null
    const char* file;        // what the box names
    const char* logLine;
    std::vector<std::string> says;
};

// gtest prints parameters through this overload, so a failing case is reported by its name instead
// of the struct's raw bytes.
void PrintTo(const StartFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, ShowsThePathAndTheReasonAndLeavesTheFilesAlone)
{
    const StartFailureCase& c = GetParam();
    auto& fakes = testenv::Fakes();
    const fs::path folder = DataFolder();
    testenv::WriteFile(folder / "zibu.toml", c.config);
    // A regular file named GameData keeps the store from opening, which is the UnusableStore case.
    if (c.storeIsAFile) testenv::WriteFile(folder / "GameData", "not a store");
    if (c.failingKey) {
        // The seam's predicate returns false for any write whose key list holds failingKey; the
        // SeedNotStored case uses it so the write holding data.version fails.
        GameData::SetSeamOfNewStores([key = std::string(c.failingKey)](const std::vector<std::string>& keys) {
            return std::find(keys.begin(), keys.end(), key) == keys.end();
        });
    }

    EXPECT_EQ(ZibuMain(), 1);
    // The seam is cleared right after the start, before the store is reopened below, so the reopen
    // is not affected by it.
    GameData::SetSeamOfNewStores(nullptr);
    CloseLogFile();
    ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
    EXPECT_EQ(fakes.dialogs->messages[0].caption, "错误");
    const std::string& text = fakes.dialogs->messages[0].text;
    // Each expected piece is searched for on its own, so the box may carry more text; the failing
    // piece and the whole text go into the failure message.
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string path = (folder / c.file).string();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    const std::string log = testenv::ReadFile(folder / "zibu.log");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]Failed to initialize DataManager"), std::string::npos) << log;
    // The settings file must be left exactly as written, and the GameData file too when it is the
    // cause.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), c.config);
    if (c.storeIsAFile) {
        EXPECT_EQ(testenv::ReadFile(folder / "GameData"), "not a store");
    }
    if (c.failingKey) {
        // Reopening the store and finding no data.version shows the failed seed left nothing
        // behind.
        std::string version;
        EXPECT_FALSE(GameData(folder / "GameData", folder / "zibu.dat").GetString("data.version", version))
            << "the store was seeded after all";
    }
}

// The name generator turns each case's name into the test's suffix, so names must be valid gtest
// identifiers, as the three here are.
INSTANTIATE_TEST_SUITE_P(
    ProcessEntry, StartFailure,
    ::testing::Values(
        StartFailureCase{"BrokenSettingsFile",
                         "[audio]\nvolume = 30\n[display\nscale = 1.0\n",
                         false,
                         nullptr,
                         "zibu.toml",
                         "[INFO]Failed to parse config file: Error while parsing table header: "
                         "expected ']', saw '\\n'",
                         {"Zibu 无法启动，无法读取设置文件：\n", "/zibu.toml\n第 3 行第 9 列：", "expected ']'"}},
        StartFailureCase{"UnusableStore",
                         "[audio]\nvolume = 30\n",
                         true,
                         nullptr,
                         "GameData",
                         "[ERROR][GameData]Failed to open db: ",
                         {"Zibu 无法启动，无法读取游戏数据：\n", "/GameData\n", "IO error"}},
        StartFailureCase{"SeedNotStored",
                         "[audio]\nvolume = 30\n",
                         false,
                         "data.version",
                         "GameData",
                         "[ERROR][DataManager]Failed to seed the store: ",
                         {"Zibu 无法启动，无法读取游戏数据：\n", "/GameData\n", "failed by the test seam"}}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

// A data folder that cannot be created ends the start with a box that names
// the folder and the system's reason, not the settings file missing in it.
// The start runs in a child, after `prepare` has run there: the exit code and
// the boxes shown, one "caption|text" line each.
struct StartOutcome {
    // Stays -1 when the child did not exit normally, for example when a signal killed it.
    int exitCode = -1;
    std::string boxes;
};
StartOutcome StartAfter(const std::function<bool()>& prepare)
{
    // The child writes its boxes to this file; it is removed first so a stale file from an earlier
    // start cannot be read as this one's.
    const fs::path said = testenv::Home() / "said.txt";
    fs::remove(said);
    // All stdio buffers are flushed before fork, or text still buffered would be written by both
    // processes.
    fflush(nullptr);
    int status = RunInChild([&] {
        // Exit code 90 marks a failed preparation, so a test can tell it apart from a start that
        // failed.
        if (!prepare()) _exit(90);
        int code = ZibuMain();
        std::string text;
        for (const auto& message : testenv::Fakes().dialogs->messages) {
            text += message.caption + "|" + message.text + "\n";
        }
        testenv::WriteFile(said, text);
        // The start's own return value becomes the child's exit code, which WEXITSTATUS reads back
        // in the parent.
        _exit(code);
    });
    StartOutcome outcome;
    if (!WIFEXITED(status)) return outcome;
    outcome.exitCode = WEXITSTATUS(status);
    if (fs::exists(said)) outcome.boxes = testenv::ReadFile(said);
    return outcome;
}

std::string DataFolderBox(const fs::path& folder, int error)
{
    // For a folder /h/Documents/zibu and ENOTDIR this gives "错误|...：\n/h/Documents/zibu\n"
    // followed by the C library's message for ENOTDIR and a newline, which is the form StartAfter
    // records for one box.
    return "错误|Zibu 无法启动，无法创建数据文件夹：\n" + folder.string() + "\n" + std::strerror(error) + "\n";
}

TEST(ProcessEntry, ADataFolderOnAReadOnlyFileSystemIsNamedWithTheReason)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only file system";
    const fs::path documents = testenv::Home() / "Documents";
    fs::create_directories(documents);
    StartOutcome outcome = StartAfter([&] {
        // In the child only: a new mount namespace, / made recursively private so nothing spreads
        // to the parent's mounts, then an empty read-only tmpfs over Documents so making
        // Documents/zibu fails with EROFS.
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", documents.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    });
    ASSERT_NE(outcome.exitCode, 90) << "no read-only mount: " << std::strerror(errno);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.boxes, DataFolderBox(documents / "zibu", EROFS));
}

TEST(ProcessEntry, ADataFolderUnderAFileIsNamedWithTheReason)
{
    const fs::path documents = testenv::Home() / "Documents";
    // Documents is replaced by a regular file, so making Documents/zibu fails with ENOTDIR; no
    // root or mount is needed.
    fs::remove_all(documents);
    testenv::WriteFile(documents, "not a folder");
    StartOutcome outcome = StartAfter([] { return true; });
    // The file is removed again so later tests can make the real folder.
    fs::remove(documents);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.boxes, DataFolderBox(documents / "zibu", ENOTDIR));
}

// Two levels missing: the first of them is the one that could not be made.
TEST(ProcessEntry, TheFirstFolderThatCannotBeMadeIsNamed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only file system";
    const fs::path home = testenv::Home() / "readonly-home";
    fs::create_directories(home);
    StartOutcome outcome = StartAfter([&] {
        // The fake documents folder is set inside the child, so the parent's fakes stay as they
        // were.
        testenv::Fakes().folders->documents = home / "Documents";
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", home.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    });
    EXPECT_EQ(outcome.exitCode, 1);
    // home is read-only and both Documents and Documents/zibu are missing, so the box names
    // home/Documents, the first level that failed, not the data folder itself.
    EXPECT_EQ(outcome.boxes, DataFolderBox(home / "Documents", EROFS));
}

// The working folder first, then the executable's folder, then the source
// tree; a build folder with a partial resources/ (images only) is passed over.
TEST(ProcessEntry, ResourcesComeFromTheFirstFolderThatHoldsTheCharacter)
{
    // Folders the group may write to are not taken, whatever the run's umask.
    const mode_t mask = umask(022);
    // The working folder is saved and restored at the end, because each case changes it.
    const fs::path left = fs::current_path();
    const fs::path work = testenv::Home() / "work";
    const fs::path install = testenv::Home() / "install";
    const fs::path build = testenv::Home() / "build";
    // work and install each hold the character model; build holds only an image under resources/,
    // the partial folder that must be passed over.
    testenv::WriteFile(work / "resources/kiv/tavo.model3.json", "{}");
    testenv::WriteFile(install / "resources/kiv/tavo.model3.json", "{}");
    testenv::WriteFile(build / "resources/imgs/Icon.png", "png");
    const fs::path elsewhere = testenv::Home() / "elsewhere";
    fs::create_directories(elsewhere);

    struct Case {
        const char* name;
        fs::path cwd;
        fs::path executableFolder;
        fs::path root;
    } cases[] = {
        {"working folder, paths stay relative", work, install, fs::path()},
        {"beside the executable", elsewhere, install, install},
        {"the source tree after a partial build folder", elsewhere, build, fs::path(ZIBU_SOURCE_DIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::current_path(c.cwd);
        // A marker value is set first, so a case where ChooseResourceRoot sets nothing fails the
        // comparison instead of passing on a previous case's value.
        ResourceRoot = "/unset";
        ChooseResourceRoot(c.executableFolder / "zibu");
        EXPECT_EQ(ResourceRoot, c.root);
    }
    fs::current_path(left);
    // The root, the working folder and the umask are restored so later tests see them as before.
    ResourceRoot.clear();
    umask(mask);
}

TEST(ProcessEntry, NoDumpNoOffer)
{
    // A fresh data folder holds no minidump, so the offer must show no box.
    testenv::UseDataFolder();
    OfferCrashDump();
    EXPECT_TRUE(testenv::Fakes().dialogs->messages.empty());
}

TEST(InstanceLock, HeldByAnotherProcessUntilItEnds)
{
    // toParent carries the child's acquire answer; toChild holds the child until the parent has
    // tried the lock itself.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        platform::LinuxInstanceLock lock;
        platform::LockFailure failure;
        // The child answers 'y' only when the lock is Acquired, then blocks on the pipe while
        // still holding it.
        char answer = lock.TryAcquire("ZibuTestMutex", failure) == platform::LockResult::Acquired ? 'y' : 'n';
        (void)!write(toParent[1], &answer, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        // The child ends without calling Release, so the later Acquired result comes from the
        // holding process ending.
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(toParent[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    platform::LinuxInstanceLock second;
    platform::LockFailure failure;
    EXPECT_EQ(second.TryAcquire("ZibuTestMutex", failure), platform::LockResult::HeldElsewhere);
    // When the lock is only held elsewhere, path and reason stay empty: those two are filled only
    // for a Failed result.
    EXPECT_EQ(failure.path + failure.reason, "");
    // kill with signal 0 sends nothing and only checks that the child still exists, so
    // HeldElsewhere above was measured while the holder was alive.
    EXPECT_EQ(kill(pid, 0), 0) << "the first holder keeps running";

    char go = 'x';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    // The child is reaped before the second try, so its exit has fully ended its hold.
    waitpid(pid, &status, 0);
    EXPECT_EQ(second.TryAcquire("ZibuTestMutex", failure), platform::LockResult::Acquired);
    second.Release();
}

TEST(InstanceLock, AFolderWhereNoLockFileCanBeMadeIsAFailureThatSaysWhy)
{
    fs::path missing = testenv::Home() / "no-such-runtime-dir";
    // The old value is kept, or its absence noted, so it can be put back right after the call and
    // no other test sees the changed variable.
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
    platform::LinuxInstanceLock lock;
    platform::LockFailure failure;
    platform::LockResult result = lock.TryAcquire("ZibuTestMutex", failure);
    if (before) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(result, platform::LockResult::Failed);
    // The lock file path is built as <runtime dir>/<name>-<uid>.lock, and a Failed result names it
    // together with the system's reason.
    EXPECT_EQ(failure.path, (missing / ("ZibuTestMutex-" + std::to_string(getuid()) + ".lock")).string());
    EXPECT_NE(failure.reason.find("No such file or directory"), std::string::npos) << failure.reason;
}

TEST(CrashHandler, FatalSignalWritesReportThenDiesOfTheSignal)
{
    struct Case {
        int signal;
        const char* name;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path report = testenv::Home() / (std::string(c.name) + ".dmp");
        int status = RunInChild([&] {
            platform::LinuxCrashHandler handler;
            handler.Install(report);
            // SIGSEGV comes from a real null write so the handler sees a genuine fault; the other
            // signals come from raise.
            if (c.signal == SIGSEGV) {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            }
            raise(c.signal);
        });
        // The child must die of the same signal, not exit, so the handler writes the report and
        // still lets the signal end the process.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        std::string text = testenv::ReadFile(report);
        EXPECT_NE(text.find(std::string("cause: ") + c.name), std::string::npos) << text;
        EXPECT_NE(text.find("backtrace:"), std::string::npos);
    }
}

TEST(CrashHandler, UncaughtExceptionWritesReport)
{
    fs::path report = testenv::Home() / "terminate.dmp";
    int status = RunInChild([&] {
        platform::LinuxCrashHandler handler;
        handler.Install(report);
        // An exception that leaves a std::thread's function calls std::terminate, whose default
        // ends the process with SIGABRT; the report must name an uncaught exception rather than
        // the signal.
        std::thread([] { throw std::runtime_error("boom"); }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(testenv::ReadFile(report).find("cause: uncaught exception"), std::string::npos);
}
