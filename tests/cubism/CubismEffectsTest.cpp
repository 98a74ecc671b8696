// Eye blink, breath, the look-at point, pendulum physics and pose groups, each
// driven by injected delta times.
#include <cmath>
#include <memory>

#include "cubism/CubismBreath.h"
#include "cubism/CubismEyeBlink.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismPhysics.h"
#include "cubism/CubismPose.h"
#include "cubism/CubismTargetPoint.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

// Loads a moc with the given parameters, one square art mesh and any parts into m_model for each
// effect to act on.
class EffectsTest : public CubismModelTest {
protected:
    void LoadModel(Json parameters, Json parts = Json::array())
    {
        const std::string text =
            Text(Moc(std::move(parameters), Json::array({Square("Art", 0, 0, 1)}), std::move(parts)));
        LoadMocText(text);
    }
};

TEST_F(EffectsTest, EyeBlinkRunsItsStatesOnItsOwnClock)
{
    LoadModel(Json::array({Parameter("ParamEyeLOpen", 0, 1, 1), Parameter("ParamEyeROpen", 0, 1, 1)}));
    std::unique_ptr<CubismEyeBlink> blink(CubismEyeBlink::Create());
    blink->SetParameterIds({Id("ParamEyeLOpen"), Id("ParamEyeROpen")});
    // A random source of 0 puts the next blink at 2 s. The three times are closing 0.125 s, closed
    // 0.0625 s and opening 0.25 s, as the steps trace.
    blink->SetRandomSource([] { return 0.0f; });        // the next blink half an interval (2 s) away
    blink->SetBlinkingSettings(0.125f, 0.0625f, 0.25f); // times a float holds exactly
    struct Step {
        float dt;
        CubismEyeBlink::EyeState state;
        float open;
    };
    const Step steps[] = {
        {0.0f, CubismEyeBlink::EyeState_Interval, 1.0f},
        {1.0f, CubismEyeBlink::EyeState_Interval, 1.0f},
        {1.0f, CubismEyeBlink::EyeState_Closing, 1.0f},    // t = 2: the blink starts
        {0.0625f, CubismEyeBlink::EyeState_Closing, 0.5f}, // half-way through closing
        {0.0625f, CubismEyeBlink::EyeState_Closed, 0.0f},
        {0.0625f, CubismEyeBlink::EyeState_Opening, 0.0f}, // closed for its time
        {0.125f, CubismEyeBlink::EyeState_Opening, 0.5f},  // half-way through opening
        {0.125f, CubismEyeBlink::EyeState_Interval, 1.0f},
        {1.0f, CubismEyeBlink::EyeState_Interval, 1.0f},
    };
    // The steps add up: the blink starts at t = 2, the eye is shut at 2.125, it opens from 2.1875,
    // and the Interval state returns at 2.4375.
    for (const Step& step : steps) {
        blink->UpdateParameters(m_model.get(), step.dt);
        EXPECT_EQ(blink->GetState(), step.state);
        EXPECT_NEAR(Value("ParamEyeLOpen"), step.open, 1e-4);
        EXPECT_NEAR(Value("ParamEyeROpen"), step.open, 1e-4);
    }
}

// Each entry is id, offset, peak, cycle and weight, and the value is weight × (offset + peak ×
// sin(2πt/cycle)). For example, at t = 0.4, ParamAngleX is 7.5 × sin(0.3846) ≈ 2.81.
TEST_F(EffectsTest, BreathAddsSineWavesWithTheirWeights)
{
    LoadModel(Json::array({Parameter("ParamAngleX", -30, 30, 0), Parameter("ParamBreath", 0, 1, 0)}));
    std::unique_ptr<CubismBreath> breath(CubismBreath::Create());
    breath->SetParameters(
        {{Id("ParamAngleX"), 0.0f, 15.0f, 6.5345f, 0.5f}, {Id("ParamBreath"), 0.5f, 0.5f, 3.2345f, 0.5f}});
    float t = 0;
    for (float dt : {0.4f, 1.1f, 2.0f}) {
        // The parameters are zeroed before each update so only what breath adds is seen. Time
        // still accumulates inside breath across calls.
        m_model->SetParameterValue(Id("ParamAngleX"), 0);
        m_model->SetParameterValue(Id("ParamBreath"), 0);
        breath->UpdateParameters(m_model.get(), dt);
        t += dt;
        EXPECT_NEAR(Value("ParamAngleX"), 0.5f * 15.0f * std::sin(2 * M_PI * t / 6.5345f), 1e-3) << t;
        EXPECT_NEAR(Value("ParamBreath"), 0.5f * (0.5f + 0.5f * std::sin(2 * M_PI * t / 3.2345f)), 1e-3) << t;
    }
}

// The target is (1, 0.5) at 60 fps for two seconds. Y staying at half of x shows the motion is a
// straight line toward the target.
TEST_F(EffectsTest, TheLookAtPointEasesToItsTargetWithoutOvershoot)
{
    CubismTargetPoint point;
    point.Set(1.0f, 0.5f);
    float lastX = 0, reachedAt = -1, fastest = 0;
    for (int frame = 1; frame <= 120; ++frame) {
        point.Update(1.0f / 60.0f);
        const float x = point.GetX();
        EXPECT_GE(x, lastX) << "moves one way only";
        EXPECT_LE(x, 1.0f) << "never past the target";
        EXPECT_NEAR(point.GetY(), x * 0.5f, 1e-4) << "straight towards it";
        fastest = std::max(fastest, (x - lastX) * 60.0f);
        if (reachedAt < 0 && x == 1.0f) reachedAt = frame / 60.0f;
        lastX = x;
    }
    EXPECT_LT(point.GetX() - lastX, 1.0f);
    EXPECT_GT(reachedAt, 0.2f) << "eases rather than jumps";
    EXPECT_LT(reachedAt, 0.8f);
    // Speed along the path is the x speed times √1.25, the length of the direction (1, 0.5), and
    // it must stay within MaxSpeed.
    EXPECT_LE(fastest * std::sqrt(1.25f), CubismTargetPoint::MaxSpeed + 1e-3f);

    // The return trip starts from rest, so after one frame x has left 1 but is still above 0.95.
    // After 120 more frames it sits exactly at the origin.
    point.Set(0.0f, 0.0f);
    point.Update(1.0f / 60.0f);
    EXPECT_LT(point.GetX(), 1.0f);
    EXPECT_GT(point.GetX(), 0.95f) << "starts back slowly";
    for (int frame = 0; frame < 120; ++frame) point.Update(1.0f / 60.0f);
    EXPECT_EQ(point.GetX(), 0.0f);
    EXPECT_EQ(point.GetY(), 0.0f);
}

Json PendulumPhysics()
{
    // One setting maps ParamAngleX as X input onto the angle of vertex 1, written to ParamHair.
    // The root is at (0, 0) and the tip is 10 units up with radius 10, under gravity (0, −1), with
    // both normalizations spanning −10 to 10.
    return Json{{"Version", 3},
                {"Meta", {{"EffectiveForces", {{"Gravity", {{"X", 0}, {"Y", -1}}}, {"Wind", {{"X", 0}, {"Y", 0}}}}}}},
                {"PhysicsSettings",
                 {Json{{"Id", "Hair"},
                       {"Input",
                        {Json{{"Source", {{"Target", "Parameter"}, {"Id", "ParamAngleX"}}},
                              {"Weight", 100},
                              {"Type", "X"},
                              {"Reflect", false}}}},
                       {"Output",
                        {Json{{"Destination", {{"Target", "Parameter"}, {"Id", "ParamHair"}}},
                              {"VertexIndex", 1},
                              {"Scale", 1},
                              {"Weight", 100},
                              {"Type", "Angle"},
                              {"Reflect", false}}}},
                       {"Vertices",
                        {Json{{"Position", {{"X", 0}, {"Y", 0}}},
                              {"Mobility", 1},
                              {"Delay", 1},
                              {"Acceleration", 1},
                              {"Radius", 0}},
                         Json{{"Position", {{"X", 0}, {"Y", 10}}},
                              {"Mobility", 0.9},
                              {"Delay", 0.9},
                              {"Acceleration", 1},
                              {"Radius", 10}}}},
                       {"Normalization",
                        {{"Position", {{"Minimum", -10}, {"Default", 0}, {"Maximum", 10}}},
                         {"Angle", {{"Minimum", -10}, {"Default", 0}, {"Maximum", 10}}}}}}}}};
}

TEST_F(EffectsTest, PhysicsSwingsThePendulumWhenTheHeadMovesAndSettlesAgain)
{
    LoadModel(Json::array({Parameter("ParamAngleX", -30, 30, 0), Parameter("ParamHair", -90, 90, 0)}));
    const std::string text = Text(PendulumPhysics());
    std::unique_ptr<CubismPhysics> physics(CubismPhysics::Create(Bytes(text), text.size()));
    ASSERT_TRUE(physics);
    for (int frame = 0; frame < 30; ++frame) physics->Evaluate(m_model.get(), 1.0f / 60.0f);
    EXPECT_NEAR(Value("ParamHair"), 0.0f, 1e-3) << "at rest it hangs straight";

    m_model->SetParameterValue(Id("ParamAngleX"), 30); // the root jumps 10 units sideways
    float largest = 0;
    bool changedSign = false;
    float previous = 0;
    for (int frame = 0; frame < 120; ++frame) {
        physics->Evaluate(m_model.get(), 1.0f / 60.0f);
        const float hair = Value("ParamHair");
        largest = std::max(largest, std::fabs(hair));
        // A sign change counts only above 0.5 in size, so jitter near zero does not pass as a
        // swing.
        if (frame > 0 && (hair > 0) != (previous > 0) && std::fabs(hair) > 0.5f) changedSign = true;
        previous = hair;
    }
    EXPECT_GT(largest, 10.0f) << "the hair swings";
    EXPECT_TRUE(changedSign) << "to and fro";
    // After 1200 more frames (20 s), the hair must settle near 0 again.
    for (int frame = 0; frame < 1200; ++frame) physics->Evaluate(m_model.get(), 1.0f / 60.0f);
    EXPECT_NEAR(Value("ParamHair"), 0.0f, 0.5f) << "and comes to rest under the moved root";
}

TEST_F(EffectsTest, PhysicsStepsTheSameWhateverTheFrameRate)
{
    LoadModel(Json::array({Parameter("ParamAngleX", -30, 30, 0), Parameter("ParamHair", -90, 90, 0)}));
    const std::string text = Text(PendulumPhysics());
    // Two physics instances from the same text run over the same model. Sixty frames at 1/60 and
    // twenty at 1/20 each cover one second, and atSixty is read before the slow run overwrites
    // ParamHair.
    std::unique_ptr<CubismPhysics> fast(CubismPhysics::Create(Bytes(text), text.size()));
    std::unique_ptr<CubismPhysics> slow(CubismPhysics::Create(Bytes(text), text.size()));
    m_model->SetParameterValue(Id("ParamAngleX"), 30);
    for (int frame = 0; frame < 60; ++frame) fast->Evaluate(m_model.get(), 1.0f / 60.0f);
    const float atSixty = Value("ParamHair");
    for (int frame = 0; frame < 20; ++frame) slow->Evaluate(m_model.get(), 1.0f / 20.0f);
    EXPECT_NEAR(Value("ParamHair"), atSixty, 0.5f);
}

// The one group holds PartArmA, linked to PartSleeveA, and PartArmB. A parameter named after a
// part selects it, and FadeInTime is 0.5 s.
TEST_F(EffectsTest, APoseShowsOnePartOfEachGroupAndFadesTheOthers)
{
    LoadModel(Json::array({Parameter("PartArmB", 0, 1, 0)}),
              Json::array({Json{{"Id", "PartArmA"}}, Json{{"Id", "PartArmB"}}, Json{{"Id", "PartSleeveA"}},
                           Json{{"Id", "PartHat"}}}));
    const std::string text = R"({"Type":"Live2D Pose","FadeInTime":0.5,"Groups":[
        [{"Id":"PartArmA","Link":["PartSleeveA"]},{"Id":"PartArmB","Link":[]}]]})";
    std::unique_ptr<CubismPose> pose(CubismPose::Create(Bytes(text), text.size()));
    ASSERT_TRUE(pose);
    auto opacity = [&](const char* part) { return m_model->GetPartOpacity(Id(part)); };

    pose->UpdateParameters(m_model.get(), 0.0f);
    EXPECT_FLOAT_EQ(opacity("PartArmA"), 1.0f) << "no part asks: the first of the highest opacity";
    EXPECT_FLOAT_EQ(opacity("PartArmB"), 0.0f);
    EXPECT_FLOAT_EQ(opacity("PartSleeveA"), 1.0f) << "a link follows its part";
    EXPECT_FLOAT_EQ(opacity("PartHat"), 1.0f) << "parts outside the groups are left alone";

    m_model->SetParameterValue(Id("PartArmB"), 1);
    // A quarter second is half of FadeInTime, so the chosen part is at 0.5 and the others have
    // faded to 0.5. The next quarter second completes it, giving 1 and 0.
    pose->UpdateParameters(m_model.get(), 0.25f);
    EXPECT_FLOAT_EQ(opacity("PartArmB"), 0.5f);
    EXPECT_FLOAT_EQ(opacity("PartArmA"), 0.5f);
    EXPECT_FLOAT_EQ(opacity("PartSleeveA"), 0.5f);
    pose->UpdateParameters(m_model.get(), 0.25f);
    EXPECT_FLOAT_EQ(opacity("PartArmB"), 1.0f);
    EXPECT_FLOAT_EQ(opacity("PartArmA"), 0.0f);
    EXPECT_FLOAT_EQ(opacity("PartSleeveA"), 0.0f);
}

} // namespace
