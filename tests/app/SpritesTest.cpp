// The progress ring's geometry, vertex count, colour and fade, and the radial
// menu's selection, without a display.
#include <gtest/gtest.h>

#include <cmath>

#include "app/MenuSprite.h"
#include "app/RingSprite.h"

namespace {

TEST(RingSprite, GeometryRunsFromTheTopCounterClockwiseInnerThenOuter)
{
    // The centre is (0.55, 0.8), with inner radius 0.05 and outer 0.1, as the first pair shows:
    // 0.8 + 0.05 = 0.85 and 0.8 + 0.1 = 0.9.
    std::vector<float> v = RingSprite::BuildVertices(0.55f, 0.8f, 0.05f, 0.1f);
    // 722 vertices of two floats each, one inner/outer pair per degree from 0 to 360 inclusive.
    // 1444 floats of 4 bytes make 5776 bytes.
    ASSERT_EQ(v.size(), 722u * 2);
    EXPECT_EQ(v.size() * sizeof(float), 5776u);
    // Vertex 0 and 1: straight above the centre, inner then outer.
    EXPECT_NEAR(v[0], 0.55f, 1e-6);
    EXPECT_NEAR(v[1], 0.85f, 1e-6);
    EXPECT_NEAR(v[2], 0.55f, 1e-6);
    EXPECT_NEAR(v[3], 0.9f, 1e-6);
    // A quarter of the way (i = 90): the left side, counter-clockwise.
    EXPECT_NEAR(v[90 * 4 + 2], 0.45f, 1e-6);
    EXPECT_NEAR(v[90 * 4 + 3], 0.8f, 1e-6);
    // The last pair closes the ring at the top again.
    EXPECT_NEAR(v[360 * 4 + 2], 0.55f, 1e-6);
    EXPECT_NEAR(v[360 * 4 + 3], 0.9f, 1e-6);
}

TEST(RingSprite, VertexCountAndColourFollowTheProgress)
{
    struct Case {
        float progress;
        int vertices;
        bool done;
    };
    // 0.5 draws 361 vertices and 0.999 draws 721. At 1.0 and above the count stays at 722 and the
    // colour switches. Negative progress and NaN draw nothing.
    for (Case c : {Case{0.0f, 0, false}, Case{0.5f, 361, false}, Case{0.999f, 721, false}, Case{1.0f, 722, true},
                   Case{1.5f, 722, true}, Case{-0.5f, 0, false}, Case{NAN, 0, false}}) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(RingSprite::VertexCount(c.progress), c.vertices);
        // The alpha argument 60 comes out as 0.6 in the fourth channel.
        auto colour = RingSprite::Colour(c.progress, 60);
        if (c.done) {
            EXPECT_EQ(colour, (std::array<float, 4>{1.0f, 0.51f, 0.18f, 0.6f}));
        } else {
            EXPECT_EQ(colour, (std::array<float, 4>{0.47f, 0.79f, 0.18f, 0.6f}));
        }
    }
}

TEST(RingSprite, AlphaWalksByFivePerFrameTowardsItsTarget)
{
    int alpha = 0;
    int frames = 0;
    // From 0 to 100 in steps of 5 takes 20 frames. The frame cap ends the loop if the target is
    // never reached.
    while (alpha != 100 && frames < 100) {
        alpha = RingSprite::StepAlpha(alpha, 100);
        ++frames;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(RingSprite::StepAlpha(100, 100), 100);
    EXPECT_EQ(RingSprite::StepAlpha(100, 0), 95);
    EXPECT_EQ(RingSprite::StepAlpha(5, 0), 0);
    EXPECT_EQ(RingSprite::StepAlpha(0, 0), 0);
}

TEST(MenuSprite, SelectionIsTheSectorOfThePointWithADeadZoneAndNoDiagonals)
{
    struct Case {
        float x;
        float y;
        int selection;
    };
    // Points closer than 0.16 fall in the dead zone and give 0. Up gives 1, right 2, down 3 and
    // left 4. Exact diagonals and NaN also give 0.
    const Case cases[] = {
        {0.0f, 0.0f, 0},  {0.0f, 0.1f, 0},  {0.0f, 0.159f, 0}, {0.0f, 0.16f, 1}, {0.0f, 0.2f, 1},  {0.2f, 0.1f, 2},
        {0.1f, -0.2f, 3}, {-0.2f, 0.1f, 4}, {0.2f, 0.2f, 0},   {-0.2f, 0.2f, 0}, {0.2f, -0.2f, 0}, {-0.2f, -0.2f, 0},
        {0.0f, -1.0f, 3}, {1.0f, 0.0f, 2},  {-1.0f, 0.0f, 4},  {0.0f, 5.0f, 1},  {NAN, 0.5f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuSprite::SelectionAt(c.x, c.y), c.selection) << c.x << "," << c.y;
    }
}

}  // namespace
