// The settings: getters as a table of TOML snippets, the table-completing
// getters and setters, the follow list, and saving the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>

#include "base/AppPaths.h"
#include "state/ConfigFile.h"
#include "state/ConfigTable.h"
#include "state/DataManager.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

ConfigTable Parse(const std::string& text)
{
    return ConfigTable(toml::parse(text));
}

// The table after an operation, as the file would hold it.
std::string Text(const ConfigTable& config)
{
    return config.Serialize();
}

}  // namespace

TEST(ConfigGetters, GenericReadersFollowTheConversionRules)
{
    struct Case {
        const char* toml;
        const char* key;
        int32_t asInt;      // GetConfigInt with default 7
        float asFloat;      // GetConfigFloat with default 0.5
        bool asBool;        // GetConfigBool with default true
    } cases[] = {
        {"[s]\nk = 20", "k", 20, 20.0f, true},
        {"[s]\nk = 20.0", "k", 20, 20.0f, true},
        {"[s]\nk = 20.5", "k", 7, 20.5f, true},
        {"[s]\nk = \"20\"", "k", 7, 0.5f, true},
        {"[s]\nk = 3000000000", "k", 7, 0.5f, true},
        {"[s]\nk = -2147483648", "k", INT32_MIN, 0.5f, true},
        {"[s]\nk = 2147483647.0", "k", INT32_MAX, 2147483647.0f, true},
        {"[s]\nk = 2147483648.0", "k", 7, 2147483648.0f, true},
        {"[s]\nk = true", "k", 1, 0.5f, true},
        {"[s]\nk = false", "k", 0, 0.5f, false},
        {"[s]\nk = 0", "k", 0, 0.0f, false},
        {"[s]\nk = 5", "k", 5, 5.0f, true},
        {"[s]\nk = 16777216", "k", 16777216, 16777216.0f, true},
        {"[s]\nk = -16777216", "k", -16777216, -16777216.0f, true},
        {"[s]\nk = 16777217", "k", 16777217, 0.5f, true},
        {"[s]\nk = 1e39", "k", 7, 0.5f, true},
        {"[s]\nk = 3.4028234663852886e38", "k", 7, FLT_MAX, true},
        {"[s]\nk = -inf", "k", 7, -INFINITY, true},
        {"[s]\nk = 1.0", "k", 1, 1.0f, true},
        {"[s]\nk = \"yes\"", "k", 7, 0.5f, true},
        {"[s]\nk = [1]", "k", 7, 0.5f, true},
        {"[s]\nother = 1", "k", 7, 0.5f, true},
        {"s = 5", "k", 7, 0.5f, true},
        {"s = [ { k = 1 } ]", "k", 7, 0.5f, true},
        {"", "k", 7, 0.5f, true},
    };
    for (const auto& c : cases) {
        ConfigTable config = Parse(c.toml);
        std::string before = Text(config);
        EXPECT_EQ(config.GetConfigInt("s", c.key, 7), c.asInt) << c.toml;
        EXPECT_EQ(config.GetConfigFloat("s", c.key, 0.5f), c.asFloat) << c.toml;
        EXPECT_EQ(config.GetConfigBool("s", c.key, true), c.asBool) << c.toml;
        EXPECT_EQ(Text(config), before) << "a generic reader inserted something: " << c.toml;
    }
    EXPECT_TRUE(std::isnan(Parse("[s]\nk = nan").GetConfigFloat("s", "k", 0.5f)));
}

TEST(ConfigGetters, AudioSettings)
{
    struct Case {
        const char* toml;
        int volume;
        bool mute, idle, touch;
        const char* tableAfter;  // [audio] as written afterwards
    } cases[] = {
        {"", 20, false, true, true, "[audio]\nidle_audio = true\nmute = false\ntouch_audio = true\nvolume = 20"},
        {"[audio]\nvolume = 35", 35, false, true, true, "[audio]\nvolume = 35"},
        {"[audio]\nvolume = 20.5\nmute = 1", 20, true, true, true, "[audio]\nmute = 1\nvolume = 20.5"},
        {"[audio]\nvolume = true\nidle_audio = \"no\"", 1, false, true, true,
         "[audio]\nidle_audio = 'no'\nvolume = true"},
        {"audio = 5", 20, false, true, true,
         "[audio]\nidle_audio = true\nmute = false\ntouch_audio = true\nvolume = 20"},
    };
    for (const auto& c : cases) {
        ConfigTable config = Parse(c.toml);
        int volume = -1;
        bool mute = true, idle = false, touch = false;
        config.GetAudioConfig(volume, mute, idle, touch);
        EXPECT_EQ(volume, c.volume) << c.toml;
        EXPECT_EQ(mute, c.mute) << c.toml;
        EXPECT_EQ(idle, c.idle) << c.toml;
        EXPECT_EQ(touch, c.touch) << c.toml;
        EXPECT_NE(Text(config).find(c.tableAfter), std::string::npos) << c.toml << "\n--\n" << Text(config);
    }
}

TEST(ConfigGetters, DisplayAndWindowInsertTheirTableButLeaveTheOutputs)
{
    ConfigTable config = Parse("");
    float scale = 1.5f;
    bool green = true, rateLimit = true;
    config.GetDisplayConfig(scale, green, rateLimit);
    EXPECT_EQ(scale, 1.5f);
    EXPECT_TRUE(green);
    EXPECT_TRUE(rateLimit);
    int x = 400, y = 400;
    config.GetWindowPos(x, y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 400);
    EXPECT_EQ(Text(config), "[display]\ngreen = false\nrateLimit = false\nscale = 1.0\n\n[window]\nx = 0\ny = 0");

    struct Case {
        const char* toml;
        float scale;
        bool green;
    } cases[] = {
        {"[display]\nscale = 2", 2.0f, false},
        {"[display]\nscale = 1e39\ngreen = 3", 1.0f, true},
        {"[display]\nscale = true", 1.0f, false},
        {"[display]\nscale = 0.75\ngreen = \"on\"", 0.75f, false},
    };
    for (const auto& c : cases) {
        ConfigTable display = Parse(c.toml);
        std::string before = Text(display);
        float s = -1;
        bool g = !c.green, r = true;
        display.GetDisplayConfig(s, g, r);
        EXPECT_EQ(s, c.scale) << c.toml;
        EXPECT_EQ(g, c.green) << c.toml;
        EXPECT_FALSE(r) << c.toml;
        EXPECT_EQ(Text(display), before) << c.toml;
    }

    ConfigTable window = Parse("[window]\nx = -20\ny = 1.5");
    window.GetWindowPos(x, y);
    EXPECT_EQ(x, -20);
    EXPECT_EQ(y, 0);
}

TEST(ConfigGetters, OtherTableGainsEachKeyWhenFirstRead)
{
    ConfigTable config = Parse("");
    EXPECT_TRUE(config.GetTrack());
    EXPECT_EQ(Text(config), "[other]");
    EXPECT_TRUE(config.GetTrack());
    EXPECT_EQ(Text(config), "[other]\ntrack = true");
    EXPECT_TRUE(config.GetDropFile());
    EXPECT_EQ(Text(config), "[other]\ndropfile = true\ntrack = true");

    struct Case {
        const char* toml;
        bool track;
    } cases[] = {{"[other]\ntrack = 0", false}, {"[other]\ntrack = 5", true},
                 {"[other]\ntrack = \"yes\"", true}, {"[other]\ntrack = false", false}};
    for (const auto& c : cases) EXPECT_EQ(Parse(c.toml).GetTrack(), c.track) << c.toml;

    ConfigTable extra = Parse("[other]\nmine = 1");
    extra.SetTrack(false);
    EXPECT_EQ(Text(extra), "[other]\nmine = 1\ntrack = false");
    ConfigTable notATable = Parse("other = 3");
    notATable.SetDropFile(false);
    EXPECT_FALSE(notATable.GetDropFile());
}

TEST(ConfigGetters, SettersReplaceTheirTablesWhole)
{
    ConfigTable config = Parse("[audio]\nvolume = 1\nextra = 2\n[display]\nfoo = 1\n[window]\nbar = 1");
    config.SetAudioConfig(55, true, false, true);
    config.SetDisplayConfig(1.25f, true, false);
    config.SetWindowPos(-10, 30);
    EXPECT_EQ(Text(config),
              "[audio]\nidle_audio = false\nmute = true\ntouch_audio = true\nvolume = 55\n\n"
              "[display]\ngreen = true\nrateLimit = false\nscale = 1.25\n\n"
              "[window]\nx = -10\ny = 30");
}

TEST(ConfigGetters, NotifyTable)
{
    ConfigTable partial = Parse("[notify]\ndynamic = false");
    bool dynamic = true, live = false, update = false;
    partial.GetNotifyConfig(dynamic, live, update);
    EXPECT_FALSE(dynamic);
    EXPECT_TRUE(live);
    EXPECT_TRUE(update);
    EXPECT_TRUE(partial.GetFollowList().empty());
    EXPECT_EQ(Text(partial), "[notify]\ndynamic = false") << "an existing [notify] is not completed";

    ConfigTable wrong = Parse("notify = 5");
    EXPECT_TRUE(wrong.GetFollowList().empty());
    EXPECT_EQ(Text(wrong), "[notify]\ndynamic = true\nfollowList = []\nlive = true\nupdate = true");

    ConfigTable set = Parse("[notify]\nfollowList = ['1']");
    set.SetNotifyConfig(false, true, false);
    EXPECT_EQ(Text(set), "[notify]\ndynamic = false\nfollowList = [ '1' ]\nlive = true\nupdate = false");
}

TEST(ConfigGetters, FollowList)
{
    struct Case {
        const char* toml;
        std::function<void(ConfigTable&)> change;
        std::vector<std::string> list;
        const char* followAfter;
    } cases[] = {
        {"", [](ConfigTable& c) { c.AddFollow("123"); c.AddFollow("123"); }, {"123"}, "followList = [ '123' ]"},
        {"[notify]\nfollowList = ['123', '456', '123']", [](ConfigTable& c) { c.RemoveFollow("123"); }, {"456"},
         "followList = [ '456' ]"},
        {"[notify]\nfollowList = ['1', 2, '3']", [](ConfigTable& c) { c.AddFollow("2"); }, {"1", "3", "2"},
         "followList = [ '1', 2, '3', '2' ]"},
        {"[notify]\nfollowList = [2, '2']", [](ConfigTable& c) { c.RemoveFollow("2"); }, {}, "followList = [ 2 ]"},
        {"[notify]\nfollowList = 'x'", [](ConfigTable& c) { c.RemoveFollow("x"); }, {}, "followList = 'x'"},
        {"[notify]\nfollowList = 'x'", [](ConfigTable& c) { c.AddFollow("9"); }, {"9"}, "followList = [ '9' ]"},
        {"[notify]\nlive = false", [](ConfigTable& c) { c.AddFollow("5"); }, {"5"}, "followList = [ '5' ]"},
        {"[notify]\nfollowList = ['12']", [](ConfigTable& c) { c.AddFollow("012"); }, {"12", "012"},
         "followList = [ '12', '012' ]"},
    };
    for (const auto& c : cases) {
        ConfigTable config = Parse(c.toml);
        c.change(config);
        EXPECT_EQ(config.GetFollowList(), c.list) << c.toml;
        EXPECT_NE(Text(config).find(c.followAfter), std::string::npos) << c.toml << "\n--\n" << Text(config);
    }
}

TEST(ConfigFileTest, SaveWritesTheTableAndLoadReadsItBack)
{
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->Config()->SetWindowPos(12, -5);
    data->Config()->SetDisplayConfig(1.5f, false, true);
    data->Config()->AddFollow("42");
    data->Config()->AddFollow("7");
    data->SaveConfig();

    EXPECT_FALSE(fs::exists(folder / "zibu.toml.tmp"));
    auto loaded = ConfigFile::Load(folder / "zibu.toml");
    ASSERT_TRUE(loaded.has_value());
    ConfigTable config(std::move(*loaded));
    int x = 0, y = 0;
    config.GetWindowPos(x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -5);
    float scale = 0;
    bool green = true, rateLimit = false;
    config.GetDisplayConfig(scale, green, rateLimit);
    EXPECT_EQ(scale, 1.5f);
    EXPECT_TRUE(rateLimit);
    EXPECT_EQ(config.GetFollowList(), (std::vector<std::string>{"42", "7"}));
}

TEST(ConfigFileTest, AFailedSaveLeavesTheOldFile)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    testenv::WriteFile(folder / "zibu.toml", "[audio]\nvolume = 35\n");
    DataManager* data = DataManager::GetInstance();
    data->Config()->SetAudioConfig(99, true, true, true);
    // The temporary file's place is taken: the save cannot even start.
    testenv::WriteFile(folder / "zibu.toml.tmp" / "x", "");
    data->SaveConfig();
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), "[audio]\nvolume = 35\n");
    EXPECT_NE(statetest::LogText().find("[INFO]Failed to open config file for writing"), std::string::npos);

    // The settings stayed in memory and reach the file at the next save.
    fs::remove_all(folder / "zibu.toml.tmp");
    data->SaveConfig();
    EXPECT_NE(testenv::ReadFile(folder / "zibu.toml").find("volume = 99"), std::string::npos);
}

// The program is killed in the middle of a save, after the new content is in
// the temporary file: the next start finds the old, whole file.
TEST(ConfigFileTest, SaveKilledBeforeTheRenameLeavesALoadableFile)
{
    fs::path folder = testenv::UseDataFolder();
    const std::string original = "[audio]\nvolume = 35\n\n[notify]\nfollowList = [ '1', '2' ]\n";
    testenv::WriteFile(folder / "zibu.toml", original);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        ConfigFile::SetBeforeRenameHook([&] {
            char ready = 'r';
            if (write(pipeFds[1], &ready, 1) != 1) _exit(3);
            for (;;) pause();
        });
        try {
            DataManager* data = DataManager::GetInstance();
            data->Config()->SetAudioConfig(99, true, false, false);
            data->Config()->AddFollow("3");
            data->SaveConfig();
        } catch (...) {
        }
        _exit(4);  // the hook never returns
    }
    close(pipeFds[1]);
    char ready = 0;
    ASSERT_EQ(read(pipeFds[0], &ready, 1), 1) << "the child never reached the rename";
    close(pipeFds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), original);
    EXPECT_NE(testenv::ReadFile(folder / "zibu.toml.tmp").find("volume = 99"), std::string::npos);

    DataManager* data = DataManager::GetInstance();
    int volume = 0;
    bool mute = true, idle = false, touch = false;
    data->Config()->GetAudioConfig(volume, mute, idle, touch);
    EXPECT_EQ(volume, 35);
    EXPECT_EQ(data->Config()->GetFollowList(), (std::vector<std::string>{"1", "2"}));
    data->SaveConfig();
    EXPECT_FALSE(fs::exists(folder / "zibu.toml.tmp"));
}
