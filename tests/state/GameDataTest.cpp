// The store's typed values, the protected cookies and failing reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/AppPaths.h"
#include "platform/fake/FakeServices.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using statetest::Bytes;
using statetest::Int;

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testenv::UseDataFolder();
        statetest::StartLog();
        data = DataManager::GetInstance();
        store = data->GetGameData();
    }
    std::string RawValue(const std::string& key)
    {
        std::string value;
        EXPECT_EQ(store->Read(key, value), GameData::ReadResult::Found) << key;
        return value;
    }

    fs::path folder;
    DataManager* data = nullptr;
    std::shared_ptr<GameData> store;
};

}  // namespace

TEST_F(StoreTest, IntegersAndFloatsReadTheirFirstFourBytes)
{
    struct Case {
        std::string stored;
        int32_t asInt;
    } cases[] = {
        {Bytes({0x01}), 1},
        {"", 0},
        {Bytes({0x01, 0x02, 0x03, 0x04, 0x05}), 0x04030201},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {Bytes({0x00, 0x00, 0x00, 0x80}), INT32_MIN},
        {Bytes({0x2C, 0x01}), 300},
    };
    for (const auto& c : cases) {
        store->PutString("probe", c.stored);
        EXPECT_EQ(data->GetInt("probe", 77), c.asInt) << testing::PrintToString(c.stored);
    }

    struct FloatCase {
        std::string stored;
        float value;
    } floats[] = {
        {Bytes({0x00, 0x00, 0x80, 0x3F}), 1.0f},
        {Bytes({0x00, 0x00, 0x80, 0x3F, 0x99}), 1.0f},
        {"", 0.0f},
        {Bytes({0x00, 0x00, 0x80}), 1.17549435e-38f},  // padded: 0x00800000
    };
    for (const auto& c : floats) {
        store->PutString("probe", c.stored);
        EXPECT_EQ(data->GetFloat("probe", 5.0f), c.value) << testing::PrintToString(c.stored);
    }
}

TEST_F(StoreTest, WritesAreFourByteLittleEndianAndMissingKeysGiveTheDefault)
{
    data->SetInt("clothes.current", -2);
    EXPECT_EQ(RawValue("clothes.current"), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    store->PutFloat("part.ParamHat", 0.5f);
    EXPECT_EQ(RawValue("part.ParamHat"), Bytes({0x00, 0x00, 0x00, 0x3F}));
    EXPECT_EQ(data->GetFloat("part.ParamHat", 1.0f), 0.5f);
    EXPECT_TRUE(store->PutFloats({{"part.ParamHat", 30.0f}, {"part.ParamGun", 12.5f}}));
    EXPECT_EQ(RawValue("part.ParamHat"), Bytes({0x00, 0x00, 0xF0, 0x41}));
    EXPECT_EQ(data->GetFloat("part.ParamGun", 1.0f), 12.5f);
    data->SetString("latest_version", "2.3.0");
    EXPECT_EQ(RawValue("latest_version"), "2.3.0");

    EXPECT_EQ(data->GetInt("shortcut.0.type", 3), 3);
    EXPECT_EQ(data->GetString("shortcut.0.param", "none"), "none");
    EXPECT_EQ(data->GetFloat("part.ParamTail", 0.25f), 0.25f);
    EXPECT_EQ(data->GetAttribute("buycnt"), 0);
}

TEST_F(StoreTest, TaskRecordsRoundTrip)
{
    TaskRecord none = data->LoadTaskRecord(9);
    EXPECT_EQ(std::vector<int32_t>({none.start_time, none.end_time, none.success, none.status, none.cost_snapshot}),
              std::vector<int32_t>({0, 0, 0, 0, 0}));

    data->SaveTaskRecord(4, 1700000000, -5, 1, 2, 3600);
    TaskRecord record = data->LoadTaskRecord(4);
    EXPECT_EQ(record.start_time, 1700000000);
    EXPECT_EQ(record.end_time, -5);
    EXPECT_EQ(record.success, 1);
    EXPECT_EQ(record.status, 2);
    EXPECT_EQ(record.cost_snapshot, 3600);
    EXPECT_EQ(RawValue("task.4.cost_snapshot"), Int(3600));
}

TEST_F(StoreTest, CookiesAreStoredProtected)
{
    const std::string cookies = "SESSDATA=abc%2C123; bili_jct=xyz; DedeUserID=42";
    data->SetString("cookies", cookies);
    std::string stored = RawValue("cookies");
    EXPECT_NE(stored, cookies);
    EXPECT_EQ(stored.find("SESSDATA"), std::string::npos);
    EXPECT_EQ(data->GetString("cookies", ""), cookies);
    // Only "cookies" is protected.
    data->SetString("user-agent", "UA");
    EXPECT_EQ(RawValue("user-agent"), "UA");
}

TEST_F(StoreTest, PlainCookiesOfAnOlderReleaseAreReadAndProtectedAtTheNextWrite)
{
    store->PutString("cookies", "SESSDATA=old");
    EXPECT_EQ(data->GetString("cookies", ""), "SESSDATA=old");
    data->SetString("cookies", data->GetString("cookies", ""));
    EXPECT_NE(RawValue("cookies"), "SESSDATA=old");
    EXPECT_EQ(data->GetString("cookies", ""), "SESSDATA=old");
}

TEST_F(StoreTest, ProtectedCookiesThatCannotBeUnprotectedReadAsEmpty)
{
    data->SetString("cookies", "SESSDATA=abc");
    testenv::Fakes().dataProtection->failUnprotect = true;
    EXPECT_EQ(data->GetString("cookies", "default"), "");
    EXPECT_NE(statetest::LogText().find("[WARN][DataManager]Stored cookies cannot be unprotected"), std::string::npos);
}

TEST_F(StoreTest, FailedProtectionNeverStoresTheClearText)
{
    data->SetString("cookies", "SESSDATA=first");
    std::string before = RawValue("cookies");
    testenv::Fakes().dataProtection->failProtect = true;

    data->SetString("cookies", "SESSDATA=second");
    EXPECT_EQ(RawValue("cookies"), before);
    EXPECT_NE(statetest::LogText().find("[ERROR][DataManager]Failed to protect cookies"), std::string::npos);

    // A logout holds no secret and still clears the login.
    data->SetString("cookies", "");
    EXPECT_EQ(RawValue("cookies"), "");
    EXPECT_EQ(data->GetString("cookies", "x"), "");
}

// A store whose table file holding the attributes is damaged: every read of
// them fails with a corruption error. No rule may write over them.
TEST(StoreReadFailure, FailingReadsNeverOverwriteGameState)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    fs::path storeFolder = folder / "GameData";
    {
        statetest::RawStore raw(storeFolder);
        raw.PutInt("data.version", 1);
        raw.PutInt("starcnt", 0);
        raw.Flush();
        // The attributes go into a second table file; the keys that sort
        // after them (the version, the stars) stay readable.
        raw.PutInt("attr.exp", 5000);
        raw.PutInt("attr.intellect", 40);
        raw.PutInt("attr.speed", 60);
        raw.PutInt("attr.strength", 60);
        raw.PutInt("attr.will", 60);
        raw.Flush();
    }
    std::vector<fs::path> tables;
    for (const auto& entry : fs::directory_iterator(storeFolder))
        if (entry.path().extension() == ".sst") tables.push_back(entry.path());
    ASSERT_EQ(tables.size(), 2u);
    std::sort(tables.begin(), tables.end());
    const fs::path attributes = tables.back();
    const std::string original = testenv::ReadFile(attributes);
    std::string damaged = original;
    damaged[8] = static_cast<char>(damaged[8] ^ 0x55);
    testenv::WriteFile(attributes, damaged);

    DataManager* data = DataManager::GetInstance();
    data->AddAttribute("speed", 5);
    data->AddAttribute("exp", 100);
    EXPECT_EQ(data->GetAttribute("intellect"), 0);
    data->TryStarUp();
    data->AddAttribute("exp", 160);  // what an experience tick writes
    DataManager::DestroyInstance();

    std::string log = statetest::LogText();
    EXPECT_NE(log.find("[ERROR][DataManager]Read attr.speed failed: "), std::string::npos);
    EXPECT_NE(log.find("[ERROR][DataManager]Get Attribute failed intellect: "), std::string::npos);

    testenv::WriteFile(attributes, original);
    auto values = statetest::ReadStore(storeFolder);
    EXPECT_EQ(values["attr.exp"], Int(5000));
    EXPECT_EQ(values["attr.speed"], Int(60));
    EXPECT_EQ(values["attr.intellect"], Int(40));
    EXPECT_EQ(values["starcnt"], Int(0));
}

// Without "data.version" readable, start-up stops instead of migrating: the
// migration would empty a store that only failed to answer.
TEST(StoreReadFailure, UnreadableVersionStopsStartUp)
{
    fs::path folder = testenv::UseDataFolder();
    fs::path storeFolder = folder / "GameData";
    {
        statetest::RawStore raw(storeFolder);
        raw.PutInt("attr.speed", 60);
        raw.PutInt("data.version", 1);
        raw.PutInt("starcnt", 3);
        raw.Flush();
    }
    fs::path table;
    for (const auto& entry : fs::directory_iterator(storeFolder))
        if (entry.path().extension() == ".sst") table = entry.path();
    const std::string original = testenv::ReadFile(table);
    std::string damaged = original;
    damaged[8] = static_cast<char>(damaged[8] ^ 0x55);
    testenv::WriteFile(table, damaged);

    EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);

    testenv::WriteFile(table, original);
    auto values = statetest::ReadStore(storeFolder);
    EXPECT_EQ(values["starcnt"], Int(3));
    EXPECT_EQ(values["attr.speed"], Int(60));
}

namespace {

int32_t StoredInt(GameData& store, const std::string& key)
{
    int32_t value = -1;
    EXPECT_EQ(store.ReadInt(key, value), GameData::ReadResult::Found) << key;
    return value;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

// A store on a disk that fills up and empties again (a private tmpfs in a
// child process): writes fail while it is full, reads still answer what was
// stored all along, and writes go on once there is room, without a restart.
// The first failed write of a spell tries to reopen the store at once, later
// ones only when the last try is an interval old on the store's clock (the
// test's): the writes in between fail without a try, even once there is room.
TEST(StoreOnFullDisk, WritesFailWhileFullReadsGoOnAndWritesResumeOnceThereIsRoom)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    const fs::path storeFolder = disk / "GameData";

    std::string skipped;
    int status = statetest::RunInChild([&] {
        if (!statetest::MountPrivateTmpfs(disk, "2m", skipped)) {
            std::fprintf(stderr, "%s\n", skipped.c_str());
            return 77;
        }
        // Each try to open the store for writing on the full disk is one
        // failed opening in RocksDB's lines.
        auto tries = [] { return Count(statetest::LogText(), "DB::Open() failed"); };
        auto logged = [](const std::string& line) { return Count(statetest::LogText(), line); };
        int32_t lastSpeed = -1;
        // Small writes still fit in the last page of the write-ahead log.
        auto writeUntilFull = [&](GameData& store) {
            for (int32_t i = lastSpeed + 1; i < lastSpeed + 20000; ++i) {
                if (!store.PutInt("attr.speed", i)) return true;
                lastSpeed = i;
            }
            return false;
        };
        {
            std::atomic<double> now{1000};
            GameData store(storeFolder, disk / "zibu.dat", [&] { return now.load(); });
            EXPECT_TRUE(store.IsOpen());
            EXPECT_TRUE(store.PutInt("attr.exp", 1234));

            // Readers all along: a reopening never leaves them without an answer.
            std::atomic<bool> stop{false};
            std::atomic<int> unanswered{0};
            std::vector<std::thread> readers;
            for (int i = 0; i < 3; ++i) {
                readers.emplace_back([&] {
                    while (!stop) {
                        int32_t exp = 0;
                        if (store.ReadInt("attr.exp", exp) != GameData::ReadResult::Found ||
                            (exp != 1234 && exp != 1300))
                            ++unanswered;
                    }
                });
            }

            statetest::FillDisk(disk / "filler");
            EXPECT_TRUE(writeUntilFull(store)) << "the store never noticed the full disk";
            EXPECT_EQ(tries(), 1u);
            for (int i = 0; i < 20; ++i) EXPECT_FALSE(store.PutInts({{"attr.will", 7}, {"starcnt", 1}}));
            EXPECT_EQ(tries(), 1u) << "a write in between tried to reopen";
            EXPECT_EQ(StoredInt(store, "attr.exp"), 1234);
            EXPECT_EQ(StoredInt(store, "attr.speed"), lastSpeed);
            int32_t will = 0;
            EXPECT_EQ(store.ReadInt("attr.will", will), GameData::ReadResult::Missing);
            now = now + GameData::ReopenIntervalSeconds;
            EXPECT_FALSE(store.PutInts({{"attr.will", 7}, {"starcnt", 1}}));
            EXPECT_EQ(tries(), 2u) << "no try once the interval was over";

            // Room again, but the last try is not an interval old yet.
            fs::remove(disk / "filler");
            now = now + GameData::ReopenIntervalSeconds - 1;
            EXPECT_FALSE(store.PutInts({{"attr.will", 7}, {"starcnt", 1}}));
            EXPECT_EQ(store.ReadInt("attr.will", will), GameData::ReadResult::Missing);
            now = now + 1;
            EXPECT_TRUE(store.PutInts({{"attr.will", 7}, {"starcnt", 1}}));
            EXPECT_TRUE(store.PutInt("attr.exp", 1300));
            EXPECT_EQ(StoredInt(store, "attr.will"), 7);
            EXPECT_EQ(logged("[ERROR][GameData]Failed to reopen db: "), 1u);
            EXPECT_EQ(logged("[INFO][GameData]Store writable again\n"), 1u);

            // A new spell tries at once again, with the clock where it was.
            statetest::FillDisk(disk / "filler");
            EXPECT_TRUE(writeUntilFull(store)) << "the store never noticed the full disk again";
            EXPECT_EQ(tries(), 3u);
            EXPECT_EQ(logged("[ERROR][GameData]Failed to reopen db: "), 2u);
            fs::remove(disk / "filler");
            now = now + GameData::ReopenIntervalSeconds;
            EXPECT_TRUE(store.PutInt("starcnt", 2));
            EXPECT_EQ(logged("[INFO][GameData]Store writable again\n"), 2u);

            stop = true;
            for (auto& reader : readers) reader.join();
            EXPECT_EQ(unanswered, 0);
            // RocksDB's own lines went to the program's log, never to a LOG
            // file that could fail on the full disk.
            EXPECT_FALSE(fs::exists(storeFolder / "LOG"));
        }
        GameData again(storeFolder, disk / "zibu.dat");
        EXPECT_EQ(StoredInt(again, "attr.exp"), 1300);
        EXPECT_EQ(StoredInt(again, "attr.speed"), lastSpeed);
        EXPECT_EQ(StoredInt(again, "attr.will"), 7);
        EXPECT_EQ(StoredInt(again, "starcnt"), 2);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (status == 77) GTEST_SKIP() << "no private tmpfs (needs root): see the child's line above";
    EXPECT_EQ(status, 0) << "the child's failures are printed above";

    std::string log = statetest::LogText();
    EXPECT_TRUE(Contains(log, "[ERROR][GameData]Failed to update attr.speed\n")) << log;
    EXPECT_TRUE(Contains(log, "[ERROR][GameData]Failed to update starcnt\n")) << log;
    EXPECT_TRUE(Contains(log, "[GameData]RocksDB: ")) << log;
    EXPECT_TRUE(Contains(log, "No space left on device")) << log;
}

// The store takes little room: its files are not reserved ahead, and RocksDB
// keeps no LOG files, those an earlier release left behind included.
TEST(StoreFootprint, TheStoreTakesLittleDiskAndNoLogFilesAreKept)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    const fs::path storeFolder = folder / "GameData";
    // An earlier release's store: RocksDB's defaults, a LOG file per opening.
    for (int i = 0; i < 3; ++i) statetest::RawStore(storeFolder).PutInt("attr.exp", i);
    auto logFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(storeFolder)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("LOG", 0) == 0) names.push_back(name);
        }
        return names;
    };
    ASSERT_GE(logFiles().size(), 3u);

    {
        GameData store(storeFolder, folder / "zibu.dat");
        EXPECT_EQ(StoredInt(store, "attr.exp"), 2);
        for (int32_t i = 0; i < 300; ++i) store.PutInt("attr.exp", i);
        EXPECT_EQ(logFiles(), std::vector<std::string>{});
        uintmax_t used = statetest::DiskUsage(storeFolder);
        EXPECT_LT(used, 1u << 20) << used << " bytes on disk";
    }
    EXPECT_EQ(logFiles(), std::vector<std::string>{});
}
