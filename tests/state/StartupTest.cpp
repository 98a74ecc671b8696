// Start-up of the game state: prepared data folders and the store they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "platform/fake/FakeServices.h"
#include "state/DataManager.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using statetest::Int;

namespace {

// What a key must hold afterwards: raw bytes, or a protected text.
struct Expected {
    std::string bytes;
    bool isProtected = false;
};
// Builds the expectation for a key whose stored bytes must match `bytes` exactly.
Expected Raw(const std::string& bytes)
{
    return {bytes, false};
}
// Builds the expectation for a protected key, where `text` is what `GetString` must give back
// while the stored bytes must differ from it.
Expected Protected(const std::string& text)
{
    return {text, true};
}

using StoreImage = std::map<std::string, Expected>;

// Image of a fresh, seeded store: version 1 and the five attributes at their starting values 2, 1,
// 1, 3 and 4. It is shared by the empty-folder, empty-store and reset scenarios, and by the next
// start after a failed seed.
StoreImage FirstRunStore()
{
    return {{"data.version", Raw(Int(1))},   {"attr.speed", Raw(Int(2))}, {"attr.strength", Raw(Int(1))},
            {"attr.endurance", Raw(Int(1))}, {"attr.will", Raw(Int(3))},  {"attr.intellect", Raw(Int(4))}};
}

// Image after an older release's store is migrated. Each attribute is its starting value plus
// `bonus`, a "legacy" flag of 1 is added and the version becomes 1. Cookies come back protected
// and the user agent raw. Every other prepared key must be gone, because `StartAndExpectStore`
// compares the exact key set.
StoreImage MigratedStore(int bonus, const std::string& cookies, const std::string& userAgent)
{
    return {{"attr.speed", Raw(Int(2 + bonus))},
            {"attr.strength", Raw(Int(1 + bonus))},
            {"attr.endurance", Raw(Int(1 + bonus))},
            {"attr.will", Raw(Int(3 + bonus))},
            {"attr.intellect", Raw(Int(4 + bonus))},
            {"legacy", Raw(Int(1))},
            {"cookies", Protected(cookies)},
            {"user-agent", Raw(userAgent)},
            {"data.version", Raw(Int(1))}};
}

// A legacy file entry: type, key, value (lengths below 128).
std::string Entry(int type, const std::string& key, const std::string& value)
{
    // Each length is written as one byte. That byte is only read as a complete varint while it is
    // below 128, since the broken-file scenario relies on 0x80 being a length that never ends.
    return std::string(1, static_cast<char>(type)) + static_cast<char>(key.size()) + key +
           static_cast<char>(value.size()) + value;
}

// One data folder to start from, and what the start must leave in the store, the log and the
// folder.
struct Scenario {
    const char* name;
    // Runs on a fresh data folder before the first `GetInstance`, so whatever it writes is what
    // start-up finds.
    std::function<void(const fs::path& folder)> prepare;
    StoreImage store;
    std::vector<std::string> logLines;  // substrings the log must hold
    // Paths relative to the data folder that must exist after the start.
    std::vector<std::string> filesAfter;
    // Paths relative to the data folder that must not exist after the start.
    std::vector<std::string> filesGone;
};

std::vector<Scenario> Scenarios()
{
    // A store that already has a version comes back untouched, including keys outside the seed
    // such as "starcnt" and "attr.exp". Its own contents are therefore both the preparation and
    // the expectation.
    StoreImage secondStart = {{"data.version", Raw(Int(1))},  {"attr.speed", Raw(Int(7))},
                              {"attr.strength", Raw(Int(1))}, {"attr.endurance", Raw(Int(3))},
                              {"attr.will", Raw(Int(3))},     {"attr.intellect", Raw(Int(4))},
                              {"starcnt", Raw(Int(2))},       {"attr.exp", Raw(Int(5))}};
    // The legacy file in this scenario carries version 1, so its import is not migrated. Its speed
    // of 0x78 (120) arrives as 100, and attributes the file lacks arrive as 0.
    StoreImage aboveCap = {{"data.version", Raw(Int(1))},  {"attr.speed", Raw(Int(100))},
                           {"attr.strength", Raw(Int(0))}, {"attr.endurance", Raw(Int(0))},
                           {"attr.will", Raw(Int(0))},     {"attr.intellect", Raw(Int(0))},
                           {"attr.exp", Raw(Int(530000))}, {"uid", Raw("123")}};
    // A version of -1 is neither missing nor 0, so no migration runs: there is no "legacy" flag,
    // speed stays 9, and the absent attributes appear as 0 rather than as starting values.
    StoreImage negativeVersion = {{"data.version", Raw(Int(-1))}, {"attr.speed", Raw(Int(9))},
                                  {"attr.strength", Raw(Int(0))}, {"attr.endurance", Raw(Int(0))},
                                  {"attr.will", Raw(Int(0))},     {"attr.intellect", Raw(Int(0))}};
    // In the broken legacy file, the one whole entry before the damage (clothes.2.active) is still
    // imported and migrated, which is why that scenario expects a bonus of 3.
    return {
        {"EmptyFolder", [](const fs::path&) {}, FirstRunStore(), {"[INFO]Created config file: "}, {"zibu.toml"}, {}},
        // A first start killed after the store's files appeared and before its
        // seed was stored: still a first run.
        {"EmptyStore",
         [](const fs::path& folder) { statetest::RawStore store(folder / "GameData"); },
         FirstRunStore(),
         {},
         {},
         {}},
        {"SecondStart",
         [secondStart](const fs::path& folder) {
             // The store is opened directly and closed when the lambda returns; a store still held
             // open would make start-up fail to open it.
             statetest::RawStore store(folder / "GameData");
             for (const auto& [key, value] : secondStart) store.Put(key, value.bytes);
         },
         secondStart,
         {},
         {},
         {}},
        {"NoVersionClothesTwo",
         [](const fs::path& folder) {
             // No "data.version" marks an older release's store. With clothes.2.active set the
             // bonus is 3, even though clothes.1.active is set too. Speed 50 becomes 2+3=5, while
             // the clothes, star, experience and task keys are dropped.
             statetest::RawStore store(folder / "GameData");
             store.PutInt("clothes.2.active", 1);
             store.PutInt("clothes.1.active", 1);
             store.PutInt("attr.speed", 50);
             store.PutInt("starcnt", 3);
             store.PutInt("attr.exp", 999);
             store.PutInt("task.1.status", 2);
             store.Put("cookies", "SESSDATA=abc");
             store.Put("user-agent", "Mozilla/5.0");
         },
         MigratedStore(3, "SESSDATA=abc", "Mozilla/5.0"),
         {"[INFO][GameData]Database dropped"},
         {},
         {}},
        {"NoVersionClothesOneNoCookies",
         [](const fs::path& folder) {
             // Only clothes.1.active gives a bonus of 2. Absent cookies and user agent still
             // appear afterwards, as a protected empty text and an empty raw value.
             statetest::RawStore store(folder / "GameData");
             store.PutInt("clothes.1.active", 1);
         },
         MigratedStore(2, "", ""),
         {},
         {},
         {}},
        {"VersionZero",
         [](const fs::path& folder) {
             // Version 0 is migrated like a missing version, with a bonus of 1 and no clothes key.
             // The prepared will of 40 becomes 3+1=4.
             statetest::RawStore store(folder / "GameData");
             store.PutInt("data.version", 0);
             store.PutInt("attr.will", 40);
         },
         MigratedStore(1, "", ""),
         {},
         {},
         {}},
        {"NegativeVersionIsKept",
         [](const fs::path& folder) {
             statetest::RawStore store(folder / "GameData");
             store.PutInt("data.version", -1);
             store.PutInt("attr.speed", 9);
         },
         negativeVersion,
         {},
         {},
         {}},
        {"ResetMarker",
         [](const fs::path& folder) {
             {
                 // The inner block closes the store before the marker and files are written and
                 // before start-up opens it again.
                 statetest::RawStore store(folder / "GameData");
                 store.PutInt("data.version", 1);
                 store.PutInt("attr.speed", 80);
                 store.PutInt("starcnt", 4);
             }
             // With the marker present, the store is reset to the seed and zibu.dat is removed
             // without being imported, so "uid" does not appear. zibu.toml survives.
             testenv::WriteFile(folder / ".reset", "");
             testenv::WriteFile(folder / "zibu.dat", Entry(0, "uid", "1"));
             testenv::WriteFile(folder / "zibu.toml", "[audio]\nvolume = 35\n");
         },
         FirstRunStore(),
         {"[INFO][DataManager]Data reseted due to marker"},
         {"zibu.toml"},
         {".reset", "zibu.dat"}},
        {"LegacyFileOnly",
         [](const fs::path& folder) {
             // With no store folder, the legacy file is imported and then migrated, because it
             // lacks "data.version". clothes.1.active gives a bonus of 2, and the imported
             // attr.exp is dropped by the migration.
             testenv::WriteFile(folder / "zibu.dat",
                                Entry(2, "clothes.1.active", "\x01") + Entry(0, "cookies", "SESSDATA=old") +
                                    Entry(0, "user-agent", "UA/1") + Entry(1, "attr.exp", "\x96\x01"));
         },
         MigratedStore(2, "SESSDATA=old", "UA/1"),
         {},
         {},
         {"zibu.dat"}},
        {"LegacyFileWithVersionAboveCap",
         [](const fs::path& folder) {
             // "uid" is imported as a raw string and survives, because no migration follows an
             // import that already has version 1.
             testenv::WriteFile(folder / "zibu.dat", Entry(1, "data.version", "\x01") + Entry(1, "attr.speed", "\x78") +
                                                         Entry(0, "uid", "123"));
         },
         aboveCap,
         {},
         {},
         {"zibu.dat"}},
        {"BrokenLegacyFileIsSetAside",
         [](const fs::path& folder) {
             // One whole entry, then a key length that never ends.
             testenv::WriteFile(folder / "zibu.dat", Entry(2, "clothes.2.active", "\x01") + std::string("\x00\x80", 2));
         },
         MigratedStore(3, "", ""),
         {"[ERROR]Varint decode failed", "[ERROR][GameData]Legacy file not imported in full, kept as zibu.dat.bad"},
         {"zibu.dat.bad"},
         {"zibu.dat"}},
    };
}

// gtest prints parameters through this overload, so failures and listings show the scenario name
// instead of a byte dump of the struct.
void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class StartupScenario : public ::testing::TestWithParam<Scenario> {};

// Starts, ends at once (the exit-time destruction), and compares the store
// with `image`.
void StartAndExpectStore(const fs::path& folder, const StoreImage& image)
{
    // The first call after `UseDataFolder` runs the whole start-up on the prepared folder.
    DataManager* data = DataManager::GetInstance();
    // The text of every protected value, read back through the program.
    std::map<std::string, std::string> texts;
    // Protected values can only be read back through the program, so this happens while the
    // instance is still alive.
    for (const auto& [key, expected] : image)
        if (expected.isProtected) texts[key] = data->GetString(key, "<missing>");
    // Destruction saves and releases the store, so `ReadStore` can open it afterwards.
    DataManager::DestroyInstance();

    // Both maps are ordered by key, so comparing the key lists checks the exact key set whatever
    // order the image was written in.
    std::map<std::string, std::string> store = statetest::ReadStore(folder / "GameData");
    std::vector<std::string> keys, expectedKeys;
    for (const auto& entry : store) keys.push_back(entry.first);
    for (const auto& entry : image) expectedKeys.push_back(entry.first);
    EXPECT_EQ(keys, expectedKeys);
    for (const auto& [key, expected] : image) {
        // A missing key is already reported by the key comparison; skipping it also keeps
        // `operator[]` from inserting an empty entry.
        if (!store.count(key)) continue;
        if (expected.isProtected) {
            EXPECT_EQ(texts[key], expected.bytes) << key;
            // A protected value must not be stored as its plain text. This holds for empty cookies
            // too, whose protected form must not be empty.
            EXPECT_NE(store[key], expected.bytes) << key << " is stored in the clear";
        } else {
            EXPECT_EQ(store[key], expected.bytes) << key;
        }
    }
}

TEST_P(StartupScenario, GivesTheExpectedStore)
{
    const Scenario& scenario = GetParam();
    fs::path folder = testenv::UseDataFolder();
    // Starts capturing the log; `LogText` later returns everything written since.
    statetest::StartLog();
    scenario.prepare(folder);

    StartAndExpectStore(folder, scenario.store);
    std::string log = statetest::LogText();
    for (const auto& line : scenario.logLines) EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const auto& file : scenario.filesAfter) EXPECT_TRUE(fs::exists(folder / file)) << file;
    for (const auto& file : scenario.filesGone) EXPECT_FALSE(fs::exists(folder / file)) << file;
}

// Test names come from `Scenario::name`, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(DataFolders, StartupScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// A start whose seed, migration or legacy import cannot be stored: it ends
// with the store's folder and reason, the store and the legacy file as they
// were (a session written into a store without "data.version" would be taken
// for an older release's and migrated away at the next start); the next
// start, with room for its writes, does what this one could not.
struct FailedWrite {
    // One start whose write of `failingKey` fails, with what it must leave behind and what the
    // next start must then produce.
    const char* name;
    std::function<void(const fs::path& folder)> prepare;
    std::string failingKey;  // a write holding it fails
    // A substring the log must contain, naming the step that could not be stored.
    std::string logLine;
    // The exact raw contents of the store after the failed start; nothing is protected or
    // rewritten.
    std::map<std::string, std::string> storeAfterFailure;
    // Whether zibu.dat must still exist; when it does, it must also be byte-for-byte identical to
    // `LegacyFile`.
    bool legacyFileKept;
    // The store image produced by the next start, which runs without the failing seam.
    StoreImage storeAtNextStart;
};

// Shows the case name in gtest output instead of the struct's bytes.
void PrintTo(const FailedWrite& c, std::ostream* out)
{
    *out << c.name;
}

// The same bytes as in the LegacyFileOnly scenario. A kept file is compared with it byte for byte.
const std::string LegacyFile = Entry(2, "clothes.1.active", "\x01") + Entry(0, "cookies", "SESSDATA=old") +
                               Entry(0, "user-agent", "UA/1") + Entry(1, "attr.exp", "\x96\x01");

std::vector<FailedWrite> FailedWrites()
{
    // A store written by an older release: it has no version, the attributes are raised, and the
    // cookies are in the clear.
    auto olderRelease = [](const fs::path& folder) {
        statetest::RawStore store(folder / "GameData");
        store.PutInt("clothes.2.active", 1);
        store.PutInt("attr.speed", 500);
        store.PutInt("starcnt", 3);
        store.Put("cookies", "SESSDATA=abc");
        store.Put("user-agent", "Mozilla/5.0");
    };
    auto legacyFile = [](const fs::path& folder) { testenv::WriteFile(folder / "zibu.dat", LegacyFile); };
    // After a failed migration the store must be exactly as the older release left it, cookies
    // still in the clear.
    std::map<std::string, std::string> olderStore = {{"clothes.2.active", Int(1)},
                                                     {"attr.speed", Int(500)},
                                                     {"starcnt", Int(3)},
                                                     {"cookies", "SESSDATA=abc"},
                                                     {"user-agent", "Mozilla/5.0"}};
    // The import is stored as read from the file and has not been migrated yet. The varint 0x96
    // 0x01 gives 0x16 + 1·128 = 150. There is no "data.version", so the next start migrates it.
    std::map<std::string, std::string> imported = {{"clothes.1.active", statetest::Bytes({0x01})},
                                                   {"cookies", "SESSDATA=old"},
                                                   {"user-agent", "UA/1"},
                                                   {"attr.exp", Int(150)}};
    // The "Seed" case fails on an empty folder and must leave an empty store. "LegacyImport" fails
    // before anything is stored, so the file is kept for the next try.
    return {
        {"Seed",
         [](const fs::path&) {},
         "data.version",
         "[ERROR][DataManager]Failed to seed the store: ",
         {},
         false,
         FirstRunStore()},
        {"Migration", olderRelease, "legacy", "[ERROR][DataManager]Failed to migrate the store: ", olderStore, false,
         MigratedStore(3, "SESSDATA=abc", "Mozilla/5.0")},
        {"LegacyImport",
         legacyFile,
         "clothes.1.active",
         "[ERROR][GameData]Legacy file not imported, kept for the next start: ",
         {},
         true,
         MigratedStore(2, "SESSDATA=old", "UA/1")},
        // The import is stored and its file deleted; the migration that
        // follows it is not.
        {"MigrationOfAnImport", legacyFile, "legacy", "[ERROR][DataManager]Failed to migrate the store: ", imported,
         false, MigratedStore(2, "SESSDATA=old", "UA/1")},
    };
}

class StartThatCannotStore : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(StartThatCannotStore, EndsAndLeavesItToTheNextStart)
{
    const FailedWrite& c = GetParam();
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    c.prepare(folder);
    {
        // The predicate gets the keys of each store write and returns false for any write
        // containing `failingKey`, which makes that write fail. The seam is confined to this block
        // so the later start writes normally.
        statetest::NewStoreSeam seam([&](const std::vector<std::string>& keys) {
            return std::find(keys.begin(), keys.end(), c.failingKey) == keys.end();
        });
        EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);
    }
    // The failure's folder and reason stay readable after `GetInstance` has thrown.
    std::optional<DataStartFailure> failure = DataManager::LastStartFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, folder / "GameData");
    EXPECT_NE(failure->reason.find("failed by the test seam"), std::string::npos) << failure->reason;
    std::string log = statetest::LogText();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    // The store layer names the key whose update failed, in addition to the step-specific line.
    EXPECT_NE(log.find("[ERROR][GameData]Failed to update " + c.failingKey), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]Failed to initialize DataManager"), std::string::npos) << log;

    EXPECT_EQ(statetest::ReadStore(folder / "GameData"), c.storeAfterFailure);
    EXPECT_EQ(fs::exists(folder / "zibu.dat"), c.legacyFileKept);
    if (c.legacyFileKept) {
        EXPECT_EQ(testenv::ReadFile(folder / "zibu.dat"), LegacyFile);
    }
    // A failed write is not taken for a damaged legacy file, so no ".bad" copy is made.
    EXPECT_FALSE(fs::exists(folder / "zibu.dat.bad"));

    // The next start, with working writes, must finish the seed, migration or import, and consume
    // the legacy file.
    StartAndExpectStore(folder, c.storeAtNextStart);
    EXPECT_FALSE(fs::exists(folder / "zibu.dat"));
}

INSTANTIATE_TEST_SUITE_P(DataFolders, StartThatCannotStore, ::testing::ValuesIn(FailedWrites()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A reset marker clears the game state but leaves zibu.toml alone, so the volume of 35 is still
// read.
TEST(Startup, ResetKeepsTheSettings)
{
    fs::path folder = testenv::UseDataFolder();
    testenv::WriteFile(folder / "zibu.toml", "[audio]\nvolume = 35\n");
    testenv::WriteFile(folder / ".reset", "");
    DataManager* data = DataManager::GetInstance();
    EXPECT_EQ(data->Config()->GetConfigInt("audio", "volume", 0), 35);
}

// A migration must not replace protected cookies it cannot read right now
// (the key may come back) with an empty login.
TEST(Startup, MigrationKeepsProtectedCookiesItCannotRead)
{
    fs::path folder = testenv::UseDataFolder();
    platform::FakeDataProtection* protection = testenv::Fakes().dataProtection;
    // The fake protection produces the same sealed form a real start would have stored.
    std::string sealed = *protection->Protect("SESSDATA=abc");
    {
        statetest::RawStore store(folder / "GameData");
        store.PutInt("clothes.1.active", 1);
        store.Put("cookies", sealed);
        store.Put("user-agent", "UA/1");
    }
    // From here on, every unprotect fails, so the migration cannot read the cookies.
    protection->failUnprotect = true;
    DataManager::GetInstance();
    // Destroying the instance saves and closes the store so it can be read raw.
    DataManager::DestroyInstance();
    auto stored = statetest::ReadStore(folder / "GameData");
    // The sealed bytes must stay as they were rather than be replaced by a protected empty text.
    EXPECT_EQ(stored["cookies"], sealed);
    EXPECT_EQ(stored["user-agent"], "UA/1");
    // The rest of the migration still runs: the legacy flag is set and speed becomes 2+2=4 for
    // clothes.1.
    EXPECT_EQ(stored["legacy"], statetest::Int(1));
    EXPECT_EQ(stored["attr.speed"], statetest::Int(4));
}

TEST(Startup, BrokenLegacyFileIsKeptByteForByte)
{
    fs::path folder = testenv::UseDataFolder();
    // One whole entry, then a type byte 0 and a value length of 5 with only "ab" following. The
    // literal is split so that "ab" is not read as part of the \x05 escape, and the explicit
    // length of 4 keeps the embedded \x00 from cutting the string short.
    std::string bytes = Entry(0, "uid", "7") + std::string("\x00\x05"
                                                           "ab",
                                                           4);
    testenv::WriteFile(folder / "zibu.dat", bytes);
    DataManager::GetInstance();
    // The set-aside copy holds the exact broken bytes, and the original name is freed.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.dat.bad"), bytes);
    EXPECT_FALSE(fs::exists(folder / "zibu.dat"));
}

TEST(Startup, SyntaxErrorStopsAndLeavesTheFile)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    // The "[display" section header lacks its closing bracket.
    const std::string text = "[audio]\nvolume = 35\n[display\nscale = 2\n";
    testenv::WriteFile(folder / "zibu.toml", text);

    // The inner try checks the message and rethrows, so `EXPECT_THROW` still sees the exception.
    EXPECT_THROW(
        {
            try {
                DataManager::GetInstance();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed to initialize DataManager");
                throw;
            }
        },
        std::runtime_error);
    // A file that cannot be parsed is not rewritten with defaults.
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.toml"), text);
    // The settings are read before the store is opened, and failing them stops start-up there.
    EXPECT_FALSE(fs::exists(folder / "GameData")) << "start-up went past the settings";
    std::string log = statetest::LogText();
    EXPECT_NE(log.find("[INFO]Failed to parse config file: "), std::string::npos);
    EXPECT_NE(log.find("[ERROR]Failed to initialize DataManager"), std::string::npos);

    // Nothing of the failed attempt is kept: a later call starts over.
    testenv::WriteFile(folder / "zibu.toml", "[audio]\nvolume = 35\n");
    // The failed attempt is not kept as the instance, so this call starts afresh on the corrected
    // file.
    EXPECT_EQ(DataManager::GetInstance()->Config()->GetConfigInt("audio", "volume", 0), 35);
}

TEST(Startup, StoreHeldElsewhereStops)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    // `holder` keeps the store open for the whole test, so start-up cannot open it.
    statetest::RawStore holder(folder / "GameData");
    EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);
    std::string log = statetest::LogText();
    EXPECT_NE(log.find("[ERROR][GameData]Failed to open db: "), std::string::npos);
    EXPECT_NE(log.find("[ERROR][DataManager]Failed to initialize GameData"), std::string::npos);
    EXPECT_NE(log.find("[ERROR]Failed to initialize DataManager"), std::string::npos);
}

TEST(Startup, FailedResetIsDoneAgainAtTheNextStart)
{
    fs::path folder = testenv::UseDataFolder();
    {
        // The block closes the store before start-up needs it.
        statetest::RawStore store(folder / "GameData");
        store.PutInt("data.version", 1);
        store.PutInt("attr.speed", 80);
    }
    testenv::WriteFile(folder / ".reset", "");
    // A legacy "file" that cannot be deleted makes the reset fail half-way.
    testenv::WriteFile(folder / "zibu.dat" / "blocker", "x");

    EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);
    // The marker is only removed once the whole reset has succeeded.
    EXPECT_TRUE(fs::exists(folder / ".reset")) << "the marker must outlive a failed reset";

    // With the obstacle gone, the next start completes the reset: speed goes from 80 back to the
    // starting 2, and the marker disappears.
    fs::remove_all(folder / "zibu.dat");
    DataManager* data = DataManager::GetInstance();
    EXPECT_EQ(data->GetAttribute("speed"), 2);
    EXPECT_FALSE(fs::exists(folder / ".reset"));
}

TEST(Startup, CreateResetMarkerTwice)
{
    fs::path folder = testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->CreateResetMarker();
    ASSERT_TRUE(fs::exists(folder / ".reset"));
    // Marking the existing marker's contents shows that the second call leaves an existing marker
    // as it is.
    testenv::WriteFile(folder / ".reset", "kept");
    data->CreateResetMarker();
    EXPECT_EQ(testenv::ReadFile(folder / ".reset"), "kept");
}

// A marker that cannot be made keeps the line every release wrote, and the
// next one says where and why.
TEST(Startup, AMarkerThatCannotBeMadeIsLoggedWithItsPathAndReason)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    DataManager* data = DataManager::GetInstance();
    const std::string before = statetest::LogText();
    // Removing every write bit makes the data folder refuse new files.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    bool created = true;
    bool dropped = false;
    // Root writes into a read-only folder; a thread without its capabilities
    // is refused as the user would be.
    std::thread([&] {
        dropped = testenv::DropCapabilitiesOfThisThread();
        if (dropped) created = data->CreateResetMarker();
    }).join();
    // Write access is restored before any assertion can return early, so the folder can still be
    // cleaned up.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(created);
    EXPECT_FALSE(fs::exists(folder / ".reset"));
    // Only the lines logged after start-up, which come from the failed marker.
    std::string logged = statetest::LogText().substr(before.size());
    // The marker is written through a ".reset.tmp" file. The general line comes first, then the
    // one with the temporary path and the OS reason.
    const std::vector<std::string> lines = {
        "[ERROR][DataManager]Failed to create marker file: " + (folder / ".reset").string(),
        "[ERROR][DataManager]Cannot open " + (folder / ".reset.tmp").string() +
            " for writing: " + std::strerror(EACCES),
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        // Each search starts where the previous line was found, which enforces the order; after a
        // miss, `at` is npos and every later search fails too.
        at = logged.find(line + "\n", at);
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << logged;
    }
    // Exactly these two lines must be logged, and nothing more.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
}

TEST(Startup, ConcurrentFirstCallsShareOneStartUp)
{
    testenv::UseDataFolder();
    // All threads wait on the flag and are released together, so their first calls overlap as much
    // as possible.
    std::atomic<bool> go{false};
    std::vector<DataManager*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = DataManager::GetInstance();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (DataManager* d : seen) EXPECT_EQ(d, seen[0]);
    // The single shared instance must hold the first-run speed of 2.
    EXPECT_EQ(seen[0]->GetAttribute("speed"), 2) << "seeded more than once";
}

TEST(Startup, DestroyInstanceSavesAndIsFinal)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    DataManager* data = DataManager::GetInstance();
    // A setting changed just before exit must reach zibu.toml through `DestroyInstance`.
    data->Config()->SetTrack(false);
    DataManager::DestroyInstance();
    DataManager::DestroyInstance();  // idempotent

    EXPECT_NE(testenv::ReadFile(folder / "zibu.toml").find("track = false"), std::string::npos);
    // With the store gone, any later start would have to recreate it, which the next checks rule
    // out.
    fs::remove_all(folder / "GameData");
    EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder / "GameData")) << "a store was opened after exit";
    EXPECT_NE(statetest::LogText().find("[ERROR][DataManager]Used after exit"), std::string::npos);
}
