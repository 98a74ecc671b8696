// Files dropped on the running pet: each drop's thread is joined by the main
// loop once it has ended, not kept until the exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/LAppDelegate.h"
#include "tests/app/ShellDisplayFixture.h"
#include "tests/app/LoopScript.h"

namespace fs = std::filesystem;
using namespace testenv;

namespace {

TEST_F(ShellDisplayTest, EachDropThreadIsJoinedOnceItHasEnded)
{
    StartDisplay();
    Fakes().toasts->initialized = true;
    fs::path desk = Home() / "desk";
    fs::create_directories(desk);
    std::vector<std::string> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        WriteFile(desk / name, "x");
        files.push_back((desk / name).string());
    }
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());

    std::vector<Step> steps{WaitFrames(1)};
    for (size_t i = 0; i < files.size(); ++i) {
        steps.push_back(Do([&files, i](LAppDelegate& a) {
            const char* paths[] = {files[i].c_str()};
            a.OnDrop(nullptr, 1, paths);
            EXPECT_EQ(a.RecyclerThreads(), 1u) << "only the running one";
        }));
        // Its toast is the thread's last work; the loop then joins it while
        // the pet runs on.
        steps.push_back(WaitUntil([i](LAppDelegate& a) {
            return Fakes().toasts->Records().size() == i + 1 && a.RecyclerThreads() == 0;
        }));
    }
    steps.push_back(Exit());
    LoopScript script(std::move(steps));
    app->Run();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(Fakes().trash->Moved().size(), 3u);
}

}  // namespace
