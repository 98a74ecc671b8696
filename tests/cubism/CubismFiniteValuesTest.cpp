// Values that reach the parameters stay finite: motions, expressions, physics
// and the look-at point over huge and non-finite numbers, against a model
// whose keyforms have a single point each (fixtures/).
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismExpressionMotionManager.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismModel.h"
#include "cubism/CubismMotion.h"
#include "cubism/CubismMotionManager.h"
#include "cubism/CubismPhysics.h"
#include "cubism/CubismTargetPoint.h"
#include "cubism/detail/Finite.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float Largest = std::numeric_limits<float>::max();

// The name is appended to ZIBU_CUBISM_FIXTURES with no separator added, and nothing here checks
// that the file opened, so a missing fixture reaches the caller's parse or Create as whatever text
// was read.
std::string ReadFixture(const char* name)
{
    std::ifstream file(std::string(ZIBU_CUBISM_FIXTURES) + name, std::ios::binary);
    std::ostringstream text;
    // Streaming rdbuf() copies the whole file, and binary mode keeps the bytes exactly as stored.
    text << file.rdbuf();
    return text.str();
}

// Each test starts with m_model loaded from the one_point fixture, so keyform lookups always run
// against curves of a single point.
class FiniteValuesTest : public CubismModelTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, then the moc is loaded, so the model exists before any test
        // body runs.
        CubismTest::SetUp();
        const std::string text = ReadFixture("one_point.moc.json");
        LoadMocText(text);
    }

    // Every parameter, vertex and opacity after an Update is a number.
    void ExpectAllFinite(const std::string& when)
    {
        // Update runs before the checks so vertices and opacities reflect the parameters just
        // written, not the previous frame.
        m_model->Update();
        for (csmInt32 p = 0; p < m_model->GetParameterCount(); ++p)
            EXPECT_TRUE(std::isfinite(m_model->GetParameterValue(p))) << when << ": parameter " << p;
        for (csmInt32 d = 0; d < m_model->GetDrawableCount(); ++d) {
            EXPECT_TRUE(std::isfinite(m_model->GetDrawableOpacity(d))) << when << ": opacity";
            const float* v = m_model->GetDrawableVertices(d);
            // Vertices are stored as x,y pairs, so a drawable of n vertices holds 2n floats.
            for (csmInt32 k = 0; k < 2 * m_model->GetDrawableVertexCount(d); ++k)
                EXPECT_TRUE(std::isfinite(v[k])) << when << ": vertex number " << k;
        }
    }
};

TEST_F(FiniteValuesTest, ALinearSegmentAcrossTheWholeFloatRangePlaysToItsEnd)
{
    const std::string text = ReadFixture("huge_linear.motion3.json");
    // The raw pointer goes to the manager below and is not deleted in this test.
    CubismMotion* motion = CubismMotion::Create(Bytes(text), text.size());
    ASSERT_NE(motion, nullptr);
    CubismMotionManager manager;
    manager.StartMotionPriority(motion, true, 1);
    // Frames of 1/8 s land exactly on the middle of the segment and on its
    // end, where the fade-out weight is 0.
    float atMiddle = -1;
    // Thirteen updates of 0.125 s cover 1.625 s in all; the value at frame 4 is read after the
    // fifth update.
    for (int frame = 0; frame <= 12; ++frame) {
        manager.UpdateMotion(m_model.get(), 0.125f);
        if (frame == 4) atMiddle = Value("ParamA");
        ExpectAllFinite("frame " + std::to_string(frame));
    }
    EXPECT_TRUE(manager.IsFinished());
    // Interpolating through the difference overflows here: 3e38 - (-3e38) = 6e38 is above the
    // largest float of about 3.4e38, so this only passes if the midpoint is formed without that
    // intermediate.
    EXPECT_NEAR(atMiddle, 0.0f, 1e-3) << "halfway from -3e38 to 3e38, at full weight";
}

TEST_F(FiniteValuesTest, AHugeAccelerationHoldsTheChainStraightDown)
{
    const std::string text = ReadFixture("huge_acceleration.physics3.json");
    // Unlike the motion above, physics is owned here and freed at the end of the test.
    std::unique_ptr<CubismPhysics> physics(CubismPhysics::Create(Bytes(text), text.size()));
    ASSERT_TRUE(physics);
    m_model->SetParameterValue(Id("ParamAngleX"), 30); // the root jumps 10 units sideways
    for (int frame = 0; frame < 120; ++frame) {
        physics->Evaluate(m_model.get(), 1.0f / 60.0f);
        ExpectAllFinite("frame " + std::to_string(frame));
        // The hair output must read 0 from the very first frame, not only after the chain settles.
        EXPECT_NEAR(Value("ParamHair"), 0.0f, 1e-3) << "frame " << frame;
    }
}

TEST_F(FiniteValuesTest, EveryNumberOfAChainAtTheEdgeOfTheFloatRangeKeepsItsOutputFinite)
{
    // One member of the fixture's chain at a time set to a huge value.
    struct Case {
        const char* name;
        std::vector<const char*> path;
        float value;
    };
    // Every path must exist in the fixture; numeric steps index arrays and the others name object
    // members.
    const Case cases[] = {
        {"pulled up", {"PhysicsSettings", "0", "Vertices", "1", "Acceleration"}, -3e38f},
        {"a long segment", {"PhysicsSettings", "0", "Vertices", "1", "Radius"}, 3e38f},
        {"a huge scale", {"PhysicsSettings", "0", "Output", "0", "Scale"}, 3e38f},
        {"a huge gravity", {"Meta", "EffectiveForces", "Gravity", "X"}, Largest},
        {"a huge wind", {"Meta", "EffectiveForces", "Wind", "X"}, -Largest},
        {"a huge sway", {"PhysicsSettings", "0", "Normalization", "Position", "Maximum"}, Largest},
        {"a huge tilt", {"PhysicsSettings", "0", "Normalization", "Angle", "Minimum"}, -Largest},
    };
    const Json fixture = Json::parse(ReadFixture("huge_acceleration.physics3.json"));
    for (const Case& c : cases) {
        // A fresh copy per case keeps each change isolated, so one case's huge value never carries
        // into the next.
        Json document = fixture;
        Json* member = &document;
        // A key whose first character is a digit is read with stoul as an array index, and any
        // other key is used as a member name.
        for (const char* key : c.path) member = std::isdigit(key[0]) ? &(*member)[std::stoul(key)] : &(*member)[key];
        *member = c.value;
        const std::string text = Text(document);
        std::unique_ptr<CubismPhysics> physics(CubismPhysics::Create(Bytes(text), text.size()));
        ASSERT_TRUE(physics) << c.name;
        // The angle sits at -30 for half a second and then jumps to 30, so the chain is driven
        // both while settling and after a sudden swing.
        m_model->SetParameterValue(Id("ParamAngleX"), -30);
        for (int frame = 0; frame < 60; ++frame) {
            if (frame == 30) m_model->SetParameterValue(Id("ParamAngleX"), 30);
            physics->Evaluate(m_model.get(), 1.0f / 60.0f);
            ExpectAllFinite(std::string(c.name) + ", frame " + std::to_string(frame));
        }
    }
}

TEST_F(FiniteValuesTest, WritesOfHugeAndNonFiniteValues)
{
    // ParamA ranges over -30..30; ParamLoose is not in the moc, so unclamped.
    struct Case {
        const char* name;
        const char* id;
        float start;
        int operation; // 0 set, 1 add, 2 multiply
        float value;
        float weight;
        float expected;
    };
    // A non-finite operand or weight leaves the value untouched, while a finite result past the
    // range clamps. For example, 10 + (-3e38 - 10) * 0.5 is about -1.5e38, which clamps to -30; 25
    // plus the largest float clamps to 30; -10 * 3e38 overflows float and still ends at -30. The
    // unclamped blend of -3e38 toward 3e38 at half weight must give 0 even though their difference
    // overflows.
    const Case cases[] = {
        {"set NaN", "ParamA", 10, 0, Nan, 1, 10},
        {"set infinity", "ParamA", 10, 0, Inf, 1, 10},
        {"set minus infinity half weight", "ParamA", 10, 0, -Inf, 0.5f, 10},
        {"set infinity at weight 0", "ParamA", 10, 0, Inf, 0, 10},
        {"set at a NaN weight", "ParamA", 10, 0, 20, Nan, 10},
        {"set the largest float", "ParamA", 10, 0, Largest, 1, 30},
        {"set a huge value half weight", "ParamA", 10, 0, -3e38f, 0.5f, -30},
        {"add NaN", "ParamA", 10, 1, Nan, 1, 10},
        {"add infinity at weight 0", "ParamA", 10, 1, Inf, 0, 10},
        {"add the largest float", "ParamA", 25, 1, Largest, 1, 30},
        {"multiply by NaN", "ParamA", 10, 2, Nan, 1, 10},
        {"multiply by infinity", "ParamA", 10, 2, Inf, 1, 10},
        {"multiply past the float range", "ParamA", 10, 2, 3e38f, 1, 30},
        {"multiply past the float range below", "ParamA", -10, 2, 3e38f, 1, -30},
        {"unclamped: set the largest float", "ParamLoose", 1, 0, Largest, 1, Largest},
        {"unclamped: add past the float range", "ParamLoose", 3e38f, 1, 3e38f, 1, 3e38f},
        {"unclamped: blend far-apart values", "ParamLoose", -3e38f, 0, 3e38f, 0.5f, 0},
        {"unclamped: multiply past the float range", "ParamLoose", 3e38f, 2, 10, 1, 3e38f},
        {"unclamped: set NaN", "ParamLoose", 7, 0, Nan, 1, 7},
    };
    for (const Case& c : cases) {
        m_model->SetParameterValue(Id(c.id), c.start);
        // This confirms the start value was accepted as written, including 3e38 on the unclamped
        // parameter, so each expectation is measured from a known value.
        ASSERT_EQ(Value(c.id), c.start) << c.name;
        // Only one of the three calls runs per case, chosen by the operation code.
        if (c.operation == 0) m_model->SetParameterValue(Id(c.id), c.value, c.weight);
        if (c.operation == 1) m_model->AddParameterValue(Id(c.id), c.value, c.weight);
        if (c.operation == 2) m_model->MultiplyParameterValue(Id(c.id), c.value, c.weight);
        EXPECT_FLOAT_EQ(Value(c.id), c.expected) << c.name;
        ExpectAllFinite(c.name);
    }

    // Part opacities follow the same rule.
    m_model->SetPartOpacity(Id("PartLoose"), 0.25f);
    for (float opacity : {Nan, Inf, -Inf}) {
        m_model->SetPartOpacity(Id("PartLoose"), opacity);
        EXPECT_EQ(m_model->GetPartOpacity(Id("PartLoose")), 0.25f) << opacity;
    }
    m_model->SetPartOpacity(Id("PartLoose"), 3e38f);
    // A huge finite opacity clamps to 1 instead of being ignored.
    EXPECT_EQ(m_model->GetPartOpacity(Id("PartLoose")), 1.0f);
}

TEST(KeyformLookup, EveryValueFindsPointsOfTheCurve)
{
    // Every point gets opacity 1; only the positions along the parameter matter for the lookup.
    auto curve = [](std::initializer_list<float> values) {
        csmVector<CubismMoc::OpacityKeyform> points;
        for (float v : values) points.push_back({v, 1.0f});
        return points;
    };
    const auto one = curve({0});
    const auto three = curve({-30, 0, 30});
    const auto far = curve({-3e38f, 3e38f});
    struct Case {
        const char* name;
        const csmVector<CubismMoc::OpacityKeyform>* points;
        float value;
        size_t first, second;
        float t;
    };
    // Below the first point or NaN gives (0, 0, 0); at or past the last point gives (last, last,
    // 0); exactly on an inner point k gives (k, k+1, 0). Between points, t = (value - lower) /
    // span: -15 gives 15/30 = 0.5, and 22.5 gives 22.5/30 = 0.75. For the far curve, 1.5e38 gives
    // 4.5e38/6e38 = 0.75, although the span 6e38 itself is not a float.
    const Case cases[] = {
        {"one point, NaN", &one, Nan, 0, 0, 0},
        {"one point, infinity", &one, Inf, 0, 0, 0},
        {"one point, minus infinity", &one, -Inf, 0, 0, 0},
        {"one point, the largest float", &one, Largest, 0, 0, 0},
        {"one point, below", &one, -5, 0, 0, 0},
        {"one point, on it", &one, 0, 0, 0, 0},
        {"three points, NaN", &three, Nan, 0, 0, 0},
        {"three points, minus infinity", &three, -Inf, 0, 0, 0},
        {"three points, infinity", &three, Inf, 2, 2, 0},
        {"three points, the largest float", &three, Largest, 2, 2, 0},
        {"three points, between the first two", &three, -15, 0, 1, 0.5f},
        {"three points, on the middle one", &three, 0, 1, 2, 0},
        {"three points, between the last two", &three, 22.5f, 1, 2, 0.75f},
        {"three points, on the last", &three, 30, 2, 2, 0},
        {"far apart, the middle", &far, 0, 0, 1, 0.5f},
        {"far apart, three quarters", &far, 1.5e38f, 0, 1, 0.75f},
        {"far apart, past the end", &far, Largest, 1, 1, 0},
    };
    for (const Case& c : cases) {
        // These sentinels make a call that leaves any output unwritten fail the checks.
        size_t first = 99, second = 99;
        float t = Nan;
        detail::LocateKeyform(*c.points, c.value, first, second, t);
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
        EXPECT_FLOAT_EQ(t, c.t) << c.name;
    }
}

TEST_F(FiniteValuesTest, CurveSegmentsAcrossTheWholeFloatRange)
{
    // Linear -3e38 → 3e38 over 0..1, a jump back to -3e38, then bezier to the
    // largest float (both control points there too) over 1..2.
    Json document{
        {"Meta", {{"Duration", 2.0}, {"Loop", false}}},
        {"Curves",
         {Json{{"Target", "Parameter"},
               {"Id", "ParamA"},
               {"Segments", {0, -3e38, 0, 1, 3e38, 0, 1, -3e38, 1, 1.33, Largest, 1.66, Largest, 2, Largest}}}}}};
    const std::string text = Text(document);
    std::unique_ptr<CubismMotion> motion(CubismMotion::Create(Bytes(text), text.size()));
    ASSERT_TRUE(motion);
    struct Case {
        float time;
        double value;
    };
    // At the bezier's middle: -3e38 / 8 + 7/8 of the largest float.
    const Case cases[] = {
        {0.25f, -1.5e38}, {0.5f, 0.0},    {0.75f, 1.5e38}, {1.0f, 3e38}, {1.5f, -3.75e37 + 0.875 * Largest},
        {2.0f, Largest},  {5.0f, Largest}};
    for (const Case& c : cases) {
        // Index 0 is the document's only curve.
        const float value = motion->EvaluateCurve(0, c.time);
        EXPECT_TRUE(std::isfinite(value)) << c.time;
        // The tolerance is a few float steps at this size, since one step between 2^127 and 2^128
        // is about 2e31.
        EXPECT_NEAR(value, c.value, 1e32) << c.time;
    }
}

TEST_F(FiniteValuesTest, HugeExpressionsClampToTheRange)
{
    struct Case {
        const char* name;
        const char* blend;
        float value;
        float start;
        float expected;
    };
    const Case cases[] = {
        {"add", "Add", 3e38f, 0, 30},
        {"add the largest float below", "Add", -Largest, 0, -30},
        {"overwrite", "Overwrite", -3e38f, 0, -30},
        {"multiply", "Multiply", 3e38f, 10, 30},
    };
    // Each case gets its own manager, and its eight updates of 0.125 s (1 s in all) run well past
    // the 0.5 s fade-in. In the multiply case, 10 * 3e38 must clamp to 30.
    for (const Case& c : cases) {
        // The model is shared across cases, so the start value is reset each time.
        m_model->SetParameterValue(Id("ParamA"), c.start);
        Json document{{"Type", "Live2D Expression"},
                      {"FadeInTime", 0.5},
                      {"Parameters", {Json{{"Id", "ParamA"}, {"Value", c.value}, {"Blend", c.blend}}}}};
        const std::string text = Text(document);
        CubismExpressionMotion* expression = CubismExpressionMotion::Create(Bytes(text), text.size());
        ASSERT_NE(expression, nullptr) << c.name;
        CubismExpressionMotionManager manager;
        manager.StartMotionPriority(expression, true, 3);
        for (int frame = 0; frame < 8; ++frame) {
            manager.UpdateMotion(m_model.get(), 0.125f);
            ExpectAllFinite(std::string(c.name) + ", frame " + std::to_string(frame));
        }
        EXPECT_FLOAT_EQ(Value("ParamA"), c.expected) << c.name;
    }

    // Two far-apart expressions blending into each other.
    CubismExpressionMotionManager manager;
    for (float value : {3e38f, -3e38f}) {
        csmVector<CubismExpressionMotion::ExpressionParameter> parameters{
            {Id("ParamA"), CubismExpressionMotion::ExpressionBlendType_Overwrite, value}};
        // Each expression is built in code from the parameter list and the two 1.0f arguments,
        // without reading any file.
        auto* expression = CubismExpressionMotion::CreateExpressionForParameters(parameters, 1.0f, 1.0f);
        manager.StartMotionPriority(expression, true, 3);
        for (int frame = 0; frame < 4; ++frame) {
            manager.UpdateMotion(m_model.get(), 0.125f);
            ExpectAllFinite("blending towards " + std::to_string(value));
        }
    }
    // After another second with no new expression, only the last expression, -3e38 overwrite, is
    // left, and it reads as the range minimum of -30.
    for (int frame = 0; frame < 8; ++frame) manager.UpdateMotion(m_model.get(), 0.125f);
    EXPECT_FLOAT_EQ(Value("ParamA"), -30);
}

TEST(LookAtPoint, ANonFiniteTargetIsIgnoredAndAHugeOneIsApproachedFinitely)
{
    CubismTargetPoint point;
    point.Set(1.0f, 0.5f);
    // Each of these targets has a NaN or infinite coordinate, and every one must be dropped so the
    // point keeps heading for (1, 0.5).
    const float ignored[][2] = {{Nan, 0}, {0, Nan}, {Inf, 0.5f}, {1, -Inf}, {Inf, Inf}};
    for (const auto& target : ignored) {
        point.Set(target[0], target[1]);
        for (int frame = 0; frame < 10; ++frame) point.Update(1.0f / 60.0f);
    }
    for (int frame = 0; frame < 120; ++frame) point.Update(1.0f / 60.0f);
    // The comparison is exact: after two more seconds the point must sit on the last finite
    // target.
    EXPECT_EQ(point.GetX(), 1.0f);
    EXPECT_EQ(point.GetY(), 0.5f);

    point.Set(Largest, -Largest);
    for (int frame = 0; frame < 60; ++frame) {
        // x is taken before the update so each frame must strictly move toward the huge positive
        // x.
        const float x = point.GetX();
        point.Update(1.0f / 60.0f);
        ASSERT_TRUE(std::isfinite(point.GetX()) && std::isfinite(point.GetY())) << frame;
        EXPECT_GT(point.GetX(), x) << "heads for the target, frame " << frame;
    }
    // The target (+Largest, -Largest) lies along a 45° diagonal from (1, 0.5), so the distance
    // moved in x must equal minus the distance moved in y.
    EXPECT_NEAR(point.GetX() - 1.0f, -(point.GetY() - 0.5f), 1e-3) << "along the diagonal";
}

} // namespace
