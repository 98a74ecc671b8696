// The message box that a thread waits for without blocking the main loop, for
// real under Xvfb: closed by the user's close box, or ended by Cancel from
// another thread or from the main thread, as the exit does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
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

}  // namespace
