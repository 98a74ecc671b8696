// The legacy data file: byte vectors and what the store gets from them, and a
// bounded run of random and mutated files through the parser.
#include <gtest/gtest.h>

#include <random>

#include "base/AppPaths.h"
#include "state/GameData.h"
#include "state/LegacyEntry.h"
#include "tests/state/LegacyFuzzTarget.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using statetest::Bytes;
using statetest::Int;

namespace {

// Copies the characters of a string into the byte vector that the parser and ImportLegacy take.
std::vector<uint8_t> Vec(const std::string& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Builds one legacy entry: a type byte, the key length in one byte, the key, the value length in
// one byte, then the value. The lengths are read as varints, so this layout holds only for keys
// and values shorter than 128 bytes; the long keys of the full-disk test are 110 bytes.
std::string Entry(int type, const std::string& key, const std::string& value)
{
    return std::string(1, static_cast<char>(type)) + static_cast<char>(key.size()) + key +
           static_cast<char>(value.size()) + value;
}

}  // namespace

TEST(LegacyVarint, GathersGroupsInThirtyTwoBits)
{
    // When ok is false, DecodeLegacyVarint must report failure and leave pos where it started.
    struct Case {
        std::string bytes;
        bool ok;
        uint32_t value;
        size_t end;
    } cases[] = {
        {Bytes({0x00}), true, 0, 1},
        {Bytes({0x7F}), true, 127, 1},
        {Bytes({0x96, 0x01}), true, 150, 2},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true, 0xFFFFFFFF, 5},
        // The sixth group is shifted by 35 mod 32 = 3 bits.
        {Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), true, 8, 6},
        {Bytes({0x83, 0x80, 0x80, 0x80, 0x80, 0x00}), true, 3, 6},
        {Bytes({0x80}), false, 0, 0},
        {"", false, 0, 0},
    };
    // Each byte contributes its low seven bits, shifted seven further per earlier byte, and a set
    // high bit means another byte follows: 0x96 0x01 is 0x16 + 1 × 128 = 150. A sixth group is
    // still read, with its shift wrapping within 32 bits. A lone 0x80 or an empty buffer ends
    // before a final byte and fails.
    for (const auto& c : cases) {
        size_t pos = 0;
        uint32_t value = 0;
        auto data = Vec(c.bytes);
        EXPECT_EQ(DecodeLegacyVarint(data.data(), data.size(), pos, value), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_EQ(value, c.value) << testing::PrintToString(c.bytes);
            EXPECT_EQ(pos, c.end);
        } else {
            // On failure pos stays at its start, so the caller can tell that nothing was consumed.
            EXPECT_EQ(pos, 0u);
        }
    }
}

TEST(LegacyImport, ByteVectors)
{
    // complete picks which LegacyImport result is expected; each of logLines only has to appear
    // somewhere in the log text this case added.
    struct Case {
        const char* what;
        std::string file;
        std::map<std::string, std::string> store;
        bool complete;
        std::vector<std::string> logLines;
    } cases[] = {
        {"empty file", "", {}, true, {}},
        {"string", Bytes({0x00, 0x03}) + "uid" + Bytes({0x03}) + "123", {{"uid", "123"}}, true, {}},
        {"integer",
         Bytes({0x01, 0x10}) + "clothes.1.active" + Bytes({0x01, 0x01}),
         {{"clothes.1.active", Int(1)}},
         true,
         {}},
        {"two-byte varint", Entry(1, "n", Bytes({0x96, 0x01})), {{"n", Int(150)}}, true, {}},
        {"varint with bytes after it", Entry(1, "n", Bytes({0x05, 0x77})), {{"n", Int(5)}}, true, {}},
        {"boolean 1", Entry(2, "b", Bytes({0x01})), {{"b", Bytes({0x01})}}, true, {}},
        {"boolean 2", Entry(2, "b", Bytes({0x02})), {{"b", Bytes({0x00})}}, true, {}},
        {"boolean empty", Entry(2, "b", ""), {{"b", Bytes({0x00})}}, true, {}},
        {"float", Entry(3, "f", Bytes({0x00, 0x00, 0x80, 0x3F})), {{"f", Bytes({0x00, 0x00, 0x80, 0x3F})}}, true, {}},
        {"short float", Entry(3, "f", Bytes({0x01, 0x02})), {{"f", Bytes({0x01, 0x02, 0x00, 0x00})}}, true, {}},
        {"long float", Entry(3, "f", Bytes({1, 2, 3, 4, 5, 6})), {{"f", Bytes({1, 2, 3, 4})}}, true, {}},
        {"two entries", Entry(0, "a", "1") + Entry(1, "n", Bytes({0x05})), {{"a", "1"}, {"n", Int(5)}}, true, {}},
        {"unknown type is skipped",
         Entry(7, "x", "zz") + Entry(0, "uid", "9"),
         {{"uid", "9"}},
         true,
         {"[WARN][GameData]Unknown entry type"}},
        {"file ends inside a length",
         Entry(0, "a", "1") + Bytes({0x00, 0x80}),
         {{"a", "1"}},
         false,
         {"[ERROR]Varint decode failed"}},
        {"value longer than the file",
         Entry(0, "a", "1") + Bytes({0x00, 0x01}) + "k" + Bytes({0x0A}) + "abcd",
         {{"a", "1"}},
         false,
         {}},
        {"key length beyond any buffer",
         Entry(0, "a", "1") + Bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) + "k",
         {{"a", "1"}},
         false,
         {}},
        {"integer varint runs past its value",
         Entry(0, "a", "1") + Entry(1, "n", Bytes({0x80})) + Entry(0, "after", "x"),
         {{"a", "1"}},
         false,
         {"[ERROR]Varint decode failed"}},
        {"integer with an empty value",
         Entry(1, "n", "") + Entry(0, "after", "x"),
         {},
         false,
         {"[ERROR]Varint decode failed"}},
    };
    // Type 0 keeps the value as a string. Type 1 decodes a varint from the value into a four-byte
    // integer and ignores any bytes after it. Type 2 stores 0x01 only for a value of 0x01; 0x02 or
    // an empty value gives 0x00. Type 3 is cut or zero-padded to four bytes. An unknown type is
    // logged and passed over, while a broken entry stops the import, so a following entry such as
    // after is not stored.
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    int round = 0;
    for (const auto& c : cases) {
        // A separate store folder per case keeps keys from earlier cases out of ReadStore.
        fs::path storeFolder = folder / ("store" + std::to_string(round++));
        std::string logBefore = statetest::LogText();
        GameData::LegacyImport end = GameData::LegacyImport::NotStored;
        int writes = 0;
        {
            // Nothing in this test writes none.dat, so the store opens with no legacy file of its
            // own and imports only this case's bytes.
            GameData store(storeFolder, folder / "none.dat");
            ASSERT_TRUE(store.IsOpen());
            // The seam only counts: ++writes > 0 is always true, so every write goes through.
            store.SetWriteSeam([&](const std::vector<std::string>&) { return ++writes > 0; });
            end = store.ImportLegacy(Vec(c.file));
        }
        EXPECT_EQ(end, c.complete ? GameData::LegacyImport::Whole : GameData::LegacyImport::UpToBrokenEntry) << c.what;
        // The store was closed at the end of the block above before its folder is read here.
        EXPECT_EQ(statetest::ReadStore(storeFolder), c.store) << c.what;
        // Whatever the file gave, in one write; nothing to write, no write.
        EXPECT_EQ(writes, c.store.empty() ? 0 : 1) << c.what;
        // Only the log text after logBefore belongs to this case.
        std::string log = statetest::LogText().substr(logBefore.size());
        for (const auto& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line;
    }
}

TEST(LegacyImport, FileIsDeletedAfterAFullImportAndSetAsideOtherwise)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    fs::path legacy = folder / "zibu.dat";

    // A single well-formed entry: the import reads to the end, so the file is deleted and nothing
    // is set aside.
    testenv::WriteFile(legacy, Entry(0, "uid", "5"));
    {
        // Opening the store imports the legacy file; the block closes the store before the file
        // checks.
        GameData store(folder / "GameData", legacy);
        EXPECT_FALSE(store.LegacyFileStuck());
        std::string uid;
        EXPECT_TRUE(store.GetString("uid", uid));
        EXPECT_EQ(uid, "5");
    }
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(folder / "zibu.dat.bad"));

    // A good string entry, then type 1 and key length 1 with the file ending before the key. The
    // import stops there, keeps user-agent and moves the bytes unchanged to zibu.dat.bad.
    const std::string broken = Entry(0, "user-agent", "UA") + Bytes({0x01, 0x01});
    testenv::WriteFile(legacy, broken);
    {
        GameData store(folder / "GameData", legacy);
        EXPECT_FALSE(store.LegacyFileStuck());
        std::string agent;
        EXPECT_TRUE(store.GetString("user-agent", agent));
    }
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.dat.bad"), broken);
    EXPECT_NE(statetest::LogText().find("[ERROR][GameData]Legacy file not imported in full, kept as zibu.dat.bad"),
              std::string::npos);
}

// The file goes only once the one write of its import is stored: read to its
// end it is deleted, broken half way it is set aside with what came before
// the fault stored; when that write fails, the store holds none of it and the
// file stays where it was, to be imported by the next start.
TEST(LegacyImport, TheFileGoesOnlyOnceItsOneWriteIsStored)
{
    // odd has type 7 and is skipped, so only three keys are stored and odd is not part of the
    // write.
    const std::string whole = Entry(2, "clothes.2.active", "\x01") + Entry(0, "cookies", "SESSDATA=x") +
                              Entry(7, "odd", "?") + Entry(0, "user-agent", "UA/1");
    // 0x00 0x80 starts a string entry whose key-length varint runs into the end of the file, so
    // this version breaks after the four entries of whole.
    const std::string broken = whole + Bytes({0x00, 0x80});
    const std::map<std::string, std::string> imported = {
        {"clothes.2.active", Bytes({0x01})}, {"cookies", "SESSDATA=x"}, {"user-agent", "UA/1"}};
    // Both versions make this same single write of three keys, whether the write succeeds or not.
    const std::vector<std::string> oneWrite = {"clothes.2.active", "cookies", "user-agent"};
    struct Case {
        const char* what;
        const std::string& file;
        bool writeFails;
        bool setAside;  // when stored: zibu.dat.bad rather than deleted
    } cases[] = {
        {"read to its end, stored", whole, false, false},
        {"broken half way, stored", broken, false, true},
        {"read to its end, the write fails", whole, true, false},
        {"broken half way, the write fails", broken, true, true},
    };
    const fs::path base = testenv::UseDataFolder();
    statetest::StartLog();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = base / ("case" + std::to_string(round++));
        fs::create_directories(folder);
        const std::string logBefore = statetest::LogText();
        const fs::path legacy = folder / "zibu.dat";
        const fs::path aside = folder / "zibu.dat.bad";
        const fs::path storeFolder = folder / "GameData";
        testenv::WriteFile(legacy, c.file);

        std::vector<std::vector<std::string>> writes;
        {
            // The seam is set before the store is constructed because the import runs while the
            // store opens. It records each write's keys and fails the write when writeFails is
            // set.
            statetest::NewStoreSeam seam([&](const std::vector<std::string>& keys) {
                writes.push_back(keys);
                return !c.writeFails;
            });
            GameData store(storeFolder, legacy);
            ASSERT_TRUE(store.IsOpen());
            // LegacyFileStuck reports the kept file only when the write failed, and Failure names
            // the seam only then.
            EXPECT_EQ(store.LegacyFileStuck(), c.writeFails);
            EXPECT_EQ(store.Failure().find("failed by the test seam") != std::string::npos, c.writeFails)
                << store.Failure();
        }
        // There is exactly one write in every case; a failed write is not tried again.
        EXPECT_EQ(writes, std::vector<std::vector<std::string>>{oneWrite});
        std::string log = statetest::LogText().substr(logBefore.size());
        if (c.writeFails) {
            EXPECT_EQ(statetest::ReadStore(storeFolder), (std::map<std::string, std::string>{}));
            EXPECT_EQ(testenv::ReadFile(legacy), c.file) << "the file must stay as it was";
            EXPECT_FALSE(fs::exists(aside));
            EXPECT_NE(log.find("[ERROR][GameData]Legacy file not imported, kept for the next start: "),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("kept as zibu.dat.bad"), std::string::npos) << log;

            // The next start, with the write going through, imports it.
            GameData again(storeFolder, legacy);
            // again opens after the seam is gone, so its write goes through and the shared checks
            // below see the result of this second import.
            EXPECT_FALSE(again.LegacyFileStuck());
        }
        // In every case the store ends with the three keys and zibu.dat is gone; a broken file
        // goes to zibu.dat.bad with its bytes unchanged.
        EXPECT_EQ(statetest::ReadStore(storeFolder), imported);
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_EQ(fs::exists(aside), c.setAside);
        if (c.setAside) {
            EXPECT_EQ(testenv::ReadFile(aside), c.file);
        }
    }
}

// An older release's file of 403 entries imported on a disk with little room
// (a private tmpfs in a child process): the store takes the file whole and it
// is deleted, or the store holds none of it and the file is kept as it was;
// once there is room, the next store takes it whole.
TEST(StoreOnFullDisk, ALegacyImportIsStoredWholeOrKeptForTheNextStart)
{
    fs::path folder = testenv::UseDataFolder();
    statetest::StartLog();
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    // The attr.exp value has the varint groups 0, 97, 107, 23, and 97 × 2^7 + 107 × 2^14 + 23 ×
    // 2^21 = 50000000.
    std::string file = Entry(1, "data.version", Bytes({0x01})) + Entry(1, "attr.exp", Bytes({0x80, 0xe1, 0xeb, 0x17}));
    std::map<std::string, std::string> all = {{"data.version", Int(1)}, {"attr.exp", Int(50000000)}};
    // 400 string entries with 110-byte keys make one large write; with data.version and attr.exp
    // before them and attr.speed after, the file has 403 entries.
    for (int i = 0; i < 400; ++i) {
        std::string key = "long." + std::to_string(1000 + i) + "." + std::string(100, 'k');
        file += Entry(0, key, "v");
        all[key] = "v";
    }
    // attr.speed comes last, so a store holding only part of the file would lack it.
    file += Entry(1, "attr.speed", Bytes({0x07}));
    all["attr.speed"] = Int(7);

    std::string skipped;
    // The lambda's return value comes back as status, which is how its results reach this test; 77
    // means no tmpfs could be mounted.
    int status = statetest::RunInChild([&] {
        if (!statetest::MountPrivateTmpfs(disk, "2m", skipped)) {
            std::fprintf(stderr, "%s\n", skipped.c_str());
            return 77;
        }
        int kept = 0;
        int whole = 0;
        // room is the free space in KiB; room << 10 turns it into bytes, so 16 becomes 16384.
        for (uintmax_t room : {0, 16, 32, 48, 128}) {
            SCOPED_TRACE(std::to_string(room) + " KiB free");
            const fs::path storeFolder = disk / ("GameData" + std::to_string(room));
            const fs::path legacy = disk / ("zibu" + std::to_string(room) + ".dat");
            testenv::WriteFile(legacy, file);
            statetest::FillDisk(disk / "filler", room << 10);
            bool stuck = false;
            {
                GameData store(storeFolder, legacy);
                // A store that fails to open also counts as stuck; either way the legacy file must
                // still exist exactly when stuck is true.
                stuck = !store.IsOpen() || store.LegacyFileStuck();
                EXPECT_EQ(stuck, fs::exists(legacy));
            }
            // The filler is removed before the store is read and before any second open, so the
            // retry has room.
            fs::remove(disk / "filler");
            std::map<std::string, std::string> stored = statetest::ReadStore(storeFolder);
            if (stuck) {
                ++kept;
                EXPECT_EQ(testenv::ReadFile(legacy), file);
                EXPECT_EQ(stored, (std::map<std::string, std::string>{}));
                // The retry, now with room, imports the whole file and reports no failure.
                GameData again(storeFolder, legacy);
                EXPECT_FALSE(again.LegacyFileStuck());
                EXPECT_EQ(again.Failure(), "");
            } else {
                ++whole;
            }
            // Whichever branch ran, the file is gone and all 403 entries are in the store.
            EXPECT_FALSE(fs::exists(legacy));
            EXPECT_TRUE(statetest::ReadStore(storeFolder) == all)
                << statetest::ReadStore(storeFolder).size() << " keys";
        }
        // Both ends were met: the check above saw a kept file and a whole import.
        EXPECT_GT(kept, 0);
        EXPECT_GT(whole, 0);
        // Expectations fail only inside the child, so the exit code carries them to the parent.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (status == 77) GTEST_SKIP() << "no private tmpfs (needs root): see the child's line above";
    EXPECT_EQ(status, 0) << "the child's failures are printed above";
}

// Random and mutated files: the parser ends on every one of them with its
// reads inside the buffer. Bounded by a fixed number of inputs.
TEST(LegacyImport, SurvivesRandomAndMutatedBytes)
{
    // A fixed seed feeds every run the same inputs, so a failing input comes back on the next run.
    std::mt19937 random(20241125);
    // The last seed is an unknown type followed by a type-0 entry whose key length is 0xFFFFFFFF,
    // so mutations start near both the skip path and the oversized-length path.
    const std::vector<std::string> seeds = {
        Entry(0, "uid", "123"),
        Entry(1, "clothes.1.active", Bytes({0x01})) + Entry(2, "b", Bytes({0x01})),
        Entry(3, "f", Bytes({0x00, 0x00, 0x80, 0x3F})) + Entry(1, "n", Bytes({0x96, 0x01})),
        Entry(7, "x", "") + Bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
    };
    // Even rounds are up to 47 random bytes. Odd rounds join two seeds, overwrite one to four
    // bytes and cut the result to a random length from 0 up to its full size.
    for (int i = 0; i < 200000; ++i) {
        std::string input;
        if (i % 2 == 0) {
            input.resize(random() % 48);
            for (char& c : input) c = static_cast<char>(random());
        } else {
            input = seeds[random() % seeds.size()] + seeds[random() % seeds.size()];
            int flips = 1 + random() % 4;
            for (int f = 0; f < flips && !input.empty(); ++f)
                input[random() % input.size()] = static_cast<char>(random());
            input.resize(random() % (input.size() + 1));
        }
        auto data = Vec(input);
        // RunLegacyFuzzInput aborts the whole test program if an entry claims more bytes than the
        // input holds or converts to the wrong size.
        RunLegacyFuzzInput(data.data(), data.size());
    }

    // A few of them through a real store as well.
    fs::path folder = testenv::UseDataFolder();
    GameData store(folder / "GameData", folder / "none.dat");
    for (int i = 0; i < 50; ++i) {
        std::string input(random() % 64, '\0');
        // Bytes are mostly 0 to 4, which give types 0 to 3, one unknown type and short lengths;
        // one in eight has its high bit set and continues a varint.
        for (char& c : input) c = static_cast<char>(random() % 8 == 0 ? 0x80 | random() : random() % 5);
        // The result is not checked: these imports only have to finish inside a store that keeps
        // taking more imports.
        store.ImportLegacy(Vec(input));
    }
}
