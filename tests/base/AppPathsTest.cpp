// Where the resources are read from: the first candidate folder that holds
// the marker file and that no one but the user (or root) can change, and the
// paths built under the chosen one.
#include "base/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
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

// A tree as a build leaves it (the character, images, the built page) with
// two links of the user's: the sounds kept beside resources/, and a link
// back up that the check must not follow for ever.
fs::path WithWholeTree(const fs::path& folder)
{
    WithCharacter(folder);
    testenv::WriteFile(folder / "resources/imgs/Icon.png", "png");
    testenv::WriteFile(folder / "resources/panel/dist/index.html", "<html>");
    testenv::WriteFile(folder / "resources/panel/dist/assets/index.js", "js");
    testenv::WriteFile(folder / "sounds/hello.mp3", "mp3");
    fs::create_directory_symlink("../sounds", folder / "resources/audios");
    fs::create_directory_symlink("..", folder / "resources/kiv/up");
    return folder;
}

// "resources/d01/d02/…" down to `levels` folders below resources/.
fs::path FolderChain(int levels)
{
    fs::path chain = "resources";
    for (int level = 1; level <= levels; ++level) chain /= (level < 10 ? "d0" : "d") + std::to_string(level);
    return chain;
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

// A whole tree spoilt in one place by `spoil`, and where the WARN line
// points: a path below the candidate, "" for the candidate itself, or
// nullptr when the tree is still taken.
struct SpoiledTree {
    const char* name;
    std::function<void(const fs::path& folder)> spoil;
    const char* failing;
    std::string why;
};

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

    // Each row on a whole tree of its own, with `mine` as the next candidate.
    void CheckSpoiled(const fs::path& home, const fs::path& mine, const std::vector<SpoiledTree>& rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            const SpoiledTree& row = rows[i];
            const fs::path folder = WithWholeTree(home / ("tree" + std::to_string(i)));
            row.spoil(folder);
            if (!row.failing) {
                Check({{row.name, {folder, mine}, folder, {}}}, geteuid());
                continue;
            }
            const fs::path failing = *row.failing ? folder / row.failing : folder;
            Check({{row.name, {folder, mine}, mine, {{folder, failing, row.why}}}}, geteuid());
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

// One entry anywhere in the tree that someone else could change is enough:
// the page the panel serves has the whole API, so an index.html planted deep
// inside would be served as the user's own. Each row spoils a whole tree in
// one place; the good tree is taken as it is.
TEST_F(ResourceOwnerTest, OneEntryOthersCanChangeAnywhereInTheTreeSkipsIt)
{
    UmaskScope mask(022);
    const fs::path home = testenv::Home() / "spoiled";
    const fs::path mine = WithWholeTree(home / "mine");
    const std::string byOthers = "is writable by others";
    const std::string byGroup = "is writable by its group";
    const std::vector<SpoiledTree> rows = {
        {"the whole tree as a build leaves it", [](const fs::path&) {}, nullptr, ""},
        {"a file of the page writable by its group",
         [](const fs::path& f) { AddMode(f / "resources/panel/dist/assets/index.js", fs::perms::group_write); },
         "resources/panel/dist/assets/index.js", byGroup},
        {"the page's folder writable by others",
         [](const fs::path& f) { AddMode(f / "resources/panel/dist", fs::perms::others_write); },
         "resources/panel/dist", byOthers},
        {"a linked folder outside writable by others",
         [](const fs::path& f) { AddMode(f / "sounds", fs::perms::others_write); }, "resources/audios", byOthers},
        {"a file inside a linked folder, named through the link",
         [](const fs::path& f) { AddMode(f / "sounds/hello.mp3", fs::perms::group_write); },
         "resources/audios/hello.mp3", byGroup},
        {"a loop of links",
         [](const fs::path& f) {
             fs::create_symlink("b", f / "resources/imgs/a");
             fs::create_symlink("a", f / "resources/imgs/b");
         },
         "resources/imgs/a", std::string("cannot be checked: ") + std::strerror(ELOOP)},
        {"the candidate writable by its group", [](const fs::path& f) { AddMode(f, fs::perms::group_write); }, "",
         byGroup + " and not sticky"},
        {"the candidate writable by others", [](const fs::path& f) { AddMode(f, fs::perms::others_write); }, "",
         byOthers + " and not sticky"},
        {"the candidate writable by its group but sticky",
         [](const fs::path& f) { AddMode(f, fs::perms::group_write | fs::perms::sticky_bit); }, nullptr, ""},
        {"the candidate as /tmp is", [](const fs::path& f) { AddMode(f, fs::perms::all | fs::perms::sticky_bit); },
         nullptr, ""},
    };
    CheckSpoiled(home, mine, rows);
}

// The same for entries of another account: giving them away needs root.
TEST_F(ResourceOwnerTest, AnEntryOfAnotherAccountAnywhereInTheTreeSkipsIt)
{
    std::optional<testenv::OtherUser> nobody = testenv::NobodyIfRoot();
    if (!nobody) GTEST_SKIP() << "needs root to give files to the account nobody";
    UmaskScope mask(022);
    const fs::path home = testenv::Home() / "spoiled-by-nobody";
    const fs::path mine = WithWholeTree(home / "mine");
    auto giveAway = [nobody](const fs::path& path) {
        ASSERT_EQ(lchown(path.c_str(), nobody->uid, nobody->gid), 0) << path;
    };
    const std::string name = "nobody (uid " + std::to_string(nobody->uid) + ")";
    const std::vector<SpoiledTree> rows = {
        {"the page planted by another account",
         [&](const fs::path& f) { giveAway(f / "resources/panel/dist/index.html"); }, "resources/panel/dist/index.html",
         "is owned by " + name},
        {"a folder of the page theirs", [&](const fs::path& f) { giveAway(f / "resources/panel/dist/assets"); },
         "resources/panel/dist/assets", "is owned by " + name},
        {"a link to a folder outside that is theirs", [&](const fs::path& f) { giveAway(f / "sounds"); },
         "resources/audios", "is owned by " + name},
        {"a file of theirs inside a linked folder", [&](const fs::path& f) { giveAway(f / "sounds/hello.mp3"); },
         "resources/audios/hello.mp3", "is owned by " + name},
        {"a link of theirs deep inside, to the user's own",
         [&](const fs::path& f) {
             fs::create_directory_symlink("../../sounds", f / "resources/imgs/more");
             giveAway(f / "resources/imgs/more");
         },
         "resources/imgs/more", "is a link owned by " + name},
        // Its owner is trusted as the folders above it are.
        {"the candidate theirs", [&](const fs::path& f) { giveAway(f); }, nullptr, ""},
    };
    CheckSpoiled(home, mine, rows);
}

// The walk gives up past its bounds rather than read a tree without end;
// up to them the tree is taken.
TEST_F(ResourceOwnerTest, TheCheckGivesUpPastItsBounds)
{
    UmaskScope mask(022);
    const fs::path home = testenv::Home() / "bounds";
    const fs::path mine = WithCharacter(home / "mine");

    const fs::path deep = WithCharacter(home / "deep");
    fs::create_directories(deep / FolderChain(ResourceTreeMaxDepth));
    Check({{"as deep as the check looks", {deep, mine}, deep, {}}}, geteuid());
    fs::create_directories(deep / FolderChain(ResourceTreeMaxDepth + 1));
    Check({{"one folder deeper",
            {deep, mine},
            mine,
            {{deep, deep / FolderChain(ResourceTreeMaxDepth + 1),
              "lies deeper than the " + std::to_string(ResourceTreeMaxDepth) + " levels"}}}},
          geteuid());

    // resources/, kiv/ and the character, many/ and the files in it.
    const fs::path wide = WithCharacter(home / "wide");
    const size_t files = ResourceTreeMaxEntries - 4;
    for (size_t i = 0; i < files; ++i) testenv::WriteFile(wide / "resources/many" / std::to_string(i), "");
    Check({{"as many entries as the check looks at", {wide, mine}, wide, {}}}, geteuid());
    testenv::WriteFile(wide / "resources/many/one-more", "");
    Check({{"one entry more",
            {wide, mine},
            mine,
            {{wide, wide / "resources/many",
              "takes the tree past the " + std::to_string(ResourceTreeMaxEntries) + " entries"}}}},
          geteuid());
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
