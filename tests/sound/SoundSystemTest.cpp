// The audio engine on its null output with a hand-driven clock: decoding and
// the per-file cache, play time with pauses, stale channels, the volume
// rules, and files that cannot be played.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "sound/PcmDecoder.h"
#include "sound/Sound.h"
#include "sound/SoundSystem.h"
#include "tests/support/TestEnv.h"

namespace {

// Drives sound::System through its null output with a clock the fixture owns, so time moves only
// when a test adds seconds to m_now and nothing waits on real time. SetUp builds and initialises a
// fresh system for each test, and Create and Playing wrap the calls most tests repeat. The first
// test decodes every shipped file straight through PcmDecoder. The others go through CreateSound,
// PlaySound and the channel handles: shared decodes, paused time, slot reuse, volume clamping,
// unreadable files and what Release leaves behind.
const std::string StartSound = std::string(ZIBU_SOURCE_DIR) + "/resources/audios/s_hello.mp3";
const std::string TouchSound = std::string(ZIBU_SOURCE_DIR) + "/resources/audios/t_head.mp3";

// Each TEST_F gets its own instance, so m_now and the system start over in every test.
class SoundSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sound::SystemOptions options;
        options.output = sound::OutputType::NoSound;
        // The lambda captures this, so the system reads m_now each time it asks for the time.
        // Adding to m_now is how a test lets playback advance.
        options.clock = [this] { return m_now; };
        ASSERT_EQ(sound::System::Create(m_system, options), sound::Result::Ok);
        // Four channels is the limit that AChannelGoesStaleWhenItsSlotIsReused fills: a fifth
        // PlaySound then returns NoFreeChannel.
        ASSERT_EQ(m_system->Init(4, 0), sound::Result::Ok);
        // Confirms that OutputType::NoSound chose the null output, so no test needs an audio
        // device.
        ASSERT_STREQ(m_system->OutputName(), "null");
    }

    sound::Sound* Create(const std::string& path)
    {
        sound::Sound* sound = nullptr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. On
        // failure this returns the nullptr set above, which callers stop on with ASSERT_TRUE.
        EXPECT_EQ(m_system->CreateSound(path, sound::ModeHeadRelative, &sound), sound::Result::Ok);
        return sound;
    }

    bool Playing(sound::Channel channel)
    {
        bool playing = true;
        // The returned Result is ignored; only the value written through the pointer counts. For a
        // stale handle that value is false, as AChannelGoesStaleWhenItsSlotIsReused checks.
        channel.IsPlaying(&playing);
        return playing;
    }

    // Seconds, since tests add GetLengthSeconds() to it directly.
    double m_now = 100.0;
    std::unique_ptr<sound::System> m_system;
};

}  // namespace

// Every shipped sound: the files the pet looks for are there, each short,
// all at one loudness, with room for the default gain of 2 without clipping.
TEST(PcmDecoder, OurSoundsAreShortEvenAndUnclipped)
{
    // First letters of the names outside the t_ set are counted per letter. The t_ names are kept
    // whole, so they can be compared as an exact set at the end.
    std::map<char, int> categories;
    std::set<std::string> touch;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZIBU_SOURCE_DIR) + "/resources/audios")) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(entry.path().extension(), ".mp3");
        // rfind from position 0 matches only at the start, so this is a prefix test.
        if (name.rfind("t_", 0) == 0) {
            touch.insert(name);
        } else {
            ++categories[name[0]];
        }
        sound::PcmData pcm;
        ASSERT_EQ(sound::PcmDecoder::DecodeFile(entry.path().string(), pcm), sound::Result::Ok);
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_GE(pcm.Seconds(), 0.5);
        EXPECT_LE(pcm.Seconds(), 2.5);
        int peak = 0;
        double sum = 0.0;
        for (int16_t s : pcm.samples) {
            peak = std::max(peak, std::abs(static_cast<int>(s)));
            sum += static_cast<double>(s) * s;
        }
        // RMS level in dB of full scale: sqrt of the mean square, over 32768. For example, an RMS
        // of about 2457 gives 2457 / 32768 ≈ 0.075, and 20·log10(0.075) ≈ -22.5.
        double rmsDb = 20.0 * std::log10(std::sqrt(sum / pcm.samples.size()) / 32768.0);
        EXPECT_NEAR(rmsDb, -22.5, 1.0);
        // A peak under 16384 doubled stays under 32768, the int16 limit.
        EXPECT_LT(peak, 32768 / 2) << "the default gain of 2 would clip";
    }
    EXPECT_GE(categories['s'], 1);
    EXPECT_GE(categories['i'], 3);
    EXPECT_GE(categories['r'], 5);
    EXPECT_EQ(touch, (std::set<std::string>{"t_arms.mp3", "t_ears.mp3", "t_head.mp3", "t_legs.mp3", "t_tail.mp3"}));
}

TEST_F(SoundSystemTest, DecodesEachFileOnce)
{
    sound::Sound* first = Create(StartSound);
    sound::Sound* second = Create(StartSound);
    ASSERT_TRUE(first && second);
    // The second Create of the same path reuses the first decode, so both sounds report one
    // length.
    EXPECT_EQ(m_system->DecodeCount(), 1);
    EXPECT_DOUBLE_EQ(first->GetLengthSeconds(), second->GetLengthSeconds());
    Create(TouchSound);
    EXPECT_EQ(m_system->DecodeCount(), 2);
    // The name is the path exactly as passed to CreateSound.
    EXPECT_EQ(first->GetName(), StartSound);
}

TEST_F(SoundSystemTest, CountsPlayTimeOnTheClockWithoutPauses)
{
    sound::Sound* sound = Create(StartSound);
    ASSERT_TRUE(sound);
    double length = sound->GetLengthSeconds();

    sound::Channel channel;
    ASSERT_EQ(m_system->PlaySound(sound, true, &channel), sound::Result::Ok);
    // Started paused: it counts as playing, and the clock does not run for it.
    m_now += 10.0;
    EXPECT_TRUE(Playing(channel));
    ASSERT_EQ(channel.SetPaused(false), sound::Result::Ok);
    // The first 10 paused seconds did not count, so half the length has played now.
    m_now += length / 2;
    EXPECT_TRUE(Playing(channel));
    channel.SetPaused(true);
    m_now += 10.0;
    EXPECT_TRUE(Playing(channel));
    channel.SetPaused(false);
    // Played so far: length / 2 + length / 2 - 0.01, just short of the end. The second pause did
    // not count either.
    m_now += length / 2 - 0.01;
    EXPECT_TRUE(Playing(channel));
    sound::Sound* current = nullptr;
    EXPECT_EQ(channel.GetCurrentSound(&current), sound::Result::Ok);
    EXPECT_EQ(current, sound);
    // The total is now 0.01 past the length, so the channel has finished. Its handle turns
    // invalid, and GetCurrentSound writes nullptr.
    m_now += 0.02;
    EXPECT_FALSE(Playing(channel));
    EXPECT_EQ(channel.GetCurrentSound(&current), sound::Result::InvalidHandle);
    EXPECT_EQ(current, nullptr);
}

TEST_F(SoundSystemTest, AChannelGoesStaleWhenItsSlotIsReused)
{
    sound::Sound* sound = Create(TouchSound);
    ASSERT_TRUE(sound);
    std::vector<sound::Channel> channels(4);
    // All four slots are now busy with unpaused channels.
    for (auto& channel : channels) ASSERT_EQ(m_system->PlaySound(sound, false, &channel), sound::Result::Ok);
    sound::Channel extra;
    EXPECT_EQ(m_system->PlaySound(sound, false, &extra), sound::Result::NoFreeChannel);
    EXPECT_FALSE(extra);

    // Every channel has run past its length, so each slot is free again for the next PlaySound.
    m_now += sound->GetLengthSeconds() + 0.1;
    sound::Channel next;
    ASSERT_EQ(m_system->PlaySound(sound, false, &next), sound::Result::Ok);
    EXPECT_TRUE(Playing(next));
    // The first channel's slot now plays `next`; its old handle stays stale.
    bool playing = true;
    EXPECT_EQ(channels[0].IsPlaying(&playing), sound::Result::InvalidHandle);
    EXPECT_FALSE(playing);
    EXPECT_EQ(channels[0].SetVolume(1.0f), sound::Result::InvalidHandle);
}

TEST_F(SoundSystemTest, VolumeIsAFiniteGainUpToTheLimit)
{
    sound::Sound* sound = Create(TouchSound);
    ASSERT_TRUE(sound);
    // asked goes to SetVolume, played is what GetVolume must report, and logged says whether a
    // "[Sound]Volume" line must reach stderr. By the table, values above MaxVolume clamp to it,
    // and infinity, negatives and NaN become 0. Each of those is logged.
    struct Case {
        float asked;
        float played;
        bool logged;
    } cases[] = {
        {0.0f, 0.0f, false},
        {0.5f, 0.5f, false},
        {2.0f, 2.0f, false},
        {sound::System::MaxVolume, sound::System::MaxVolume, false},
        {50.0f, sound::System::MaxVolume, true},
        {std::numeric_limits<float>::infinity(), 0.0f, true},
        {-1.0f, 0.0f, true},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        sound::Channel channel;
        // Started paused, so no time passes for this channel before its volume is set and read.
        ASSERT_EQ(m_system->PlaySound(sound, true, &channel), sound::Result::Ok);
        testing::internal::CaptureStderr();
        EXPECT_EQ(channel.SetVolume(c.asked), sound::Result::Ok);
        std::string log = testing::internal::GetCapturedStderr();
        float played = -1.0f;
        EXPECT_EQ(channel.GetVolume(&played), sound::Result::Ok);
        // An exact float compare holds, because clamped values come out as exactly MaxVolume or 0.
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(log.find("[Sound]Volume") != std::string::npos, c.logged) << log;
        // A silent channel still plays for its length.
        EXPECT_TRUE(Playing(channel));
        channel.SetPaused(false);
        // Five seconds is past the 2.5 s upper bound PcmDecoder's test sets for every shipped
        // file, so the channel ends before the next case.
        m_now += 5.0;
        EXPECT_FALSE(Playing(channel));
    }
}

TEST_F(SoundSystemTest, FilesThatCannotBePlayed)
{
    auto folder = testenv::Home() / "sounds";
    // Text named .mp3 must be refused at decoding, not at opening.
    testenv::WriteFile(folder / "text.mp3", "this is no sound at all, only some text");
    testenv::WriteFile(folder / "empty.wav", "");
    // A directory with a sound's name is reported as FileNotFound, not as a bad format.
    std::filesystem::create_directories(folder / "dir.mp3");
    struct Case {
        std::string path;
        sound::Result result;
    } cases[] = {
        {(folder / "missing.mp3").string(), sound::Result::FileNotFound},
        {(folder / "dir.mp3").string(), sound::Result::FileNotFound},
        {(folder / "text.mp3").string(), sound::Result::BadFormat},
        {(folder / "empty.wav").string(), sound::Result::BadFormat},
    };
    for (const Case& c : cases) {
        // Preset to a non-null value, so the check below shows that a failing CreateSound writes
        // nullptr.
        sound::Sound* sound = reinterpret_cast<sound::Sound*>(1);
        EXPECT_EQ(m_system->CreateSound(c.path, 0, &sound), c.result) << c.path;
        EXPECT_EQ(sound, nullptr);
    }
    // No failed file counts as a decode.
    EXPECT_EQ(m_system->DecodeCount(), 0);
}

TEST_F(SoundSystemTest, ReleaseStopsEverything)
{
    sound::Sound* sound = Create(TouchSound);
    ASSERT_TRUE(sound);
    sound::Channel channel;
    ASSERT_EQ(m_system->PlaySound(sound, false, &channel), sound::Result::Ok);
    // Releasing a sound stops the channel that plays it.
    sound->Release();
    EXPECT_FALSE(Playing(channel));

    // After the system's own Release, calls on it return NotReady, and handles from before report
    // InvalidHandle.
    m_system->Release();
    sound::Sound* after = nullptr;
    EXPECT_EQ(m_system->CreateSound(TouchSound, 0, &after), sound::Result::NotReady);
    EXPECT_EQ(m_system->Update(), sound::Result::NotReady);
    bool playing = true;
    EXPECT_EQ(channel.IsPlaying(&playing), sound::Result::InvalidHandle);
    EXPECT_FALSE(playing);
}
