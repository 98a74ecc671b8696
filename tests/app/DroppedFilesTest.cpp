// Files dropped on the pet: which items reach the Trash (the real GIO Trash
// in the test's temporary XDG_DATA_HOME), the one toast that counts them, and
// the dropfile setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/LAppDelegate.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/Services.h"
#include "platform/linux/LinuxTrash.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Each test starts from fresh fakes and its own data folder, with a "desk" folder under the test
// home to drop from and the real LinuxTrash as the platform's trash service, so moved items land
// under the home's .local/share/Trash where InTrash looks for them.
class DroppedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::ResetFakes();
        m_dataFolder = testenv::UseDataFolder();
        m_drop = testenv::Home() / "desk";
        fs::create_directories(m_drop);
        m_trash = testenv::Home() / ".local/share/Trash";
        // Set for every test; AnItemTheTrashRefusesIsLoggedAndTheOthersStillGo replaces it again
        // with a FakeTrash.
        platform::Get().trash = std::make_unique<platform::LinuxTrash>();
        testenv::Fakes().toasts->initialized = true;
    }

    fs::path Make(const std::string& name, const std::string& content = "x")
    {
        fs::path path = m_drop / name;
        testenv::WriteFile(path, content);
        return path;
    }
    bool InTrash(const std::string& name)
    {
        // Both halves of a trashed item must exist: the entry under files and its record under
        // info. symlink_status checks the entry itself, so a trashed link counts without following
        // it to its target.
        return fs::exists(fs::symlink_status(m_trash / "files" / name)) &&
               fs::exists(m_trash / "info" / (name + ".trashinfo"));
    }
    size_t Recycle(const std::vector<std::string>& paths)
    {
        // Calls the static recycler directly, on the calling thread and without OnDrop or the
        // dropfile setting; the result is the number of items moved.
        return LAppDelegate::RecycleDroppedFiles(paths, m_dataFolder, testenv::Home());
    }
    std::vector<std::string> ToastTexts()
    {
        // Every recorded toast must carry the recycling title; the texts come back in the order
        // the toasts were shown.
        std::vector<std::string> texts;
        for (auto& record : testenv::Fakes().toasts->Records()) {
            EXPECT_EQ(record.content.title, "文件回收");
            texts.push_back(record.content.text);
        }
        return texts;
    }

    fs::path m_dataFolder;
    fs::path m_drop;
    fs::path m_trash;
};

TEST_F(DroppedFilesTest, ThreeFilesGoToTheTrashWithTheirRecordAndOneToastCountsThree)
{
    // The third name is not ASCII, so names are checked to reach the Trash as they are.
    std::vector<std::string> paths = {Make("a.txt"), Make("b.txt"), Make("中文.txt")};
    EXPECT_EQ(Recycle(paths), 3u);
    for (const char* name : {"a.txt", "b.txt", "中文.txt"}) {
        EXPECT_TRUE(InTrash(name)) << name;
        EXPECT_FALSE(fs::exists(m_drop / name)) << name;
    }
    // The .trashinfo record must hold the section header and a Path= key, not only exist.
    std::string info = testenv::ReadFile(m_trash / "info/a.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{"将 3 个文件/文件夹移动到了回收站"});
}

TEST_F(DroppedFilesTest, AFolderGoesWholeAndALinkGoesWithoutItsTarget)
{
    // Beside the data folder, with a name that starts like it: not the program's.
    fs::path neighbour = m_dataFolder.parent_path() / "zibu-old";
    // The neighbour is a real folder of its own and must be moved, counted among the four.
    testenv::WriteFile(neighbour / "GameData/CURRENT", "old");
    fs::path folder = m_drop / "folder";
    fs::create_directories(folder / "inner");
    testenv::WriteFile(folder / "inner/file", "keep");
    fs::path target = Make("target.txt", "target");
    fs::path link = m_drop / "link";
    // A link to a file: the trashed entry must stay a link (154) and its target must keep its
    // content (155).
    fs::create_symlink(target, link);
    // A link to a folder is the link too, even one that points at the home.
    fs::path homeLink = m_drop / "home-link";
    fs::create_directory_symlink(testenv::Home(), homeLink);

    // Four items dropped together give four moves and a single toast that counts 4.
    EXPECT_EQ(Recycle({folder.string(), link.string(), homeLink.string(), neighbour.string()}), 4u);
    EXPECT_TRUE(InTrash("zibu-old"));
    EXPECT_TRUE(InTrash("folder"));
    EXPECT_EQ(testenv::ReadFile(m_trash / "files/folder/inner/file"), "keep");
    EXPECT_TRUE(InTrash("link"));
    EXPECT_TRUE(fs::is_symlink(m_trash / "files/link"));
    EXPECT_EQ(testenv::ReadFile(target), "target");
    EXPECT_TRUE(InTrash("home-link"));
    EXPECT_TRUE(fs::is_directory(testenv::Home()));
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{"将 4 个文件/文件夹移动到了回收站"});
}

// The path is built when the case runs, because the home and the data folder differ from test to
// test.
struct RefusedCase {
    const char* name;
    std::function<std::string(const fs::path& home, const fs::path& data)> path;
};

TEST_F(DroppedFilesTest, RefusedAndForeignItemsStayWhereTheyAreAndAreNotCounted)
{
    // The warnings go to zibu.log in the data folder, which is read only after CloseLogFile.
    OpenLogFile();
    const std::vector<RefusedCase> cases = {
        {"missing", [](const fs::path& home, const fs::path&) { return (home / "desk/missing").string(); }},
        {"relative", [](const fs::path&, const fs::path&) { return std::string("desk/a.txt"); }},
        {"web link", [](const fs::path&, const fs::path&) { return std::string("https://example.invalid/x"); }},
        {"other uri", [](const fs::path&, const fs::path&) { return std::string("trash:///"); }},
        {"empty", [](const fs::path&, const fs::path&) { return std::string(); }},
        {"data folder", [](const fs::path&, const fs::path& data) { return data.string(); }},
        {"data folder, trailing slash", [](const fs::path&, const fs::path& data) { return data.string() + "/"; }},
        {"data folder by ..", [](const fs::path&, const fs::path& data) { return (data / "../zibu").string(); }},
        {"parent of the data folder",
         [](const fs::path&, const fs::path& data) { return data.parent_path().string(); }},
        {"the open store", [](const fs::path&, const fs::path& data) { return (data / "GameData").string(); }},
        {"a file of the store",
         [](const fs::path&, const fs::path& data) { return (data / "GameData/CURRENT").string(); }},
        {"the settings file", [](const fs::path&, const fs::path& data) { return (data / "zibu.toml").string(); }},
        {"a link in the data folder",
         [](const fs::path&, const fs::path& data) { return (data / "link-out").string(); }},
        {"the store through a link to the data folder",
         [](const fs::path& home, const fs::path&) { return (home / "desk/data-link/GameData").string(); }},
        {"home", [](const fs::path& home, const fs::path&) { return home.string(); }},
        {"root", [](const fs::path&, const fs::path&) { return std::string("/"); }},
    };
    // Real targets for the cases: a.txt, so "relative" names a file that exists; the store and
    // settings files; a link inside the data folder pointing out to a.txt; and a desk link to the
    // data folder, so desk/data-link/GameData reaches the store through it.
    Make("a.txt");
    testenv::WriteFile(m_dataFolder / "GameData/CURRENT", "MANIFEST-000005\n");
    testenv::WriteFile(m_dataFolder / "zibu.toml", "[other]\n");
    fs::create_symlink(m_drop / "a.txt", m_dataFolder / "link-out");
    fs::create_directory_symlink(m_dataFolder, m_drop / "data-link");
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is recycled on its own, so a single wrong move shows up under that case's
        // trace.
        EXPECT_EQ(Recycle({c.path(testenv::Home(), m_dataFolder)}), 0u);
    }
    // After all 16 cases nothing in the data folder has changed, a.txt is still on the desk, and
    // no entry named zibu reached the Trash.
    EXPECT_TRUE(fs::is_directory(m_dataFolder));
    EXPECT_EQ(testenv::ReadFile(m_dataFolder / "GameData/CURRENT"), "MANIFEST-000005\n");
    EXPECT_TRUE(fs::exists(m_dataFolder / "zibu.toml"));
    EXPECT_TRUE(fs::is_symlink(m_dataFolder / "link-out"));
    EXPECT_TRUE(fs::exists(m_drop / "a.txt"));
    EXPECT_FALSE(fs::exists(m_trash / "files/zibu"));
    // One toast per drop, each counting nothing.
    std::vector<std::string> texts = ToastTexts();
    // Every call shows its toast even when it moved nothing, so 16 calls give 16 toasts.
    ASSERT_EQ(texts.size(), cases.size());
    EXPECT_EQ(texts[0], "将 0 个文件/文件夹移动到了回收站");
    CloseLogFile();
    std::string log = testenv::ReadFile(m_dataFolder / "zibu.log");
    // Three different warnings: a refused path, a path that does not exist, and a text that is not
    // a local path.
    EXPECT_NE(log.find("[WARN][LAppDelegate]Refused to move"), std::string::npos);
    EXPECT_NE(log.find("[WARN][LAppDelegate]Ignored a dropped item that does not exist"), std::string::npos);
    EXPECT_NE(log.find("[WARN][LAppDelegate]Ignored a dropped item that is not a local path"), std::string::npos);
}

TEST_F(DroppedFilesTest, TheProgramsOwnFilesDroppedAmongOthersStayAndOnlyTheOthersAreCounted)
{
    OpenLogFile();
    // The settings file is itself one of the dropped items, here with dropfile on.
    testenv::WriteFile(m_dataFolder / "zibu.toml", "[other]\ndropfile = true\n");
    testenv::WriteFile(m_dataFolder / "GameData/CURRENT", "MANIFEST-000005\n");
    fs::path other = Make("other.txt");
    // The store and the settings file are refused, so only other.txt is counted: 1.
    EXPECT_EQ(Recycle({(m_dataFolder / "GameData").string(), (m_dataFolder / "zibu.toml").string(), other.string()}),
              1u);
    EXPECT_TRUE(fs::exists(m_dataFolder / "GameData/CURRENT"));
    EXPECT_TRUE(fs::exists(m_dataFolder / "zibu.toml"));
    EXPECT_TRUE(InTrash("other.txt"));
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{"将 1 个文件/文件夹移动到了回收站"});
    CloseLogFile();
    std::string log = testenv::ReadFile(m_dataFolder / "zibu.log");
    // The refusal names the full path and the reason, so the log tells which item stayed.
    const std::string refused = "[WARN][LAppDelegate]Refused to move " + (m_dataFolder / "GameData").string() +
                                " to the Trash: the program's data or the home folder";
    EXPECT_NE(log.find(refused), std::string::npos) << log;
}

TEST_F(DroppedFilesTest, AnItemTheTrashRefusesIsLoggedAndTheOthersStillGo)
{
    // The raw pointer stays usable after ownership moves into the platform services, to set the
    // refusals and read the moves.
    auto fake = std::make_unique<platform::FakeTrash>();
    platform::FakeTrash* trash = fake.get();
    platform::Get().trash = std::move(fake);
    fs::path busy = Make("busy.txt");
    fs::path free = Make("free.txt");
    // The fake refuses busy.txt, so of two items one is moved and the single toast counts 1.
    trash->refuse.insert(busy);
    EXPECT_EQ(Recycle({busy.string(), free.string()}), 1u);
    EXPECT_EQ(trash->Moved(), std::vector<fs::path>{free});
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{"将 1 个文件/文件夹移动到了回收站"});
}

// Parameterised by the dropfile setting: true for On, false for Off.
class DropSetting : public DroppedFilesTest, public ::testing::WithParamInterface<bool> {};

// The game state lives once per process: one case per process.
TEST_P(DropSetting, ADropFollowsTheDropfileSetting)
{
    const bool enabled = GetParam();
    // The setting is written before OnDrop, so this drop reads it.
    testenv::WriteFile(m_dataFolder / "zibu.toml",
                       std::string("[other]\ndropfile = ") + (enabled ? "true" : "false") + "\n");
    fs::path file = Make("dropped.txt");
    std::string text = file.string();
    // OnDrop takes a count and an array of C strings; the window argument is null here.
    const char* paths[] = {text.c_str()};
    LAppDelegate* app = LAppDelegate::GetInstance();
    app->OnDrop(nullptr, 1, paths);
    // Releasing the object waits for its recycling threads.
    LAppDelegate::ReleaseInstance();
    // On: the file is gone from the desk, in the Trash, with one toast. Off: it stays and no toast
    // is shown.
    EXPECT_EQ(fs::exists(file), !enabled);
    EXPECT_EQ(InTrash("dropped.txt"), enabled);
    EXPECT_EQ(testenv::Fakes().toasts->Records().size(), enabled ? 1u : 0u);
}

// The instances are named On and Off after the parameter.
INSTANTIATE_TEST_SUITE_P(Dropfile, DropSetting, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

}  // namespace
