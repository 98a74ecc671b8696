// The model: loading as a table of fixture models, an unloaded model doing
// nothing, motions and expressions as the setting names them, the frame update
// (drag expression, mouth flap, look target, part-switch expressions) and the
// manager's life. The view's pointer driving the gaze is tested in tests/app.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppTextureManager.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using Csm::CubismExpressionMotion;

namespace {

constexpr const char* Fixtures = ZIBU_PET_FIXTURES;
constexpr float Frame = 1.0f / 60.0f;

// Reaches the base's queues, as the part switches do.
class TestModel : public LAppModel {
public:
    using LAppModel::_motionManager;
};

Csm::CubismIdHandle Id(const char* name)
{
    return Csm::CubismFramework::GetIdManager()->GetId(name);
}

float Value(LAppModel& model, const char* parameter)
{
    return model.GetModel()->GetParameterValue(Id(parameter));
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        pettest::EnsureFramework();
        m_dataFolder = testenv::UseDataFolder();
        OpenLogFile();
        m_logStart = LogText().size();
    }
    void TearDown() override { CloseLogFile(); }

    std::string LogText() const
    {
        std::error_code ignored;
        if (!fs::exists(m_dataFolder / "zibu.log", ignored)) return "";
        return testenv::ReadFile(m_dataFolder / "zibu.log");
    }
    // The log lines written since the test began.
    std::string NewLog() const { return LogText().substr(m_logStart); }

    std::unique_ptr<TestModel> Load(const char* setting)
    {
        auto model = std::make_unique<TestModel>();
        model->LoadModelSetting(Fixtures, setting, m_textures);
        return model;
    }

    // Frames of `Frame` seconds until `seconds` have passed.
    static void Run(LAppModel& model, float seconds, bool soundPlaying = false)
    {
        for (float t = 0.0f; t < seconds - 1e-4f; t += Frame) model.UpdateFrame(Frame, soundPlaying);
    }

    fs::path m_dataFolder;
    size_t m_logStart = 0;
    LAppTextureManager m_textures;
};

// ---------------------------------------------------------------- loading

struct LoadCase {
    const char* name;
    const char* setting;
    bool loaded;
    bool physics, pose, userData, eyeBlink;
    size_t expressions;
    size_t motions;
    const char* logLine;  // a line the load writes, or null
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModelLoad : public ModelTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ModelLoad, BuildsWhatTheSettingNames)
{
    const LoadCase& c = GetParam();
    auto model = Load(c.setting);
    EXPECT_EQ(model->IsLoaded(), c.loaded);
    if (c.logLine) {
        EXPECT_NE(NewLog().find(c.logLine), std::string::npos) << NewLog();
    }
    if (!c.loaded) {
        // Nothing of a half-built model is left to update or draw.
        EXPECT_EQ(model->GetModel(), nullptr);
        EXPECT_FALSE(model->HasRenderer());
        EXPECT_EQ(model->MotionCount(), 0u);
        EXPECT_EQ(model->ExpressionCount(), 0u);
        return;
    }
    EXPECT_TRUE(model->HasRenderer());
    EXPECT_EQ(model->HasPhysics(), c.physics);
    EXPECT_EQ(model->HasPose(), c.pose);
    EXPECT_EQ(model->HasUserData(), c.userData);
    EXPECT_EQ(model->HasEyeBlink(), c.eyeBlink);
    EXPECT_TRUE(model->HasBreath());
    EXPECT_EQ(model->ExpressionCount(), c.expressions);
    EXPECT_EQ(model->MotionCount(), c.motions);
    EXPECT_NE(model->FindGeneratedExpression("drag_on"), nullptr);
    EXPECT_NE(model->FindGeneratedExpression("drag_off"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ModelLoad,
    ::testing::Values(
        LoadCase{"Full", "full.model3.json", true, true, true, true, true, 2, 3,
                 "[Model]Model motions count: 2, groups: 2"},
        LoadCase{"WithoutPhysicsPoseUserDataEyeBlink", "bare.model3.json", true, false, false, false, false, 2, 3,
                 nullptr},
        LoadCase{"MissingSetting", "absent.model3.json", false, false, false, false, false, 0, 0,
                 "[LAppPal]Load file failed: "},
        LoadCase{"MissingMoc", "missing_moc.model3.json", false, false, false, false, false, 0, 0,
                 "[LAppPal]Load file failed: "},
        LoadCase{"EmptyMoc", "empty_moc.model3.json", false, false, false, false, false, 0, 0, "[CSM][E]"},
        LoadCase{"BadMoc", "bad_moc.model3.json", false, false, false, false, false, 0, 0, "[CSM][E]"},
        LoadCase{"DuplicateExpressionName", "duplicate_expression.model3.json", true, true, true, true, true, 1, 3,
                 nullptr},
        LoadCase{"NoAllGroup", "no_all_group.model3.json", true, true, true, true, true, 2, 1,
                 "[Model]Model motions count: 0, groups: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, AnUnloadedModelIgnoresEveryOperation)
{
    auto model = Load("missing_moc.model3.json");
    ASSERT_FALSE(model->IsLoaded());
    model->UpdateFrame(Frame, true);
    model->SetDragState(true);
    model->CaptureViewport();
    Csm::CubismMatrix44 projection;
    model->DrawModel(projection);
    model->LoadMotionGroup("All");
    EXPECT_EQ(model->UserTime(), 0.0f);
    EXPECT_EQ(model->MotionCount(), 0u);
    EXPECT_EQ(projection.GetScaleX(), 1.0f);
}

TEST_F(ModelTest, MotionsAreKeyedByGroupAndIndexWithTheSettingsFades)
{
    auto model = Load("full.model3.json");
    ASSERT_TRUE(model->IsLoaded());
    Csm::ACubismMotion* wave = model->FindMotion("All_0");
    Csm::ACubismMotion* nod = model->FindMotion("All_1");
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(nod, nullptr);
    ASSERT_NE(model->FindMotion("Idle_0"), nullptr);
    // The setting's fade-in wins over the file's; without one the file's stays.
    EXPECT_FLOAT_EQ(wave->GetFadeInTime(), 0.25f);
    EXPECT_FLOAT_EQ(model->FindMotion("Idle_0")->GetFadeOutTime(), 0.5f);
    const float nodFadeIn = nod->GetFadeInTime();

    // A second load of a group replaces its motions.
    model->LoadMotionGroup("All");
    EXPECT_EQ(model->MotionCount(), 3u);
    EXPECT_NE(model->FindMotion("All_1"), nullptr);
    EXPECT_FLOAT_EQ(model->FindMotion("All_1")->GetFadeInTime(), nodFadeIn);
}

TEST_F(ModelTest, ADuplicateExpressionNameKeepsTheLaterExpression)
{
    auto model = Load("duplicate_expression.model3.json");
    ASSERT_TRUE(model->IsLoaded());
    Csm::ACubismMotion* look = model->FindExpression("look");
    ASSERT_NE(look, nullptr);
    // The later file raises the hat, the earlier one the glasses.
    const auto& parameters = static_cast<CubismExpressionMotion*>(look)->GetExpressionParameters();
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].ParameterId, Id("ParamHat"));
}

// ------------------------------------------------------------ frame update

TEST_F(ModelTest, TheDragExpressionRaisesParamDragWithinHalfASecondAndLowersItAgain)
{
    auto model = Load("full.model3.json");
    ASSERT_TRUE(model->IsLoaded());
    Run(*model, 0.2f);
    EXPECT_FLOAT_EQ(Value(*model, "ParamDrag"), 0.0f);

    model->SetDragState(true);
    // A second "true" changes nothing.
    model->SetDragState(true);
    Run(*model, 0.25f);
    const float halfway = Value(*model, "ParamDrag");
    EXPECT_GT(halfway, 0.0f);
    EXPECT_LT(halfway, 30.0f);
    Run(*model, 0.25f + Frame);
    EXPECT_NEAR(Value(*model, "ParamDrag"), 30.0f, 1e-3);
    Run(*model, 1.0f);
    EXPECT_NEAR(Value(*model, "ParamDrag"), 30.0f, 1e-3);

    model->SetDragState(false);
    Run(*model, 0.5f + Frame);
    EXPECT_NEAR(Value(*model, "ParamDrag"), 0.0f, 1e-3);
}

TEST_F(ModelTest, TheMouthFlapsBetweenTwoShapesWhileASoundPlays)
{
    auto model = Load("full.model3.json");
    ASSERT_TRUE(model->IsLoaded());
    // The fixture's mouth shows ParamMouth1 by default.
    Run(*model, 0.1f);
    EXPECT_FLOAT_EQ(Value(*model, "ParamMouth1"), 30.0f);

    struct Step {
        float delta;
        float mouth1, mouth4;
    };
    // Cycle start at the first playing frame; 0.25 s open on 1, then on 4,
    // one closed frame, then again.
    const Step steps[] = {{0.1f, 30, 0}, {0.1f, 30, 0},  {0.1f, 30, 0}, {0.1f, 0, 30},
                          {0.15f, 0, 30}, {0.1f, 0, 0}, {0.1f, 30, 0}};
    for (const Step& step : steps) {
        model->UpdateFrame(step.delta, true);
        EXPECT_FLOAT_EQ(Value(*model, "ParamMouth1"), step.mouth1) << "at " << model->UserTime();
        EXPECT_FLOAT_EQ(Value(*model, "ParamMouth4"), step.mouth4) << "at " << model->UserTime();
        EXPECT_FLOAT_EQ(Value(*model, "ParamMouth2"), 0.0f);
    }
    // Without a sound the saved mouth comes back.
    model->UpdateFrame(Frame, false);
    EXPECT_FLOAT_EQ(Value(*model, "ParamMouth1"), 30.0f);
    EXPECT_FLOAT_EQ(Value(*model, "ParamMouth4"), 0.0f);
}

int g_finishedCalls = 0;
void CountFinished(Csm::ACubismMotion*)
{
    ++g_finishedCalls;
}

TEST_F(ModelTest, APartSwitchExpressionEndsAfterItsFadeInAndCallsItsHandlerOnce)
{
    auto model = Load("full.model3.json");
    ASSERT_TRUE(model->IsLoaded());
    // Frames of 0.125 s keep the times exact. Start the queue's clock away
    // from zero.
    for (int frame = 0; frame < 4; ++frame) model->UpdateFrame(0.125f, false);
    g_finishedCalls = 0;
    auto* expression = CubismExpressionMotion::CreateExpressionForParameter("ParamGlasses", 30.0f, 0.5f, 0.5f, 0);
    expression->SetFinishedMotionHandler(CountFinished);
    model->_motionManager->StartMotionPriority(expression, true, 3);

    // The entry starts at its first update; the switch accumulates on the
    // saved value, is fully on when it ends, and the handler runs in the
    // first update 0.5 s after the start.
    for (int frame = 1; frame <= 4; ++frame) {
        model->UpdateFrame(0.125f, false);
        EXPECT_EQ(g_finishedCalls, 0) << "frame " << frame;
    }
    model->UpdateFrame(0.125f, false);
    EXPECT_EQ(g_finishedCalls, 1);
    EXPECT_FLOAT_EQ(Value(*model, "ParamGlasses"), 30.0f);
    Run(*model, 1.0f);
    EXPECT_EQ(g_finishedCalls, 1);
    EXPECT_FLOAT_EQ(Value(*model, "ParamGlasses"), 30.0f);

    // Without a handler it still ends (and the queue deletes it).
    auto* off = CubismExpressionMotion::CreateExpressionForParameter("ParamGlasses", -30.0f, 0.5f, 0.5f, 0);
    model->_motionManager->StartMotionPriority(off, true, 3);
    Run(*model, 0.6f);
    EXPECT_FLOAT_EQ(Value(*model, "ParamGlasses"), 0.0f);
    EXPECT_TRUE(model->_motionManager->IsFinished());
}

// ------------------------------------------------------------------ manager

// A working folder whose "resources//kiv/" holds the full fixture as the
// pet's model.
class ManagerTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_oldCwd = fs::current_path();
        m_work = testenv::Home() / "work";
        fs::create_directories(m_work / "resources" / "kiv");
        for (const auto& entry : fs::directory_iterator(Fixtures)) {
            fs::copy_file(entry.path(), m_work / "resources" / "kiv" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
        fs::copy_file(fs::path(Fixtures) / "full.model3.json", m_work / "resources" / "kiv" / "tavo.model3.json",
                      fs::copy_options::overwrite_existing);
        fs::current_path(m_work);
    }
    void TearDown() override
    {
        LAppLive2DManager::DestroyInstance();
        fs::current_path(m_oldCwd);
        ModelTest::TearDown();
    }


    fs::path m_oldCwd;
    fs::path m_work;
};

TEST_F(ManagerTest, LoadsTheDefaultModelOnceAndIsGoneForGoodAfterDestroy)
{
    EXPECT_EQ(LAppLive2DManager::GetInstance(), nullptr);
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&m_textures);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(LAppLive2DManager::GetInstance(), manager);
    ASSERT_NE(manager->ModelAt(0), nullptr);
    EXPECT_TRUE(manager->ModelAt(0)->IsLoaded());
    EXPECT_EQ(manager->ModelAt(1), nullptr);
    EXPECT_EQ(manager->ModelAt(-1), nullptr);

    bool seenFromThread = false;
    std::thread([&] { seenFromThread = static_cast<bool>(LAppLive2DManager::LockExisting()); }).join();
    EXPECT_TRUE(seenFromThread);

    LAppLive2DManager::DestroyInstance();
    EXPECT_EQ(LAppLive2DManager::GetInstance(), nullptr);
    // A request thread after the shutdown finds nothing, and creates nothing.
    std::thread([&] { seenFromThread = static_cast<bool>(LAppLive2DManager::LockExisting()); }).join();
    EXPECT_FALSE(seenFromThread);
    EXPECT_EQ(LAppLive2DManager::GetInstance(), nullptr);
}

TEST_F(ManagerTest, AnotherThreadWaitsForTheFrameUpdateUnderTheModelLock)
{
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&m_textures);
    ASSERT_NE(manager, nullptr);
    std::atomic<bool> entered{false};
    std::thread reader;
    {
        std::lock_guard frame(LAppLive2DManager::ModelLock());
        reader = std::thread([&] {
            auto access = LAppLive2DManager::LockExisting();
            entered = static_cast<bool>(access);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
    }
    reader.join();
    EXPECT_TRUE(entered);
}

TEST_F(ManagerTest, TheGazeFollowsTheClampedTargetAndReturnsToTheCentre)
{
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&m_textures);
    ASSERT_NE(manager, nullptr);
    LAppModel& model = *manager->ModelAt(0);

    manager->HandleDrag(2.0f, 1.0f);
    Run(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), 1.0f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.5f, 1e-2);

    // The view's pointer (tests/app/ModelViewGazeTest.cpp) ends a drag the
    // same way.
    manager->HandleDrag(0.0f, 0.0f);
    Run(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), 0.0f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.0f, 1e-2);
}

}  // namespace
