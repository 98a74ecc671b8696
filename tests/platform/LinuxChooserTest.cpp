// The GTK file and folder choosers and the save dialog for real, on a private
// Xvfb server: a worker thread asks for a choice while the test's main thread
// runs the main loop, and key presses sent through XTest choose, cancel or
// type a file that is not a program. Every wait pumps the main loop and gives
// up at a deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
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
    void SetUp() override
    {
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
        platform::Get().dialogs->CloseChoosers();
        fs::remove_all(m_folder);
        m_keyboard.reset();
        m_probe.reset();
        testenv::ResetFakes();
    }

    // Starts a chooser on a worker thread and waits for its window.
    std::future<platform::ChooserResult> Open(bool folder, unsigned long& window)
    {
        return OpenWith(
            [folder] {
                return folder ? platform::Get().dialogs->ChooseFolder() : platform::Get().dialogs->ChooseFile();
            },
            window);
    }

    std::future<platform::ChooserResult> OpenSave(unsigned long& window)
    {
        return OpenWith(
            [] {
                return platform::Get().dialogs->SaveFileDialog({"snapshot.png", "PNG Files (*.png)", "*.png"});
            },
            window);
    }

    std::future<platform::ChooserResult> OpenWith(std::function<platform::ChooserResult()> ask, unsigned long& window)
    {
        auto answer = std::async(std::launch::async, std::move(ask));
        window = 0;
        EXPECT_TRUE(PumpUntil([&] {
            auto mapped = m_probe->MappedWindows();
            if (!mapped.empty()) window = mapped.front();
            return window != 0;
        }));
        PumpFor(std::chrono::milliseconds(300));  // realized, drawn, ready for keys
        return answer;
    }

    // The mapped window of that title; 0 when none came.
    unsigned long WaitForTitle(const std::string& title)
    {
        unsigned long window = 0;
        EXPECT_TRUE(PumpUntil([&] {
            window = m_probe->FindWindow(title);
            return window != 0 && m_probe->GetGeometry(window).mapped;
        })) << title;
        return window;
    }

    platform::ChooserResult Wait(std::future<platform::ChooserResult>& answer)
    {
        bool answered =
            PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(answered) << "the chooser did not answer";
        // Never leaves the worker waiting.
        if (!answered) platform::Get().dialogs->CloseChoosers();
        return answer.get();
    }

    std::optional<Keyboard> m_keyboard;
    std::optional<testenv::XProbe> m_probe;
    std::string m_folder;
};

TEST_F(LinuxChooserTest, TypedProgramPathIsChosen)
{
    unsigned long window = 0;
    auto answer = Open(false, window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->Type(m_folder + "/tool");
    m_keyboard->Press(XK_Return);
    auto result = Wait(answer);
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, fs::path(m_folder + "/tool"));
    EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));
}

TEST_F(LinuxChooserTest, FileWithoutExecutePermissionIsNoChoice)
{
    unsigned long window = 0;
    auto answer = Open(false, window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->Type(m_folder + "/notes");
    m_keyboard->Press(XK_Return);
    EXPECT_EQ(Wait(answer).outcome, Outcome::Cancelled);
}

TEST_F(LinuxChooserTest, EscapeCancels)
{
    unsigned long window = 0;
    auto answer = Open(true, window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->Press(XK_Escape);
    auto result = Wait(answer);
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_TRUE(result.path.empty());
}

TEST_F(LinuxChooserTest, TypedFolderIsChosen)
{
    unsigned long window = 0;
    auto answer = Open(true, window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->Type(m_folder + "/sub");
    m_keyboard->Press(XK_Return);
    auto result = Wait(answer);
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, fs::path(m_folder + "/sub"));
}

TEST_F(LinuxChooserTest, ClosedAtExitAnswersUnavailable)
{
    unsigned long window = 0;
    auto answer = Open(true, window);
    ASSERT_NE(window, 0u);
    platform::Get().dialogs->CloseChoosers();
    EXPECT_EQ(Wait(answer).outcome, Outcome::Unavailable);
    EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));
}

TEST_F(LinuxChooserTest, SaveDialogAnswersATypedNewPath)
{
    unsigned long window = 0;
    auto answer = OpenSave(window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    // The name field holds the proposed name, its stem selected.
    m_keyboard->SelectAll();
    m_keyboard->Type(m_folder + "/new.png");
    m_keyboard->Press(XK_Return);
    auto result = Wait(answer);
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, fs::path(m_folder + "/new.png"));
    EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));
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
        unsigned long window = 0;
        auto answer = OpenSave(window);
        ASSERT_NE(window, 0u);
        m_keyboard->Focus(window);
        m_keyboard->SelectAll();
        m_keyboard->Type(m_folder + "/notes");
        m_keyboard->Press(XK_Return);
        unsigned long question = WaitForTitle("确认另存为");
        ASSERT_NE(question, 0u);
        PumpFor(std::chrono::milliseconds(300));
        // The question waits for the user; the caller does too.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        m_keyboard->Focus(question);
        m_keyboard->Press(c.answerKey);
        EXPECT_TRUE(PumpUntil([&] { return !m_probe->GetGeometry(question).mapped; }));
        if (!c.replaced) {
            // Declined: the dialog stays for another name, until cancelled.
            PumpFor(std::chrono::milliseconds(200));
            EXPECT_TRUE(m_probe->GetGeometry(window).mapped);
            EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            m_keyboard->Focus(window);
            m_keyboard->Press(XK_Escape);
        }
        auto result = Wait(answer);
        EXPECT_EQ(result.outcome, c.replaced ? Outcome::Chosen : Outcome::Cancelled);
        if (c.replaced) {
            EXPECT_EQ(result.path, fs::path(m_folder + "/notes"));
        }
        EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));
    }
    // Choosing a path never writes it: the caller does.
    EXPECT_EQ(testenv::ReadFile(m_folder + "/notes"), "text\n");
}

TEST_F(LinuxChooserTest, SaveDialogClosedAtExitAnswersUnavailableAlsoWhileItAsks)
{
    unsigned long window = 0;
    auto plain = OpenSave(window);
    ASSERT_NE(window, 0u);
    platform::Get().dialogs->CloseChoosers();
    EXPECT_EQ(Wait(plain).outcome, Outcome::Unavailable);
    EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));

    auto asking = OpenSave(window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->SelectAll();
    m_keyboard->Type(m_folder + "/notes");
    m_keyboard->Press(XK_Return);
    ASSERT_NE(WaitForTitle("确认另存为"), 0u);
    platform::Get().dialogs->CloseChoosers();
    EXPECT_EQ(Wait(asking).outcome, Outcome::Unavailable);
    EXPECT_TRUE(PumpUntil([&] { return m_probe->MappedWindows().empty(); }));
}

TEST_F(LinuxChooserTest, SaveDialogOnTheMainThreadAtStartWaitsForTheUser)
{
    // Start-up offers the crash report before the main loop runs: the dialog
    // then waits on the main thread. The user is played from another thread.
    std::thread user([this] {
        unsigned long window = 0;
        for (int i = 0; i < 4500 && window == 0; ++i) {
            auto mapped = m_probe->MappedWindows();
            if (!mapped.empty()) window = mapped.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (window == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_keyboard->Focus(window);
        m_keyboard->SelectAll();
        m_keyboard->Type(m_folder + "/crash.dmp");
        m_keyboard->Press(XK_Return);
    });
    auto result = platform::Get().dialogs->SaveFileDialog({"minidump.dmp", "Dump Files", "*.dmp"});
    user.join();
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, fs::path(m_folder + "/crash.dmp"));
}

TEST_F(LinuxChooserTest, OnTheMainThreadNoChooserIsShown)
{
    EXPECT_EQ(platform::Get().dialogs->ChooseFile().outcome, Outcome::Unavailable);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_probe->MappedWindows().empty());
}

}  // namespace

TEST_F(LinuxChooserTest, SaveDialogStartsInTheFolderItIsGiven)
{
    // Accepting the proposed name saves it there, not in the working folder.
    fs::path pictures = m_folder + "/sub";
    unsigned long window = 0;
    auto answer = OpenWith(
        [pictures] {
            return platform::Get().dialogs->SaveFileDialog({"snapshot.png", "PNG Files (*.png)", "*.png", pictures});
        },
        window);
    ASSERT_NE(window, 0u);
    m_keyboard->Focus(window);
    m_keyboard->Press(XK_Return);
    auto result = Wait(answer);
    EXPECT_EQ(result.outcome, Outcome::Chosen);
    EXPECT_EQ(result.path, pictures / "snapshot.png");
}
