// The switchable parts on the character of resources/kiv, through the real
// frame update with a hand-driven frame clock: the switches as a table at
// several frame rates, what is reported and stored while the mouth flaps, a
// switch still running when the settings are stored, and the stored values
// applied at the next load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pet/LAppPal.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppTextureManager.h"
#include "pet/PartStateManager.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {


const char* const Parts[] = {"ParamMouth1", "ParamMouth2", "ParamMouth3", "ParamMouth4", "ParamMouth5",
                             "ParamMouth6", "ParamEyeStar", "ParamHair", "ParamCloth1", "ParamCloth2",
                             "ParamCloth3", "ParamBlackFace", "ParamRedFace", "ParamSweat", "ParamDizzy",
                             "ParamREars", "ParamLEars", "ParamHat", "ParamGun", "ParamGlasses",
                             "ParamShoes", "ParamLegs", "ParamTail"};
const std::set<std::string> ShownAtFirstStart = {"ParamMouth1", "ParamCloth1", "ParamHat", "ParamShoes",
                                                 "ParamLegs"};

double g_now = 0.0;
double Now()
{
    return g_now;
}

float Value(const std::string& part)
{
    auto access = LAppLive2DManager::LockExisting();
    return access->ModelAt(0)->GetModel()->GetParameterValue(
        Csm::CubismFramework::GetIdManager()->GetId(part.c_str()));
}

float Stored(const std::string& part)
{
    return DataManager::GetInstance()->GetFloat("part." + part, -1.0f);
}

void Store(const std::string& part, float value)
{
    DataManager::GetInstance()->GetGameData()->PutFloat("part." + part, value);
}

class PartStateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pettest::HaveCharacter()) GTEST_SKIP() << "the character is not in resources/kiv";
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        pettest::EnsureFramework();
        testenv::UseDataFolder();
        m_oldCwd = pettest::EnterCharacterFolder("parts-work");
        LAppPal::SetTimeSource(Now);
        DataManager::SetClothesHandler(LAppLive2DManager::SwitchClothesOfExisting);
    }
    void TearDown() override
    {
        DataManager::SetClothesHandler(nullptr);
        LAppLive2DManager::SetSoundPlayingSource(nullptr);
        LAppLive2DManager::DestroyInstance();
        LAppPal::SetTimeSource(nullptr);
        if (!m_oldCwd.empty()) fs::current_path(m_oldCwd);
    }

    // A fresh model with every part stored at its first-start value.
    void LoadFresh()
    {
        LAppLive2DManager::DestroyInstance();
        for (const char* name : Parts) Store(name, ShownAtFirstStart.count(name) ? 30.0f : 0.0f);
        Load();
    }
    void Load()
    {
        ASSERT_NE(LAppLive2DManager::GetInstance(&m_textures), nullptr);
        LAppPal::UpdateFrameTime();
    }
    static std::map<std::string, bool> AllStates() { return PartStateManager::GetInstance()->GetAllStates(); }

    // Frames of the real frame update, `frame` seconds apart, for `seconds`.
    static void Run(double frame, double seconds)
    {
        for (double t = 0.0; t < seconds; t += frame) {
            g_now += frame;
            LAppPal::UpdateFrameTime();
            LAppLive2DManager::GetInstance()->UpdateAndDrawModels();
        }
    }

    LAppTextureManager m_textures;
    fs::path m_oldCwd;
};

}  // namespace

TEST_F(PartStateManagerTest, AnEmptyStoreShowsTheFirstStartParts)
{
    for (const auto& [name, on] : AllStates()) FAIL() << "no model is loaded yet, yet " << name << " is reported";
    DataManager::GetInstance()->GetGameData()->DropAll();
    Load();
    const auto states = AllStates();
    EXPECT_EQ(states.size(), std::size(Parts));
    for (const char* name : Parts) {
        ASSERT_TRUE(states.count(name)) << name;
        EXPECT_EQ(states.at(name), ShownAtFirstStart.count(name) == 1) << name;
    }
}

TEST_F(PartStateManagerTest, SwitchesEndAtTheTopOrBottomOfTheirRangeAndAreStored)
{
    using Act = std::function<void(double frame)>;
    auto set = [](const char* name, bool on) -> Act {
        return [=](double) { PartStateManager::GetInstance()->SetState(name, on); };
    };
    auto clothes = [](int n) -> Act {
        return [=](double) { DataManager::GetInstance()->SetInt("clothes.current", n); };
    };
    // One switch, then another while the first still runs.
    auto twice = [](const char* first, bool firstOn, double after, const char* second, bool secondOn) -> Act {
        return [=](double frame) {
            PartStateManager::GetInstance()->SetState(first, firstOn);
            Run(frame, after);
            PartStateManager::GetInstance()->SetState(second, secondOn);
        };
    };
    struct Case {
        const char* what;
        Act act;
        std::map<std::string, float> expected;  // part -> value at the end
        bool stores;
    };
    const Case cases[] = {
        {"hat already on", set("ParamHat", true), {{"ParamHat", 30}}, false},
        {"glasses already off", set("ParamGlasses", false), {{"ParamGlasses", 0}}, false},
        {"cloth 1 to cloth 2", set("ParamCloth2", true), {{"ParamCloth1", 0}, {"ParamCloth2", 30}, {"ParamCloth3", 0}}, true},
        {"cloth 1 off keeps it on", set("ParamCloth1", false), {{"ParamCloth1", 30}, {"ParamCloth2", 0}, {"ParamCloth3", 0}}, true},
        {"an unknown name", set("ParamNope", true), {{"ParamCloth1", 30}, {"ParamHat", 30}}, false},
        {"hat off", set("ParamHat", false), {{"ParamHat", 0}}, true},
        {"mouth 4", set("ParamMouth4", true), {{"ParamMouth1", 0}, {"ParamMouth4", 30}}, true},
        {"clothes 2", clothes(2), {{"ParamCloth1", 0}, {"ParamCloth2", 0}, {"ParamCloth3", 30}}, true},
        {"clothes 3", clothes(3), {{"ParamCloth1", 30}, {"ParamCloth3", 0}}, false},
        {"clothes -1", clothes(-1), {{"ParamCloth1", 30}}, false},
        {"hat off, then glasses on at once", twice("ParamHat", false, 0.0, "ParamGlasses", true),
         {{"ParamHat", 0}, {"ParamGlasses", 30}}, true},
        {"hat off, then glasses on a little later", twice("ParamHat", false, 0.15, "ParamGlasses", true),
         {{"ParamHat", 0}, {"ParamGlasses", 30}}, true},
        {"cloth 2, then cloth 3 a little later", twice("ParamCloth2", true, 0.15, "ParamCloth3", true),
         {{"ParamCloth1", 0}, {"ParamCloth2", 0}, {"ParamCloth3", 30}}, true},
        {"cloth 2, then back to cloth 1 at once", twice("ParamCloth2", true, 0.0, "ParamCloth1", true),
         {{"ParamCloth1", 30}, {"ParamCloth2", 0}, {"ParamCloth3", 0}}, true},
        {"cloth 2, then back to cloth 1 a little later", twice("ParamCloth2", true, 0.15, "ParamCloth1", true),
         {{"ParamCloth1", 30}, {"ParamCloth2", 0}, {"ParamCloth3", 0}}, true},
    };
    for (double fps : {5.0, 24.0, 60.0, 144.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << fps << " fps");
            LoadFresh();
            Run(1.0 / fps, 0.2);
            // Only a finished switch writes the store; this marker stays otherwise.
            Store("ParamGun", -5.0f);
            c.act(1.0 / fps);
            Run(1.0 / fps, 0.7);
            for (const auto& [part, value] : c.expected) EXPECT_EQ(Value(part), value) << part;
            const auto states = AllStates();
            for (const auto& [part, on] : states) {
                const float value = Value(part);
                EXPECT_TRUE(value == 0.0f || value == 30.0f) << part << " ends at " << value;
                EXPECT_EQ(on, value > 0.0f) << part;
                if (c.stores && part != "ParamGun") {
                    EXPECT_EQ(Stored(part), value) << part;
                }
            }
            EXPECT_EQ(Stored("ParamGun") != -5.0f, c.stores);
            if (c.stores) {
                EXPECT_EQ(Stored("ParamGun"), 0.0f);
            }
        }
    }
}

TEST_F(PartStateManagerTest, APartIsReportedOnAsSoonAsItRises)
{
    LoadFresh();
    Run(1.0 / 60, 0.1);
    PartStateManager::GetInstance()->SetState("ParamTail", true);
    Run(1.0 / 60, 0.1);
    EXPECT_GT(Value("ParamTail"), 0.0f);
    EXPECT_LT(Value("ParamTail"), 30.0f);
    EXPECT_TRUE(AllStates()["ParamTail"]);
}

TEST_F(PartStateManagerTest, TheMouthFlapIsNeitherReportedNorStoredNorSwitchedAway)
{
    LoadFresh();
    LAppLive2DManager::SetSoundPlayingSource([] { return true; });
    // Into the second quarter of a flap cycle: the frame shows mouth 4 open
    // and mouth 1 closed, while the user's mouth is mouth 1.
    Run(0.05, 0.35);
    ASSERT_EQ(Value("ParamMouth1"), 0.0f);
    ASSERT_EQ(Value("ParamMouth4"), 30.0f);
    EXPECT_TRUE(AllStates()["ParamMouth1"]);
    EXPECT_FALSE(AllStates()["ParamMouth4"]);
    PartStateManager::GetInstance()->SnapshotAll();
    EXPECT_EQ(Stored("ParamMouth1"), 30.0f);
    EXPECT_EQ(Stored("ParamMouth4"), 0.0f);

    // Switching to the mouth the flap happens to show still switches.
    PartStateManager::GetInstance()->SetState("ParamMouth4", true);
    Run(0.05, 0.7);
    EXPECT_FALSE(AllStates()["ParamMouth1"]);
    EXPECT_TRUE(AllStates()["ParamMouth4"]);
    EXPECT_EQ(Stored("ParamMouth1"), 0.0f);
    EXPECT_EQ(Stored("ParamMouth4"), 30.0f);

    LAppLive2DManager::SetSoundPlayingSource(nullptr);
    Run(0.05, 0.1);
    EXPECT_EQ(Value("ParamMouth1"), 0.0f);
    EXPECT_EQ(Value("ParamMouth4"), 30.0f);
}

TEST_F(PartStateManagerTest, ASwitchStillRunningIsStoredAtItsTarget)
{
    for (double ranFor : {0.0, 0.1}) {
        SCOPED_TRACE(testing::Message() << "stored " << ranFor << " s after the switches");
        LoadFresh();
        PartStateManager::GetInstance()->SetState("ParamGlasses", true);
        PartStateManager::GetInstance()->SetState("ParamCloth2", true);
        PartStateManager::GetInstance()->SetState("ParamCloth3", true);
        // No frames (the pet hidden) or only part of the way, and then the
        // settings are stored as at the exit.
        Run(1.0 / 60, ranFor);
        PartStateManager::GetInstance()->SnapshotAll();
        EXPECT_EQ(Stored("ParamGlasses"), 30.0f);
        EXPECT_EQ(Stored("ParamCloth1"), 0.0f);
        EXPECT_EQ(Stored("ParamCloth2"), 0.0f);
        EXPECT_EQ(Stored("ParamCloth3"), 30.0f);
        EXPECT_EQ(Stored("ParamHat"), 30.0f);
    }
}

// A switch that ends while a newer one still fades stores where every part
// comes to rest: the newer switch's parts at its targets, never half way, so
// that a process killed before the newer switch ends finds one mouth and
// whole parts at the next start.
TEST_F(PartStateManagerTest, ASwitchEndingWhileAnotherRunsStoresTargetsOnly)
{
    bool sawHalfWay = false;
    for (double fps : {5.0, 24.0, 60.0, 144.0}) {
        SCOPED_TRACE(testing::Message() << fps << " fps");
        const double frame = 1.0 / fps;
        LoadFresh();
        Run(frame, 0.2);
        Store("ParamGun", -5.0f);  // only a finished switch writes the store
        PartStateManager::GetInstance()->SetState("ParamHat", false);
        for (double t = 0.0; t + frame < 0.45; t += frame) Run(frame, frame);
        PartStateManager::GetInstance()->SetState("ParamMouth3", true);
        PartStateManager::GetInstance()->SetState("ParamGlasses", true);
        // Up to the frame on which the hat's switch ends and stores.
        for (int frames = 0; Stored("ParamGun") == -5.0f && frames < 1000; ++frames) Run(frame, frame);
        ASSERT_EQ(Stored("ParamGun"), 0.0f) << "the first switch ended";
        for (const char* part : {"ParamMouth1", "ParamMouth3", "ParamGlasses"}) {
            const float value = Value(part);
            if (value > 0.0f && value < 30.0f) sawHalfWay = true;
        }

        std::map<std::string, float> expected;
        for (const char* name : Parts) expected[name] = ShownAtFirstStart.count(name) ? 30.0f : 0.0f;
        expected["ParamHat"] = 0.0f;
        expected["ParamMouth1"] = 0.0f;
        expected["ParamMouth3"] = 30.0f;
        expected["ParamGlasses"] = 30.0f;
        for (const auto& [part, value] : expected) EXPECT_EQ(Stored(part), value) << part;

        // And the newer switch, once ended, stores the same.
        Run(frame, 0.7);
        for (const auto& [part, value] : expected) EXPECT_EQ(Stored(part), value) << part;
    }
    EXPECT_TRUE(sawHalfWay) << "at some frame rate the newer switch was still on its way when the first stored";
}

TEST_F(PartStateManagerTest, StoredPartsComeBackAtTheNextLoad)
{
    LoadFresh();
    PartStateManager::GetInstance()->SetState("ParamCloth3", true);
    PartStateManager::GetInstance()->SetState("ParamHat", false);
    Run(1.0 / 60, 0.7);
    // A value left between the ends by an older run is applied as it is; a
    // damaged one gives way to the default.
    Store("ParamTail", 12.5f);
    Store("ParamShoes", std::numeric_limits<float>::quiet_NaN());
    Store("ParamGun", std::numeric_limits<float>::infinity());
    LAppLive2DManager::DestroyInstance();
    EXPECT_TRUE(AllStates().empty()) << "no model, no parts";
    PartStateManager::GetInstance()->SetState("ParamHat", true);  // nothing to switch: no crash

    Load();
    Run(1.0 / 60, 0.1);
    auto states = AllStates();
    EXPECT_TRUE(states["ParamCloth3"]);
    EXPECT_FALSE(states["ParamCloth1"]);
    EXPECT_FALSE(states["ParamHat"]);
    EXPECT_TRUE(states["ParamTail"]);
    EXPECT_EQ(Value("ParamTail"), 12.5f);
    EXPECT_EQ(Value("ParamCloth3"), 30.0f);
    EXPECT_EQ(Value("ParamShoes"), 30.0f);
    EXPECT_EQ(Value("ParamGun"), 0.0f);
    PartStateManager::GetInstance()->SetState("ParamShoes", false);
    Run(1.0 / 60, 0.7);
    EXPECT_EQ(Value("ParamShoes"), 0.0f);
    EXPECT_EQ(Stored("ParamShoes"), 0.0f);
}

// Panel threads switch, read and store parts while the main thread runs the
// frame update; they meet only at the model lock. Run under ThreadSanitizer
// too (scripts/test-tsan), which reports any access outside it.
TEST_F(PartStateManagerTest, PanelThreadSwitchesMeetTheFrameUpdateAtTheModelLock)
{
    LoadFresh();
    DataManager::GetInstance()->Config()->SetAudioConfig(50, false, true, true);
    LAppLive2DManager::SetSoundPlayingSource([] { return true; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> panel;
    const char* parts[] = {"ParamHat", "ParamGlasses", "ParamCloth2", "ParamMouth3", "ParamTail", "ParamCloth1"};
    for (int t = 0; t < 4; ++t) {
        panel.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                PartStateManager::GetInstance()->SetState(parts[(t + i) % 6], (i / 6) % 2 == 0);
                if (i % 5 == 0) DataManager::GetInstance()->SetInt("clothes.current", i % 4);
                if (i % 7 == 0) PartStateManager::GetInstance()->SnapshotAll();
                for (const auto& [name, on] : PartStateManager::GetInstance()->GetAllStates()) (void)on;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (int frame = 0; frame < 240; ++frame) {
        Run(1.0 / 60, 1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (auto& thread : panel) thread.join();

    // Once the last switches have ended, every part is at an end of its range
    // and one member of each group is shown.
    Run(1.0 / 60, 1.2);
    PartStateManager::GetInstance()->SnapshotAll();
    int clothes = 0;
    int mouths = 0;
    for (const auto& [part, on] : AllStates()) {
        const float value = Value(part);
        if (part.rfind("ParamMouth", 0) == 0) continue;  // the flap is on them
        EXPECT_TRUE(value == 0.0f || value == 30.0f) << part << " ends at " << value;
        EXPECT_EQ(Stored(part), value) << part;
        if (part.rfind("ParamCloth", 0) == 0) clothes += on;
    }
    for (const auto& [part, on] : AllStates()) {
        if (part.rfind("ParamMouth", 0) == 0) {
            mouths += on;
            EXPECT_TRUE(Stored(part) == 0.0f || Stored(part) == 30.0f) << part;
        }
    }
    EXPECT_EQ(clothes, 1);
    EXPECT_EQ(mouths, 1);
}
