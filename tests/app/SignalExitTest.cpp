// The real program under a private X server ends on SIGINT, SIGTERM and SIGHUP
// the way the close button ends it: exit code 0 and "zibu.toml" written with
// the window position it had, also while the sound device's open hangs. A box
// or chooser that start-up waits on ends with it: a failed start exits with 1
// and leaves its files as they were. Each test runs its own process with its
// own HOME, session bus and X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <toml++/toml.h>

#include "app/ZibuMain.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/StatusNotifierWatcher.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds limit = 30s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SignalExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        m_bus = testenv::PrivateSessionBus::Start(error);
        ASSERT_TRUE(m_bus) << error;
        m_probe = std::make_unique<testenv::XProbe>();
        ASSERT_TRUE(m_probe->Connected());
        m_home = testenv::Home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_home / "run");
        fs::permissions(m_home / "run", fs::perms::owner_all);
    }

    void TearDown() override
    {
        for (pid_t pid : {m_pid, m_first}) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    fs::path DataFolder() const { return m_home / "Documents" / "zibu"; }

    void Start() { m_pid = Launch(); }

    // A process of the program, in the working folder `m_cwd` (HOME unless set).
    pid_t Launch()
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "DBUS_SESSION_BUS_ADDRESS") continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + m_home.string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_home / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_home / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (m_home / ".local/share").string());
        env.push_back("XDG_CACHE_HOME=" + (m_home / ".cache").string());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus->Address());
        env.push_back("NO_AT_BRIDGE=1");
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string exe = ZIBU_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        std::string cwd = (m_cwd.empty() ? m_home : m_cwd).string();

        pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        return pid;
    }

    // The pet window once it is mapped; 0 when it never was.
    unsigned long WaitForShownWindow()
    {
        unsigned long window = 0;
        WaitFor([&] {
            window = m_probe->FindWindow("Zibu");
            return window != 0 && m_probe->GetGeometry(window).mapped;
        });
        return window;
    }

    // Moves the pet where the user would drag it and waits until the server
    // has it there.
    void MovePet(unsigned long window, int x, int y)
    {
        m_probe->MoveWindow(window, x, y);
        ASSERT_TRUE(WaitFor([&] {
            auto g = m_probe->GetGeometry(window);
            return g.x == x && g.y == y;
        }));
    }

    // The wait status once the process has ended; -1 when it did not end in
    // time (it is then killed by TearDown).
    int WaitForExit(std::chrono::milliseconds limit = 20s)
    {
        int status = -1;
        bool ended = WaitFor(
            [&] {
                int s = 0;
                pid_t r = waitpid(m_pid, &s, WNOHANG);
                if (r == m_pid) status = s;
                return r == m_pid;
            },
            limit);
        if (ended) m_pid = -1;
        return ended ? status : -1;
    }

    void ExpectSavedSettings(int x, int y)
    {
        toml::table config;
        ASSERT_NO_THROW(config = toml::parse_file((DataFolder() / "zibu.toml").string()));
        EXPECT_TRUE(config["display"].is_table());
        EXPECT_TRUE(config["notify"].is_table());
        ASSERT_TRUE(config["window"].is_table());
        EXPECT_EQ(config["window"]["x"].value<int64_t>(), x);
        EXPECT_EQ(config["window"]["y"].value<int64_t>(), y);
    }

    std::string LogText() const { return testenv::ReadFile(DataFolder() / "zibu.log"); }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // A sound device whose open never returns until the test reads it: OpenAL
    // Soft's wave driver writing to a FIFO, whose open waits for a reader.
    std::string HangTheSoundDevice()
    {
        std::string fifo = (m_home / "device.wav").string();
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        testenv::WriteFile(m_home / "alsoft.conf", "[general]\ndrivers = wave\n\n[wave]\nfile = " + fifo + "\n");
        m_extraEnv.push_back("ALSOFT_CONF=" + (m_home / "alsoft.conf").string());
        return fifo;
    }

    // True while a thread of the program waits in the open of the FIFO.
    bool WaitsForTheSoundDevice() const
    {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(m_pid) + "/task", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (testenv::ReadFile(it->path() / "wchan") == "wait_for_partner") return true;
        }
        return false;
    }

    // Why WaitsForTheSoundDevice cannot see the wait on this machine; empty
    // when it can. Some kernels (and some /proc mounts) give "0" for every
    // sleeping thread instead of the kernel function it sleeps in: a thread
    // of this process that sleeps in a read shows which.
    static std::string WhyWaitsCannotBeSeen()
    {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe for the probe";
        std::atomic<pid_t> tid{0};
        std::thread sleeper([&] {
            tid = gettid();
            char byte;
            [[maybe_unused]] ssize_t ignored = read(fds[0], &byte, 1);
        });
        std::string wchan;
        WaitFor(
            [&] {
                if (tid == 0) return false;
                wchan = testenv::ReadFile("/proc/self/task/" + std::to_string(tid.load()) + "/wchan");
                return !wchan.empty() && wchan != "0";
            },
            2s);
        [[maybe_unused]] ssize_t ignored = write(fds[1], "x", 1);
        sleeper.join();
        close(fds[0]);
        close(fds[1]);
        if (!wchan.empty() && wchan != "0") return {};
        return "/proc/<pid>/task/<tid>/wchan reads \"" + wchan +
               "\" for a thread that sleeps in a read, not the kernel function it sleeps in: a thread waiting in "
               "the open of the sound device cannot be told apart here";
    }

    // Names and contents of the data folder's files, the log and the
    // store's own files (which the store writes as it closes) left out.
    std::map<std::string, std::string> DataFiles() const
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(DataFolder(), ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory() && it->path().filename() == "GameData") it.disable_recursion_pending();
            if (!it->is_regular_file() || it->path().filename() == "zibu.log") continue;
            files[fs::relative(it->path(), DataFolder()).string()] = testenv::ReadFile(it->path());
        }
        return files;
    }

    // The first mapped window titled `title`; 0 when none is within `limit`
    // or the program ended first.
    unsigned long WaitForShown(const std::string& title, std::chrono::milliseconds limit = 30s)
    {
        unsigned long window = 0;
        WaitFor(
            [&] {
                window = m_probe->FindWindow(title);
                if (window != 0 && m_probe->GetGeometry(window).mapped) return true;
                window = 0;
                // Left for WaitForExit to collect.
                siginfo_t info{};
                return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                       info.si_pid == m_pid;
            },
            limit);
        return window;
    }

    // Sends SIGTERM and waits for the end: the wait status, or -1 when the
    // program did not end within a second (as a logout expects).
    int TerminateWithinASecond()
    {
        kill(m_pid, SIGTERM);
        return WaitForExit(1s);
    }

    // A resource folder whose character has no texture: the model cannot load.
    void UseACharacterThatCannotLoad()
    {
        m_cwd = m_home / "work";
        const fs::path kiv = m_cwd / "resources" / "kiv";
        fs::create_directories(kiv);
        fs::copy_file(fs::path(ZIBU_PET_FIXTURES) / "full.model3.json", kiv / "tavo.model3.json");
        fs::copy_file(fs::path(ZIBU_PET_FIXTURES) / "fixture.moc.json", kiv / "fixture.moc.json");
    }

    std::unique_ptr<testenv::XvfbServer> m_server;
    std::unique_ptr<testenv::PrivateSessionBus> m_bus;
    std::unique_ptr<testenv::XProbe> m_probe;
    fs::path m_home;
    fs::path m_cwd;
    std::vector<std::string> m_extraEnv;
    pid_t m_pid = -1;
    pid_t m_first = -1;  // a copy that runs already
};

constexpr char ExitLine[] = "[INFO][LAppDelegate]Exit requested by a signal\n";

}  // namespace

TEST_F(SignalExitTest, SigtermWhileShownSavesTheSettingsAndExitsZero)
{
    Start();
    unsigned long window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    MovePet(window, 321, 234);

    kill(m_pid, SIGTERM);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSavedSettings(321, 234);
    EXPECT_EQ(Count(LogText(), ExitLine), 1u) << LogText();
}

TEST_F(SignalExitTest, SigintWhileHiddenWakesTheWaitAndSavesTheSettings)
{
    std::string error;
    auto watcher = testenv::StatusNotifierWatcher::Start(m_bus->Address(), {}, error);
    ASSERT_TRUE(watcher) << error;
    Start();
    unsigned long window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    MovePet(window, 150, 260);
    ASSERT_TRUE(WaitFor([&] { return !watcher->Items().empty(); }));
    ASSERT_TRUE(watcher->Click(watcher->Items()[0], "隐藏"));
    ASSERT_TRUE(WaitFor([&] { return !m_probe->GetGeometry(window).mapped; }));

    kill(m_pid, SIGINT);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSavedSettings(150, 260);
    EXPECT_EQ(Count(LogText(), ExitLine), 1u) << LogText();
}

TEST_F(SignalExitTest, SigtermDuringStartUpEndsItCleanlyAndWritesAFirstConfiguration)
{
    Start();
    // The log opens early in start-up, well before the window.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(DataFolder() / "zibu.log"); }, 30s));
    kill(m_pid, SIGTERM);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A first run: the defaults, which the file did not hold before.
    ExpectSavedSettings(400, 400);
    std::string log = LogText();
    EXPECT_EQ(Count(log, "[INFO][LAppDelegate]Start-up stopped by a signal\n") + Count(log, ExitLine), 1u) << log;
}

TEST_F(SignalExitTest, MoreSignalsDuringTheExitDoNotStartItAgain)
{
    Start();
    unsigned long window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    MovePet(window, 40, 50);

    kill(m_pid, SIGTERM);
    kill(m_pid, SIGINT);
    kill(m_pid, SIGHUP);
    std::this_thread::sleep_for(20ms);
    kill(m_pid, SIGTERM);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSavedSettings(40, 50);
    EXPECT_EQ(Count(LogText(), ExitLine), 1u) << LogText();
}

TEST_F(SignalExitTest, SigtermWhileTheSoundDeviceHangsEndsStartUpCleanly)
{
    if (std::string why = WhyWaitsCannotBeSeen(); !why.empty()) GTEST_SKIP() << why;
    HangTheSoundDevice();
    Start();
    ASSERT_TRUE(WaitFor([&] { return WaitsForTheSoundDevice(); })) << LogText();
    kill(m_pid, SIGTERM);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSavedSettings(400, 400);
    std::string log = LogText();
    EXPECT_EQ(Count(log, "[INFO][LAppDelegate]Start-up stopped by a signal\n"), 1u) << log;
    EXPECT_EQ(Count(log, "did not open within"), 0u) << "the signal ended the wait for the device";
}

TEST_F(SignalExitTest, AHungSoundDeviceLeavesThePetSilentUntilItOpens)
{
    if (std::string why = WhyWaitsCannotBeSeen(); !why.empty()) GTEST_SKIP() << why;
    std::string fifo = HangTheSoundDevice();
    Start();
    unsigned long window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(Count(LogText(), "[WARN][Sound]The audio device did not open within 3 s, sounds play silently until it "
                               "does\n"),
              1u)
        << LogText();
    EXPECT_TRUE(WaitsForTheSoundDevice());

    // A reader lets the open return: the device is taken and played into.
    std::atomic<size_t> played{0};
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) played += static_cast<size_t>(n);
        close(fd);
    });
    EXPECT_TRUE(WaitFor([&] {
        return Count(LogText(), "[INFO][Sound]The audio device opened late, sounds play on it from now on\n") == 1;
    })) << LogText();
    EXPECT_TRUE(WaitFor([&] { return played > 44u; })) << "a WAV header and then the mix";

    kill(m_pid, SIGTERM);
    int status = WaitForExit();
    reader.join();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Count(LogText(), ExitLine), 1u) << LogText();
}

// ------------------------------------------------- boxes before the main loop

namespace {

struct StartFailureCase {
    const char* name;
    const char* config;
    bool storeIsAFile;
};

void PrintTo(const StartFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalExitStartFailureTest : public SignalExitTest, public ::testing::WithParamInterface<StartFailureCase> {};

}  // namespace

TEST_P(SignalExitStartFailureTest, SigtermEndsTheBoxWithinASecondWithExitOneAndTheFilesAsTheyWere)
{
    const StartFailureCase& c = GetParam();
    testenv::WriteFile(DataFolder() / "zibu.toml", c.config);
    if (c.storeIsAFile) testenv::WriteFile(DataFolder() / "GameData", "not a store");
    const auto before = DataFiles();
    Start();
    ASSERT_NE(WaitForShown("错误"), 0u) << LogText();

    int status = TerminateWithinASecond();
    ASSERT_NE(status, -1) << "still running a second after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(DataFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Boxes, SignalExitStartFailureTest,
                         ::testing::Values(StartFailureCase{"BrokenSettingsFile", "[display\nscale = 1.5\n", false},
                                           StartFailureCase{"UnusableStore", "[audio]\nvolume = 30\n", true}),
                         [](const ::testing::TestParamInfo<StartFailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SignalExitTest, SigtermEndsTheRunningCopyBoxWithExitOneAndLeavesTheFirstCopy)
{
    m_first = Launch();
    ASSERT_NE(WaitForShownWindow(), 0u);

    Start();
    ASSERT_NE(WaitForShown("错误"), 0u) << LogText();
    int status = TerminateWithinASecond();
    ASSERT_NE(status, -1) << "still running a second after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(waitpid(m_first, nullptr, WNOHANG), 0) << "the first copy runs on";
}

// A runtime folder that another member of its group could write to: the lock
// is not taken there, and the start-failure box says so.
TEST_F(SignalExitTest, SigtermEndsTheLockFileBoxWithExitOne)
{
    fs::permissions(m_home / "run", fs::perms::group_write, fs::perm_options::add);
    Start();
    ASSERT_NE(WaitForShown("错误"), 0u) << LogText();
    EXPECT_EQ(Count(LogText(), "[ERROR][Main]Cannot take the single-instance lock: " + (m_home / "run").string() +
                                   "/ZibuMutex-" + std::to_string(getuid()) + ".lock: " + (m_home / "run").string() +
                                   " 可被同组用户写入\n"),
              1u)
        << LogText();
    int status = TerminateWithinASecond();
    ASSERT_NE(status, -1) << "still running a second after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(m_home / "run" / ("ZibuMutex-" + std::to_string(getuid()) + ".lock")));
}

// The settings were read before the character: the file is left byte for
// byte as it was, not completed with the tables it lacks.
TEST_F(SignalExitTest, SigtermEndsTheCharacterBoxWithExitOneAndKeepsTheSettings)
{
    UseACharacterThatCannotLoad();
    const std::string settings = "[display]\nscale = 1.5\n\n[window]\nx = 700\ny = 300\n";
    testenv::WriteFile(DataFolder() / "zibu.toml", settings);
    Start();
    ASSERT_NE(WaitForShown("错误"), 0u) << LogText();
    ASSERT_NE(LogText().find("[ERROR][LAppDelegate]Cannot load the character: "), std::string::npos) << LogText();

    int status = TerminateWithinASecond();
    ASSERT_NE(status, -1) << "still running a second after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testenv::ReadFile(DataFolder() / "zibu.toml"), settings);
}

// The crash report's offer ends as start-up does on a signal (exit 0, a first
// configuration written); the report stays for the next start, whether the
// signal ends the offer's box or the chooser that follows it.
TEST_F(SignalExitTest, SigtermDuringTheCrashReportOfferKeepsTheReportAndOpensNoChooser)
{
    for (bool boxAnswered : {false, true}) {
        SCOPED_TRACE(boxAnswered ? "while the chooser is up" : "while the box is up");
        fs::remove_all(m_home / "Documents");
        const fs::path dump = DataFolder() / CrashDumpName;
        testenv::WriteFile(dump, "crash report");
        Start();
        unsigned long box = WaitForShown("检测到崩溃报告");
        ASSERT_NE(box, 0u) << LogText();
        if (boxAnswered) {
            m_probe->SendCloseRequest(box);
            ASSERT_NE(WaitForShown("另存为"), 0u) << LogText();
        }

        kill(m_pid, SIGTERM);
        int status = WaitForExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(testenv::ReadFile(dump), "crash report");
        ExpectSavedSettings(400, 400);
        EXPECT_EQ(Count(LogText(), "[INFO][LAppDelegate]Start-up stopped by a signal\n"), 1u) << LogText();
    }
}
