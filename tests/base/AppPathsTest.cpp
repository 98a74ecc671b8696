// Where the resources are read from: the first candidate folder that holds
// the marker file and that no one but the user (or root) can change, and the
// paths built under the chosen one.
#include "base/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/Log.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

const std::string Marker = "resources//kiv/tavo.model3.json";

// Files and folders made by the tests get the modes a usual umask gives,
// whatever the umask of the run.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskScope() { umask(m_old); }

private:
    mode_t m_old;
};

// A folder that holds the character, as an install or a checkout does.
fs::path WithCharacter(const fs::path& folder)
{
    testenv::WriteFile(folder / "resources/kiv/tavo.model3.json", "{}");
    return folder;
}

void AddMode(const fs::path& path, fs::perms perms)
{
    fs::permissions(path, perms, fs::perm_options::add);
}

// The log's text from `offset` on, and the count of WARN lines in it.
struct LogSince {
    std::string text;
    size_t warnings = 0;
};
LogSince LogFrom(size_t offset)
{
    LogSince since;
    std::string all = testenv::ReadFile(AppDataPath("/zibu.log"));
    since.text = all.substr(std::min(offset, all.size()));
    for (size_t at = since.text.find("[WARN]"); at != std::string::npos; at = since.text.find("[WARN]", at + 1)) {
        ++since.warnings;
    }
    return since;
}

class ResourceOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        OpenLogFile();
    }
    void TearDown() override { CloseLogFile(); }
    size_t LogSize() { return testenv::ReadFile(AppDataPath("/zibu.log")).size(); }

    // A skipped candidate: the WARN line names its folder, then the path
    // found wanting, and says why.
    struct Skip {
        fs::path folder;
        fs::path path;
        std::string why;
    };
    struct Case {
        const char* name;
        std::vector<fs::path> candidates;
        std::optional<fs::path> found;
        std::vector<Skip> skipped;
    };
    void Check(const std::vector<Case>& cases, uid_t user)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            size_t before = LogSize();
            EXPECT_EQ(FindResourceRoot(c.candidates, Marker, user), c.found);
            LogSince logged = LogFrom(before);
            EXPECT_EQ(logged.warnings, c.skipped.size()) << logged.text;
            for (const Skip& skip : c.skipped) {
                std::string start =
                    "[WARN][Main]The resources in " + skip.folder.string() + " are skipped: " + skip.path.string();
                size_t at = logged.text.find(start);
                ASSERT_NE(at, std::string::npos) << start << "\n" << logged.text;
                std::string line = logged.text.substr(at, logged.text.find('\n', at) - at);
                EXPECT_NE(line.find(skip.why), std::string::npos) << skip.why << "\n" << line;
            }
        }
    }
};

TEST(FindResourceRoot, TheFirstFolderThatHoldsTheCharacterWins)
{
    UmaskScope mask(022);
    const fs::path work = testenv::Home() / "work";
    const fs::path beside = testenv::Home() / "build";
    const fs::path source = testenv::Home() / "source";
    const fs::path whole = testenv::Home() / "whole";
    for (const fs::path& folder : {work, beside, source, whole}) fs::create_directories(folder);
    // A build folder with the images only, as builds used to make it.
    testenv::WriteFile(beside / "resources/imgs/Icon.png", "png");
    testenv::WriteFile(source / "resources/kiv/tavo.model3.json", "{}");
    testenv::WriteFile(whole / "resources/kiv/tavo.model3.json", "{}");
    // The setting's name as a folder is no character either.
    fs::create_directories(work / "resources/kiv/tavo.model3.json");

    struct Case {
        const char* name;
        std::vector<fs::path> candidates;
        std::optional<fs::path> found;
    } cases[] = {
        {"working folder first", {whole, beside, source}, whole},
        {"partial build folder skipped", {work, beside, source}, source},
        {"beside the executable before the source tree", {work, whole, source}, whole},
        {"a missing or empty candidate is passed over", {testenv::Home() / "gone", fs::path(), source}, source},
        {"none holds it", {work, beside}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindResourceRoot(c.candidates, Marker), c.found);
    }
}

// Another account on the machine may create folders where the program looks
// (the working folder /tmp, a source tree that has gone): whatever it could
// change there is never taken for the user's own.
TEST_F(ResourceOwnerTest, AFolderOthersCanWriteToIsSkipped)
{
    UmaskScope mask(022);
    const fs::path home = testenv::Home() / "writable";
    const fs::path mine = WithCharacter(home / "mine");
    const fs::path openFolder = WithCharacter(home / "open-folder");
    AddMode(openFolder / "resources", fs::perms::others_write);
    const fs::path groupFolder = WithCharacter(home / "group-folder");
    AddMode(groupFolder / "resources", fs::perms::group_write);
    // As /tmp is: others may add but not replace; still not the user's alone.
    const fs::path stickyFolder = WithCharacter(home / "sticky-folder");
    AddMode(stickyFolder / "resources", fs::perms::all | fs::perms::sticky_bit);
    const fs::path groupModel = WithCharacter(home / "group-model-folder");
    AddMode(groupModel / "resources/kiv", fs::perms::group_write);
    const fs::path openFile = WithCharacter(home / "open-file");
    AddMode(openFile / Marker, fs::perms::others_write);
    // A link of the user's to the user's own resources is as good as they;
    // to resources others can change it is not.
    const fs::path linked = home / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(mine / "resources", linked / "resources");
    const fs::path linkedOpen = home / "linked-open";
    fs::create_directories(linkedOpen);
    fs::create_directory_symlink(openFolder / "resources", linkedOpen / "resources");
    // A candidate without the character is passed over without a word.
    const fs::path empty = home / "empty";
    fs::create_directories(empty / "resources");
    AddMode(empty / "resources", fs::perms::others_write);

    const std::string byOthers = "is writable by others";
    const std::string byGroup = "is writable by its group";
    Check(
        {
            {"the user's own", {mine, openFolder}, mine, {}},
            {"resources/ writable by others",
             {openFolder, mine},
             mine,
             {{openFolder, openFolder / "resources", byOthers}}},
            {"resources/ writable by its group",
             {groupFolder, mine},
             mine,
             {{groupFolder, groupFolder / "resources", byGroup}}},
            {"a sticky resources/", {stickyFolder, mine}, mine, {{stickyFolder, stickyFolder / "resources", byOthers}}},
            {"the character's folder writable by its group",
             {groupModel, mine},
             mine,
             {{groupModel, groupModel / "resources/kiv", byGroup}}},
            {"the character writable by others",
             {openFile, mine},
             mine,
             {{openFile, openFile / "resources/kiv/tavo.model3.json", byOthers}}},
            {"a link to the user's own", {linked, openFolder}, linked, {}},
            {"a link to a folder others can write to",
             {linkedOpen, mine},
             mine,
             {{linkedOpen, linkedOpen / "resources", byOthers}}},
            {"each skipped candidate is named, none taken",
             {empty, openFolder, groupFolder},
             std::nullopt,
             {{openFolder, openFolder / "resources", byOthers}, {groupFolder, groupFolder / "resources", byGroup}}},
        },
        geteuid());
}

// Files of another account: giving them away needs root.
TEST_F(ResourceOwnerTest, AFolderOfAnotherUserIsSkippedAndRootsIsTaken)
{
    std::optional<testenv::OtherUser> nobody = testenv::NobodyIfRoot();
    if (!nobody) GTEST_SKIP() << "needs root to give files to the account nobody";
    UmaskScope mask(022);
    const fs::path home = testenv::Home() / "owners";
    const fs::path mine = WithCharacter(home / "mine");
    auto giveAway = [&](const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), nobody->uid, nobody->gid), 0) << path; };
    const fs::path theirs = WithCharacter(home / "theirs");
    for (const char* part : {"resources", "resources/kiv", "resources/kiv/tavo.model3.json"}) giveAway(theirs / part);
    const fs::path theirFolder = WithCharacter(home / "their-folder");
    giveAway(theirFolder / "resources");
    const fs::path theirModel = WithCharacter(home / "their-model");
    giveAway(theirModel / Marker);
    // A link of theirs they could point elsewhere after the start.
    const fs::path theirLink = home / "their-link";
    fs::create_directories(theirLink);
    fs::create_directory_symlink(mine / "resources", theirLink / "resources");
    giveAway(theirLink / "resources");

    const std::string owner = "is owned by nobody (uid " + std::to_string(nobody->uid) + ")";
    Check(
        {
            {"every part theirs", {theirs, mine}, mine, {{theirs, theirs / "resources", owner}}},
            {"resources/ theirs", {theirFolder, mine}, mine, {{theirFolder, theirFolder / "resources", owner}}},
            {"the character theirs",
             {theirModel, mine},
             mine,
             {{theirModel, theirModel / "resources/kiv/tavo.model3.json", owner}}},
            {"a link of theirs to the user's own",
             {theirLink, mine},
             mine,
             {{theirLink, theirLink / "resources",
               "is a link owned by nobody (uid " + std::to_string(nobody->uid) + ")"}}},
        },
        geteuid());
    // For nobody, its own files and root's are good; another user's are not.
    const uid_t someoneElse = nobody->uid - 1;
    Check(
        {
            {"the user's own, as nobody", {theirs, mine}, theirs, {}},
            {"root's, as nobody", {mine, theirs}, mine, {}},
        },
        nobody->uid);
    Check({{"nobody's, as another account", {theirs, mine}, mine, {{theirs, theirs / "resources", owner}}}},
          someoneElse);
}

TEST(ResourcePath, RelativeInTheWorkingFolderElseUnderTheRoot)
{
    ResourceRoot.clear();
    EXPECT_EQ(ResourcePath("resources//kiv/"), "resources//kiv/");
    ResourceRoot = "/opt/zibu";
    EXPECT_EQ(ResourcePath("resources//kiv/"), "/opt/zibu/resources//kiv/");
    ResourceRoot = "/opt/zibu/";
    EXPECT_EQ(ResourcePath("resources/imgs/Avatar.png"), "/opt/zibu/resources/imgs/Avatar.png");
    ResourceRoot.clear();
}

}  // namespace
