// One real run through OpenAL Soft: its "wave" output driver (chosen by a
// config file named in ALSOFT_CONF) writes what it mixes to a file, so the
// start sound can be measured as it left the engine: its length, its level,
// and twice the level at the default volume (gain 2) as at volume 10.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "pet/AudioManager.h"
#include "sound/PcmDecoder.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

const fs::path StartSound = fs::path(ZIBU_SOURCE_DIR) / "resources/audios/s_hello.mp3";

struct Level {
    double seconds = 0.0;  // the file's length
    double loudSeconds = 0.0;  // from the first to the last sample above the noise floor
    int peak = 0;
};

Level Measure(const sound::PcmData& pcm)
{
    Level level;
    level.seconds = pcm.Seconds();
    int64_t first = -1;
    int64_t last = -1;
    for (int64_t frame = 0; frame < pcm.Frames(); ++frame) {
        int sample = std::abs(static_cast<int>(pcm.samples[static_cast<size_t>(frame * pcm.channels)]));
        level.peak = std::max(level.peak, sample);
        if (sample > 300) {
            if (first < 0) first = frame;
            last = frame;
        }
    }
    if (first >= 0) level.loudSeconds = static_cast<double>(last - first) / pcm.sampleRate;
    return level;
}

class WaveOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        m_oldCwd = fs::current_path();
        fs::path cwd = testenv::Home() / "wave-run";
        fs::create_directories(cwd / "resources/audios");
        fs::copy_file(StartSound, cwd / "resources/audios/s_hello.mp3");
        fs::current_path(cwd);
        m_wave = testenv::Home() / "mixed.wav";
        fs::path config = testenv::Home() / "alsoft.conf";
        testenv::WriteFile(config, "[general]\ndrivers = wave\nchannels = mono\nsample-type = int16\n"
                                   "frequency = 44100\n\n[wave]\nfile = " + m_wave.string() + "\n");
        setenv("ALSOFT_CONF", config.c_str(), 1);
    }

    void TearDown() override { fs::current_path(m_oldCwd); }

    // Plays the start sound through the whole engine at a volume setting and
    // returns what the driver wrote.
    Level PlayStartSound(int volume)
    {
        DataManager::GetInstance()->Config()->SetAudioConfig(volume, false, true, true);
        fs::remove(m_wave);
        AudioManager* audio = AudioManager::GetInstance();
        audio->Initialize();
        EXPECT_STREQ(audio->System()->OutputName(), "OpenAL Soft");
        audio->PlayFromCategory(SoundStart, 7);
        EXPECT_TRUE(audio->IsPlaying());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (audio->IsPlaying() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(audio->IsPlaying());
        // Closing the device finishes the file.
        audio->ReleaseSystem();
        AudioManager::DestroyInstance();
        sound::PcmData mixed;
        EXPECT_EQ(sound::PcmDecoder::DecodeFile(m_wave.string(), mixed), sound::Result::Ok);
        return Measure(mixed);
    }

    fs::path m_oldCwd;
    fs::path m_wave;
};

}  // namespace

TEST_F(WaveOutputTest, TheStartSoundLeavesTheEngineWholeAndAtItsVolume)
{
    sound::PcmData source;
    ASSERT_EQ(sound::PcmDecoder::DecodeFile(StartSound.string(), source), sound::Result::Ok);
    Level original = Measure(source);

    Level unity = PlayStartSound(10);
    Level doubled = PlayStartSound(20);
    for (const Level* run : {&unity, &doubled}) {
        EXPECT_GE(run->seconds, original.seconds);
        EXPECT_NEAR(run->loudSeconds, original.loudSeconds, 0.15);
    }
    // Gain 1 leaves the level as recorded; gain 2 doubles it, which needs
    // the source's maximum gain raised above OpenAL's default of 1.
    EXPECT_NEAR(unity.peak, original.peak, original.peak * 0.1);
    EXPECT_NEAR(static_cast<double>(doubled.peak) / unity.peak, 2.0, 0.15);
    EXPECT_LT(doubled.peak, 32767) << "no clipping at the default volume";
}
