// A web view made after the process's settings starts no GL renderer: on a
// machine without a GPU the only software renderer of the program is the one
// the pet's window makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/LinuxProcessMemory.h"
#include "tests/support/Xvfb.h"

namespace {

// The threads of this process that a software GL renderer started.
int RendererThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvmpipe", 0) == 0) ++count;
    }
    return count;
}

// Exits 0 when a web view was made without a renderer, 1 with one, 2
// without GTK.
[[noreturn]] void MakeWebView(bool limited)
{
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (limited) platform::LimitProcessMemory();
    if (!gtk_init_check(nullptr, nullptr)) _exit(2);
    GtkWidget* view = webkit_web_view_new();
    g_object_ref_sink(view);
    _exit(RendererThreads() == 0 ? 0 : 1);
}

}  // namespace

// Each case in a child process of its own, since the settings are the whole
// process's. The unlimited case shows what the setting is for.
TEST(LinuxProcessMemoryDisplayTest, AWebViewStartsNoSoftwareRendererOfItsOwn)
{
    std::string error;
    std::unique_ptr<testenv::XvfbServer> xvfb = testenv::XvfbServer::Start(error);
    ASSERT_TRUE(xvfb) << error;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case's exit code; nothing is checked between the two, since the
    // child of the second runs the test again up to it.
    auto ExitCode = [](int& code) {
        return [&code](int status) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        };
    };
    int limited = -1;
    int unlimited = -1;
    EXPECT_EXIT(MakeWebView(true), ExitCode(limited), "");
    EXPECT_EXIT(MakeWebView(false), ExitCode(unlimited), "");
    ASSERT_NE(unlimited, 2) << "GTK did not start";
    if (unlimited == 0) {
        GTEST_SKIP() << "Even without the setting a web view starts no llvmpipe renderer here (a GPU, or another "
                        "renderer): the case shows nothing on this machine";
    }
    EXPECT_EQ(limited, 0) << "the web view started a software renderer of its own";
    EXPECT_EQ(unlimited, 1);
}
