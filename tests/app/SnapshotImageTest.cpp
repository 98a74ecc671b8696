// The PNG of a read-back frame and the hand-over of snapshot requests to the
// main loop, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/SnapshotImage.h"
#include "app/SnapshotRequests.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

TEST(SnapshotImage, ThePngRunsFromTheTopRowAndKeepsEveryChannel)
{
    // 3 x 2, bottom row first as GL reads it: the bottom row red and
    // transparent black, the top row opaque green and half-covered blue.
    const int width = 3;
    const int height = 2;
    std::vector<uint8_t> bottomUp = {
        255, 0,   0, 255, 0, 0, 0,   0,   1,  2,  3,  4,   // bottom
        0,   255, 0, 255, 0, 0, 128, 128, 10, 20, 30, 40,  // top
    };
    std::vector<uint8_t> png = EncodeFramePng(bottomUp.data(), width, height);
    ASSERT_FALSE(png.empty());
    int w = 0;
    int h = 0;
    int channels = 0;
    uint8_t* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(channels, 4);
    std::vector<uint8_t> topDown(pixels, pixels + width * height * 4);
    stbi_image_free(pixels);
    std::vector<uint8_t> expected(bottomUp.begin() + 12, bottomUp.end());
    expected.insert(expected.end(), bottomUp.begin(), bottomUp.begin() + 12);
    EXPECT_EQ(topDown, expected);
}

TEST(SnapshotImage, AnEmptyFrameGivesNoPng)
{
    uint8_t pixel[4] = {};
    EXPECT_TRUE(EncodeFramePng(pixel, 0, 1).empty());
    EXPECT_TRUE(EncodeFramePng(nullptr, 1, 1).empty());
}

bool Ready(std::future<bool>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(SnapshotRequests, EachFrameAnswersTheOldestRequestAndClosingAnswersTheRestWithFalse)
{
    SnapshotRequests requests;
    EXPECT_FALSE(requests.Pending());
    std::future<bool> first = requests.Request();
    std::future<bool> second = requests.Request();
    std::future<bool> third = requests.Request();
    EXPECT_TRUE(requests.Pending());

    requests.Complete(true);
    ASSERT_TRUE(Ready(first));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(Ready(second));

    requests.Complete(false);  // the frame could not be written
    ASSERT_TRUE(Ready(second));
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(requests.Pending());

    requests.Close();
    ASSERT_TRUE(Ready(third));
    EXPECT_FALSE(third.get());
    EXPECT_FALSE(requests.Pending());

    // After the end a request is answered at once.
    std::future<bool> late = requests.Request();
    ASSERT_TRUE(Ready(late));
    EXPECT_FALSE(late.get());
    EXPECT_FALSE(requests.Pending());
    requests.Complete(true);  // nothing waits: no effect
}

}  // namespace
