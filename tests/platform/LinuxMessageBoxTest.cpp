// The message box that a thread waits for without blocking the main loop, for
// real under Xvfb: closed by the user's close box, or ended by Cancel from
// another thread or from the main thread, as the exit does. And the box that
// start-up waits for on the main thread: closed by the user, or ended by an
// exit signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/ExitRequest.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
#include "tests/support/ExitSignalScope.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/X11Window.h"
#include "tests/support/Xvfb.h"

namespace {

using testenv::PumpUntil;

bool IsReady(const std::shared_future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct LinuxMessageBoxTest : ::testing::Test {
    std::unique_ptr<testenv::XvfbServer> xvfb;
    const std::string caption = "Zibu box " + std::to_string(getpid());

    void SetUp() override
    {
        std::string error;
        xvfb = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(xvfb) << error;
        platform::InstallServices(platform::MakeLinuxServices());
        ASSERT_TRUE(platform::Get().eventLoop->HasDisplay()) << "the private X server did not answer";
    }
};

TEST_F(LinuxMessageBoxTest, AThreadWaitsForTheUserOrGivesUpThroughCancel)
{
    enum Ending { CloseBox, CancelFromAThread, CancelOnTheMainThread };
    for (Ending ending : {CloseBox, CancelFromAThread, CancelOnTheMainThread}) {
        SCOPED_TRACE(ending);
        std::shared_ptr<platform::PendingMessageBox> box;
        // Asked from a thread that is not the main one, as the watcher does.
        std::thread([&] { box = platform::Get().dialogs->ShowMessageBox(caption, "请完成验证码"); }).join();
        ASSERT_TRUE(box);
        std::shared_future<void> closed = box->Closed();
        ASSERT_TRUE(PumpUntil([&] { return x11window::Exists(caption); }));
        EXPECT_FALSE(IsReady(closed)) << "the box waits for the user";

        if (ending == CloseBox) {
            ASSERT_TRUE(x11window::RequestClose(caption));
            ASSERT_TRUE(PumpUntil([&] { return IsReady(closed); }));
        } else if (ending == CancelFromAThread) {
            std::thread([&] { box->Cancel(); }).join();
            ASSERT_TRUE(PumpUntil([&] { return IsReady(closed); }));
        } else {
            box->Cancel();
            EXPECT_TRUE(IsReady(closed)) << "on the main thread the box is gone at once";
        }
        ASSERT_TRUE(PumpUntil([&] { return !x11window::Exists(caption); }));
        box->Cancel();  // once closed, nothing more
    }
}

// Start-up's boxes wait on the main thread before any main loop runs. A
// thread plays the user or the signal once the box is up; should the box not
// end, it closes the box after 10 s so that the test fails instead of hanging.
TEST_F(LinuxMessageBoxTest, ABoxOnTheMainThreadEndsWhenTheUserClosesItOrOnAnExitSignal)
{
    enum Ending { UserCloses, Signal, SignalBeforeTheBox };
    struct Case {
        const char* name;
        Ending ending;
        platform::BoxEnding expected;
    } cases[] = {
        {"the user closes it", UserCloses, platform::BoxEnding::Closed},
        {"SIGTERM while it is up", Signal, platform::BoxEnding::ExitRequested},
        {"SIGTERM before it", SignalBeforeTheBox, platform::BoxEnding::ExitRequested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ExitSignalScope signals;
        ASSERT_TRUE(signals.Installed());
        if (c.ending == SignalBeforeTheBox) {
            ASSERT_EQ(::kill(getpid(), SIGTERM), 0);
        }

        std::atomic<bool> returned{false};
        std::atomic<bool> shown{false};
        std::atomic<bool> closedByTheWatchdog{false};
        std::thread player([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto before = [&] { return !returned && std::chrono::steady_clock::now() < deadline; };
            while (before() && !x11window::Exists(caption)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!before()) return;
            shown = true;
            if (c.ending == UserCloses) {
                x11window::RequestClose(caption);
            } else {
                ::kill(getpid(), SIGTERM);
            }
            while (before()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) {
                closedByTheWatchdog = true;
                x11window::RequestClose(caption);
            }
        });
        platform::BoxEnding ending = platform::Get().dialogs->MessageBox(caption, "Zibu 无法启动");
        returned = true;
        player.join();
        EXPECT_FALSE(closedByTheWatchdog) << "the box did not end";
        EXPECT_EQ(ending, c.expected);
        EXPECT_EQ(shown.load(), c.ending != SignalBeforeTheBox) << "a program asked to end shows no box";
        EXPECT_FALSE(x11window::Exists(caption));
    }
}

}  // namespace
