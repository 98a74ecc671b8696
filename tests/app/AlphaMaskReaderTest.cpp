// The coverage mask read from a drawn frame, and the input shape it gives the
// window, on a private Xvfb server with a transparent GLFW window.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/AlphaMaskReader.h"
#include "platform/linux/LinuxWindowSystem.h"
#include "tests/support/Xvfb.h"

namespace {

struct Region {
    int x, y, width, height;  // window pixels from the top-left corner
    float alpha;
};

class AlphaMaskReaderTest : public ::testing::Test {
protected:
    void Open(int size)
    {
        std::string error;
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        m_window = glfwCreateWindow(size, size, "Zibu", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        glfwMakeContextCurrent(m_window);
        ASSERT_EQ(glewInit(), GLEW_OK);
        m_size = size;
    }
    void TearDown() override
    {
        if (m_window) {
            m_reader.Release();
            glfwDestroyWindow(m_window);
        }
        glfwTerminate();
    }

    // Transparent frame with opaque (or half-transparent) rectangles.
    void Draw(const std::vector<Region>& regions)
    {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        for (const Region& r : regions) {
            glScissor(r.x, m_size - r.y - r.height, r.width, r.height);
            glClearColor(r.alpha, 0, 0, r.alpha);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }

    bool Covered(const platform::InputMask& mask, int cellX, int cellY)
    {
        return mask.cells[static_cast<size_t>(cellY) * mask.width + cellX] != 0;
    }

    std::unique_ptr<testenv::XvfbServer> m_server;
    GLFWwindow* m_window = nullptr;
    int m_size = 0;
    AlphaMaskReader m_reader;
};

TEST_F(AlphaMaskReaderTest, MarksTheCellsUnderEveryVisiblePixel)
{
    Open(512);
    Draw({{100, 40, 100, 40, 1.0f}, {255, 301, 1, 1, 1.0f}, {400, 400, 8, 8, 0.5f}});
    platform::InputMask mask;
    ASSERT_TRUE(m_reader.Read(512, 512, mask));
    ASSERT_EQ(mask.width, 128);
    ASSERT_EQ(mask.height, 128);

    int covered = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) covered += Covered(mask, x, y);
    // The rectangle: cells 25..49 x 10..19, rows counted from the top.
    EXPECT_TRUE(Covered(mask, 25, 10));
    EXPECT_TRUE(Covered(mask, 49, 19));
    EXPECT_FALSE(Covered(mask, 24, 10));
    EXPECT_FALSE(Covered(mask, 50, 10));
    EXPECT_FALSE(Covered(mask, 25, 9));
    EXPECT_FALSE(Covered(mask, 25, 20));
    // A single opaque pixel still takes the mouse.
    EXPECT_TRUE(Covered(mask, 63, 75));
    // Half-transparent pixels are visible too.
    EXPECT_TRUE(Covered(mask, 100, 100));
    EXPECT_TRUE(Covered(mask, 101, 101));
    EXPECT_EQ(covered, 25 * 10 + 1 + 2 * 2);
}

TEST_F(AlphaMaskReaderTest, LeavesTheGlBindingsAsItFoundThem)
{
    Open(256);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    Draw({});
    glEnable(GL_SCISSOR_TEST);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    platform::InputMask mask;
    ASSERT_TRUE(m_reader.Read(256, 256, mask));
    GLint bound = 0, readFramebuffer = -1, drawFramebuffer = -1, alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(bound, static_cast<GLint>(texture));
    EXPECT_EQ(readFramebuffer, 0);
    EXPECT_EQ(drawFramebuffer, 0);
    EXPECT_EQ(alignment, 8);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
}

TEST_F(AlphaMaskReaderTest, ShapesTheWindowSoTheMousePassesTransparentPixels)
{
    // 665 is not a multiple of the cell size: the shape must still line up.
    Open(665);
    platform::LinuxWindowSystem windows;
    windows.Attach(m_window);
    windows.Show();
    Draw({{0, 0, 665, 100, 1.0f}});
    platform::InputMask mask;
    ASSERT_TRUE(m_reader.Read(665, 665, mask));
    windows.SetInputMask(mask, 665, 665);
    // A round trip on the program's connection: the server has the shape.
    int width = 0, height = 0;
    glfwGetWindowSize(m_window, &width, &height);

    testenv::XProbe probe;
    unsigned long window = probe.FindWindow("Zibu");
    ASSERT_NE(window, 0u);
    auto shape = probe.InputShape(window);
    ASSERT_EQ(shape.size(), 1u);
    EXPECT_EQ(shape[0].x, 0);
    EXPECT_EQ(shape[0].y, 0);
    EXPECT_EQ(shape[0].width, 665);
    // Cells are about 8 pixels; the band ends on the cell holding row 99.
    EXPECT_GE(shape[0].height, 100);
    EXPECT_LE(shape[0].height, 100 + 9);

    windows.ClearInputMask();
    glfwGetWindowSize(m_window, &width, &height);
    EXPECT_EQ(probe.InputShape(window), (std::vector<testenv::XRect>{{0, 0, 665, 665}}));
    windows.Detach();
}

}  // namespace
