// The view's pointer drives the character's gaze: it aims at the previous
// pointer sample, returns to the centre when the pointer is let go, and a
// pointer or target that is not finite leaves the gaze where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "app/ModelView.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppTextureManager.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Fixtures = ZIBU_PET_FIXTURES;
constexpr float Frame = 1.0f / 60.0f;

float Value(LAppModel& model, const char* parameter)
{
    return model.GetModel()->GetParameterValue(Csm::CubismFramework::GetIdManager()->GetId(parameter));
}

void RunFrames(LAppModel& model, float seconds)
{
    for (float t = 0.0f; t < seconds - 1e-4f; t += Frame) model.UpdateFrame(Frame, false);
}

// A working folder whose "resources/kiv/" holds the full fixture as the pet's
// model.
class ModelViewGazeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        pettest::EnsureFramework();
        testenv::UseDataFolder();
        m_oldCwd = fs::current_path();
        fs::path work = testenv::Home() / "gaze";
        fs::create_directories(work / "resources" / "kiv");
        for (const auto& entry : fs::directory_iterator(Fixtures)) {
            fs::copy_file(entry.path(), work / "resources" / "kiv" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
        fs::copy_file(fs::path(Fixtures) / "full.model3.json", work / "resources" / "kiv" / "tavo.model3.json",
                      fs::copy_options::overwrite_existing);
        fs::current_path(work);
    }
    void TearDown() override
    {
        LAppLive2DManager::DestroyInstance();
        fs::current_path(m_oldCwd);
    }

    fs::path m_oldCwd;
    LAppTextureManager m_textures;
};

}  // namespace

TEST_F(ModelViewGazeTest, ThePointerAimsAtItsPreviousSampleAndLettingGoCentres)
{
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&m_textures);
    ASSERT_NE(manager, nullptr);
    LAppModel& model = *manager->ModelAt(0);

    // The view aims at the previous pointer sample: first the window's
    // top-left corner (the tracker starts at 0, 0), then the first point.
    ModelView view;
    view.Initialize(512, 512);
    view.PointerMove(384.0f, 384.0f);
    RunFrames(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), -0.5f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.5f, 1e-2);
    view.PointerMove(0.0f, 256.0f);
    RunFrames(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), 0.25f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), -0.25f, 1e-2);

    view.PointerUp();
    RunFrames(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), 0.0f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.0f, 1e-2);
}

TEST_F(ModelViewGazeTest, ANonFiniteLookTargetLeavesTheGazeWhereItWas)
{
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&m_textures);
    ASSERT_NE(manager, nullptr);
    LAppModel& model = *manager->ModelAt(0);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The view aims at the previous pointer sample: this one is aimed at by
    // the next move, below.
    ModelView view;
    view.Initialize(512, 512);
    view.PointerMove(inf, nan);
    manager->HandleDrag(2.0f, 1.0f);
    RunFrames(model, 2.0f);

    const float targets[][2] = {{nan, 0}, {0, nan}, {inf, 0}, {-inf, -inf}, {inf, nan}};
    for (const auto& target : targets) {
        manager->HandleDrag(target[0], target[1]);
        RunFrames(model, 0.5f);
        EXPECT_NEAR(Value(model, "ParamEyeBallX"), 1.0f, 1e-2) << target[0] << ", " << target[1];
        EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.5f, 1e-2) << target[0] << ", " << target[1];
    }
    view.PointerMove(256.0f, 256.0f);
    RunFrames(model, 0.5f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), 1.0f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 0.5f, 1e-2);
    for (const char* id : {"ParamAngleX", "ParamAngleY", "ParamAngleZ", "ParamBodyAngleX"})
        EXPECT_TRUE(std::isfinite(Value(model, id))) << id;

    // A huge but finite target is only a direction.
    manager->HandleDrag(-3e38f, 3e38f);
    RunFrames(model, 2.0f);
    EXPECT_NEAR(Value(model, "ParamEyeBallX"), -1.0f, 1e-2);
    EXPECT_NEAR(Value(model, "ParamEyeBallY"), 1.0f, 1e-2);
}
