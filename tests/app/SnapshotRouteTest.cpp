// POST /api/snapshot on the real main loop: the answer comes once the save
// dialog (a fake) has closed; a saved or cancelled picture answers 200, a
// copy that failed answers 500. With GTK's real save dialog, the pet goes on
// while the dialog is open, and the exit ends a save that still waits.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/LAppDelegate.h"
#include "panel/PanelServer.h"
#include "platform/Dialogs.h"
#include "platform/linux/LinuxDialogs.h"
#include "platform/linux/LinuxEventLoop.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/PumpUntil.h"

namespace fs = std::filesystem;
using namespace testenv;

namespace {

class OneAnswerDialogs final : public platform::Dialogs {
public:
    platform::BoxEnding MessageBox(const std::string&, const std::string&) override
    {
        return platform::BoxEnding::Closed;
    }
    // Never asked here.
    std::shared_ptr<platform::PendingMessageBox> ShowMessageBox(const std::string&, const std::string&) override
    {
        return nullptr;
    }
    platform::ChooserResult SaveFileDialog(const platform::SaveFileRequest&) override
    {
        std::lock_guard lock(mutex);
        ++asked;
        if (!answer) return {platform::ChooserResult::Outcome::Cancelled, {}};
        return {platform::ChooserResult::Outcome::Chosen, *answer};
    }
    platform::ChooserResult ChooseFile() override { return {}; }
    platform::ChooserResult ChooseFolder() override { return {}; }
    void CloseChoosers() override {}
    std::mutex mutex;
    std::optional<fs::path> answer;
    int asked = 0;
};

class SnapshotRouteTest : public ShellDisplayTest {
protected:
    void SetUp() override
    {
        ShellDisplayTest::SetUp();
        auto dialogs = std::make_unique<OneAnswerDialogs>();
        m_dialogs = dialogs.get();
        platform::Get().dialogs = std::move(dialogs);
    }

    // Runs the program until one snapshot request has been answered.
    paneltest::Reply Snapshot()
    {
        StartDisplay();
        LAppDelegate* app = LAppDelegate::GetInstance();
        EXPECT_TRUE(app->Initialize());
        std::future<paneltest::Reply> reply;
        LoopScript script({WaitFrames(2), Do([&](LAppDelegate&) {
                               // A port of this test's own: display tests run side by side.
                               PanelServer::GetInstance().Stop();
                               int port = paneltest::StartServer();
                               reply = std::async(std::launch::async,
                                                  [port] { return paneltest::Fetch(port, "POST", "/api/snapshot"); });
                           }),
                           WaitUntil([&](LAppDelegate&) {
                               return reply.valid() &&
                                      reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                           }),
                           Exit()});
        app->Run();
        EXPECT_TRUE(script.Finished());
        PanelServer::GetInstance().Stop();
        return reply.valid() ? reply.get() : paneltest::Reply{};
    }

    OneAnswerDialogs* m_dialogs = nullptr;
};

TEST_F(SnapshotRouteTest, SavedPictureAnswers200)
{
    m_dialogs->answer = Home() / "pet.png";
    auto reply = Snapshot();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(m_dialogs->asked, 1);
    EXPECT_GT(fs::file_size(Home() / "pet.png"), 0u);
}

TEST_F(SnapshotRouteTest, CancelledDialogAnswers200)
{
    auto reply = Snapshot();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(m_dialogs->asked, 1);
}

TEST_F(SnapshotRouteTest, FailedCopyAnswers500)
{
    m_dialogs->answer = Home() / "no-such-folder" / "pet.png";
    auto reply = Snapshot();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(fs::exists(Home() / "no-such-folder"));
}

TEST_F(SnapshotRouteTest, TheRealSaveDialogLetsThePetGoOnAndTheExitEndsIt)
{
    StartDisplay();
    // GTK cannot be ended inside a process: its X server stays until the
    // process exits (and dies with it), so that no lost display ends the test.
    [[maybe_unused]] testenv::XvfbServer* keptServer = m_server.release();
    platform::Get().eventLoop = std::make_unique<platform::LinuxEventLoop>();
    ASSERT_TRUE(platform::Get().eventLoop->HasDisplay());
    platform::Get().dialogs = std::make_unique<platform::LinuxDialogs>(true);
    m_dialogs = nullptr;

    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long petWindow = m_probe->FindWindow("Zibu");
    ASSERT_NE(petWindow, 0u);

    std::future<paneltest::Reply> reply;
    unsigned long dialog = 0;
    uint64_t framesAtOpen = 0;
    uint64_t framesWhileOpen = 0;
    std::chrono::steady_clock::time_point closeAsked;
    // A frozen pet draws no frame while the dialog is open: the script then
    // times out at this step.
    constexpr uint64_t FramesToDraw = 20;
    LoopScript script({WaitFrames(2), Do([&](LAppDelegate&) {
                           PanelServer::GetInstance().Stop();
                           int port = paneltest::StartServer();
                           reply = std::async(std::launch::async,
                                              [port] { return paneltest::Fetch(port, "POST", "/api/snapshot"); });
                       }),
                       WaitUntil([&](LAppDelegate& a) {
                           dialog = m_probe->FindWindow("另存为");
                           if (dialog == 0 || !m_probe->GetGeometry(dialog).mapped) return false;
                           framesAtOpen = a.DrawnFrames();
                           return true;
                       }),
                       WaitUntil([&](LAppDelegate& a) { return a.DrawnFrames() - framesAtOpen >= FramesToDraw; }),
                       Do([&](LAppDelegate& a) {
                           framesWhileOpen = a.DrawnFrames() - framesAtOpen;
                           EXPECT_TRUE(m_probe->GetGeometry(dialog).mapped) << "the dialog closed by itself";
                           EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
                           closeAsked = std::chrono::steady_clock::now();
                           m_probe->SendCloseRequest(petWindow);
                       })});
    app->Run();
    EXPECT_TRUE(script.Finished());
    // What the program's exit does after the loop: the panel server stops and
    // ends the dialogs its requests wait for.
    platform::CloseMainThreadQueue();
    PanelServer::GetInstance().Stop();
    auto ended = std::chrono::steady_clock::now() - closeAsked;

    EXPECT_GE(framesWhileOpen, FramesToDraw);
    // An exit that did not end the dialog would wait for the user for ever;
    // only that, not a slow machine, reaches this bound.
    EXPECT_LT(ended, std::chrono::seconds(30));
    ASSERT_TRUE(reply.valid());
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(reply.get().status, 500);
    EXPECT_TRUE(PumpUntil([&] { return !m_probe->GetGeometry(dialog).mapped; }, std::chrono::seconds(5)));
}

}  // namespace
