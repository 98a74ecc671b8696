// The OpenGL renderer on a private Xvfb server (Mesa llvmpipe), drawing into
// a framebuffer object read back pixel by pixel: premultiplied blending, what
// each frame uploads, batching, and the profile.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <memory>

#include "cubism/CubismMoc.h"
#include "cubism/CubismRenderer_OpenGLES2.h"
#include "tests/cubism/CubismTestSupport.h"
#include "tests/support/Xvfb.h"

using namespace cubismtest;
using namespace Csm;
using Rendering::CubismRenderer_OpenGLES2;

namespace {

// The window, render target and viewport are all this many pixels wide, so one model unit spans 16
// pixels from the centre: x −0.5 lands near pixel 8 and x 0.5 near pixel 24.
constexpr int Size = 32;

// The defaulted comparison lets EXPECT_EQ compare whole pixels, and the stream operator below
// prints the four channels when a check fails.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

class RendererTest : public CubismTest {
protected:
    void SetUp() override
    {
        CubismTest::SetUp();
        std::string error;
        // The server has to run before GLFW can open a display, and the hidden window exists only
        // to supply a GL context.
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        m_window = glfwCreateWindow(Size, Size, "renderer", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        glfwMakeContextCurrent(m_window);
        // GLEW loads the entry points for the current context, so it runs after
        // glfwMakeContextCurrent.
        ASSERT_EQ(glewInit(), GLEW_OK);
        ASSERT_TRUE(GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object);
        glGenTextures(1, &m_target);
        glBindTexture(GL_TEXTURE_2D, m_target);
        // An RGBA8 texture attached to a framebuffer object is the render target, so pixels are
        // read back from it rather than from the window.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, Size, Size);
    }
    void TearDown() override
    {
        // GL objects go while the context is current.
        m_renderer.reset();
        m_model.reset();
        m_moc.reset();
        for (GLuint texture : m_textures) glDeleteTextures(1, &texture);
        if (m_framebuffer != 0) glDeleteFramebuffers(1, &m_framebuffer);
        if (m_target != 0) glDeleteTextures(1, &m_target);
        // Destroying the window ends the context, so it comes after every GL delete, and
        // glfwTerminate comes last. The null checks cover a SetUp that stopped early.
        if (m_window != nullptr) glfwDestroyWindow(m_window);
        glfwTerminate();
        CubismTest::TearDown();
    }

    // A 1×1 texture of one premultiplied colour.
    GLuint Texture(Rgba c)
    {
        const unsigned char pixel[4] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                        static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.a)};
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // Nearest filtering returns the texel's exact bytes. The default minification filter
        // expects mipmaps, which this texture lacks, and the texture would not be complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Kept so TearDown can delete it.
        m_textures.push_back(texture);
        return texture;
    }

    void Load(const Json& moc)
    {
        const std::string text = Text(moc);
        m_moc = CubismMoc::Create(Bytes(text), text.size());
        ASSERT_TRUE(m_moc);
        m_model = m_moc->CreateModel();
        // The model is updated before Initialize, so the renderer starts from computed vertices. A
        // test may switch premultiplied mode off after Load.
        m_model->Update();
        m_renderer = std::make_unique<CubismRenderer_OpenGLES2>();
        m_renderer->Initialize(m_model.get());
        m_renderer->IsPremultipliedAlpha(true);
    }

    void Draw(Rgba clear = {0, 0, 0, 0})
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_renderer->DrawModel();
        // Waits for the drawing to complete before any pixel is read.
        glFinish();
    }

    Rgba Pixel(int x, int y)
    {
        unsigned char p[4] = {};
        // Reads from the framebuffer that Draw bound. In GL, y counts up from the bottom row.
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<testenv::XvfbServer> m_server;
    GLFWwindow* m_window = nullptr;
    GLuint m_framebuffer = 0, m_target = 0;
    std::vector<GLuint> m_textures;
    std::unique_ptr<CubismMoc> m_moc;
    std::unique_ptr<CubismModel> m_model;
    std::unique_ptr<CubismRenderer_OpenGLES2> m_renderer;
};

TEST_F(RendererTest, DrawsPremultipliedColoursWithTheirOpacity)
{
    Json left = Square("Left", -0.5f, 0, 0.5f, 500, 0);
    Json right = Square("Right", 0.5f, 0, 0.5f, 500, 1);
    right["Opacity"] = 0.5;
    Load(Moc(Json::array(), Json::array({left, right})));
    m_renderer->BindTexture(0, Texture({255, 0, 0, 255}));
    m_renderer->BindTexture(1, Texture({0, 128, 0, 128})); // green at half alpha, premultiplied
    Draw();
    EXPECT_EQ(Pixel(8, 16), (Rgba{255, 0, 0, 255}));
    const Rgba half = Pixel(24, 16);
    // Green 128 with alpha 128 at opacity 0.5 becomes 64 and 64. Over transparent black those
    // values pass through unchanged.
    EXPECT_NEAR(half.g, 64, 1) << half;
    EXPECT_NEAR(half.a, 64, 1) << half;
    EXPECT_EQ(half.r, 0);

    // Over an opaque blue background the half-covering green lets 3/4 of the blue through.
    Draw({0, 0, 255, 255});
    const Rgba over = Pixel(24, 16);
    EXPECT_NEAR(over.g, 64, 1) << over;
    // Blue gives 255 × (1 − 64/255) ≈ 191, which matches source + destination × (1 − source
    // alpha).
    EXPECT_NEAR(over.b, 191, 1) << over;
    EXPECT_EQ(over.a, 255);
}

TEST_F(RendererTest, StraightAlphaTexturesArePremultipliedInTheShader)
{
    Load(Moc(Json::array(), Json::array({Square("All", 0, 0, 1)})));
    m_renderer->IsPremultipliedAlpha(false);
    m_renderer->BindTexture(0, Texture({255, 0, 0, 128}));
    Draw();
    const Rgba c = Pixel(16, 16);
    // The shader multiplies the colour by its alpha: 255 × 128/255 = 128 for red.
    EXPECT_NEAR(c.r, 128, 1) << c;
    EXPECT_NEAR(c.a, 128, 1) << c;
}

TEST_F(RendererTest, MeshesGoUpOnceAndEachFrameOnlyWhatChanged)
{
    Json moving = Square("Moving", -0.5f, 0, 0.4f);
    moving["Keyforms"] = Json::array(
        {Json{{"Parameter", "ParamX"},
              {"Points", {Json{{"Value", 0}}, Json{{"Value", 1}, {"Offsets", {1, 0, 1, 0, 1, 0, 1, 0}}}}}}});
    Json hat = Square("Hat", 0.5f, 0.5f, 0.2f);
    hat["OpacityKeyforms"] =
        Json::array({Json{{"Parameter", "ParamHat"},
                          {"Points", {Json{{"Value", 0}, {"Opacity", 0}}, Json{{"Value", 1}, {"Opacity", 1}}}}}});
    Load(Moc(Json::array({Parameter("ParamX", 0, 1, 0), Parameter("ParamHat", 0, 1, 0)}),
             Json::array({moving, Square("Still", 0.5f, -0.5f, 0.2f), hat})));
    m_renderer->BindTexture(0, Texture({255, 255, 255, 255}));
    Draw();
    EXPECT_EQ(m_renderer->GetLastDrawStats().BufferUploads, 0) << "the first draw lays out the whole mesh";
    EXPECT_EQ(Pixel(8, 16), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(Pixel(24, 24), (Rgba{0, 0, 0, 0})) << "the hat is hidden";

    // Updated without any parameter change, so no drawable is flagged.
    m_model->Update();
    Draw();
    EXPECT_EQ(m_renderer->GetLastDrawStats().BufferUploads, 0) << "nothing changed, nothing goes up";

    m_model->SetParameterValue(Id("ParamX"), 1.0f);
    m_model->Update();
    Draw();
    EXPECT_EQ(m_renderer->GetLastDrawStats().BufferUploads, 1);
    // Four vertices of two floats each: only the moved square's positions go up.
    EXPECT_EQ(m_renderer->GetLastDrawStats().UploadedBytes, 8 * sizeof(float)) << "the moved drawable's positions only";
    // At ParamX 1 the square has moved from x −0.5 to 0.5, so pixel 8 is clear and pixel 24 is
    // white.
    EXPECT_EQ(Pixel(8, 16), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(Pixel(24, 16), (Rgba{255, 255, 255, 255}));

    m_model->SetParameterValue(Id("ParamHat"), 1.0f);
    m_model->Update();
    Draw();
    EXPECT_EQ(m_renderer->GetLastDrawStats().BufferUploads, 1) << "the opacities, in one upload";
    EXPECT_EQ(Pixel(24, 24), (Rgba{255, 255, 255, 255}));
}

TEST_F(RendererTest, NeighboursInDrawOrderThatShareTextureAndBlendShareADrawCall)
{
    Json additive = Square("Glow", 0, 0, 0.1f, 400);
    additive["Blend"] = "Additive";
    Load(Moc(Json::array(),
             Json::array({Square("A", -0.5f, 0.5f, 0.2f, 100), Square("B", 0.5f, 0.5f, 0.2f, 200),
                          Square("C", -0.5f, -0.5f, 0.2f, 300), additive, Square("D", 0.5f, -0.5f, 0.2f, 500, 1),
                          Square("E", 0.8f, 0.8f, 0.1f, 600, 2)})));
    m_renderer->BindTexture(0, Texture({255, 255, 255, 255}));
    m_renderer->BindTexture(1, Texture({0, 0, 255, 255}));
    // Texture 2 is never bound: E is skipped rather than drawn black.
    Draw();
    // In draw order A, B and C share texture 0 and normal blending, so they form one call. The
    // additive glow breaks the run and needs its own call. D uses texture 1 and needs a third. E
    // is skipped, so pixel (29, 29) inside it stays clear.
    EXPECT_EQ(m_renderer->GetLastDrawStats().DrawCalls, 3) << "A+B+C, the glow, D";
    EXPECT_EQ(Pixel(29, 29), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(Pixel(24, 8), (Rgba{0, 0, 255, 255}));
}

TEST_F(RendererTest, SaveProfileRecordsTheViewportAndADrawWithoutAModelDoesNothing)
{
    // The renderer is never initialized with a model.
    CubismRenderer_OpenGLES2 renderer;
    glViewport(3, 4, 20, 10);
    renderer.SaveProfile();
    EXPECT_EQ(renderer.GetRecordedViewport()[0], 3);
    EXPECT_EQ(renderer.GetRecordedViewport()[3], 10);
    renderer.RestoreProfile();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Restoring puts back the recorded viewport, which is the one still set, so its width stays
    // 20.
    EXPECT_EQ(viewport[2], 20) << "restoring changes nothing";
    // With no model the draw issues no calls and leaves no GL error.
    renderer.DrawModel();
    EXPECT_EQ(renderer.GetLastDrawStats().DrawCalls, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
