// The view's conversions from window pixels to screen, view and model units,
// the look-target clamp, and the progress value of the task ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "app/ModelView.h"
#include "game/GameTask.h"
#include "pet/LAppLive2DManager.h"

namespace {

struct PointCase {
    const char* name;
    int size;
    float x, y;
    float modelX, modelY;
};

void PrintTo(const PointCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViewPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(ViewPoints, WindowPixelsBecomeModelUnits)
{
    const PointCase& c = GetParam();
    ModelView view;
    view.Initialize(c.size, c.size);
    const float screenX = view.TransformScreenX(c.x);
    const float screenY = view.TransformScreenY(c.y);
    EXPECT_NEAR(ModelView::ScreenToModel(screenX), c.modelX, 1e-3);
    EXPECT_NEAR(ModelView::ScreenToModel(screenY), c.modelY, 1e-3);
    // The view matrix is never moved or scaled: view coordinates are screen
    // units.
    EXPECT_NEAR(view.TransformViewX(screenX), screenX, 1e-6);
    EXPECT_NEAR(view.TransformViewY(screenY), screenY, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewPoints,
    ::testing::Values(PointCase{"Centre", 512, 256, 256, 0, 0}, PointCase{"TopLeft", 512, 0, 0, -1.1111f, 1.1111f},
                      PointCase{"BottomRight", 512, 512, 512, 1.1111f, -1.1111f},
                      PointCase{"QuarterLeftLow", 512, 128, 384, -0.5556f, -0.5556f},
                      PointCase{"CentreOfLarger", 768, 384, 384, 0, 0},
                      PointCase{"TopLeftOfLarger", 768, 0, 0, -1.1111f, 1.1111f},
                      PointCase{"OutsideLeft", 512, -512, 256, -3.3333f, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelView, ASizeOfZeroLeavesTheMatrices)
{
    ModelView view;
    view.Initialize(512, 512);
    view.Initialize(0, 512);
    view.Initialize(512, 0);
    EXPECT_NEAR(view.TransformScreenX(0), -0.5f, 1e-6);
    EXPECT_NEAR(view.TransformScreenY(0), 0.5f, 1e-6);
}

struct ClampCase {
    const char* name;
    float x, y;
    float expectedX, expectedY;
};

void PrintTo(const ClampCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookTargetClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(LookTargetClamp, KeepsTheDirectionWithinOne)
{
    const ClampCase& c = GetParam();
    float x = c.x;
    float y = c.y;
    EXPECT_TRUE(LAppLive2DManager::ClampLookTarget(x, y));
    EXPECT_NEAR(x, c.expectedX, 1e-6);
    EXPECT_NEAR(y, c.expectedY, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, LookTargetClamp,
                         ::testing::Values(ClampCase{"WideRight", 2, 1, 1, 0.5f},
                                           ClampCase{"TallDown", 0.5f, -3, 1.0f / 6, -1},
                                           ClampCase{"BothOutside", -4, -8, -0.5f, -1},
                                           ClampCase{"Inside", 0.3f, 0.4f, 0.3f, 0.4f},
                                           ClampCase{"OnTheEdge", -1, 1, -1, 1},
                                           ClampCase{"Centre", 0, 0, 0, 0},
                                           ClampCase{"HugeRight", 3e38f, 3e37f, 1, 0.1f},
                                           ClampCase{"LargestFloats", std::numeric_limits<float>::max(),
                                                     -std::numeric_limits<float>::max(), 1, -1},
                                           ClampCase{"HugeUp", 1e-3f, 3e38f, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookTargetClamp, ANonFiniteTargetIsRefusedAndLeftAsItWas)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float targets[][2] = {{nan, 0.5f}, {0.5f, nan}, {inf, 0.5f}, {-inf, 2}, {0.5f, -inf}, {inf, inf}, {nan, inf}};
    for (const auto& target : targets) {
        float x = target[0];
        float y = target[1];
        EXPECT_FALSE(LAppLive2DManager::ClampLookTarget(x, y)) << target[0] << ", " << target[1];
        EXPECT_TRUE(std::memcmp(&x, &target[0], sizeof x) == 0 && std::memcmp(&y, &target[1], sizeof y) == 0)
            << target[0] << ", " << target[1];
    }
}

// ------------------------------------------------------------ ring progress

std::shared_ptr<GameTask> Task(int32_t status, int64_t start, int32_t cost)
{
    auto task = std::make_shared<GameTask>();
    task->status = status;
    task->start_time = start;
    task->cost_snapshot = cost;
    return task;
}

struct ProgressCase {
    const char* name;
    std::vector<std::shared_ptr<GameTask>> tasks;
    int64_t now;
    float expected;
};

void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.name;
}

class RingProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(RingProgress, IsTheFirstActiveTasksShareOfItsTimeWithinZeroAndOne)
{
    const ProgressCase& c = GetParam();
    const float progress = ModelView::TaskProgress(c.tasks, c.now);
    EXPECT_FALSE(std::isnan(progress));
    EXPECT_NEAR(progress, c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RingProgress,
    ::testing::Values(ProgressCase{"NoTask", {}, 1000, 0},
                      ProgressCase{"OnlyIdleAndDone", {Task(0, 900, 100), Task(3, 900, 100)}, 1000, 0},
                      ProgressCase{"HalfThrough", {Task(0, 0, 10), Task(1, 950, 100)}, 1000, 0.5f},
                      ProgressCase{"WaitingForConfirmation", {Task(2, 900, 50)}, 1000, 1},
                      ProgressCase{"TimeUpBeforeTheScheduler", {Task(1, 800, 100)}, 1000, 1},
                      ProgressCase{"FirstActiveInListOrder", {Task(1, 990, 100), Task(1, 900, 100)}, 1000, 0.1f},
                      ProgressCase{"NoDurationSameSecond", {Task(1, 1000, 0)}, 1000, 0},
                      ProgressCase{"NoDurationASecondLater", {Task(1, 1000, 0)}, 1001, 1},
                      ProgressCase{"ClockSetBack", {Task(1, 1000, 100)}, 900, 0},
                      ProgressCase{"NoDurationClockSetBack", {Task(1, 1000, 0)}, 999, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
