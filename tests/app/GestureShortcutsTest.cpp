// The gesture shortcuts: what each stored record does on release, with a fake
// launcher, and with the real launcher which files run and which open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/GestureShortcuts.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/linux/LinuxUriLauncher.h"
#include "state/DataManager.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

class GestureShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        m_data = DataManager::GetInstance();
        m_files = testenv::Home() / "targets";
        fs::create_directories(m_files / "a folder");
        m_program = m_files / "run $(x); touch pwned.sh";
        // Its process number first; "ran" appears whole, by a rename.
        const std::string ran = (m_files / "ran").string();
        testenv::WriteFile(m_program, "#!/bin/sh\necho $$ > \"" + (m_files / "pid").string() +
                                          "\"\necho \"$#:$0\" > \"" + ran + ".part\"\nmv \"" + ran + ".part\" \"" +
                                          ran + "\"\n");
        fs::permissions(m_program, fs::perms::owner_all);
        // Executable, as every file on a FAT or NTFS mount.
        m_document = m_files / "a; touch pwned.txt";
        testenv::WriteFile(m_document, "text");
        fs::permissions(m_document, fs::perms::owner_all);
    }
    void Store(int slot, int type, const std::string& param)
    {
        m_data->SetInt("shortcut." + std::to_string(slot) + ".type", type);
        m_data->SetString("shortcut." + std::to_string(slot) + ".param", param);
    }

    DataManager* m_data = nullptr;
    fs::path m_files;
    fs::path m_program;
    fs::path m_document;
};

TEST_F(GestureShortcutsTest, WithoutRecordsEveryDirectionTogglesThePanelAndTheCentreDoesNothing)
{
    platform::FakeUriLauncher launcher;
    EXPECT_EQ(RunGestureShortcut(0, launcher), ShortcutAction::None);
    for (int selection = 1; selection <= 4; ++selection) {
        EXPECT_EQ(RunGestureShortcut(selection, launcher), ShortcutAction::TogglePanel) << selection;
    }
    EXPECT_EQ(RunGestureShortcut(5, launcher), ShortcutAction::None);
    EXPECT_TRUE(launcher.opened.empty() && launcher.paths.empty() && launcher.programs.empty());
}

struct ShortcutCase {
    const char* name;
    int type;
    std::function<std::string(const fs::path& program, const fs::path& document, const fs::path& files)> param;
    ShortcutAction action;
    const char* launched;  // "uri", "path", "program", "program,path" or "" (nothing)
    platform::ProgramStart start = platform::ProgramStart::Started;  // what starting a program answers
};

TEST_F(GestureShortcutsTest, EachRecordDoesWhatItsTypeAndParameterSay)
{
    using P = const fs::path&;
    const std::vector<ShortcutCase> cases = {
        {"program", 0, [](P p, P, P) { return p.string(); }, ShortcutAction::Opened, "program"},
        {"folder", 1, [](P, P, P f) { return (f / "a folder").string(); }, ShortcutAction::Opened, "path"},
        // Executable, but the launcher finds no program in it.
        {"document", 1, [](P, P d, P) { return d.string(); }, ShortcutAction::Opened, "path"},
        {"web link", 2, [](P, P, P) { return std::string("https://127.0.0.1:9/page?a=1&b=2"); }, ShortcutAction::Opened,
         "uri"},
        // Types 0 to 2 act alike: the parameter decides.
        {"link as app", 0, [](P, P, P) { return std::string("http://127.0.0.1:9/"); }, ShortcutAction::Opened, "uri"},
        {"program as web", 2, [](P p, P, P) { return p.string(); }, ShortcutAction::Opened, "program"},
        // A program the system does not run after all is a file to open.
        {"not runnable", 0, [](P p, P, P) { return p.string(); }, ShortcutAction::Opened, "program,path",
         platform::ProgramStart::NotRunnable},
        {"not runnable as folder", 1, [](P p, P, P) { return p.string(); }, ShortcutAction::Opened, "program,path",
         platform::ProgramStart::NotRunnable},
        {"not runnable as web", 2, [](P p, P, P) { return p.string(); }, ShortcutAction::Opened, "program,path",
         platform::ProgramStart::NotRunnable},
        // Any other failure to start is not covered by opening the file.
        {"start failed", 0, [](P p, P, P) { return p.string(); }, ShortcutAction::Refused, "program",
         platform::ProgramStart::Failed},
        {"empty", 0, [](P, P, P) { return std::string(); }, ShortcutAction::None, ""},
        {"shell text", 0, [](P, P, P f) { return "a; touch " + (f / "pwned").string(); }, ShortcutAction::Refused, ""},
        {"missing", 1, [](P, P, P f) { return (f / "missing").string(); }, ShortcutAction::Refused, ""},
        {"relative", 1, [](P, P, P) { return std::string("targets/a folder"); }, ShortcutAction::Refused, ""},
        {"file uri", 2, [](P, P, P) { return std::string("file:///etc/passwd"); }, ShortcutAction::Refused, ""},
        {"other scheme", 2, [](P, P, P) { return std::string("javascript:alert(1)"); }, ShortcutAction::Refused, ""},
        {"none", 4, [](P p, P, P) { return p.string(); }, ShortcutAction::None, ""},
        {"unknown", 7, [](P p, P, P) { return p.string(); }, ShortcutAction::None, ""},
        {"negative", -1, [](P p, P, P) { return p.string(); }, ShortcutAction::None, ""},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeUriLauncher launcher;
        launcher.programFiles = {m_program.string()};
        launcher.startAnswer = c.start;
        std::string param = c.param(m_program, m_document, m_files);
        for (int slot = 0; slot < 4; ++slot) Store(slot, 3, "");
        Store(2, c.type, param);
        EXPECT_EQ(RunGestureShortcut(3, launcher), c.action);
        std::string launched = c.launched;
        // Whatever is launched gets the stored text whole, as one argument.
        auto launchedAs = [&](const std::string& kind) {
            return launched == kind || (launched == "program,path" && (kind == "program" || kind == "path"))
                       ? std::vector<std::string>{param}
                       : std::vector<std::string>{};
        };
        EXPECT_EQ(launcher.programs, launchedAs("program"));
        EXPECT_EQ(launcher.paths, launchedAs("path"));
        EXPECT_EQ(launcher.opened, launched == "uri" ? std::vector<std::string>{param} : std::vector<std::string>{});
        // The other slots still toggle the panel.
        EXPECT_EQ(RunGestureShortcut(1, launcher), ShortcutAction::TogglePanel);
    }
    EXPECT_FALSE(fs::exists(m_files / "pwned"));
}

// The refusal says which direction's shortcut was refused and what it held,
// on one line of bounded length whatever a panel request stored.
TEST_F(GestureShortcutsTest, ARefusalNamesTheDirectionAndQuotesTheTargetOnOneLine)
{
    OpenLogFile();
    const std::string line =
        "[WARN][LAppDelegate]Refused a shortcut that is neither an http(s) link nor an existing path";
    std::string cats;
    for (int i = 0; i < 100; ++i) cats += "猫";
    const std::string missing = m_files.string() + "/missing";
    struct Case {
        int selection;
        std::string param;
        std::string logged;  // what follows `line`
    } cases[] = {
        {1, "javascript:alert(1)", " (up: \"javascript:alert(1)\")"},
        {2, "notes\n[2026-01-01 00:00:00][ERROR]forged\r\x1b[2K",
         " (right: \"notes\\n[2026-01-01 00:00:00][ERROR]forged\\r\\u001B[2K\")"},
        {3, missing + " \"file\"", " (down: \"" + missing + " \\\"file\\\"\")"},
        // Cut after the slash and 66 whole characters of three bytes.
        {4, "/" + cats, " (left: \"/" + cats.substr(0, 66 * 3) + "...\")"},
    };
    platform::FakeUriLauncher launcher;
    for (const Case& c : cases) {
        Store(c.selection - 1, 0, c.param);
        std::string before = testenv::ReadFile(AppDataPath("/zibu.log"));
        EXPECT_EQ(RunGestureShortcut(c.selection, launcher), ShortcutAction::Refused) << c.param;
        std::string logged = testenv::ReadFile(AppDataPath("/zibu.log")).substr(before.size());
        // One whole line: the timestamp, then exactly this.
        ASSERT_GT(logged.size(), 21u) << c.param;
        EXPECT_EQ(logged.substr(21), line + c.logged + "\n") << c.param;
    }
    CloseLogFile();
    EXPECT_TRUE(launcher.opened.empty() && launcher.paths.empty() && launcher.programs.empty());
}

bool WaitFor(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int ZombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent) == 2 && state == 'Z' &&
            parent == getpid()) {
            ++zombies;
        }
    }
    closedir(proc);
    return zombies;
}

TEST_F(GestureShortcutsTest, TheRealLauncherStartsAProgramDirectlyWithItsPathAloneAndLeavesNoZombie)
{
    platform::LinuxUriLauncher launcher;
    EXPECT_EQ(OpenShortcutTarget(0, m_program.string(), launcher), ShortcutAction::Opened);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(m_files / "ran"); }));
    // No shell read the name: nothing was touched, and the program got no
    // argument besides its own path.
    EXPECT_FALSE(fs::exists(m_files / "pwned.sh"));
    EXPECT_FALSE(fs::exists(testenv::Home() / "pwned.sh"));
    EXPECT_EQ(testenv::ReadFile(m_files / "ran"), "0:" + m_program.string() + "\n");
    // Once reaped, the process is gone from /proc; a zombie would stay there.
    std::string pid = testenv::ReadFile(m_files / "pid");
    pid.erase(pid.find_last_not_of('\n') + 1);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + pid); })) << "the program was not reaped";
    EXPECT_EQ(ZombieChildren(), 0);

    // A file that is not executable is no program.
    fs::permissions(m_document, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(launcher.StartProgram(m_document.string()), platform::ProgramStart::Failed);
    EXPECT_EQ(launcher.StartProgram("relative/path"), platform::ProgramStart::Failed);
    EXPECT_EQ(OpenShortcutTarget(0, "a; touch " + (m_files / "pwned").string(), launcher), ShortcutAction::Refused);
    EXPECT_FALSE(fs::exists(m_files / "pwned"));
}

TEST_F(GestureShortcutsTest, AnExecutableTextFileIsOpenedWithItsApplicationNotRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process of its own: GIO reads the desktop's folders once.
    auto openText = [] {
        fs::path root = testenv::Home() / "desktop";
        testenv::LaunchRecorder editor(root / "editor");
        testenv::UsePrivateDesktop(root, editor.Script(), {"text/plain"});
        fs::path hostname = root / "hostname";
        testenv::WriteFile(hostname, "zibu-machine\n");
        fs::permissions(hostname, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        platform::LinuxUriLauncher launcher;
        if (OpenShortcutTarget(1, hostname.string(), launcher) != ShortcutAction::Opened) return false;
        std::optional<testenv::LaunchRecord> opened = editor.Wait();
        return opened && opened->argument == hostname.string();
    };
    EXPECT_EXIT(_exit(openText() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// What a file manager does with each kind of file, for each of the three
// types that open: only a file the system itself starts (an ELF program or a
// "#!" script, executable, of a type that runs) is run; every other file and
// a program the system refuses after all open with the default application.
TEST_F(GestureShortcutsTest, OnlyWhatTheSystemStartsIsRunAndEveryOtherFileOpensWithItsApplication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process of its own: GIO reads the desktop's folders once.
    auto body = [this] {
        fs::path desktop = testenv::Home() / "desktop";
        testenv::LaunchRecorder opener(desktop / "opener");
        // The default application for what the desktop knows, xdg-open for the rest.
        testenv::UsePrivateDesktop(
            desktop, opener.Script(),
            {"text/plain", "text/markdown", "text/html", "application/json", "text/csv", "application/xml",
             "text/x-csrc", "application/x-shellscript", "application/x-executable", "inode/directory"});
        testenv::PutXdgOpenOnPath(desktop, opener.Script());

        fs::path root = testenv::Home() / "kinds";
        fs::create_directories(root / "folder");
        const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
        const auto plain = fs::perms::owner_read | fs::perms::owner_write;
        auto file = [&](const std::string& name, const std::string& bytes, fs::perms mode) {
            testenv::WriteFile(root / name, bytes);
            fs::permissions(root / name, mode);
            return (root / name).string();
        };
        auto native = [&](const std::string& name, fs::perms mode) {
            fs::copy_file(ZIBU_STARTED_MARKER, root / name);
            fs::permissions(root / name, mode);
            return (root / name).string();
        };
        // Each script leaves a mark when it runs, so a file opened must not
        // have run.
        const std::string marks = ": > \"$0.started\"\n";
        struct Kind {
            std::string target;
            bool runs;
        };
        const std::vector<Kind> kinds = {
            {native("app", executable), true},
            {file("script", "#!/bin/sh\n" + marks, executable), true},
            {file("run.sh", "#!/bin/sh\n" + marks, executable), true},
            {file("old-tool.sh", "#!/opt/zibu-missing/bin/sh\n" + marks, executable), false},
            {file("foreign-app", testenv::ForeignElfProgram(), executable), false},
            {file("tool.sh", marks, executable), false},
            {file("notes.md", "# Notes\n\nSome *text*.\n", executable), false},
            {file("page.html", "<!DOCTYPE html>\n<html><body>hello</body></html>\n", executable), false},
            {file("data.json", "{\"a\": 1}\n", executable), false},
            {file("table.csv", "a,b\n1,2\n", executable), false},
            {file("feed.xml", "<?xml version=\"1.0\"?>\n<a/>\n", executable), false},
            {file("main.c", "#include <stdio.h>\nint main(void) { return 0; }\n", executable), false},
            {file("notes.txt", "#!/bin/sh\n" + marks, executable), false},
            {file("hostname", "zibu-machine\n", executable), false},
            {file("script-not-executable", "#!/bin/sh\n" + marks, plain), false},
            {native("app-not-executable", plain), false},
            {file("notes-not-executable.md", "# Notes\n", plain), false},
            {(root / "folder").string(), false},
            {"http://127.0.0.1:9/page", false},
        };
        bool ok = true;
        platform::LinuxUriLauncher launcher;
        for (int type = 0; type <= 2; ++type) {
            for (const Kind& kind : kinds) {
                const std::string what = "type " + std::to_string(type) + ", " + kind.target;
                Store(1, type, kind.target);
                if (RunGestureShortcut(2, launcher) != ShortcutAction::Opened) {
                    std::fprintf(stderr, "CHECK FAILED: %s: not opened\n", what.c_str());
                    ok = false;
                    continue;
                }
                fs::path started = kind.target + ".started";
                if (kind.runs) {
                    if (!WaitFor([&] { return fs::exists(started); })) {
                        std::fprintf(stderr, "CHECK FAILED: %s: did not run\n", what.c_str());
                        ok = false;
                    }
                    fs::remove(started);
                    continue;
                }
                // A run that went wrong would also have reached the opener
                // here, and the next case would see another argument.
                std::optional<testenv::LaunchRecord> opened = opener.Wait();
                if (!opened || opened->argument != kind.target) {
                    std::fprintf(stderr, "CHECK FAILED: %s: opened %s\n", what.c_str(),
                                 opened ? opened->argument.c_str() : "nothing");
                    ok = false;
                }
                if (fs::exists(started)) {
                    std::fprintf(stderr, "CHECK FAILED: %s: ran\n", what.c_str());
                    ok = false;
                }
            }
        }
        return ok;
    };
    EXPECT_EXIT(_exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(GestureShortcutsTest, AStartedProgramHoldsNoDescriptorOfOursButTheStandardThree)
{
    // The log is open, as in the running program, and so is a descriptor that
    // a library might have opened without close-on-exec.
    OpenLogFile();
    LogInfo("[Test]The log is open");
    fs::path stray = m_files / "stray";
    testenv::WriteFile(stray, "x");
    int strayFd = ::open(stray.c_str(), O_RDONLY);
    ASSERT_GE(strayFd, 0);

    fs::path listing = m_files / "fds";
    fs::path program = m_files / "list-fds";
    // The shell's own descriptors, each as the file it is open on.
    testenv::WriteFile(
        program, "#!/bin/sh\nfor f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > \"" +
                     listing.string() + ".part\"\nmv \"" + listing.string() + ".part\" \"" + listing.string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    platform::LinuxUriLauncher launcher;
    ASSERT_EQ(launcher.StartProgram(program.string()), platform::ProgramStart::Started);
    WaitFor([&] { return fs::exists(listing); });
    ::close(strayFd);
    CloseLogFile();
    std::string fds = testenv::ReadFile(listing);
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(fds.find("zibu.log"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(stray.string()), std::string::npos) << fds;
    EXPECT_NE(fds.find("0 "), std::string::npos) << "the listing works";
}

}  // namespace
