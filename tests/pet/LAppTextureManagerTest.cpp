// PNG textures: premultiplied alpha as read back from GL, grey images
// expanded, the cache keyed by the exact path, and broken files cached as
// {0, 0, 0}.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <stb_image_write.h>

#include <array>
#include <filesystem>
#include <vector>

#include "base/Log.h"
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

    fs::path m_folder;
};

TEST_F(TextureTest, ColoursArePremultipliedByTheirAlpha)
{
    // Opaque, half and fully transparent pixels, then one with odd values.
    const std::string path = WritePng("alpha.png", 4, 1, 4,
                                      {255, 0, 0, 255, 255, 0, 0, 128, 10, 200, 30, 0, 200, 100, 50, 64});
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
    const std::string path = WritePng("rows.png", 2, 2, 4, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255});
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

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenTexture,
    ::testing::Values(BrokenCase{"Missing", "", true}, BrokenCase{"Empty", "", false},
                      BrokenCase{"NotAnImage", "this is text, not a PNG", false},
                      BrokenCase{"TruncatedPng", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
