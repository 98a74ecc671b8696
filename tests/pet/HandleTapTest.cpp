// Taps on the character of resources/kiv: the hair ball toggles the panel
// whatever the sound settings, the draw chooses between a reaction and the
// touch sound of the area hit, the areas are tried in their order, and a tap
// outside every area plays nothing. Sounds play on the silent output with a
// hand-driven clock.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Random.h"
#include "pet/AudioManager.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppTextureManager.h"
#include "sound/Sound.h"
#include "state/DataManager.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// SetUp skips when the character is missing. Panel toggles are counted in m_toggles, and the
// random source returns m_draw, so each case chooses the draw it gets.
class HandleTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves m_audio null and m_oldCwd empty, which TearDown checks before using
        // them.
        if (!pettest::HaveCharacter()) GTEST_SKIP() << "the character is not in resources/kiv";
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        pettest::EnsureFramework();
        testenv::UseDataFolder();
        // The folder is entered before audio starts, so resources/audios and the model resolve
        // through the link.
        m_oldCwd = pettest::EnterCharacterFolder("tap-work");

        sound::SystemOptions options;
        options.output = sound::OutputType::NoSound;
        options.clock = [this] { return m_now; };
        m_audio = AudioManager::GetInstance();
        ASSERT_TRUE(m_audio->Initialize(options));
        ASSERT_NE(LAppLive2DManager::GetInstance(&m_textures), nullptr);
        LAppLive2DManager::SetPanelToggle([this] { ++m_toggles; });
        SetRandomSource([this] { return m_draw; });
    }
    void TearDown() override
    {
        // The hooks are cleared before destruction, so lambdas that capture this never outlive the
        // fixture.
        LAppLive2DManager::SetPanelToggle(nullptr);
        SetRandomSource(nullptr);
        LAppLive2DManager::DestroyInstance();
        if (m_audio) {
            m_audio->ReleaseSystem();
            AudioManager::DestroyInstance();
        }
        if (!m_oldCwd.empty()) fs::current_path(m_oldCwd);
    }

    static LAppModel* Model() { return LAppLive2DManager::GetInstance()->ModelAt(0); }

    // A point of the tap plane inside every area of `inside` and outside
    // every area of `outside`, or none.
    static std::optional<Point> Find(const std::vector<const char*>& inside, const std::vector<const char*>& outside)
    {
        // Scans a grid with 0.01 steps over -1.5..1.5, row by row from the lowest y, and returns
        // the first point that fits: up to 301 x 301 points, each tested against every listed
        // area.
        for (float y = -1.5f; y <= 1.5f; y += 0.01f) {
            for (float x = -1.5f; x <= 1.5f; x += 0.01f) {
                bool fits = true;
                for (const char* area : inside) fits = fits && Model()->HitTestArea(area, x, y);
                for (const char* area : outside) fits = fits && !Model()->HitTestArea(area, x, y);
                if (fits) return Point{x, y};
            }
        }
        return std::nullopt;
    }

    // The file the tap started, "" when none started.
    std::string Tap(Point at)
    {
        // The clock moves 100 s so that whatever played before has ended and is not what Tap
        // reports.
        m_now += 100.0;  // whatever played before has ended
        LAppLive2DManager::GetInstance()->HandleTap(at.x, at.y);
        if (!m_audio->IsPlaying()) return "";
        sound::Sound* sound = nullptr;
        m_audio->CurrentChannel().GetCurrentSound(&sound);
        // "?" marks a channel that plays but names no sound.
        return sound ? sound->GetName() : "?";
    }

    LAppTextureManager m_textures;
    AudioManager* m_audio = nullptr;
    double m_now = 0.0;
    int m_draw = 0;
    int m_toggles = 0;
    fs::path m_oldCwd;
};

const std::vector<const char*> AllAreas = {"HitAreaHairBall", "HitAreaHead", "HitAreaEarL", "HitAreaEarR",
                                           "HitAreaArmsL", "HitAreaArmsR", "HitAreaLegs", "HitAreaTail"};

// Gives the seven other names, so Find can return a point hit by exactly one area.
std::vector<const char*> AllBut(const char* kept)
{
    std::vector<const char*> others;
    for (const char* area : AllAreas) {
        if (std::string(area) != kept) others.push_back(area);
    }
    return others;
}

}  // namespace

TEST_F(HandleTapTest, HitAreasAreTestedByNameOnly)
{
    // (50, 50) lies far outside the scanned plane, and unknown names are never hit.
    EXPECT_FALSE(Model()->HitTestArea("HitAreaHead", 50.0f, 50.0f));
    EXPECT_FALSE(Model()->HitTestArea("HitAreaNone", 0.0f, 0.0f));
    EXPECT_FALSE(Model()->HitTestArea("ArtEarL", 0.0f, 0.0f)) << "a drawable's id is not an area's name";
    for (const char* area : AllAreas) EXPECT_TRUE(Find({area}, {})) << area << " is hit nowhere";
}

TEST_F(HandleTapTest, TheTapTable)
{
    const auto hairBall = Find({"HitAreaHairBall"}, {});
    // Points touching only one area make each case test a single area's sound.
    const auto earL = Find({"HitAreaEarL"}, AllBut("HitAreaEarL"));
    const auto earR = Find({"HitAreaEarR"}, AllBut("HitAreaEarR"));
    const auto armL = Find({"HitAreaArmsL"}, AllBut("HitAreaArmsL"));
    const auto legs = Find({"HitAreaLegs"}, AllBut("HitAreaLegs"));
    const auto tail = Find({"HitAreaTail"}, AllBut("HitAreaTail"));
    const auto outside = Find({}, AllAreas);
    for (const auto* point : {&hairBall, &earL, &earR, &armL, &legs, &tail, &outside}) ASSERT_TRUE(*point);

    struct Case {
        const char* what;
        Point at;
        bool touchSounds;
        int draw;
        const char* played;  // "r" for any reaction, "" for none
        int toggles;
    };
    // By these expectations, draws 0 and 94 give a reaction and 95, 97 and 99 give the touch
    // sound. The hair ball toggles once and plays nothing whatever the draw; with touch sounds off
    // an ear plays nothing; outside every area, a touch draw plays nothing.
    const Case cases[] = {
        {"hair ball, touch sounds off", *hairBall, false, 0, "", 1},
        {"hair ball, touch sounds on", *hairBall, true, 99, "", 1},
        {"ear, touch sounds off", *earL, false, 99, "", 0},
        {"outside, reaction drawn", *outside, true, 0, "r", 0},
        {"ear, reaction drawn", *earL, true, 94, "r", 0},
        {"ear, touch drawn", *earL, true, 95, "resources/audios/t_ears.mp3", 0},
        {"right ear", *earR, true, 99, "resources/audios/t_ears.mp3", 0},
        {"arm", *armL, true, 99, "resources/audios/t_arms.mp3", 0},
        {"legs", *legs, true, 99, "resources/audios/t_legs.mp3", 0},
        {"tail", *tail, true, 99, "resources/audios/t_tail.mp3", 0},
        {"outside, touch drawn", *outside, true, 97, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fourth argument turns touch sounds on or off, with volume 50 and no mute.
        DataManager::GetInstance()->Config()->SetAudioConfig(50, false, true, c.touchSounds);
        m_draw = c.draw;
        m_toggles = 0;
        const std::string played = Tap(c.at);
        if (std::string(c.played) == "r") {
            // rfind at position 0 checks a prefix: any file under resources/audios/r counts as a
            // reaction.
            EXPECT_EQ(played.rfind("resources/audios/r", 0), 0u) << played;
        } else {
            EXPECT_EQ(played, c.played);
        }
        EXPECT_EQ(m_toggles, c.toggles);
    }
}

TEST_F(HandleTapTest, APointInTheHeadAndAnEarCountsAsTheHead)
{
    const auto both = Find({"HitAreaHead", "HitAreaEarL"}, {"HitAreaHairBall"});
    if (!both) GTEST_SKIP() << "the character's head and left ear do not overlap";
    DataManager::GetInstance()->Config()->SetAudioConfig(50, false, true, true);
    m_draw = 99;
    // A point in both the head and the left ear plays the head's sound, so the head is tried
    // before the ear.
    EXPECT_EQ(Tap(*both), "resources/audios/t_head.mp3");
}

TEST_F(HandleTapTest, NothingPlaysWhileMutedButTheHairBallStillToggles)
{
    const auto earL = Find({"HitAreaEarL"}, AllBut("HitAreaEarL"));
    const auto hairBall = Find({"HitAreaHairBall"}, {});
    ASSERT_TRUE(earL && hairBall);
    // Muted: the ear plays nothing, yet the hair ball still toggles the panel once.
    DataManager::GetInstance()->Config()->SetAudioConfig(50, true, true, true);
    m_draw = 99;
    EXPECT_EQ(Tap(*earL), "");
    EXPECT_EQ(Tap(*hairBall), "");
    EXPECT_EQ(m_toggles, 1);
}
