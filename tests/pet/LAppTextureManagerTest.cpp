// PNG textures: premultiplied alpha as read back from GL, grey images
// expanded, the cache keyed by the exact path, broken files cached as
// {0, 0, 0}, and the finest levels left out of a texture far larger than the
// window it is drawn in.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <vector>

#include "base/Log.h"
#include "pet/LAppPal.h"
#include "pet/LAppTextureManager.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

using Rgba = std::array<unsigned char, 4>;

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        m_folder = testenv::Home() / "textures";
        fs::create_directories(m_folder);
    }

    std::string WritePng(const std::string& name, int width, int height, int channels,
                         const std::vector<unsigned char>& pixels)
    {
        const std::string path = (m_folder / name).string();
        EXPECT_NE(stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels), 0);
        return path;
    }

    // Level 0 of the texture as GL holds it, RGBA row by row.
    static std::vector<Rgba> ReadBack(const LAppTextureManager::TextureInfo& texture)
    {
        std::vector<Rgba> pixels(static_cast<size_t>(texture.width) * texture.height);
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }

    // Level `level` of the texture as GL holds it, with its size.
    static std::vector<Rgba> ReadLevel(GLuint id, int level, int& width, int& height)
    {
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        std::vector<Rgba> pixels(static_cast<size_t>(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }

    fs::path m_folder;
};

TEST_F(TextureTest, ColoursArePremultipliedByTheirAlpha)
{
    // Opaque, half and fully transparent pixels, then one with odd values.
    const std::string path =
        WritePng("alpha.png", 4, 1, 4, {255, 0, 0, 255, 255, 0, 0, 128, 10, 200, 30, 0, 200, 100, 50, 64});
    LAppTextureManager textures;
    LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(path);
    ASSERT_NE(texture->id, 0u);
    EXPECT_EQ(texture->width, 4);
    EXPECT_EQ(texture->height, 1);
    EXPECT_EQ(texture->fileName, path);

    const std::vector<Rgba> pixels = ReadBack(*texture);
    EXPECT_EQ(pixels[0], (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixels[1], (Rgba{128, 0, 0, 128}));
    EXPECT_EQ(pixels[2], (Rgba{0, 0, 0, 0}));
    // (c * 65) >> 8
    EXPECT_EQ(pixels[3], (Rgba{50, 25, 12, 64}));

    GLint minFilter = 0;
    GLint magFilter = 0;
    glBindTexture(GL_TEXTURE_2D, texture->id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
}

TEST_F(TextureTest, RowsStayTopFirstAndMipmapsExist)
{
    // Top row red, bottom row blue.
    const std::string path =
        WritePng("rows.png", 2, 2, 4, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255});
    LAppTextureManager textures;
    LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(path);
    const std::vector<Rgba> pixels = ReadBack(*texture);
    EXPECT_EQ(pixels[0], (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixels[3], (Rgba{0, 0, 255, 255}));

    GLint level1Width = 0;
    glBindTexture(GL_TEXTURE_2D, texture->id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1Width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(level1Width, 1);
}

// A file asked for ahead gives the texture a plain load gives, level by
// level; one never loaded, or unreadable, leaves nothing behind.
TEST_F(TextureTest, AFileAskedForAheadLoadsTheSameTexture)
{
    std::vector<unsigned char> file;
    for (int i = 0; i < 6 * 5; ++i) {
        file.insert(file.end(), {static_cast<unsigned char>(i * 8), static_cast<unsigned char>(255 - i * 3), 90,
                                 static_cast<unsigned char>(i % 3 == 0 ? 255 : 60 + i)});
    }
    const std::string path = WritePng("ahead.png", 6, 5, 4, file);
    LAppTextureManager plain;
    LAppTextureManager ahead;
    ahead.Prefetch(path);
    ahead.Prefetch(path);
    LAppTextureManager::TextureInfo* loaded = ahead.LoadPngTexture(path);
    LAppTextureManager::TextureInfo* reference = plain.LoadPngTexture(path);
    ASSERT_NE(loaded->id, 0u);
    EXPECT_EQ(loaded->width, 6);
    EXPECT_EQ(loaded->height, 5);
    for (int level = 0; level < 3; ++level) {
        int width = 0;
        int height = 0;
        int referenceWidth = 0;
        int referenceHeight = 0;
        EXPECT_EQ(ReadLevel(loaded->id, level, width, height),
                  ReadLevel(reference->id, level, referenceWidth, referenceHeight))
            << "level " << level;
        EXPECT_EQ(width, referenceWidth);
        EXPECT_EQ(height, referenceHeight);
    }
    // A second request for a loaded file changes nothing.
    ahead.Prefetch(path);
    EXPECT_EQ(ahead.LoadPngTexture(path), loaded);

    LAppTextureManager unused;
    unused.Prefetch(path);
    unused.Prefetch((m_folder / "missing.png").string());
    LAppTextureManager::TextureInfo* missing = unused.LoadPngTexture((m_folder / "missing.png").string());
    EXPECT_EQ(missing->id, 0u);
    // Goes with a request still pending.
}

// A decode ahead that cannot start (no thread left) or that throws (memory
// ran out on its thread) leaves the file to the load, which decodes it
// itself: the texture a plain load gives, and nothing thrown at the caller.
TEST_F(TextureTest, ADecodeAheadThatFailsLeavesTheFileToThePlainLoad)
{
    std::vector<unsigned char> file;
    for (int i = 0; i < 4 * 4; ++i) file.insert(file.end(), {static_cast<unsigned char>(i * 15), 40, 200, 255});
    const std::string path = WritePng("fallback.png", 4, 4, 4, file);
    LAppTextureManager plain;
    LAppTextureManager::TextureInfo* reference = plain.LoadPngTexture(path);
    ASSERT_NE(reference->id, 0u);

    using Decoded = LAppTextureManager::Decoded;
    struct Case {
        const char* name;
        LAppTextureManager::AheadStart start;
    } cases[] = {
        {"no thread",
         [](std::function<Decoded()>) -> std::future<Decoded> {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
        {"out of memory on its thread",
         [](std::function<Decoded()>) {
             return std::async(std::launch::async, []() -> Decoded { throw std::bad_alloc(); });
         }},
        {"out of memory after the decode",
         [](std::function<Decoded()> decode) {
             return std::async(std::launch::async, [decode]() -> Decoded {
                 decode();
                 throw std::bad_alloc();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LAppTextureManager ahead(c.start);
        EXPECT_NO_THROW(ahead.Prefetch(path));
        LAppTextureManager::TextureInfo* loaded = nullptr;
        EXPECT_NO_THROW(loaded = ahead.LoadPngTexture(path));
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded->id, 0u);
        EXPECT_EQ(loaded->width, 4);
        EXPECT_EQ(loaded->height, 4);
        EXPECT_EQ(ReadBack(*loaded), ReadBack(*reference));

        // One asked for and never loaded goes without a word.
        LAppTextureManager unused(c.start);
        EXPECT_NO_THROW(unused.Prefetch(path));
    }
}

TEST_F(TextureTest, GreyImagesBecomeOpaqueRgba)
{
    const std::string grey = WritePng("grey.png", 2, 1, 1, {77, 200});
    const std::string greyAlpha = WritePng("grey_alpha.png", 1, 1, 2, {200, 128});
    LAppTextureManager textures;
    std::vector<Rgba> pixels = ReadBack(*textures.LoadPngTexture(grey));
    EXPECT_EQ(pixels[0], (Rgba{77, 77, 77, 255}));
    EXPECT_EQ(pixels[1], (Rgba{200, 200, 200, 255}));
    pixels = ReadBack(*textures.LoadPngTexture(greyAlpha));
    EXPECT_EQ(pixels[0], (Rgba{100, 100, 100, 128}));
}

TEST_F(TextureTest, TheCacheIsKeyedByTheExactPath)
{
    const std::string path = WritePng("cached.png", 1, 1, 4, {1, 2, 3, 255});
    LAppTextureManager textures;
    LAppTextureManager::TextureInfo* first = textures.LoadPngTexture(path);
    // Loaded once: a changed or removed file does not matter any more.
    fs::remove(path);
    LAppTextureManager::TextureInfo* again = textures.LoadPngTexture(path);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->id, first->id);

    // Another spelling of the same file is another texture.
    const std::string other = WritePng("Cached.png", 1, 1, 4, {1, 2, 3, 255});
    const std::string dotted = (m_folder / "." / "Cached.png").string();
    LAppTextureManager::TextureInfo* plain = textures.LoadPngTexture(other);
    LAppTextureManager::TextureInfo* withDot = textures.LoadPngTexture(dotted);
    EXPECT_NE(plain, withDot);
    EXPECT_NE(plain->id, withDot->id);
    EXPECT_NE(plain->id, first->id);
    EXPECT_EQ(withDot->fileName, dotted);
}

TEST_F(TextureTest, AFarLargerTextureKeepsOnlyTheLevelsItsWindowDrawsFrom)
{
    // 16 x 8 opaque pixels, each 2 x 2 block one colour: its halves are exact.
    std::vector<unsigned char> file;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const unsigned char v = static_cast<unsigned char>(((x / 2) * 29 + (y / 2) * 61) % 256);
            file.insert(file.end(), {v, static_cast<unsigned char>(255 - v), 40, 255});
        }
    }
    const std::string path = WritePng("large.png", 16, 8, 4, file);
    const std::string small = WritePng("small.png", 4, 4, 4, std::vector<unsigned char>(64, 255));
    LAppTextureManager textures;
    textures.SetLargestDrawnSide(4);
    LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(path);
    LAppTextureManager::TextureInfo* other = textures.LoadPngTexture(small);
    ASSERT_NE(texture->id, 0u);
    const GLuint id = texture->id;
    // The picture's own size; GL holds it from 8 x 4 down: twice the side.
    EXPECT_EQ(texture->width, 16);
    EXPECT_EQ(texture->height, 8);
    int width = 0;
    int height = 0;
    std::vector<Rgba> level0 = ReadLevel(id, 0, width, height);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const size_t source = (static_cast<size_t>(2 * y) * 16 + 2 * x) * 4;
            EXPECT_EQ(level0[static_cast<size_t>(y) * 8 + x], (Rgba{file[source], file[source + 1], 40, 255}))
                << x << "," << y;
        }
    }
    ReadLevel(id, 3, width, height);
    EXPECT_EQ(width, 1) << "the chain goes on to 1 x 1";
    // A texture no larger than twice the side is whole.
    ReadLevel(other->id, 0, width, height);
    EXPECT_EQ(width, 4);

    // A larger window: the finer levels come back from the file, under the
    // same name; with no limit the texture is whole.
    textures.SetLargestDrawnSide(8);
    EXPECT_EQ(texture->id, id);
    ReadLevel(id, 0, width, height);
    EXPECT_EQ(width, 16);
    textures.SetLargestDrawnSide(2);
    ReadLevel(id, 0, width, height);
    EXPECT_EQ(width, 4);
    textures.SetLargestDrawnSide(0);
    level0 = ReadLevel(id, 0, width, height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    EXPECT_EQ(level0[17], (Rgba{file[68], file[69], 40, 255}));
    EXPECT_EQ(texture->id, id);
}

// The character's texture drawn on a window of scale 1, with every level and
// with the levels kept for that window: the same picture.
TEST_F(TextureTest, TheCharacterDrawnOnItsWindowLooksTheSameWithTheLevelsKept)
{
    const fs::path file = fs::path(ZIBU_SOURCE_DIR) / "resources/kiv/tavo.2048/texture_00.png";
    if (!fs::exists(file)) GTEST_SKIP() << "no character in the source tree";
    constexpr int Side = 512;
    GLuint target = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, Side, Side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    auto draw = [&](int largestSide) {
        LAppTextureManager textures;
        textures.SetLargestDrawnSide(largestSide);
        LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(file.string());
        glViewport(0, 0, Side, Side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture->id);
        glBegin(GL_TRIANGLE_STRIP);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        std::vector<unsigned char> pixels(static_cast<size_t>(Side) * Side * 4);
        glReadPixels(0, 0, Side, Side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const std::vector<unsigned char> whole = draw(0);
    const std::vector<unsigned char> kept = draw(Side);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);

    int largest = 0;
    size_t drawn = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        largest = std::max(largest, std::abs(static_cast<int>(whole[i]) - static_cast<int>(kept[i])));
        if (whole[i] != 0) ++drawn;
    }
    EXPECT_GT(drawn, whole.size() / 10) << "the character was drawn";
    // GL's own levels and ours round their means apart by a step at most.
    EXPECT_LE(largest, 2);
}

struct BrokenCase {
    const char* name;
    std::string bytes;  // empty with `missing`: no file at all
    bool missing;
};

void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenTexture : public TextureTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTexture, IsCachedAsNothing)
{
    const fs::path path = m_folder / (std::string(GetParam().name) + ".png");
    if (!GetParam().missing) testenv::WriteFile(path, GetParam().bytes);
    LAppTextureManager textures;
    LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(path.string());
    EXPECT_EQ(texture->id, 0u);
    EXPECT_EQ(texture->width, 0);
    EXPECT_EQ(texture->height, 0);

    // Cached: a good file written later is not looked at.
    const std::vector<unsigned char> good = {9, 9, 9, 255};
    ASSERT_NE(stbi_write_png(path.string().c_str(), 1, 1, 4, good.data(), 4), 0);
    EXPECT_EQ(textures.LoadPngTexture(path.string()), texture);
    EXPECT_EQ(texture->id, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenTexture,
                         ::testing::Values(BrokenCase{"Missing", "", true}, BrokenCase{"Empty", "", false},
                                           BrokenCase{"NotAnImage", "this is text, not a PNG", false},
                                           BrokenCase{"TruncatedPng",
                                                      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
