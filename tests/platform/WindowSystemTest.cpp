// The pure parts of the window services: frame pacing with a scripted clock,
// and the input shape's rectangles from a coverage mask.
#include <gtest/gtest.h>

#include <vector>

#include "platform/FramePacer.h"
#include "platform/linux/LinuxWindowSystem.h"

namespace {

using platform::FramePacer;
using platform::InputMask;
using platform::ShapeRect;

// A clock that only moves when the test (or a sleep) moves it.
struct ScriptedTime {
    double now = 100.0;
    std::vector<double> sleeps;
    FramePacer Pacer()
    {
        return FramePacer([this] { return now; },
                          [this](double seconds) {
                              sleeps.push_back(seconds);
                              now += seconds;
                          });
    }
};

TEST(FramePacer, SwapsThatReturnAtOnceArePaddedToTheRefreshPeriod)
{
    ScriptedTime time;
    FramePacer pacer = time.Pacer();
    pacer.SetRefreshRate(50);  // 20 ms
    EXPECT_EQ(pacer.AfterSwap(1), 0.0) << "the first frame has nothing to wait for";
    time.now += 0.002;
    EXPECT_NEAR(pacer.AfterSwap(1), 0.018, 1e-9);
    time.now += 0.005;
    EXPECT_NEAR(pacer.AfterSwap(1), 0.015, 1e-9);
    // Frame starts are one period apart.
    EXPECT_NEAR(time.now, 100.040, 1e-9);
}

TEST(FramePacer, SwapsThatWaitForTheDisplayAreNeverSlowedDown)
{
    ScriptedTime time;
    FramePacer pacer = time.Pacer();
    pacer.SetRefreshRate(60);
    pacer.AfterSwap(1);
    // Vertical sync: each swap returns about one period later, with jitter.
    for (double gap : {1.0 / 60, 0.0160, 0.0172, 1.0 / 60, 2.0 / 60}) {
        time.now += gap;
        EXPECT_EQ(pacer.AfterSwap(1), 0.0) << "gap " << gap;
    }
    EXPECT_TRUE(time.sleeps.empty());
}

TEST(FramePacer, IntervalTwoHalvesTheRate)
{
    ScriptedTime time;
    FramePacer pacer = time.Pacer();
    pacer.SetRefreshRate(60);
    pacer.AfterSwap(2);
    time.now += 0.001;
    EXPECT_NEAR(pacer.AfterSwap(2), 2.0 / 60 - 0.001, 1e-9);
    // A vsync-paced interval-2 swap (two periods) is left alone.
    time.now += 2.0 / 60;
    EXPECT_EQ(pacer.AfterSwap(2), 0.0);
}

TEST(FramePacer, UnknownRefreshRateCountsAsSixtyAndResetForgetsTheLastFrame)
{
    ScriptedTime time;
    FramePacer pacer = time.Pacer();
    pacer.SetRefreshRate(0);
    EXPECT_NEAR(pacer.RefreshPeriod(), 1.0 / 60, 1e-12);
    pacer.SetRefreshRate(-5);
    EXPECT_NEAR(pacer.RefreshPeriod(), 1.0 / 60, 1e-12);
    pacer.AfterSwap(1);
    pacer.Reset();
    time.now += 0.001;
    EXPECT_EQ(pacer.AfterSwap(1), 0.0);
}

TEST(FramePacer, AClockThatWentBackwardsDoesNotSleepForLong)
{
    ScriptedTime time;
    FramePacer pacer = time.Pacer();
    pacer.AfterSwap(1);
    time.now -= 5.0;
    EXPECT_EQ(pacer.AfterSwap(1), 0.0);
}

InputMask Mask(int width, int height, std::vector<uint8_t> cells)
{
    return InputMask{width, height, std::move(cells)};
}

struct RectCase {
    const char* name;
    InputMask mask;
    int windowWidth;
    int windowHeight;
    std::vector<ShapeRect> rects;
};

void PrintTo(const RectCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputMaskRectangles : public ::testing::TestWithParam<RectCase> {};

TEST_P(InputMaskRectangles, CoverExactlyTheNonZeroCells)
{
    const RectCase& c = GetParam();
    EXPECT_EQ(platform::InputMaskRectangles(c.mask, c.windowWidth, c.windowHeight), c.rects);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, InputMaskRectangles,
    ::testing::Values(
        RectCase{"AllTransparent", Mask(2, 2, {0, 0, 0, 0}), 512, 512, {}},
        RectCase{"AllCovered", Mask(2, 2, {9, 9, 9, 9}), 512, 512, {{0, 0, 512, 512}}},
        RectCase{
            "OneCell", Mask(4, 4, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 400, 400, {{100, 100, 100, 100}}},
        // Rows with the same runs become one band; a change starts a new band.
        RectCase{"Bands",
                 Mask(3, 3, {1, 0, 1, 1, 0, 1, 0, 1, 0}),
                 300,
                 300,
                 {{0, 0, 100, 200}, {200, 0, 100, 200}, {100, 200, 100, 100}}},
        // A transparent row ends a band even when the next row matches it.
        RectCase{"GapBetweenEqualRows", Mask(1, 3, {1, 0, 1}), 30, 30, {{0, 0, 30, 10}, {0, 20, 30, 10}}},
        // Cells that do not divide the window evenly still tile it exactly.
        RectCase{"UnevenCells", Mask(3, 1, {1, 1, 1}), 665, 665, {{0, 0, 665, 665}}},
        RectCase{"UnevenRun", Mask(3, 1, {0, 1, 0}), 665, 10, {{221, 0, 222, 10}}},
        RectCase{"TooFewCells", Mask(4, 4, {1, 1}), 512, 512, {}}, RectCase{"EmptyWindow", Mask(1, 1, {1}), 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
