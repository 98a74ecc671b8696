// The GTK file and folder choosers and the save dialog for real, on a private
// Xvfb server: a worker thread asks for a choice while the test's main thread
// runs the main loop, and key presses sent through XTest choose, cancel or
// type a file that is not a program. Every wait pumps the main loop and ends
// at the test's one deadline, well inside CTest's time-out, so that a chooser
// that never answers fails the test with a message instead of hanging it.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
#include "tests/support/ExitSignalScope.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using Outcome = platform::ChooserResult::Outcome;

using testenv::PumpUntil;

void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}

// The test's own X connection, typing as a user would.
class Keyboard {
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Connected() const { return m_display != nullptr; }

    // Points at the window and gives it the keyboard focus.
    void Focus(unsigned long window)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, window, &attributes);
        XWarpPointer(m_display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    // Whether the keyboard's input goes to the window (or to a window inside it).
    bool HasFocus(unsigned long window)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        while (focus != 0 && focus != PointerRoot && focus != window) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, focus, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            focus = parent == root ? 0 : parent;
        }
        return focus == window;
    }

    void Press(KeySym keysym, bool shift = false)
    {
        KeyCode code = XKeysymToKeycode(m_display, keysym);
        KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(m_display, shiftCode, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        if (shift) XTestFakeKeyEvent(m_display, shiftCode, False, 0);
        XSync(m_display, False);
    }

    // Ctrl+A: selects the whole text of the focused field.
    void SelectAll()
    {
        KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        KeyCode a = XKeysymToKeycode(m_display, XK_a);
        XTestFakeKeyEvent(m_display, control, True, 0);
        XTestFakeKeyEvent(m_display, a, True, 0);
        XTestFakeKeyEvent(m_display, a, False, 0);
        XTestFakeKeyEvent(m_display, control, False, 0);
        XSync(m_display, False);
    }

    // Text of lower-case letters, digits, '/', '-', '.' and '_'.
    void Type(const std::string& text)
    {
        for (char c : text) {
            switch (c) {
            case '/': Press(XK_slash); break;
            case '-': Press(XK_minus); break;
            case '.': Press(XK_period); break;
            case '_': Press(XK_underscore, true); break;
            default: Press(XStringToKeysym(std::string(1, c).c_str()), c >= 'A' && c <= 'Z');
            }
            // Lets the location entry's completion keep up with the typing
            // (on the main thread, only when the test runs the main loop).
            if (platform::IsMainThread()) {
                PumpFor(std::chrono::milliseconds(15));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        }
    }

private:
    Display* m_display;
};

class LinuxChooserTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    // One budget for the whole test, the X server's start included, and a
    // reserve for ending a worker that still waits: together well inside
    // CTest's 120 s, so that a stuck chooser fails with a message.
    static constexpr std::chrono::seconds Budget{75};
    static constexpr std::chrono::seconds TearDownReserve{15};

    void SetUp() override
    {
        m_deadline = Clock::now() + Budget;
        // GTK cannot be ended inside a process, so its X server stays up until
        // the process exits (the session bus it started goes with the server,
        // and GLib ends the process when that bus closes).
        static std::string error;
        static testenv::XvfbServer* server = testenv::XvfbServer::Start(error).release();
        ASSERT_TRUE(server) << error;
        platform::InstallServices(platform::MakeLinuxServices());
        ASSERT_TRUE(platform::Get().eventLoop->HasDisplay());
        ASSERT_TRUE(m_keyboard.emplace().Connected());
        ASSERT_TRUE(m_probe.emplace().Connected());

        // A short path of plain characters, so that it can be typed.
        m_folder = "/tmp/zibu-chooser-" + std::to_string(getpid());
        fs::create_directories(m_folder + "/sub");
        testenv::WriteFile(m_folder + "/tool", "#!/bin/sh\n");
        fs::permissions(m_folder + "/tool", fs::perms::owner_all);
        testenv::WriteFile(m_folder + "/notes", "text\n");
        fs::permissions(m_folder + "/notes", fs::perms::owner_read | fs::perms::owner_write);
    }

    void TearDown() override
    {
        // The worker of a test that stopped early (an ASSERT) still waits for
        // its chooser, and the future's destructor waits for the worker: the
        // choosers close first, again while the worker may still be showing
        // one, and the worker is waited for at a deadline.
        if (m_answer.valid() && platform::HasServices()) {
            auto limit =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline + TearDownReserve - Clock::now());
            bool ended = PumpUntil(
                [&] {
                    platform::Get().dialogs->CloseChoosers();
                    return m_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                std::max(limit, std::chrono::milliseconds(0)));
            if (!ended) {
                ADD_FAILURE() << "the chooser's worker did not end";
                // Left behind: its destructor would wait for the worker forever.
                new std::future<platform::ChooserResult>(std::move(m_answer));
            }
        }
        if (platform::HasServices()) platform::Get().dialogs->CloseChoosers();
        fs::remove_all(m_folder);
        m_keyboard.reset();
        m_probe.reset();
        testenv::ResetFakes();
    }

    // What is left of the test's budget.
    std::chrono::milliseconds Left() const
    {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()),
                        std::chrono::milliseconds(0));
    }

    // Pumps the main loop until `done` holds or the budget is spent.
    bool Pump(const std::function<bool()>& done) { return PumpUntil(done, Left()); }

    // Starts a chooser on a worker thread and waits for its window.
    unsigned long Open(bool folder)
    {
        return OpenWith([folder] {
            return folder ? platform::Get().dialogs->ChooseFolder() : platform::Get().dialogs->ChooseFile();
        });
    }

    unsigned long OpenSave()
    {
        return OpenWith([] {
            return platform::Get().dialogs->SaveFileDialog({"snapshot.png", "PNG Files (*.png)", "*.png"});
        });
    }

    // The dialog's window; 0 when none came.
    unsigned long OpenWith(std::function<platform::ChooserResult()> ask)
    {
        if (m_answer.valid()) {
            // Replacing it would wait for its worker.
            ADD_FAILURE() << "the last chooser was not waited for";
            return 0;
        }
        m_answer = std::async(std::launch::async, std::move(ask));
        unsigned long window = 0;
        EXPECT_TRUE(Pump([&] {
            auto mapped = m_probe->MappedWindows();
            if (!mapped.empty()) window = mapped.front();
            return window != 0;
        })) << "no chooser window came";
        return window;
    }

    // Gives the window the keyboard and waits until its input goes there, so
    // that no key is typed before the dialog can take it.
    bool Focus(unsigned long window)
    {
        bool focused = Pump([&] {
            if (m_keyboard->HasFocus(window)) return true;
            m_keyboard->Focus(window);
            return false;
        });
        EXPECT_TRUE(focused) << "the dialog did not get the input focus";
        return focused;
    }

    // The mapped window of that title; 0 when none came.
    unsigned long WaitForTitle(const std::string& title)
    {
        unsigned long window = 0;
        EXPECT_TRUE(Pump([&] {
            window = m_probe->FindWindow(title);
            return window != 0 && m_probe->GetGeometry(window).mapped;
        })) << title;
        return window;
    }

    bool Answered() const { return m_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // The chooser's answer; none when it did not answer within the budget
    // (TearDown then ends the worker).
    std::optional<platform::ChooserResult> Wait()
    {
        if (!Pump([&] { return Answered(); })) {
            ADD_FAILURE() << "the chooser did not answer";
            return std::nullopt;
        }
        return m_answer.get();
    }

    bool NoWindowLeft()
    {
        return Pump([&] { return m_probe->MappedWindows().empty(); });
    }

    Clock::time_point m_deadline;
    std::future<platform::ChooserResult> m_answer;
    std::optional<Keyboard> m_keyboard;
    std::optional<testenv::XProbe> m_probe;
    std::string m_folder;
};

TEST_F(LinuxChooserTest, TypedProgramPathIsChosen)
{
    unsigned long window = Open(false);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->Type(m_folder + "/tool");
    m_keyboard->Press(XK_Return);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Chosen);
    EXPECT_EQ(result->path, fs::path(m_folder + "/tool"));
    EXPECT_TRUE(NoWindowLeft());
}

TEST_F(LinuxChooserTest, FileWithoutExecutePermissionIsNoChoice)
{
    unsigned long window = Open(false);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->Type(m_folder + "/notes");
    m_keyboard->Press(XK_Return);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Cancelled);
}

TEST_F(LinuxChooserTest, EscapeCancels)
{
    unsigned long window = Open(true);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->Press(XK_Escape);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Cancelled);
    EXPECT_TRUE(result->path.empty());
}

TEST_F(LinuxChooserTest, TypedFolderIsChosen)
{
    unsigned long window = Open(true);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->Type(m_folder + "/sub");
    m_keyboard->Press(XK_Return);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Chosen);
    EXPECT_EQ(result->path, fs::path(m_folder + "/sub"));
}

TEST_F(LinuxChooserTest, ClosedAtExitAnswersUnavailable)
{
    unsigned long window = Open(true);
    ASSERT_NE(window, 0u);
    platform::Get().dialogs->CloseChoosers();
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Unavailable);
    EXPECT_TRUE(NoWindowLeft());
}

TEST_F(LinuxChooserTest, SaveDialogAnswersATypedNewPath)
{
    unsigned long window = OpenSave();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    // The name field holds the proposed name, its stem selected.
    m_keyboard->SelectAll();
    m_keyboard->Type(m_folder + "/new.png");
    m_keyboard->Press(XK_Return);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Chosen);
    EXPECT_EQ(result->path, fs::path(m_folder + "/new.png"));
    EXPECT_TRUE(NoWindowLeft());
}

TEST_F(LinuxChooserTest, SaveDialogAsksBeforeReplacingAFile)
{
    // What the user answers to the question, and what the dialog then gives.
    struct Case {
        const char* name;
        KeySym answerKey;
        bool replaced;
    };
    for (const Case& c : {Case{"replace", XK_Return, true}, Case{"keep", XK_Escape, false}}) {
        SCOPED_TRACE(c.name);
        unsigned long window = OpenSave();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(Focus(window));
        m_keyboard->SelectAll();
        m_keyboard->Type(m_folder + "/notes");
        m_keyboard->Press(XK_Return);
        unsigned long question = WaitForTitle("确认另存为");
        ASSERT_NE(question, 0u);
        PumpFor(std::chrono::milliseconds(300));
        // The question waits for the user; the caller does too.
        EXPECT_FALSE(Answered());
        ASSERT_TRUE(Focus(question));
        m_keyboard->Press(c.answerKey);
        EXPECT_TRUE(Pump([&] { return !m_probe->GetGeometry(question).mapped; }));
        if (!c.replaced) {
            // Declined: the dialog stays for another name, until cancelled.
            PumpFor(std::chrono::milliseconds(200));
            EXPECT_TRUE(m_probe->GetGeometry(window).mapped);
            EXPECT_FALSE(Answered());
            ASSERT_TRUE(Focus(window));
            m_keyboard->Press(XK_Escape);
        }
        auto result = Wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.replaced ? Outcome::Chosen : Outcome::Cancelled);
        if (c.replaced) {
            EXPECT_EQ(result->path, fs::path(m_folder + "/notes"));
        }
        EXPECT_TRUE(NoWindowLeft());
    }
    // Choosing a path never writes it: the caller does.
    EXPECT_EQ(testenv::ReadFile(m_folder + "/notes"), "text\n");
}

TEST_F(LinuxChooserTest, SaveDialogClosedAtExitAnswersUnavailableAlsoWhileItAsks)
{
    ASSERT_NE(OpenSave(), 0u);
    platform::Get().dialogs->CloseChoosers();
    auto plain = Wait();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->outcome, Outcome::Unavailable);
    EXPECT_TRUE(NoWindowLeft());

    unsigned long window = OpenSave();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->SelectAll();
    m_keyboard->Type(m_folder + "/notes");
    m_keyboard->Press(XK_Return);
    ASSERT_NE(WaitForTitle("确认另存为"), 0u);
    platform::Get().dialogs->CloseChoosers();
    auto asking = Wait();
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->outcome, Outcome::Unavailable);
    EXPECT_TRUE(NoWindowLeft());
}

TEST_F(LinuxChooserTest, SaveDialogOnTheMainThreadAtStartWaitsForTheUser)
{
    // Start-up offers the crash report before the main loop runs: the dialog
    // then waits on the main thread. The user is played from another thread,
    // which gives up at the test's deadline or once the dialog has returned.
    std::atomic<bool> returned{false};
    auto goOn = [&] { return !returned && Left().count() > 0; };
    std::thread user([&] {
        unsigned long window = 0;
        while (window == 0 && goOn()) {
            auto mapped = m_probe->MappedWindows();
            if (!mapped.empty()) window = mapped.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (window == 0) return;
        while (!m_keyboard->HasFocus(window) && goOn()) {
            m_keyboard->Focus(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!goOn()) return;
        m_keyboard->SelectAll();
        m_keyboard->Type(m_folder + "/crash.dmp");
        m_keyboard->Press(XK_Return);
    });
    // The way out when the user could not answer: at the deadline the dialog's
    // own loop closes it, and the call returns.
    bool closedAtDeadline = false;
    guint deadline = g_timeout_add(
        static_cast<guint>(Left().count()),
        [](gpointer closed) -> gboolean {
            *static_cast<bool*>(closed) = true;
            platform::Get().dialogs->CloseChoosers();
            return G_SOURCE_REMOVE;
        },
        &closedAtDeadline);
    auto result = platform::Get().dialogs->SaveFileDialog({"minidump.dmp", "Dump Files", "*.dmp"});
    returned = true;
    if (!closedAtDeadline) g_source_remove(deadline);
    user.join();
    EXPECT_FALSE(closedAtDeadline) << "the dialog was not answered in time";
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, fs::path(m_folder + "/crash.dmp"));
}

// The crash report's offer at start, ended by an exit signal: no answer
// comes from the user, and none is given to the caller.
TEST_F(LinuxChooserTest, SaveDialogOnTheMainThreadEndsOnAnExitSignal)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "SIGTERM before the dialog" : "SIGTERM while it is up");
        testenv::ExitSignalScope signals;
        ASSERT_TRUE(signals.Installed());
        if (before) {
            ASSERT_EQ(::kill(getpid(), SIGTERM), 0);
        }
        std::atomic<bool> returned{false};
        std::atomic<bool> shown{false};
        auto goOn = [&] { return !returned && Left().count() > 0; };
        std::thread signaller([&] {
            while (goOn() && m_probe->MappedWindows().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!goOn()) return;
            shown = true;
            ::kill(getpid(), SIGTERM);
        });
        // As in the test above: the deadline's way out when nothing ended it.
        bool closedAtDeadline = false;
        guint deadline = g_timeout_add(
            static_cast<guint>(Left().count()),
            [](gpointer closed) -> gboolean {
                *static_cast<bool*>(closed) = true;
                platform::Get().dialogs->CloseChoosers();
                return G_SOURCE_REMOVE;
            },
            &closedAtDeadline);
        auto result = platform::Get().dialogs->SaveFileDialog({"minidump.dmp", "Dump Files", "*.dmp"});
        returned = true;
        if (!closedAtDeadline) g_source_remove(deadline);
        signaller.join();
        EXPECT_FALSE(closedAtDeadline) << "the signal did not end the dialog";
        EXPECT_EQ(result.outcome, Outcome::Unavailable);
        EXPECT_EQ(shown.load(), !before) << "a program asked to end shows no dialog";
        EXPECT_TRUE(NoWindowLeft());
    }
}

TEST_F(LinuxChooserTest, OnTheMainThreadNoChooserIsShown)
{
    EXPECT_EQ(platform::Get().dialogs->ChooseFile().outcome, Outcome::Unavailable);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_probe->MappedWindows().empty());
}

TEST_F(LinuxChooserTest, SaveDialogStartsInTheFolderItIsGiven)
{
    // Accepting the proposed name saves it there, not in the working folder.
    fs::path pictures = m_folder + "/sub";
    unsigned long window = OpenWith([pictures] {
        return platform::Get().dialogs->SaveFileDialog({"snapshot.png", "PNG Files (*.png)", "*.png", pictures});
    });
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Focus(window));
    m_keyboard->Press(XK_Return);
    auto result = Wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Chosen);
    EXPECT_EQ(result->path, pictures / "snapshot.png");
}

}  // namespace
