// The pet's sound player on the null output with a hand-driven clock: the
// categories and the index of PlayFromCategory, one sound at a time, mute,
// volume, the per-file cache, the position, what is left after release, and
// the wait for a device that never opens.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "pet/AudioManager.h"
#include "platform/ExitRequest.h"
#include "sound/Sound.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Real sounds from the source tree. Tests either copy them into the working folder under category
// names or play them by absolute path, so the decoder always gets valid audio.
const fs::path Sounds = fs::path(ZIBU_SOURCE_DIR) / "resources/audios";

// Each test runs in its own working folder, because the manager looks for category sounds under
// the relative path resources/audios. The sound system's clock reads m_now, so a test decides when
// a sound has ended by advancing it.
class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        // Volume 20 and unmuted is the default for every test; a test that needs mute or another
        // volume sets the config again before calling Start.
        DataManager::GetInstance()->Config()->SetAudioConfig(20, false, true, true);
        m_oldCwd = fs::current_path();
        // The static counter gives each test a fresh folder (cwd-1, cwd-2 and so on), so files put
        // by one test never appear in another test's categories.
        m_cwd = testenv::Home() / ("cwd-" + std::to_string(++s_count));
        fs::create_directories(m_cwd / "resources/audios");
        fs::current_path(m_cwd);
    }

    void TearDown() override
    {
        // Releasing and destroying the singleton lets the next test's Initialize start from
        // nothing, with its own options and clock. The working folder is restored last.
        AudioManager::GetInstance()->ReleaseSystem();
        AudioManager::DestroyInstance();
        fs::current_path(m_oldCwd);
    }

    // A real sound of ours under the given name.
    void Put(const std::string& name, const char* from = "t_head.mp3")
    {
        // copy_file fails with an exception if the target name already exists, so each name is put
        // only once per test.
        fs::copy_file(Sounds / from, m_cwd / "resources/audios" / name);
    }

    AudioManager* Start()
    {
        // The null output keeps tests off real devices. The lambda captures this, so every clock
        // read returns the fixture's current m_now.
        sound::SystemOptions options;
        options.output = sound::OutputType::NoSound;
        options.clock = [this] { return m_now; };
        AudioManager* audio = AudioManager::GetInstance();
        EXPECT_TRUE(audio->Initialize(options));
        return audio;
    }

    // The file the latest channel plays, relative to the working folder.
    static std::string Current(AudioManager* audio)
    {
        sound::Sound* sound = nullptr;
        audio->CurrentChannel().GetCurrentSound(&sound);
        // Gives "" when the channel holds no sound, as after a sound has ended. The name is the
        // path the file was opened with: resources/audios/... for category sounds and the full
        // path for PlayFile.
        return sound ? sound->GetName() : "";
    }

    static double Length(AudioManager* audio)
    {
        sound::Sound* sound = nullptr;
        audio->CurrentChannel().GetCurrentSound(&sound);
        // Gives 0.0 when there is no sound, which the ASSERT_GT in the drop test catches.
        return sound ? sound->GetLengthSeconds() : 0.0;
    }

    double m_now = 0.0;
    fs::path m_cwd;
    fs::path m_oldCwd;
    static inline int s_count = 0;
};

}  // namespace

TEST_F(AudioManagerTest, SortsTheFolderByFirstLetter)
{
    // The expectations below assign categories by first letter: s is start, i is idle and r is
    // reaction. Uppercase S9, the .wav file, t_head and x fall in no category; r3.MP3 still
    // counts; the rdir.mp3 directory is ignored; each list is sorted.
    for (const char* name :
         {"s1.mp3", "i1.mp3", "r2.mp3", "r1.mp3", "S9.mp3", "t_head.mp3", "x.mp3", "r3.MP3", "s0.wav", "i2.mp3"}) {
        Put(name);
    }
    fs::create_directories(m_cwd / "resources/audios/rdir.mp3");
    AudioManager* audio = Start();
    EXPECT_EQ(audio->Sounds(SoundStart), (std::vector<std::wstring>{L"s1.mp3"}));
    EXPECT_EQ(audio->Sounds(SoundIdle), (std::vector<std::wstring>{L"i1.mp3", L"i2.mp3"}));
    EXPECT_EQ(audio->Sounds(SoundReaction), (std::vector<std::wstring>{L"r1.mp3", L"r2.mp3", L"r3.MP3"}));
    EXPECT_TRUE(audio->Sounds(3).empty());
}

TEST_F(AudioManagerTest, PlayFromCategoryTakesTheIndexModuloTheListSize)
{
    for (const char* name : {"r1.mp3", "r2.mp3", "r3.mp3", "s1.mp3"}) Put(name);
    struct Case {
        int category;
        // The index is r modulo the list size. With three reactions, 4 % 3 = 1 gives r2 and 98 % 3
        // = 2 gives r3; 12345 % 1 = 0 gives the only start sound. Idle is empty because no i file
        // was put, and 3 and -1 are not categories.
        int r;
        const char* played;  // "" when nothing plays
    } cases[] = {
        {SoundReaction, 0, "resources/audios/r1.mp3"},
        {SoundReaction, 4, "resources/audios/r2.mp3"},
        {SoundReaction, 98, "resources/audios/r3.mp3"},
        {SoundStart, 12345, "resources/audios/s1.mp3"},
        {SoundIdle, 0, ""},
        {3, 0, ""},
        {-1, 0, ""},
    };
    AudioManager* audio = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.category << " " << c.r);
        // Each play starts 100 s later, so the one-sound-at-a-time rule never drops it.
        m_now += 100.0;  // whatever played before has ended
        audio->PlayFromCategory(c.category, c.r);
        if (*c.played) {
            EXPECT_EQ(Current(audio), c.played);
            EXPECT_TRUE(audio->IsPlaying());
        } else {
            EXPECT_FALSE(audio->IsPlaying());
            EXPECT_EQ(Current(audio), "") << "a channel that ended names nothing";
        }
    }
}

TEST_F(AudioManagerTest, ARequestWhileASoundPlaysIsDropped)
{
    AudioManager* audio = Start();
    audio->PlayFile((Sounds / "t_head.mp3").wstring());
    ASSERT_TRUE(audio->IsPlaying());
    double length = Length(audio);
    ASSERT_GT(length, 0.5);
    std::string first = Current(audio);

    // This moves to 0.05 s before the end: the first sound still plays, so the second request is
    // dropped.
    m_now += length - 0.05;
    audio->PlayFile((Sounds / "t_ears.mp3").wstring());
    EXPECT_EQ(Current(audio), first) << "dropped, not queued";
    EXPECT_TRUE(audio->IsPlaying());

    // The clock is now 0.05 s past the end, so the channel has stopped and a new request plays.
    m_now += 0.1;
    EXPECT_FALSE(audio->IsPlaying());
    audio->PlayFile((Sounds / "t_ears.mp3").wstring());
    EXPECT_EQ(Current(audio), (Sounds / "t_ears.mp3").string());
    EXPECT_TRUE(audio->IsPlaying());
}

TEST_F(AudioManagerTest, MuteKeepsEverythingSilentAndTheMouthStill)
{
    // The second argument true mutes the pet.
    DataManager::GetInstance()->Config()->SetAudioConfig(20, true, true, true);
    Put("s1.mp3");
    AudioManager* audio = Start();
    audio->PlayFromCategory(SoundStart, 0);
    audio->PlayFile((Sounds / "t_tail.mp3").wstring());
    EXPECT_FALSE(audio->IsPlaying());
    // While muted nothing is created at all: there is no channel and nothing is cached.
    EXPECT_FALSE(audio->CurrentChannel());
    EXPECT_EQ(audio->CachedSounds(), 0u);
}

TEST_F(AudioManagerTest, VolumeIsATenthOfTheSetting)
{
    struct Case {
        int volume;
        float gain;
    } cases[] = {{20, 2.0f}, {0, 0.0f}, {5, 0.5f}, {100, 10.0f}, {3000, 10.0f}, {-20, 0.0f}};
    AudioManager* audio = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        DataManager::GetInstance()->Config()->SetAudioConfig(c.volume, false, true, true);
        m_now += 100.0;
        audio->PlayFile((Sounds / "t_legs.mp3").wstring());
        float gain = -1.0f;
        EXPECT_EQ(audio->CurrentChannel().GetVolume(&gain), sound::Result::Ok);
        EXPECT_EQ(gain, c.gain);
        // Silent or not, the sound plays for its length: the mouth flaps.
        EXPECT_TRUE(audio->IsPlaying());
    }
}

TEST_F(AudioManagerTest, EachFileIsCreatedOnceAndDecodedOnce)
{
    AudioManager* audio = Start();
    // Three plays of the same file must share one cached sound and one decode.
    for (int i = 0; i < 3; ++i) {
        m_now += 100.0;
        audio->PlayFile((Sounds / "t_arms.mp3").wstring());
        EXPECT_TRUE(audio->IsPlaying());
    }
    EXPECT_EQ(audio->CachedSounds(), 1u);
    EXPECT_EQ(audio->System()->DecodeCount(), 1);
}

TEST_F(AudioManagerTest, AFileThatCannotBePlayedLeavesTheCurrentChannel)
{
    // rbad.mp3 begins with r, so it is the only reaction sound, and it cannot be decoded.
    testenv::WriteFile(m_cwd / "resources/audios/rbad.mp3", "not a sound");
    AudioManager* audio = Start();
    audio->PlayFile((Sounds / "t_head.mp3").wstring());
    std::string playing = Current(audio);
    for (int i = 0; i < 2; ++i) {
        audio->PlayFromCategory(SoundReaction, 0);
        audio->PlayFile(L"resources/audios/missing.mp3");
    }
    EXPECT_EQ(Current(audio), playing);
    EXPECT_EQ(audio->CachedSounds(), 1u) << "nothing is cached for a file that cannot be played";
    EXPECT_EQ(audio->System()->DecodeCount(), 1);

    // Once t_head has ended, the undecodable reaction still leaves nothing playing.
    m_now += 100.0;
    audio->PlayFromCategory(SoundReaction, 0);
    EXPECT_FALSE(audio->IsPlaying());
}

TEST_F(AudioManagerTest, AMissingFolderLeavesEveryCategoryEmpty)
{
    fs::remove_all(m_cwd / "resources");
    AudioManager* audio = Start();
    for (int category : {SoundStart, SoundIdle, SoundReaction}) {
        EXPECT_TRUE(audio->Sounds(category).empty());
        audio->PlayFromCategory(category, 0);
    }
    EXPECT_FALSE(audio->IsPlaying());
}

TEST_F(AudioManagerTest, PositionFollowsTheWindowOnTheScreen)
{
    AudioManager* audio = Start();
    audio->PlayFile((Sounds / "t_head.mp3").wstring());
    struct Case {
        int x, y, w, h;
        float px, py;
    } cases[] = {
        {-256, -256, 512, 512, -3.0f, -3.0f},
        {704, 284, 512, 512, 0.0f, 0.0f},
        {1664, 824, 512, 512, 3.0f, 3.0f},
        {0, 0, 480, 270, -2.25f, -2.25f},
    };
    for (const Case& c : cases) {
        audio->UpdatePosition(c.x, c.y, c.w, c.h, 1920, 1080);
        sound::Vector position;
        // Velocity starts non-zero, so a zero sum shows that Get3DAttributes overwrote it.
        sound::Vector velocity{1, 1, 1};
        ASSERT_EQ(audio->CurrentChannel().Get3DAttributes(&position, &velocity), sound::Result::Ok);
        EXPECT_FLOAT_EQ(position.x, c.px);
        EXPECT_FLOAT_EQ(position.y, c.py);
        EXPECT_FLOAT_EQ(position.z, 2.0f);
        EXPECT_FLOAT_EQ(velocity.x + velocity.y + velocity.z, 0.0f);
    }
}

TEST_F(AudioManagerTest, NothingPlaysAfterTheSystemIsReleased)
{
    Put("s1.mp3");
    AudioManager* audio = Start();
    audio->PlayFromCategory(SoundStart, 0);
    ASSERT_TRUE(audio->IsPlaying());
    // After release, IsPlaying is false and later play and position calls do nothing.
    audio->ReleaseSystem();
    EXPECT_FALSE(audio->IsPlaying());
    audio->PlayFromCategory(SoundStart, 0);
    audio->UpdatePosition(0, 0, 512, 512, 1920, 1080);
    EXPECT_FALSE(audio->IsPlaying());
}

// A signal while the sound device does not answer ends the wait, so that
// start-up can stop; the pet is left on the silent output.
TEST_F(AudioManagerTest, AnExitRequestEndsTheWaitForADeviceThatNeverOpens)
{
    // The promise is never fulfilled, so openDevice blocks forever. The shared_ptr keeps the
    // promise alive for every copy of the lambda.
    auto never = std::make_shared<std::promise<void>>();
    sound::SystemOptions options;
    options.openDevice = [never] {
        never->get_future().wait();
        return sound::OpenedOutput{};
    };
    options.openSeconds = 60.0;
    // The exit request comes after 100 ms, well inside the 60 s allowed for opening.
    std::thread signal([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::RequestProgramExit();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(AudioManager::GetInstance()->Initialize(options));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    signal.join();
    // The request is cleared so that later tests in the same process are not told to exit.
    platform::ClearProgramExitRequest();
    EXPECT_LT(waited, 30.0) << "the request ends the 60 s wait";
    // Initialize still reports success, having fallen back to the output named "null".
    EXPECT_STREQ(AudioManager::GetInstance()->System()->OutputName(), "null");
}
