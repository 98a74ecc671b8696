// The Live2D side's small helpers: file bytes, the frame clock, sound lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "pet/LAppPal.h"
#include "base/TextConv.h"
#include "tests/support/TestEnv.h"

TEST(LAppPal, ReadFileBytesOfMissingEmptyAndNormalFiles)
{
    auto dir = testenv::Home() / "files";
    testenv::WriteFile(dir / "empty.bin", "");
    testenv::WriteFile(dir / "data.bin", std::string("ab\0c", 4));

    // A size of 99 makes it visible that a failed read leaves it untouched.
    uint32_t size = 99;
    testing::internal::CaptureStderr();
    std::string missing = (dir / "missing.bin").string();
    EXPECT_EQ(LAppPal::ReadFileBytes(missing, &size), nullptr);
    // The failure is reported on stderr with the full path.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR][LAppPal]Load file failed: " + missing),
              std::string::npos);
    EXPECT_EQ(size, 99u);

    // An empty file still gives a buffer, with size 0, that must go back through FreeFileBytes.
    uint8_t* empty = LAppPal::ReadFileBytes((dir / "empty.bin").string(), &size);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0u);
    LAppPal::FreeFileBytes(empty);

    uint8_t* data = LAppPal::ReadFileBytes((dir / "data.bin").string(), &size);
    ASSERT_NE(data, nullptr);
    // The embedded NUL shows the read keeps every byte rather than stopping at a zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("ab\0c", 4));
    LAppPal::FreeFileBytes(data);
}

TEST(LAppPal, FrameClockDeltaCoversTimeSinceLastUpdate)
{
    // `now` is static so the capture-less lambda can read it.
    static double now = 0;
    LAppPal::SetTimeSource([] { return now; });
    now = 2.0;
    LAppPal::UpdateFrameTime();  // first call during start-up
    now = 7.5;
    LAppPal::UpdateFrameTime();
    // The delta is measured from the previous call: 7.5 - 2.0 = 5.5.
    EXPECT_FLOAT_EQ(LAppPal::DeltaTime(), 5.5f);
    now = 7.5 + 1.0 / 60;
    LAppPal::UpdateFrameTime();
    EXPECT_NEAR(LAppPal::DeltaTime(), 1.0 / 60, 1e-6);
    LAppPal::SetTimeSource(nullptr);
}

TEST(LAppPal, ListMp3FilesMatchesAnyCaseSkipsFoldersAndSorts)
{
    auto dir = testenv::Home() / "audios";
    for (const char* name : {"t_head.mp3", "S1.MP3", "i2.Mp3", "notes.txt", "mp3", "a.mp3.bak"})
        testenv::WriteFile(dir / name, "x");
    std::filesystem::create_directories(dir / "folder.mp3");
    auto names = ListMp3Files(Utf8ToWide(dir.string()));
    // Only names ending in ".mp3", in any case, are kept; "mp3", "a.mp3.bak" and the folder are
    // not. "S1" comes before "i2" because upper case sorts first.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"S1.MP3", L"i2.Mp3", L"t_head.mp3"}));

    testing::internal::CaptureStdout();
    // A missing folder gives an empty list and a message on stdout.
    EXPECT_TRUE(ListMp3Files(Utf8ToWide((dir / "nope").string())).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to read directory.\n");
}
