// The motion queue (fade weights, priorities, finished handlers, automatic
// deletion, events), motion3 curves, and expressions on both queues.
#include <memory>

#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismExpressionMotionManager.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismMotion.h"
#include "cubism/CubismMotionManager.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

// The handler records how many times it ran and the last motion passed to it. SetUp zeroes both,
// so each test starts clean.
int g_finished = 0;
ACubismMotion* g_finishedMotion = nullptr;
void CountFinished(ACubismMotion* self)
{
    ++g_finished;
    g_finishedMotion = self;
}

class MotionTest : public CubismModelTest {
protected:
    void SetUp() override
    {
        CubismTest::SetUp();
        g_finished = 0;
        g_finishedMotion = nullptr;
        // These defaults matter. ParamCloth1 starts at the top of its range (30) and ParamCloth2
        // at the bottom (0), so the part switch moves one down and one up. ParamEye starts at 1,
        // so an Overwrite to 0 is visible.
        const std::string text =
            Text(Moc(Json::array({Parameter("ParamA", -100, 100, 0), Parameter("ParamDrag", 0, 30, 0),
                                  Parameter("ParamCloth1", 0, 30, 30), Parameter("ParamCloth2", 0, 30, 0),
                                  Parameter("ParamEye", 0, 1, 1)}),
                     Json::array({Square("Art", 0, 0, 1)})));
        LoadMocText(text);
    }

    // A motion holding ParamA at `value` for `duration` seconds.
    CubismMotion* ConstantMotion(float value, float duration, float fadeIn, bool loop = false,
                                 Json events = Json::array())
    {
        // A curve starts with the point (0, value), then segment type 0 (linear) runs to
        // (duration, value), so ParamA stays flat. With fade-out 0 the motion ends exactly at its
        // duration.
        Json document{
            {"Version", 3},
            {"Meta", {{"Duration", duration}, {"Loop", loop}, {"FadeInTime", fadeIn}, {"FadeOutTime", 0.0}}},
            {"Curves", {Json{{"Target", "Parameter"}, {"Id", "ParamA"}, {"Segments", {0, value, 0, duration, value}}}}},
            {"UserData", events}};
        const std::string text = Text(document);
        // CountFinished becomes the motion's finished handler.
        return CubismMotion::Create(Bytes(text), text.size(), CountFinished);
    }
};

TEST_F(MotionTest, AMotionFadesInWithASineEase)
{
    CubismMotionManager manager;
    manager.StartMotionPriority(ConstantMotion(10, 5, 1.0f), true, 2);
    struct Step {
        float dt;
        float expected;
    };
    // The entry starts at its first update; the weight eases 0 → 0.5 → 1 over the fade-in.
    const Step steps[] = {{0.0f, 0.0f}, {0.5f, 5.0f}, {0.5f, 10.0f}, {1.0f, 10.0f}};
    for (const Step& step : steps) {
        // ParamA is put back to 0 before each update, so the reading shows the motion's weight
        // alone and not the previous frame's result.
        m_model->SetParameterValue(Id("ParamA"), 0);
        manager.UpdateMotion(m_model.get(), step.dt);
        EXPECT_NEAR(Value("ParamA"), step.expected, 1e-4) << manager.GetUserTimeSeconds();
    }
}

TEST_F(MotionTest, AFinishedMotionCallsItsHandlerOnceAndIsDeleted)
{
    CubismMotionManager manager;
    // The live count is taken before the motion exists. Equal counts at the end mean everything
    // the motion and its entry allocated was freed.
    const int liveBefore = m_allocator.Live();
    CubismMotion* motion = ConstantMotion(10, 1.0f, 0.0f);
    CubismMotionQueueEntryHandle handle = manager.StartMotionPriority(motion, true, 3);
    EXPECT_EQ(manager.GetCurrentPriority(), 3);
    int updatesWithMotion = 0;
    // UpdateMotion reports whether a motion was applied in that update. Once the entry ends, it
    // reports false for the rest of the 20 frames.
    for (int frame = 0; frame < 20; ++frame) {
        if (manager.UpdateMotion(m_model.get(), 0.125f)) ++updatesWithMotion;
    }
    EXPECT_EQ(g_finished, 1);
    EXPECT_EQ(g_finishedMotion, motion);
    EXPECT_TRUE(manager.IsFinished());
    EXPECT_TRUE(manager.IsFinished(handle));
    EXPECT_EQ(updatesWithMotion, 9) << "it starts at 0.125 s and ends in the update at 1.125 s";
    // With nothing left running, the current priority falls back to 0.
    EXPECT_EQ(manager.GetCurrentPriority(), 0);
    EXPECT_EQ(m_allocator.Live(), liveBefore) << "automatic deletion frees the motion";
}

TEST_F(MotionTest, StoppingRunsNoHandlerAndAMotionWithoutAutoDeleteStaysTheCallers)
{
    CubismMotionManager manager;
    CubismMotion* motion = ConstantMotion(10, 1.0f, 0.0f);
    // Started with false for automatic deletion, so stopping leaves the motion alive and the test
    // deletes it itself through ACubismMotion::Delete.
    manager.StartMotionPriority(motion, false, 1);
    manager.UpdateMotion(m_model.get(), 0.1f);
    // Stopping removes the entry without calling the finished handler.
    manager.StopAllMotions();
    EXPECT_EQ(g_finished, 0);
    EXPECT_EQ(motion->GetDuration(), 1.0f) << "still alive";
    ACubismMotion::Delete(motion);
}

TEST_F(MotionTest, ReservingAPriorityRefusesLowerOnes)
{
    CubismMotionManager manager;
    // A reservation succeeds only above both the reserved and the running priority: 2 over nothing
    // succeeds, while 1 and 2 lose to the reserved 2. After the start, the running 2 still blocks
    // a 2 but not a 3.
    EXPECT_TRUE(manager.ReserveMotion(2));
    EXPECT_FALSE(manager.ReserveMotion(1));
    EXPECT_FALSE(manager.ReserveMotion(2));
    manager.StartMotionPriority(ConstantMotion(1, 1, 0), true, 2);
    EXPECT_EQ(manager.GetReservePriority(), 0) << "starting the reserved priority takes the reservation";
    EXPECT_FALSE(manager.ReserveMotion(2));
    EXPECT_TRUE(manager.ReserveMotion(3));
}

TEST_F(MotionTest, ANewMotionFadesTheRunningOneOut)
{
    CubismMotionManager manager;
    CubismMotion* first = ConstantMotion(10, 10.0f, 0.0f);
    first->SetFadeOutTime(0.5f);
    manager.StartMotionPriority(first, true, 1);
    manager.UpdateMotion(m_model.get(), 0.1f);
    // The second start leaves the first entry in place to fade out; the count of 2 right after
    // shows it was not dropped.
    manager.StartMotionPriority(ConstantMotion(-10, 10.0f, 0.0f), true, 1);
    EXPECT_EQ(manager.GetEntryCount(), 2);
    // Twelve updates of 0.05 s cover 0.6 s, more than the first motion's 0.5 s fade-out. The first
    // entry ends and runs its handler once, while the 10 s second motion keeps running.
    for (int frame = 0; frame < 12; ++frame) manager.UpdateMotion(m_model.get(), 0.05f);
    EXPECT_EQ(manager.GetEntryCount(), 1) << "the first ends half a second after the second started";
    EXPECT_EQ(g_finished, 1);
}

TEST_F(MotionTest, EventsReachTheCallbackOnceEach)
{
    struct Seen {
        std::vector<std::string> values;
    } seen;
    CubismMotionManager manager;
    // The lambda captures nothing, so the collected values reach it only through the data pointer
    // passed alongside it.
    manager.SetEventCallback([](const CubismMotionQueueManager*, const csmString& value,
                                void* data) { static_cast<Seen*>(data)->values.push_back(value); },
                             &seen);
    manager.StartMotionPriority(
        ConstantMotion(1, 2.0f, 0.0f, false,
                       Json::array({Json{{"Time", 0.5}, {"Value", "wave"}}, Json{{"Time", 1.5}, {"Value", "bow"}}})),
        true, 1);
    // Thirty updates of 0.1 s cover 3 s, past both event times of 0.5 and 1.5 s. Each value
    // arrives once, in time order.
    for (int frame = 0; frame < 30; ++frame) manager.UpdateMotion(m_model.get(), 0.1f);
    EXPECT_EQ(seen.values, (std::vector<std::string>{"wave", "bow"}));
}

TEST_F(MotionTest, CurveSegmentsOfEveryType)
{
    // Linear 0→10 over 0..1, bezier 10→0 over 1..2, stepped 5 over 2..3, inverse stepped to 7 over 3..4.
    Json document{{"Meta", {{"Duration", 4.0}, {"Loop", false}}},
                  {"Curves",
                   {Json{{"Target", "Parameter"},
                         {"Id", "ParamA"},
                         {"Segments", {0, 0, 0, 1, 10, 1, 1.33, 10, 1.66, 0, 2, 0, 2, 3, 5, 3, 4, 7}}}}}};
    const std::string text = Text(document);
    std::unique_ptr<CubismMotion> motion(CubismMotion::Create(Bytes(text), text.size()));
    ASSERT_TRUE(motion);
    struct Case {
        float time, value;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 5.0f}, {1.0f, 10.0f}, {1.5f, 5.0f},
                          {2.5f, 0.0f}, {3.5f, 7.0f}, {9.0f, 7.0f}};
    // At 1.5 the bezier has control values 10 and 0, which is symmetric, so it reads 5. The
    // stepped segment holds its start value 0 until 3. The inverse stepped segment takes 7 at
    // once. Past the end at 9.0 the last value 7 holds.
    for (const Case& c : cases) EXPECT_NEAR(motion->EvaluateCurve(0, c.time), c.value, 1e-4) << c.time;
}

TEST_F(MotionTest, ExpressionBlendTypesAndAnUnknownOneThatChangesNothing)
{
    struct Case {
        int blend;
        float weight;
        float expected; // from 10
    };
    // Each case starts from 10 with an expression value of 4. Blend 0 adds 4 × weight, giving 14
    // or 12. Blend 1 multiplies: 10 × 4 = 40, or 10 × (1 + 3 × 0.5) = 25. Blend 2 overwrites: 4,
    // or 10 + (4 − 10) × 0.5 = 7. Blends 3 and −1 leave 10.
    const Case cases[] = {{0, 1, 14}, {0, 0.5f, 12}, {1, 1, 40}, {1, 0.5f, 25},
                          {2, 1, 4},  {2, 0.5f, 7},  {3, 1, 10}, {-1, 1, 10}};
    for (const Case& c : cases) {
        m_model->SetParameterValue(Id("ParamA"), 10);
        std::unique_ptr<CubismExpressionMotion> expression(CubismExpressionMotion::CreateExpressionForParameterId(
            Id("ParamA"), c.blend == 1 ? 4.0f : 4.0f, 0.5f, 0.5f, c.blend));
        // A hand-made entry started at time 0 lets DoUpdateParameters run without a queue, with
        // exactly the weight the case gives.
        CubismMotionQueueEntry entry(expression.get(), false);
        entry.SetStartTime(0.0f);
        expression->DoUpdateParameters(m_model.get(), 0.1f, c.weight, &entry);
        EXPECT_FLOAT_EQ(Value("ParamA"), c.expected) << "blend " << c.blend << " weight " << c.weight;
    }
}

TEST_F(MotionTest, AnExpressionOnTheMotionQueueEndsAtTheFirstUpdatePastItsFadeIn)
{
    CubismMotionManager manager;
    // The queue's clock is advanced first, so the finish time is checked against a start that is
    // not zero.
    manager.UpdateMotion(m_model.get(), 4.0f); // the queue's clock reads 4.0
    // The live count is taken after that first update, so only the expression's allocations are
    // counted.
    const int liveBefore = m_allocator.Live();
    CubismExpressionMotion* expression =
        CubismExpressionMotion::CreateExpressionForParameter("ParamA", 1.0f, 0.5f, 0.5f, 0);
    expression->SetFinishedMotionHandler(CountFinished);
    manager.StartMotionPriority(expression, true, 3);
    float finishedAt = -1;
    for (int frame = 0; frame < 10; ++frame) {
        // The first frame has dt 0, so the entry starts at exactly 4.0. The updates then fall at
        // 4.125, 4.25, 4.375 and 4.5, where the 0.5 s fade-in is complete.
        manager.UpdateMotion(m_model.get(), frame == 0 ? 0.0f : 0.125f);
        if (g_finished == 1 && finishedAt < 0) finishedAt = manager.GetUserTimeSeconds();
    }
    EXPECT_EQ(g_finished, 1) << "the handler runs once";
    EXPECT_NEAR(finishedAt, 4.5f, 1e-4);
    EXPECT_TRUE(manager.IsFinished());
    EXPECT_EQ(m_allocator.Live(), liveBefore) << "deleted with the entry";
}

TEST_F(MotionTest, APartSwitchReachesItsTargetsWithinTheFadeIn)
{
    // A clothes switch as the pet makes it: +30 on the new piece, −30 on the
    // old one, applied between a load and a save of the parameters each frame.
    CubismMotionManager manager;
    // The initial save makes the first load restore the starting values, 30 and 0.
    m_model->SaveParameters();
    csmVector<CubismExpressionMotion::ExpressionParameter> list{
        {Id("ParamCloth1"), CubismExpressionMotion::ExpressionBlendType_Add, -30.0f},
        {Id("ParamCloth2"), CubismExpressionMotion::ExpressionBlendType_Add, 30.0f}};
    CubismExpressionMotion* expression = CubismExpressionMotion::CreateExpressionForParameters(list, 0.5f, 0.5f);
    expression->SetFinishedMotionHandler(CountFinished);
    manager.StartMotionPriority(expression, true, 3);
    // Each frame starts from the last frame's saved result, so the weighted ±30 adds build up. The
    // 0..30 ranges then hold the results at 0 and 30. The 40 frames (about 1.33 s) also run well
    // past the 15-frame fade-in, so the handler fires once.
    for (int frame = 0; frame < 40; ++frame) {
        m_model->LoadParameters();
        manager.UpdateMotion(m_model.get(), 1.0f / 30.0f);
        m_model->SaveParameters();
    }
    EXPECT_EQ(g_finished, 1);
    EXPECT_FLOAT_EQ(Value("ParamCloth1"), 0.0f);
    EXPECT_FLOAT_EQ(Value("ParamCloth2"), 30.0f);
}

TEST_F(MotionTest, TheExpressionManagerBlendsAndKeepsTheNewestInEffect)
{
    CubismExpressionMotionManager manager;
    std::unique_ptr<CubismExpressionMotion> on(
        CubismExpressionMotion::CreateExpressionForParameter("ParamDrag", 30, 0.5f, 0.5f, 0));
    std::unique_ptr<CubismExpressionMotion> off(
        CubismExpressionMotion::CreateExpressionForParameter("ParamDrag", 0, 0.5f, 0.5f, 0));
    on->SetFinishedMotionHandler(CountFinished);
    m_model->SaveParameters();
    // Loading before every update restores the value saved at the start (ParamDrag 0). Each
    // reading is then that frame's blend of the expressions alone, not a sum over frames.
    auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame) {
            m_model->LoadParameters();
            manager.UpdateMotion(m_model.get(), 0.0625f);
        }
    };
    // Started with false for automatic deletion, because the unique_ptrs own both expressions.
    manager.StartMotionPriority(on.get(), false, 3);
    frames(1);
    EXPECT_LT(Value("ParamDrag"), 30.0f);
    // A 0.5 s fade at 0.0625 s per frame takes 8 frames, and 9 have now run.
    frames(8);
    EXPECT_FLOAT_EQ(Value("ParamDrag"), 30.0f) << "fully in within half a second";
    frames(200);
    EXPECT_FLOAT_EQ(Value("ParamDrag"), 30.0f) << "and kept until another expression replaces it";
    EXPECT_EQ(g_finished, 0) << "the expression manager does not end its expressions";

    manager.StartMotionPriority(off.get(), false, 3);
    frames(5);
    EXPECT_GT(Value("ParamDrag"), 0.0f);
    EXPECT_LT(Value("ParamDrag"), 30.0f);
    frames(4);
    EXPECT_FLOAT_EQ(Value("ParamDrag"), 0.0f);
    EXPECT_EQ(manager.GetEntryCount(), 1) << "the replaced expression is dropped";
}

TEST_F(MotionTest, TheExpressionManagerAppliesEachBlendTypeOfAnExpressionFile)
{
    // Both fade times are 0, so a single 0.1 s update applies each entry at full weight: 10 × 3 =
    // 30, 10 + 5 = 15, and ParamEye goes from 1 to 0.
    const std::string text = R"({"Type":"Live2D Expression","FadeInTime":0,"FadeOutTime":0,"Parameters":[
        {"Id":"ParamA","Value":3,"Blend":"Multiply"},{"Id":"ParamDrag","Value":5,"Blend":"Add"},
        {"Id":"ParamEye","Value":0,"Blend":"Overwrite"}]})";
    std::unique_ptr<ACubismMotion> expression(CubismExpressionMotion::Create(Bytes(text), text.size()));
    ASSERT_TRUE(expression);
    CubismExpressionMotionManager manager;
    m_model->SetParameterValue(Id("ParamA"), 10);
    m_model->SetParameterValue(Id("ParamDrag"), 10);
    manager.StartMotionPriority(expression.get(), false, 1);
    manager.UpdateMotion(m_model.get(), 0.1f);
    EXPECT_FLOAT_EQ(Value("ParamA"), 30);
    EXPECT_FLOAT_EQ(Value("ParamDrag"), 15);
    EXPECT_FLOAT_EQ(Value("ParamEye"), 0);
}

} // namespace
