// Snapshots on the real main loop: the frame read before the swap, the save
// dialog (a fake), the copy, and every way a request can end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "app/LAppDelegate.h"
#include "platform/Dialogs.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"
#include "tests/support/TestEnv.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// A decoded image held as tightly packed RGBA, four bytes per pixel, row after row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // RGBA of the pixel at (x, y), y from the top.
    std::array<uint8_t, 4> At(int x, int y) const
    {
        // No bounds check, so callers stay inside width by height. For example, (511, 0) in a
        // 512-wide picture gives i = (0 * 512 + 511) * 4 = 2044.
        size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// Returns nullopt when the file is missing or cannot be decoded. The pixels are copied out of
// stb's buffer, which is then freed.
std::optional<Picture> LoadPng(const fs::path& path)
{
    int w = 0;
    int h = 0;
    int n = 0;
    // Four channels are forced whatever the file holds, so rgba is always w * h * 4 bytes and n is
    // not read.
    uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data) return std::nullopt;
    Picture picture{w, h, std::vector<uint8_t>(data, data + static_cast<size_t>(w) * h * 4)};
    stbi_image_free(data);
    return picture;
}

using Rgba = std::array<uint8_t, 4>;
// The corners expected without the green background. Green is opaque pure green.
constexpr Rgba Transparent = {0, 0, 0, 0};
constexpr Rgba Green = {0, 255, 0, 255};

// A zero wait only polls, so a WaitUntil predicate can call this on every frame without stalling
// the main loop.
bool Ready(const std::future<SnapshotResult>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A save dialog that answers from a list and may act while it is open.
class ScriptedDialogs final : public platform::Dialogs {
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
    // Records each request under the lock, runs onOpen with the 1-based count of dialogs opened so
    // far, then hands out the front answer. onOpen runs on the thread that opened the dialog, with
    // the mutex held.
    platform::ChooserResult SaveFileDialog(const platform::SaveFileRequest& request) override
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (onOpen) onOpen(requests.size());
        // Once the answers run out, every later dialog reports Cancelled with an empty path.
        if (answers.empty()) return {platform::ChooserResult::Outcome::Cancelled, {}};
        fs::path answer = answers.front();
        answers.erase(answers.begin());
        return {platform::ChooserResult::Outcome::Chosen, answer};
    }
    platform::ChooserResult ChooseFile() override { return {}; }
    platform::ChooserResult ChooseFolder() override { return {}; }
    void CloseChoosers() override {}
    // Guards requests and answers, because two snapshot threads may open dialogs at once. The
    // tests read these fields only after Run has returned.
    std::mutex mutex;
    std::vector<platform::SaveFileRequest> requests;
    std::vector<fs::path> answers;
    // Optional hook called while the dialog is open, before it answers.
    std::function<void(size_t)> onOpen;
};

class SnapshotTest : public ShellDisplayTest {
protected:
    // Installs the scripted dialogs before any test starts the program.
    void SetUp() override
    {
        ShellDisplayTest::SetUp();
        auto dialogs = std::make_unique<ScriptedDialogs>();
        // The raw pointer is taken before ownership moves to platform::Get(), and it stays usable
        // while platform::Get() holds the object.
        m_dialogs = dialogs.get();
        platform::Get().dialogs = std::move(dialogs);
        // The targets folder has a non-ASCII name, so saved paths carry multi-byte UTF-8.
        m_targets = Home() / "快照";
        fs::create_directories(m_targets);
    }

    // Starts the program and runs `steps`, then ends it.
    void RunWith(std::vector<Step> steps)
    {
        // Exit is appended so Run returns once the steps are done. Finished then checks that every
        // step was reached.
        StartDisplay();
        LAppDelegate* app = LAppDelegate::GetInstance();
        ASSERT_TRUE(app->Initialize());
        steps.push_back(Exit());
        LoopScript script(std::move(steps));
        app->Run();
        EXPECT_TRUE(script.Finished());
    }

    // SaveSnapshot runs on a thread of its own, so the main loop keeps drawing the frames the
    // request waits for. The future is captured by reference and must outlive the run.
    Step Request(std::future<SnapshotResult>& result)
    {
        return Do([&result](LAppDelegate&) { result = std::async(std::launch::async, LAppDelegate::SaveSnapshot); });
    }
    static Step Answered(std::future<SnapshotResult>& result)
    {
        return WaitUntil([&result](LAppDelegate&) { return Ready(result); });
    }

    ScriptedDialogs* m_dialogs = nullptr;
    fs::path m_targets;
};

// The parameter is true for a run configured with the green background, false for the default.
class SnapshotBackground : public SnapshotTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SnapshotBackground, IsTheFrameAsDrawnSavedWhereTheUserChose)
{
    const bool green = GetParam();
    WriteConfig(green ? "[display]\ngreen = true\n" : "");
    fs::path target = m_targets / "宠物.png";
    m_dialogs->answers = {target};
    Fakes().folders->pictures = Home() / "图片";
    std::future<SnapshotResult> result;
    // Two frames are drawn before the request, so a frame already exists to be read.
    RunWith({WaitFrames(2), Request(result), Answered(result)});
    ASSERT_TRUE(result.valid());
    EXPECT_EQ(result.get(), SnapshotResult::Saved);

    ASSERT_EQ(m_dialogs->requests.size(), 1u);
    EXPECT_EQ(m_dialogs->requests[0].defaultName, "snapshot.png");
    EXPECT_EQ(m_dialogs->requests[0].filterName, "PNG Files (*.png)");
    EXPECT_EQ(m_dialogs->requests[0].filterPattern, "*.png");
    // The user's pictures, not the program's working folder.
    EXPECT_EQ(m_dialogs->requests[0].folder, Home() / "图片");
    auto picture = LoadPng(target);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 512);
    EXPECT_EQ(picture->height, 512);
    // All four corners are checked, because the background fills them whatever the model draws in
    // the middle.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{511, 0}, std::pair{0, 511}, std::pair{511, 511}}) {
        EXPECT_EQ(picture->At(x, y), green ? Green : Transparent) << x << "," << y;
    }
    // The temporary file is gone once the copy is made.
    EXPECT_FALSE(fs::exists(m_dataFolder / "snapshot.png"));
    EXPECT_NE(LogText().find("[INFO][LAppDelegate]Do snapshot"), std::string::npos);
}

// The name generator gives the two instances the readable suffixes Green and Transparent.
INSTANTIATE_TEST_SUITE_P(Backgrounds, SnapshotBackground, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Green" : "Transparent"); });

TEST_F(SnapshotTest, TwoRequestsAtOnceAreServedInTurnEachWithAFrameOfItsOwn)
{
    fs::path first = m_targets / "1.png";
    fs::path second = m_targets / "2.png";
    // Answers go out in the order the dialogs open, not in a/b order. So 1.png belongs to
    // whichever request reached the dialog first.
    m_dialogs->answers = {first, second};
    // While the first dialog is open the background turns green: a frame
    // taken for the second request must show it.
    m_dialogs->onOpen = [](size_t count) {
        // Only the first dialog changes the background. GetExisting may return null, and then
        // nothing is set.
        if (count == 1) {
            if (auto app = LAppDelegate::GetExisting()) app->green = true;
        }
    };
    std::future<SnapshotResult> a;
    std::future<SnapshotResult> b;
    // Both requests start in the same step and race. The second one's frame is read only after the
    // first dialog opened.
    RunWith({WaitFrames(1), Do([&](LAppDelegate&) {
                 a = std::async(std::launch::async, LAppDelegate::SaveSnapshot);
                 b = std::async(std::launch::async, LAppDelegate::SaveSnapshot);
             }),
             WaitUntil([&](LAppDelegate&) { return Ready(a) && Ready(b); })});
    EXPECT_EQ(a.get(), SnapshotResult::Saved);
    EXPECT_EQ(b.get(), SnapshotResult::Saved);
    EXPECT_EQ(m_dialogs->requests.size(), 2u);
    auto one = LoadPng(first);
    auto two = LoadPng(second);
    ASSERT_TRUE(one && two);
    // The first frame was read before its dialog turned the background green. The second frame was
    // read after.
    EXPECT_EQ(one->At(0, 0), Transparent);
    EXPECT_EQ(two->At(0, 0), Green);
}

TEST_F(SnapshotTest, AFailedCopyIsReportedAndKeepsTheOnlyPicture)
{
    // The chosen folder does not exist, so the copy fails after the picture was written.
    m_dialogs->answers = {Home() / "no-such-folder" / "x.png"};
    std::future<SnapshotResult> result;
    RunWith({WaitFrames(1), Request(result), Answered(result)});
    EXPECT_EQ(result.get(), SnapshotResult::Failed);
    // The temporary file is left in place because it is then the only copy of the picture.
    auto kept = LoadPng(m_dataFolder / "snapshot.png");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 512);
    EXPECT_NE(LogText().find("[ERROR][LAppDelegate]Cannot save the snapshot to"), std::string::npos);
}

TEST_F(SnapshotTest, APictureSavedWhoseTemporaryFileCannotBeRemovedIsSaved)
{
    fs::path target = m_targets / "kept.png";
    m_dialogs->answers = {target};
    constexpr auto Writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // While the dialog is open, the folder of the temporary file stops taking
    // removals from the thread that saves (the dialog runs on it).
    m_dialogs->onOpen = [this, Writable](size_t) {
        fs::permissions(m_dataFolder, Writable, fs::perm_options::remove);
        ASSERT_TRUE(testenv::DropCapabilitiesOfThisThread());
    };
    std::future<SnapshotResult> result;
    RunWith({WaitFrames(1), Request(result), Answered(result),
             Do([&](LAppDelegate&) { fs::permissions(m_dataFolder, fs::perms::owner_write, fs::perm_options::add); })});
    fs::permissions(m_dataFolder, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(result.valid());
    EXPECT_EQ(result.get(), SnapshotResult::Saved);
    auto picture = LoadPng(target);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 512);
    EXPECT_TRUE(fs::exists(m_dataFolder / "snapshot.png")) << "its removal was to fail";
    EXPECT_NE(LogText().find("[ERROR][LAppDelegate]Cannot remove the temporary snapshot:"), std::string::npos);
    fs::remove(m_dataFolder / "snapshot.png");
}

TEST_F(SnapshotTest, AFailedWriteIsReportedWithoutADialogOrAnOlderPicture)
{
    // Something that is not a file stands where the picture goes.
    fs::create_directories(m_dataFolder / "snapshot.png");
    m_dialogs->answers = {m_targets / "never.png"};
    std::future<SnapshotResult> result;
    RunWith({WaitFrames(1), Request(result), Answered(result)});
    EXPECT_EQ(result.get(), SnapshotResult::Failed);
    // No dialog opens when the write fails, so no copy can be made from an older file.
    EXPECT_TRUE(m_dialogs->requests.empty());
    EXPECT_FALSE(fs::exists(m_targets / "never.png"));
    // The line names the file and the system's reason.
    const std::string line = "[ERROR][LAppDelegate]Cannot write the snapshot to " +
                             (m_dataFolder / "snapshot.png").string() + ": " + std::strerror(EISDIR) + "\n";
    EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
}

TEST_F(SnapshotTest, ARequestWhileHiddenWaitsForTheShownPetAndShutdownEndsOneThatStillWaits)
{
    m_dialogs->answers = {m_targets / "shown.png", m_targets / "never.png"};
    std::future<SnapshotResult> shown;
    std::future<SnapshotResult> ending;
    // Shared so the Do steps and the HiddenFor predicates see the same time. Each hide resets it.
    auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    auto HiddenFor = [since](std::chrono::milliseconds span) {
        return WaitUntil([since, span](LAppDelegate&) { return std::chrono::steady_clock::now() - *since > span; });
    };
    RunWith({
        WaitFrames(1),
        Do([&](LAppDelegate& a) {
            a.SetPetWindowVisible(false);
            *since = std::chrono::steady_clock::now();
        }),
        Request(shown),
        HiddenFor(std::chrono::milliseconds(500)),
        Do([&](LAppDelegate& a) {
            // Half a second hidden has produced no answer, because the request waits for a frame
            // of the shown pet.
            EXPECT_FALSE(Ready(shown));
            a.SetPetWindowVisible(true);
        }),
        Answered(shown),
        Do([&](LAppDelegate& a) {
            a.SetPetWindowVisible(false);
            *since = std::chrono::steady_clock::now();
        }),
        Request(ending),
        HiddenFor(std::chrono::milliseconds(300)),
    });
    EXPECT_EQ(shown.get(), SnapshotResult::Saved);
    EXPECT_TRUE(fs::exists(m_targets / "shown.png"));
    // The program ended before a frame came: the request ends with an error.
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ending.get(), SnapshotResult::Failed);
    // The pending request never reached a dialog, so only one was opened.
    EXPECT_EQ(m_dialogs->requests.size(), 1u);
}

}  // namespace
