// The wait of the hidden main loop: it sleeps until its time-out when nothing
// happens, and wakes for the pet window's events and GLib's sources. Only
// lower bounds on waiting are checked, so a slow machine cannot fail them.
#include <GLFW/glfw3.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/LinuxWindowSystem.h"
#include "tests/support/Xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class WindowEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        ASSERT_TRUE(glfwInit());
    }
    void TearDown() override { glfwTerminate(); }

    std::unique_ptr<testenv::XvfbServer> m_server;
    platform::LinuxWindowSystem m_windows;
};

TEST_F(WindowEventsTest, WaitsItsWholeTimeOutWhenNothingHappensAgainAndAgain)
{
    glfwPollEvents();
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        m_windows.WaitEvents(0.05);
        glfwPollEvents();
    }
    EXPECT_GE(SecondsSince(start), 0.18) << "the wait returned early: a hidden pet would spin";
}

TEST_F(WindowEventsTest, AWakeFromAnotherThreadEndsTheWait)
{
    glfwPollEvents();
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_windows.Wake();
    });
    auto start = Clock::now();
    m_windows.WaitEvents(60.0);
    double waited = SecondsSince(start);
    poster.join();
    EXPECT_LT(waited, 30.0);
}

TEST_F(WindowEventsTest, DispatchesGlibSourcesWhileWaiting)
{
    bool fired = false;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    auto start = Clock::now();
    while (!fired && SecondsSince(start) < 30.0) m_windows.WaitEvents(60.0);
    EXPECT_TRUE(fired);
}

}  // namespace
