// The settings: getters as a table of TOML snippets, the table-completing
// getters and setters, the follow list, a hand-edited file taken within the
// panel's bounds, saving the file, changes made as one step that a file
// which cannot be written leaves unmade, and names that need quotes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/AppPaths.h"
#include "state/ConfigFile.h"
#include "state/ConfigTable.h"
#include "state/DataManager.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Exercises ConfigTable, the settings table kept in memory, and the DataManager save path around
// it. Parse builds a table from TOML text and Text serialises it, so most cases compare the file
// text an operation would leave behind. File tests go through DataManager::GetInstance over a
// folder from testenv::UseDataFolder, where a save writes zibu.toml.tmp and then renames it onto
// zibu.toml. Block and Unblock make that write fail by putting a directory where a file must go.
// ConfigFile::SetBeforeRenameHook lets a test stop or read a save between the temp write and the
// rename, and log checks count substrings of statetest's log text.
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
    // Each row reads key k of table s with all three generic getters. A cell that holds the
    // default (7, 0.5 or true) means the value was refused. From the rows: a double converts to
    // int only when whole and within int32 (20.0 gives 20, 20.5 and 2147483648.0 give 7). An
    // integer converts to float only when exact (16777216 passes, 16777217 gives 0.5). A double
    // may round to float (2147483647.0 reads 2^31) unless it lies beyond float range, as 1e39
    // does. Booleans read as 1 or 0 for int, but not as float.
    struct Case {
        const char* toml;
        const char* key;
        int32_t asInt;  // GetConfigInt with default 7
        float asFloat;  // GetConfigFloat with default 0.5
        bool asBool;    // GetConfigBool with default true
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
    // GetConfigBool reads any number as zero or not zero, and a string or array as the default.
    for (const auto& c : cases) {
        ConfigTable config = Parse(c.toml);
        std::string before = Text(config);
        EXPECT_EQ(config.GetConfigInt("s", c.key, 7), c.asInt) << c.toml;
        EXPECT_EQ(config.GetConfigFloat("s", c.key, 0.5f), c.asFloat) << c.toml;
        EXPECT_EQ(config.GetConfigBool("s", c.key, true), c.asBool) << c.toml;
        // Unlike the table-specific getters below, the generic readers never insert a missing
        // table or key.
        EXPECT_EQ(Text(config), before) << "a generic reader inserted something: " << c.toml;
    }
    // NaN never compares equal, so this case cannot sit in the table above.
    EXPECT_TRUE(std::isnan(Parse("[s]\nk = nan").GetConfigFloat("s", "k", 0.5f)));
}

TEST(ConfigGetters, AudioSettings)
{
    // GetAudioConfig fills all four outputs. tableAfter is searched as a substring. A missing or
    // non-table [audio] is replaced by one with all four defaults. An existing [audio] is left as
    // it stands: the keys are written in sorted order, so inserted idle_audio or mute keys would
    // come before volume and break the match in row two.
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
    // The outputs are preset away from the defaults, so each row shows the getter wrote every one.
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
    // Empty config: the getters insert [display] and [window] with green and rateLimit false,
    // scale 1.0 and x = y = 0. The outputs passed in stay 1.5, true, true and 400, 400.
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

    // With [display] present, scale takes a number that fits a float (1e39 does not) and otherwise
    // reads 1.0. green is true only for a true or non-zero number, so 3 reads true and "on" reads
    // false. rateLimit is absent in every row and reads false.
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
        // g starts at the opposite of the expected value, so a row passes only if the getter wrote
        // it.
        bool g = !c.green, r = true;
        display.GetDisplayConfig(s, g, r);
        EXPECT_EQ(s, c.scale) << c.toml;
        EXPECT_EQ(g, c.green) << c.toml;
        EXPECT_FALSE(r) << c.toml;
        // An existing [display] is read without anything being added to it.
        EXPECT_EQ(Text(display), before) << c.toml;
    }

    // x and y still hold 400 from above. A whole number is taken, and 1.5, which is not whole,
    // reads 0.
    ConfigTable window = Parse("[window]\nx = -20\ny = 1.5");
    window.GetWindowPos(x, y);
    EXPECT_EQ(x, -20);
    EXPECT_EQ(y, 0);
}

TEST(ConfigGetters, OtherTableGainsEachKeyWhenFirstRead)
{
    ConfigTable config = Parse("");
    // Traced from an empty table: the first GetTrack adds only [other], the second adds track =
    // true, and GetDropFile then adds dropfile the same way. Each call still returns true.
    EXPECT_TRUE(config.GetTrack());
    EXPECT_EQ(Text(config), "[other]");
    EXPECT_TRUE(config.GetTrack());
    EXPECT_EQ(Text(config), "[other]\ntrack = true");
    EXPECT_TRUE(config.GetDropFile());
    EXPECT_EQ(Text(config), "[other]\ndropfile = true\ntrack = true");

    struct Case {
        const char* toml;
        bool track;
    } cases[] = {{"[other]\ntrack = 0", false},
                 {"[other]\ntrack = 5", true},
                 {"[other]\ntrack = \"yes\"", true},
                 {"[other]\ntrack = false", false}};
    // A non-zero number reads true, 0 reads false, and a string reads the default true.
    for (const auto& c : cases) EXPECT_EQ(Parse(c.toml).GetTrack(), c.track) << c.toml;

    ConfigTable extra = Parse("[other]\nmine = 1");
    // SetTrack sets only its own key and keeps the user's mine = 1.
    extra.SetTrack(false);
    EXPECT_EQ(Text(extra), "[other]\nmine = 1\ntrack = false");
    ConfigTable notATable = Parse("other = 3");
    // The setter replaces a non-table other with a table, so the getter then reads the false it
    // wrote.
    notATable.SetDropFile(false);
    EXPECT_FALSE(notATable.GetDropFile());
}

TEST(ConfigGetters, SettersReplaceTheirTablesWhole)
{
    ConfigTable config = Parse("[audio]\nvolume = 1\nextra = 2\n[display]\nfoo = 1\n[window]\nbar = 1");
    config.SetAudioConfig(55, true, false, true);
    config.SetDisplayConfig(1.25f, true, false);
    config.SetWindowPos(-10, 30);
    // Each setter writes its whole table afresh, so extra, foo and bar are gone. The tables come
    // out with their keys in sorted order.
    EXPECT_EQ(Text(config), "[audio]\nidle_audio = false\nmute = true\ntouch_audio = true\nvolume = 55\n\n"
                            "[display]\ngreen = true\nrateLimit = false\nscale = 1.25\n\n"
                            "[window]\nx = -10\ny = 30");
}

TEST(ConfigGetters, NotifyTable)
{
    // A partial [notify] reads true for each missing flag and is not completed, which the message
    // below asserts.
    ConfigTable partial = Parse("[notify]\ndynamic = false");
    bool dynamic = true, live = false, update = false;
    partial.GetNotifyConfig(dynamic, live, update);
    EXPECT_FALSE(dynamic);
    EXPECT_TRUE(live);
    EXPECT_TRUE(update);
    EXPECT_TRUE(partial.GetFollowList().empty());
    EXPECT_EQ(Text(partial), "[notify]\ndynamic = false") << "an existing [notify] is not completed";

    // A non-table notify is replaced by the full default table, including an empty followList.
    ConfigTable wrong = Parse("notify = 5");
    EXPECT_TRUE(wrong.GetFollowList().empty());
    EXPECT_EQ(Text(wrong), "[notify]\ndynamic = true\nfollowList = []\nlive = true\nupdate = true");

    // SetNotifyConfig rewrites the three flags but keeps the followList already there.
    ConfigTable set = Parse("[notify]\nfollowList = ['1']");
    set.SetNotifyConfig(false, true, false);
    EXPECT_EQ(Text(set), "[notify]\ndynamic = false\nfollowList = [ '1' ]\nlive = true\nupdate = false");
}

TEST(ConfigGetters, FollowList)
{
    // Per row: the starting file, the change made, what GetFollowList returns, and the followList
    // line expected in the text. From the rows: AddFollow skips a string already listed, and
    // RemoveFollow drops every equal string. Non-string entries stay in the file but are left out
    // of the list, so "2" is added beside the integer 2, and removing "2" leaves 2. A followList
    // that is not an array is kept by RemoveFollow and replaced by AddFollow. Strings compare as
    // text, so "012" differs from "12".
    struct Case {
        const char* toml;
        std::function<void(ConfigTable&)> change;
        std::vector<std::string> list;
        const char* followAfter;
    } cases[] = {
        {"",
         [](ConfigTable& c) {
             c.AddFollow("123");
             c.AddFollow("123");
         },
         {"123"},
         "followList = [ '123' ]"},
        {"[notify]\nfollowList = ['123', '456', '123']",
         [](ConfigTable& c) { c.RemoveFollow("123"); },
         {"456"},
         "followList = [ '456' ]"},
        {"[notify]\nfollowList = ['1', 2, '3']",
         [](ConfigTable& c) { c.AddFollow("2"); },
         {"1", "3", "2"},
         "followList = [ '1', 2, '3', '2' ]"},
        {"[notify]\nfollowList = [2, '2']", [](ConfigTable& c) { c.RemoveFollow("2"); }, {}, "followList = [ 2 ]"},
        {"[notify]\nfollowList = 'x'", [](ConfigTable& c) { c.RemoveFollow("x"); }, {}, "followList = 'x'"},
        {"[notify]\nfollowList = 'x'", [](ConfigTable& c) { c.AddFollow("9"); }, {"9"}, "followList = [ '9' ]"},
        {"[notify]\nlive = false", [](ConfigTable& c) { c.AddFollow("5"); }, {"5"}, "followList = [ '5' ]"},
        {"[notify]\nfollowList = ['12']",
         [](ConfigTable& c) { c.AddFollow("012"); },
         {"12", "012"},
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
    // UseDataFolder gives the folder in which DataManager keeps zibu.toml for this test.
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->Config()->SetWindowPos(12, -5);
    data->Config()->SetDisplayConfig(1.5f, false, true);
    data->Config()->AddFollow("42");
    data->Config()->AddFollow("7");
    data->SaveConfig();

    // A successful save leaves no temporary file behind; its content went to zibu.toml by the
    // rename.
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
    // green is not checked, because the setter passed false and the preset already matched.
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
    // The failed save did not touch the old file.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), "[audio]\nvolume = 35\n");
    // This INFO line is the one that TheLogSaysWhichFileCouldNotBeWrittenAndWhy expects for the
    // same blocked temp file.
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
    // original is the settings the next start must find, word for word.
    fs::path folder = testenv::UseDataFolder();
    const std::string original = "[audio]\nvolume = 35\n\n[notify]\nfollowList = [ '1', '2' ]\n";
    testenv::WriteFile(folder / "zibu.toml", original);

    // The child writes one byte into this pipe when it reaches the hook. The parent's read blocks
    // until then.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Flushing before fork stops stdio buffers from being written once by each process.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The hook runs after the new text is in zibu.toml.tmp and before the rename. It reports
        // that it is ready and then waits for the kill, never returning.
        ConfigFile::SetBeforeRenameHook([&] {
            char ready = 'r';
            if (write(pipeFds[1], &ready, 1) != 1) _exit(3);
            for (;;) pause();
        });
        // Any exception is swallowed, so the child ends at _exit and never unwinds into the test
        // runner's code.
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
    // Returns once the child is at the rename, or fails if the child ended first and closed the
    // pipe.
    ASSERT_EQ(read(pipeFds[0], &ready, 1), 1) << "the child never reached the rename";
    close(pipeFds[0]);
    // SIGKILL cannot be caught, so no destructor or exit-time save runs in the child.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A status from a signal rules out the exits 3 and 4, which would mean the child never waited
    // in the hook.
    ASSERT_TRUE(WIFSIGNALED(status));

    // The killed save left the old file whole, with its new content only in the temporary file.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), original);
    EXPECT_NE(testenv::ReadFile(folder / "zibu.toml.tmp").find("volume = 99"), std::string::npos);

    // This process's DataManager loads the file fresh and ignores the leftover zibu.toml.tmp.
    DataManager* data = DataManager::GetInstance();
    int volume = 0;
    bool mute = true, idle = false, touch = false;
    data->Config()->GetAudioConfig(volume, mute, idle, touch);
    EXPECT_EQ(volume, 35);
    EXPECT_EQ(data->Config()->GetFollowList(), (std::vector<std::string>{"1", "2"}));
    data->SaveConfig();
    // A completed save replaces the leftover temporary file and removes it.
    EXPECT_FALSE(fs::exists(folder / "zibu.toml.tmp"));
}

namespace {

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one character past each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Keeps "zibu.toml" from being written, in a way that stops root too (no
// permission bit does): a folder where the save's temporary file goes, with
// the old file left as it was, or a folder in the file's own place.
enum class Unwritable { TempIsFolder, FileIsFolder };

// A folder stops the write whatever the permissions. TempIsFolder puts a non-empty directory at
// zibu.toml.tmp, where the save writes first. FileIsFolder moves the real file aside to
// zibu.toml.kept and puts a non-empty directory in its place, so the rename onto it fails. That
// way needs zibu.toml to exist already.
void Block(const fs::path& folder, Unwritable way)
{
    if (way == Unwritable::TempIsFolder) {
        fs::create_directories(folder / "zibu.toml.tmp" / "x");
    } else {
        fs::rename(folder / "zibu.toml", folder / "zibu.toml.kept");
        fs::create_directories(folder / "zibu.toml" / "x");
    }
}

// Undoes Block for the same way, bringing the kept file back in FileIsFolder's case.
void Unblock(const fs::path& folder, Unwritable way)
{
    if (way == Unwritable::TempIsFolder) {
        fs::remove_all(folder / "zibu.toml.tmp");
    } else {
        fs::remove_all(folder / "zibu.toml");
        fs::rename(folder / "zibu.toml.kept", folder / "zibu.toml");
    }
}

// Reads only the volume. The other outputs exist because GetAudioConfig fills four.
int Volume(DataManager& data)
{
    int volume = -1;
    bool mute = false, idle = false, touch = false;
    data.Config()->GetAudioConfig(volume, mute, idle, touch);
    return volume;
}

}  // namespace

// A file edited by hand: a number outside what the panel accepts takes its
// default with one WARN line naming the key, a followList entry that is no
// account number goes; everything else stays as the getters would read it.
TEST(ConfigBoundsTest, KeepWithinBoundsReplacesOnlyWhatThePanelWouldRefuse)
{
    testenv::UseDataFolder();
    statetest::StartLog();
    // after is the whole serialised table following KeepWithinBounds. warnings is how many WARN
    // lines appear, and key is the text each must begin with after "[WARN][DataManager]". In the
    // followList row, six entries go: 'abc', '-5', 7 (not a string), '0', '9223372036854775808'
    // (past int64) and ' 1' (a leading space). One WARN is logged for each. Both window
    // coordinates out of range give a single WARN naming both.
    struct Case {
        const char* toml;
        const char* after;  // the whole table afterwards
        size_t warnings;
        const char* key;  // named by the warnings
    } cases[] = {
        {"[audio]\nvolume = 500\nmute = true", "[audio]\nmute = true\nvolume = 20", 1, "audio.volume"},
        {"[audio]\nvolume = -1", "[audio]\nvolume = 20", 1, "audio.volume"},
        {"[audio]\nvolume = 100.5", "[audio]\nvolume = 20", 1, "audio.volume"},
        {"[audio]\nvolume = 3000000000", "[audio]\nvolume = 20", 1, "audio.volume"},
        {"[audio]\nvolume = 0", "[audio]\nvolume = 0", 0, ""},
        {"[audio]\nvolume = 100", "[audio]\nvolume = 100", 0, ""},
        // Left to the getters' conversions: true reads 1, 20.5 and a text
        // read the default.
        {"[audio]\nvolume = true", "[audio]\nvolume = true", 0, ""},
        {"[audio]\nvolume = 20.5", "[audio]\nvolume = 20.5", 0, ""},
        {"[audio]\nvolume = 'loud'", "[audio]\nvolume = 'loud'", 0, ""},
        {"[display]\nscale = -3.0\ngreen = 1", "[display]\ngreen = 1\nscale = 1.0", 1, "display.scale"},
        {"[display]\nscale = 0.05", "[display]\nscale = 1.0", 1, "display.scale"},
        {"[display]\nscale = 9", "[display]\nscale = 1.0", 1, "display.scale"},
        {"[display]\nscale = nan", "[display]\nscale = 1.0", 1, "display.scale"},
        {"[display]\nscale = inf", "[display]\nscale = 1.0", 1, "display.scale"},
        // The bound itself stays (toml++ writes it with every digit).
        {"[display]\nscale = 0.1", "[display]\nscale = 0.10000000000000001", 0, ""},
        {"[display]\nscale = 8", "[display]\nscale = 8", 0, ""},
        {"[display]\nscale = true", "[display]\nscale = true", 0, ""},
        {"[notify]\nfollowList = ['abc', '-5', '42', 7, '0', '9223372036854775808', ' 1', '12']\nlive = 0",
         "[notify]\nfollowList = [ '42', '12' ]\nlive = 0", 6, "notify.followList"},
        {"[notify]\nfollowList = '42'", "[notify]\nfollowList = '42'", 0, ""},
        // Tables of another type are the getters' to replace.
        {"audio = 500\ndisplay = -3\nwindow = 99999999", "audio = 500\ndisplay = -3\nwindow = 99999999", 0, ""},
        // A window must lie whole within the 16 bits the window system
        // keeps: -32768 up to 32767 less its side (512 at scale 1).
        {"[window]\nx = 99999999\ny = -99999999", "[window]\nx = 400\ny = 400", 1, "window.x and window.y are"},
        {"[window]\nx = -32769\ny = 12", "[window]\nx = 400\ny = 400", 1, "window.x is outside -32768..32255,"},
        {"[window]\nx = 12\ny = 32256", "[window]\nx = 400\ny = 400", 1, "window.y is outside -32768..32255,"},
        {"[window]\nx = 3000000000\ny = 5\nother = 1", "[window]\nother = 1\nx = 400\ny = 400", 1, "window.x"},
        {"[window]\nx = nan\ny = 5", "[window]\nx = 400\ny = 400", 1, "window.x"},
        {"[window]\nx = 5\ny = -inf", "[window]\nx = 400\ny = 400", 1, "window.y"},
        // A place off today's screens stays: a monitor may come back.
        {"[window]\nx = -32768\ny = 32255", "[window]\nx = -32768\ny = 32255", 0, ""},
        {"[window]\nx = -5000\ny = 20000", "[window]\nx = -5000\ny = 20000", 0, ""},
        {"[window]\nx = 100.0\ny = 'far'", "[window]\nx = 100.0\ny = 'far'", 0, ""},
        {"[window]\nx = 7", "[window]\nx = 7", 0, ""},
        // The side is the one the window opens with: the stored scale when
        // it is taken, else 1.
        {"[display]\nscale = 2\n\n[window]\nx = 31744\ny = 0", "[display]\nscale = 2\n\n[window]\nx = 400\ny = 400", 1,
         "window.x is outside -32768..31743,"},
        {"[display]\nscale = 2\n\n[window]\nx = 31743\ny = 0", "[display]\nscale = 2\n\n[window]\nx = 31743\ny = 0", 0,
         ""},
        {"[display]\nscale = 9\n\n[window]\nx = 32255\ny = 0", "[display]\nscale = 1.0\n\n[window]\nx = 32255\ny = 0",
         1, "display.scale"},
        {"[display]\nscale = 'big'\n\n[window]\nx = 32255\ny = 0",
         "[display]\nscale = 'big'\n\n[window]\nx = 32255\ny = 0", 0, ""},
    };
    // Each case builds its own table, but the log runs on, so only the part added by this case is
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        ConfigTable config = Parse(c.toml);
        std::string logBefore = statetest::LogText();
        config.KeepWithinBounds();
        EXPECT_EQ(Text(config), c.after);
        std::string logged = statetest::LogText().substr(logBefore.size());
        EXPECT_EQ(CountOf(logged, "[WARN]"), c.warnings) << logged;
        // Every WARN of the case must be a DataManager line that begins with the expected key.
        EXPECT_EQ(CountOf(logged, std::string("[WARN][DataManager]") + c.key), c.warnings) << logged;
    }
}

TEST(ConfigBoundsTest, StartUpTakesTheFileWithinBoundsAndTheNextSaveWritesIt)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    const std::string original = "[audio]\nvolume = 500\nmute = true\n\n[display]\nscale = -3.0\ngreen = true\n\n"
                                 "[notify]\nfollowList = ['abc', '42', '-5']\nlive = false\n\n"
                                 "[window]\nx = 99999999\ny = -99999999\n";
    testenv::WriteFile(folder / "zibu.toml", original);
    // GetInstance loads the file and applies KeepWithinBounds, so the getters below read corrected
    // values without any save.
    DataManager* data = DataManager::GetInstance();

    int volume = -1;
    bool mute = false, idle = false, touch = false;
    data->Config()->GetAudioConfig(volume, mute, idle, touch);
    EXPECT_EQ(volume, 20);
    EXPECT_TRUE(mute) << "one bad value never rejects the rest";
    float scale = -1;
    bool green = false, rateLimit = true;
    data->Config()->GetDisplayConfig(scale, green, rateLimit);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_TRUE(green);
    EXPECT_EQ(data->Config()->GetFollowList(), std::vector<std::string>{"42"});
    bool dynamic = false, live = true, update = false;
    data->Config()->GetNotifyConfig(dynamic, live, update);
    EXPECT_FALSE(live);
    int x = 0, y = 0;
    data->Config()->GetWindowPos(x, y);
    // Both coordinates lay outside -32768..32255, so both take the first start's 400, 400.
    EXPECT_EQ(std::pair(x, y), std::pair(400, 400));

    std::string log = statetest::LogText();
    EXPECT_EQ(CountOf(log, "[WARN][DataManager]audio.volume is outside 0..100, the default 20 is used"), 1u) << log;
    EXPECT_EQ(CountOf(log, "[WARN][DataManager]display.scale is outside 0.1..8, the default 1 is used"), 1u) << log;
    // Two of the three entries ('abc' and '-5') are not account numbers, so there are two WARN
    // lines.
    EXPECT_EQ(CountOf(log, "[WARN][DataManager]notify.followList entry"), 2u) << log;
    EXPECT_EQ(CountOf(log, "[WARN][DataManager]window.x and window.y are outside -32768..32255, the first start's "
                           "position 400, 400 is used"),
              1u)
        << log;

    // Loading writes nothing; the next save writes the corrected values.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), original);
    // SaveConfig returns true once the file is written, and the file now holds the corrected
    // table.
    ASSERT_TRUE(data->SaveConfig());
    std::string saved = testenv::ReadFile(folder / "zibu.toml");
    EXPECT_NE(saved.find("volume = 20"), std::string::npos) << saved;
    EXPECT_NE(saved.find("scale = 1.0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("followList = [ '42' ]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[window]\nx = 400\ny = 400"), std::string::npos) << saved;
}

TEST(ConfigChangeTest, AChangeWhoseFileCannotBeWrittenIsNotMade)
{
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    // This first change makes zibu.toml exist, which Block's FileIsFolder way needs in order to
    // move the file aside.
    ASSERT_TRUE(data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(10, false, true, true); }));
    for (Unwritable way : {Unwritable::TempIsFolder, Unwritable::FileIsFolder}) {
        SCOPED_TRACE(way == Unwritable::TempIsFolder ? "temporary file" : "file");
        std::string fileBefore = testenv::ReadFile(folder / "zibu.toml");
        std::string tableBefore = data->Config()->Serialize();
        bool applied = false;
        Block(folder, way);
        // ChangeConfig applies the change and writes the file. When the write fails, it returns
        // false, restores the table and skips the second callback, which runs only after a
        // successful write.
        EXPECT_FALSE(data->ChangeConfig(
            [](ConfigTable& config) {
                config.SetAudioConfig(55, true, false, false);
                config.AddFollow("42");
            },
            [&] { applied = true; }));
        // The block is still in place, so a plain save fails as well. The restored table would
        // have been written unchanged anyway.
        EXPECT_FALSE(data->SaveConfig());
        Unblock(folder, way);
        EXPECT_FALSE(applied);
        // The table is back to its exact text from before the change, followList included.
        EXPECT_EQ(data->Config()->Serialize(), tableBefore);
        EXPECT_EQ(Volume(*data), 10);
        EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), fileBefore);
    }
    bool applied = false;
    EXPECT_TRUE(data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(55, true, false, false); },
                                   [&] { applied = true; }));
    EXPECT_TRUE(applied);
    EXPECT_EQ(Volume(*data), 55);
    EXPECT_NE(testenv::ReadFile(folder / "zibu.toml").find("volume = 55"), std::string::npos);
}

// The page sends the user to the log after a failed save: the log names the
// file that could not be written and the system's reason.
TEST(ConfigChangeTest, TheLogSaysWhichFileCouldNotBeWrittenAndWhy)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    DataManager* data = DataManager::GetInstance();
    // The first save gives the FileIsFolder case a zibu.toml to move.
    ASSERT_TRUE(data->SaveConfig());
    // Each case lists the exact lines its failure logs. A blocked temp file gives an INFO line and
    // then a WARN naming the temporary path with strerror(EEXIST). A folder at the file's own
    // place gives one ERROR naming zibu.toml with strerror(EISDIR).
    struct Case {
        Unwritable way;
        std::vector<std::string> lines;
    } cases[] = {
        {Unwritable::TempIsFolder,
         {"[INFO]Failed to open config file for writing\n", "[WARN][DataManager]Cannot open " +
                                                                (folder / "zibu.toml.tmp").string() +
                                                                " for writing: " + std::strerror(EEXIST) + "\n"}},
        {Unwritable::FileIsFolder,
         {"[ERROR][DataManager]Failed to write config file " + (folder / "zibu.toml").string() + ": " +
          std::strerror(EISDIR) + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way == Unwritable::TempIsFolder ? "temporary file" : "file");
        std::string before = statetest::LogText();
        Block(folder, c.way);
        EXPECT_FALSE(data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(30, false, true, true); }));
        Unblock(folder, c.way);
        std::string logged = statetest::LogText().substr(before.size());
        for (const std::string& line : c.lines) EXPECT_EQ(CountOf(logged, line), 1u) << line << logged;
        // Counting line breaks shows that no other line was logged.
        EXPECT_EQ(CountOf(logged, "\n"), c.lines.size()) << logged;
    }
}

// A run whose change could not be written: the next start finds the settings
// the file had before it.
TEST(ConfigChangeTest, TheNextStartFindsTheSettingsOfBeforeAnUnwrittenChange)
{
    fs::path folder = testenv::UseDataFolder();
    testenv::WriteFile(folder / "zibu.toml", "[audio]\nvolume = 10\n");
    // RunInChild runs the lambda in another process and returns what it returns, so
    // DestroyInstance's exit save can happen there without ending this test's DataManager.
    int status = statetest::RunInChild([&] {
        DataManager* data = DataManager::GetInstance();
        Block(folder, Unwritable::TempIsFolder);
        bool saved = data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(55, false, true, true); });
        // The exit's own save fails as well.
        DataManager::DestroyInstance();
        Unblock(folder, Unwritable::TempIsFolder);
        return saved ? 1 : 0;
    });
    // 0 means the child saw its change reported as not written.
    ASSERT_EQ(status, 0);
    // This process's instance loads the file, which still says volume = 10.
    EXPECT_EQ(Volume(*DataManager::GetInstance()), 10);
}

// A save that comes while a change is being made writes the table before the
// change or after it, never half of it.
TEST(ConfigChangeTest, ASaveNeverWritesHalfAChange)
{
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->Config()->SetTrack(true);
    data->Config()->SetDropFile(true);
    ASSERT_TRUE(data->SaveConfig());
    std::mutex mutex;
    std::vector<std::string> written;
    // Each save's hook copies the temporary file just before its rename, so written holds every
    // text a save produced.
    ConfigFile::SetBeforeRenameHook([&] {
        std::lock_guard lock(mutex);
        written.push_back(testenv::ReadFile(folder / "zibu.toml.tmp"));
    });
    std::future<bool> otherSave;
    ASSERT_TRUE(data->ChangeConfig([&](ConfigTable& config) {
        config.SetTrack(false);
        // A second save starts on another thread while this change is only half made, with track
        // set and dropfile not yet.
        otherSave = std::async(std::launch::async, [data] { return data->SaveConfig(); });
        // Room for the other save to run ahead, were it not held back.
        otherSave.wait_for(std::chrono::milliseconds(200));
        config.SetDropFile(false);
    }));
    // The other save finishes only once the change has ended, and it succeeds.
    EXPECT_TRUE(otherSave.get());
    ConfigFile::SetBeforeRenameHook({});
    // Two saves ran: the change's own save and the one started inside it. In each text the two
    // flags agree.
    ASSERT_EQ(written.size(), 2u);
    for (const auto& text : written) {
        bool track = text.find("track = false") != std::string::npos;
        bool dropFile = text.find("dropfile = false") != std::string::npos;
        EXPECT_EQ(track, dropFile) << text;
    }
    EXPECT_FALSE(data->Config()->GetTrack());
    EXPECT_FALSE(data->Config()->GetDropFile());
}

// Two changes at once, the first of which cannot be written: the second one
// stays made, and only its live effects run, after the first has ended.
TEST(ConfigChangeTest, AFailedChangeLeavesTheOneAfterItInPlace)
{
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->Config()->SetAudioConfig(10, false, true, true);
    data->Config()->SetTrack(true);
    ASSERT_TRUE(data->SaveConfig());

    // firstAtRename tells the test that the first save is waiting in the hook, and release lets it
    // continue.
    std::promise<void> firstAtRename;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic, because each change's save runs the hook on its own thread.
    std::atomic<int> saves{0};
    // The first save to reach the hook waits, then blocks the file so its own rename fails. The
    // second save's hook removes that block before its own rename.
    ConfigFile::SetBeforeRenameHook([&] {
        if (saves++ == 0) {
            firstAtRename.set_value();
            released.wait();
            Block(folder, Unwritable::FileIsFolder);  // the first rename fails
        } else {
            Unblock(folder, Unwritable::FileIsFolder);
        }
    });
    std::mutex mutex;
    std::vector<int> effects;
    auto effect = [&](int n) {
        std::lock_guard lock(mutex);
        effects.push_back(n);
    };
    auto first = std::async(std::launch::async, [&] {
        return data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(55, false, true, true); },
                                  [&] { effect(1); });
    });
    // The second change starts only once the first is waiting at its rename.
    firstAtRename.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return data->ChangeConfig([](ConfigTable& config) { config.SetTrack(false); }, [&] { effect(2); });
    });
    // Gives the second change time to start while the first still holds its save open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
    EXPECT_FALSE(first.get());
    EXPECT_TRUE(second.get());
    ConfigFile::SetBeforeRenameHook({});

    // Only the second change's live effect ran. The first change's volume went back to 10, but the
    // second change's track = false stayed and reached the file.
    EXPECT_EQ(effects, std::vector<int>{2});
    EXPECT_EQ(Volume(*data), 10);
    EXPECT_FALSE(data->Config()->GetTrack());
    std::string file = testenv::ReadFile(folder / "zibu.toml");
    EXPECT_NE(file.find("volume = 10"), std::string::npos) << file;
    EXPECT_NE(file.find("track = false"), std::string::npos) << file;
}

// A user's own keys whose names hold an apostrophe, a tab or a line break,
// beside every setting the program knows: a run with its exit's save, then a
// second start, which reads every setting as the user set it ("\tmute" is
// not "mute", "\tnotify" is not a second [notify]).
TEST(ConfigNamesTest, NamesThatNeedQuotesComeBackAfterARunAndItsSave)
{
    fs::path folder = testenv::UseDataFolder();
    // The user's keys sit beside every known setting. '\tmute' and ['\tnotify'] have to stay
    // separate from mute and [notify] through a save and a reload.
    const std::string original =
        "[audio]\nvolume = 35\nmute = false\nidle_audio = false\ntouch_audio = true\n'\tmute' = true\n\n"
        "[display]\nscale = 1.5\ngreen = true\nrateLimit = true\n\n"
        "[mine]\n\"don't\" = true\n\"a\\nb\" = 'x'\n'a\tb' = 2\n\n"
        "[notify]\nfollowList = ['42']\ndynamic = false\nlive = false\nupdate = true\n\"don't\" = true\n"
        "'a\tb' = 1\n\n"
        "[other]\ntrack = false\ndropfile = false\n\"don't\" = true\n\n"
        "['\tnotify']\nlive = true\n\n"
        "[window]\nx = 12\ny = 34\n";
    testenv::WriteFile(folder / "zibu.toml", original);
    // A child process starts the DataManager and destroys it, so the exit's save writes the file
    // and this process's instance is untouched.
    ASSERT_EQ(statetest::RunInChild([] {
                  DataManager::GetInstance();
                  DataManager::DestroyInstance();
                  return 0;
              }),
              0);
    std::string saved = testenv::ReadFile(folder / "zibu.toml");
    // The saved text differs from the hand-written one, yet it must parse to the same table.
    ASSERT_NE(saved, original) << "the exit's save wrote nothing";
    std::optional<toml::table> loaded = ConfigFile::Load(folder / "zibu.toml");
    ASSERT_TRUE(loaded.has_value()) << saved;
    EXPECT_EQ(*loaded, toml::parse(original)) << saved;

    // A second start in this process reads every setting as the user set it. live is false because
    // ['\tnotify'] is another table.
    DataManager* data = DataManager::GetInstance();
    int volume = 0;
    bool mute = true, idle = true, touch = false;
    data->Config()->GetAudioConfig(volume, mute, idle, touch);
    EXPECT_EQ(std::tuple(volume, mute, idle, touch), std::tuple(35, false, false, true));
    float scale = 0;
    bool green = false, rateLimit = false;
    data->Config()->GetDisplayConfig(scale, green, rateLimit);
    EXPECT_EQ(std::tuple(scale, green, rateLimit), std::tuple(1.5f, true, true));
    int x = 0, y = 0;
    data->Config()->GetWindowPos(x, y);
    EXPECT_EQ(std::pair(x, y), std::pair(12, 34));
    EXPECT_FALSE(data->Config()->GetTrack());
    EXPECT_FALSE(data->Config()->GetDropFile());
    bool dynamic = true, live = true, update = false;
    data->Config()->GetNotifyConfig(dynamic, live, update);
    EXPECT_EQ(std::tuple(dynamic, live, update), std::tuple(false, false, true));
    EXPECT_EQ(data->Config()->GetFollowList(), std::vector<std::string>{"42"});
}

// Every name reads back as it was wherever it stands: a key, a table's name,
// a key of a table in an array. A table without such names is written as
// toml++ writes it.
TEST(ConfigNamesTest, EveryNameIsWrittenSoThatItReadsBack)
{
    // The last two hold what the quoted names are written under meanwhile.
    const std::string names[] = {"a\tb", "don't", "a\nb", "\tmute", "a b\nc",         "it's \"x\"",     "x'\t\n\\",
                                 "\r'",  "\x01'", "é'",   "'",      "zibu_name_0_\t", "zibu_name_0_0_'"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The name is tried in three places: as a key of [audio], as a table's name holding itself
        // as a key, and as a key of a table inside an array.
        toml::table table{{"audio", toml::table{{"volume", 35}, {name, true}}},
                          {name, toml::table{{name, 1}, {"x", 2}}},
                          {"list", toml::array{toml::table{{name, 3}}}}};
        ConfigTable config(table);
        std::string reason;
        std::optional<std::string> text = config.SerializeForFile(reason);
        ASSERT_TRUE(text.has_value()) << reason;
        // The written text must parse back to the very table it came from.
        EXPECT_EQ(toml::parse(*text), table) << *text;
        // Writing the text for the file left the table in memory unchanged.
        EXPECT_EQ(config.Table(), table);
    }
    // A table whose names need no special handling gets exactly the text that Serialize writes.
    ConfigTable plain = Parse("[audio]\nvolume = 35\n'a b' = 1\n\n[mine]\n\"x.y\" = \"it's\"\n");
    std::string reason;
    EXPECT_EQ(plain.SerializeForFile(reason), plain.Serialize());
}

// A name that no text reads back as (only the program could make one: a
// file's names are UTF-8) is left out of the file with one WARN naming it,
// escaped and cut; every other setting is written.
TEST(ConfigNamesTest, ANameThatCannotBeWrittenIsLeftOutWithAWarning)
{
    testenv::UseDataFolder();
    statetest::StartLog();
    // 300 letters and then a byte that is not UTF-8. The WARN shows it cut to 95 letters followed
    // by "...".
    const std::string longName = std::string(300, 'n') + "\xFF";
    ConfigTable config(toml::table{{"audio", toml::table{{"volume", 35}, {"bad\xFF'", 1}}},
                                   {"t\xFF\n", toml::table{{"x", 1}}},
                                   {"mine", toml::table{{longName, 1}}},
                                   {"window", toml::table{{"x", 12}, {"y", 34}}}});
    std::string before = statetest::LogText();
    std::string reason;
    std::optional<std::string> text = config.SerializeForFile(reason);
    ASSERT_TRUE(text.has_value()) << reason;
    // The bad key in [audio], the whole table "t\xFF\n" and the long key go. [mine] stays, now
    // empty, and [audio] and [window] keep everything else.
    EXPECT_EQ(*text, "[audio]\nvolume = 35\n\n[mine]\n\n[window]\nx = 12\ny = 34");
    // The names left out of the file are gone from the table in memory as well, so Serialize now
    // gives the same text.
    EXPECT_EQ(config.Serialize(), *text);
    std::string logged = statetest::LogText().substr(before.size());
    EXPECT_EQ(CountOf(logged, "[WARN]"), 3u) << logged;
    const std::string end = " is left out of the settings file: its name cannot be written so that it reads back\n";
    EXPECT_EQ(CountOf(logged, "[WARN][DataManager]audio.bad\\xFF'" + end), 1u) << logged;
    // The log escapes the non-UTF-8 byte and the line break, so each WARN stays on one line.
    EXPECT_EQ(CountOf(logged, "[WARN][DataManager]t\\xFF\\n" + end), 1u) << logged;
    EXPECT_EQ(CountOf(logged, "[WARN][DataManager]mine." + std::string(95, 'n') + "..." + end), 1u) << logged;
}

// A text that would not read back as the table is not written: the change is
// not made, the old file stays and the log says why.
TEST(ConfigNamesTest, AChangeWhoseTextWouldNotReadBackIsNotMade)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    DataManager* data = DataManager::GetInstance();
    // Gives the file a known state to compare with after the refused change.
    ASSERT_TRUE(data->ChangeConfig([](ConfigTable& config) { config.SetAudioConfig(10, false, true, true); }));
    std::string fileBefore = testenv::ReadFile(folder / "zibu.toml");
    std::string logBefore = statetest::LogText();
    bool applied = false;
    EXPECT_FALSE(data->ChangeConfig(
        [](ConfigTable& config) {
            // toml++ writes the byte that is not UTF-8 as U+00FF.
            config =
                ConfigTable(toml::table{{"audio", toml::table{{"volume", 55}}}, {"mine", toml::table{{"x", "\xFF"}}}});
        },
        [&] { applied = true; }));
    // The second callback did not run, and volume stays at the 10 set before.
    EXPECT_FALSE(applied);
    EXPECT_EQ(Volume(*data), 10);
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), fileBefore);
    std::string logged = statetest::LogText().substr(logBefore.size());
    // One ERROR line gives the reason: the text would read back as other settings.
    EXPECT_EQ(
        CountOf(logged, "[ERROR][DataManager]Failed to write config: the text would read back as other settings\n"), 1u)
        << logged;
}

// The file ends its last line, so that a line added by hand at its end
// stands on its own; a file with nothing in it stays empty.
TEST(ConfigFileTest, TheFileEndsItsLastLine)
{
    fs::path folder = testenv::UseDataFolder();
    // A first start and exit with no settings changed writes an empty file, with no line break.
    ASSERT_EQ(statetest::RunInChild([] {
                  DataManager::GetInstance();
                  DataManager::DestroyInstance();
                  return 0;
              }),
              0);
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), "");

    DataManager* data = DataManager::GetInstance();
    // A change writes the file, which ends with a line break after y = 400.
    ASSERT_TRUE(data->ChangeConfig([](ConfigTable& config) { config.SetWindowPos(12, 400); }));
    std::string saved = testenv::ReadFile(folder / "zibu.toml");
    EXPECT_EQ(saved, "[window]\nx = 12\ny = 400\n");
    // Text added by hand straight after the last line stays separate from it, so both tables load.
    testenv::WriteFile(folder / "zibu.toml", saved + "[audio]\nvolume = 35\n");
    std::optional<toml::table> loaded = ConfigFile::Load(folder / "zibu.toml");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)["window"]["y"].value<int64_t>(), 400);
    EXPECT_EQ((*loaded)["audio"]["volume"].value<int64_t>(), 35);
}
