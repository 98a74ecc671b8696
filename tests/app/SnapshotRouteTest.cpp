// POST /api/snapshot on the real main loop: the answer comes once the save
// dialog (a fake) has closed; a saved or cancelled picture answers 200, a
// copy that failed answers 500.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/LAppDelegate.h"
#include "panel/PanelServer.h"
#include "platform/Dialogs.h"
#include "tests/app/ShellDisplayFixture.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/app/LoopScript.h"

namespace fs = std::filesystem;
using namespace testenv;

namespace {

class OneAnswerDialogs final : public platform::Dialogs {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    // Never asked here.
    std::shared_ptr<platform::PendingMessageBox> ShowMessageBox(const std::string&, const std::string&) override
    {
        return nullptr;
    }
    std::optional<fs::path> SaveFileDialog(const platform::SaveFileRequest&) override
    {
        std::lock_guard lock(mutex);
        ++asked;
        return answer;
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
                               return reply.valid() && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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

}  // namespace
