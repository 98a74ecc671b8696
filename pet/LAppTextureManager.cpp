#include "pet/LAppTextureManager.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <algorithm>

#include "pet/LAppPal.h"
#include "base/Log.h"
#include "platform/MainThread.h"

namespace {

struct PixelsDeleter {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using Pixels = std::unique_ptr<stbi_uc, PixelsDeleter>;

struct FileBytesDeleter {
    void operator()(uint8_t* bytes) const { LAppPal::FreeFileBytes(bytes); }
};
using FileBytes = std::unique_ptr<uint8_t, FileBytesDeleter>;

// The renderer blends with (1, 1 - source alpha), so every colour channel
// carries its alpha already: c' = c * (a + 1) / 256, which keeps a = 255
// exact and makes a = 0 black.
void Premultiply(stbi_uc* pixels, size_t pixelCount)
{
    for (size_t i = 0; i < pixelCount; ++i) {
        stbi_uc* p = pixels + i * 4;
        const unsigned a = p[3] + 1u;
        p[0] = static_cast<stbi_uc>((p[0] * a) >> 8);
        p[1] = static_cast<stbi_uc>((p[1] * a) >> 8);
        p[2] = static_cast<stbi_uc>((p[2] * a) >> 8);
    }
}

// The next mipmap level, in place: each pixel the mean of a 2 x 2 block of
// premultiplied pixels, as GL makes its levels. An odd last row or column
// goes, as GL's level sizes round down.
void HalveInPlace(stbi_uc* pixels, int& width, int& height)
{
    const int halfWidth = std::max(1, width / 2);
    const int halfHeight = std::max(1, height / 2);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < halfHeight; ++y) {
        const stbi_uc* top = pixels + static_cast<size_t>(std::min(2 * y, height - 1)) * stride;
        const stbi_uc* bottom = pixels + static_cast<size_t>(std::min(2 * y + 1, height - 1)) * stride;
        for (int x = 0; x < halfWidth; ++x) {
            const size_t left = static_cast<size_t>(std::min(2 * x, width - 1)) * 4;
            const size_t right = static_cast<size_t>(std::min(2 * x + 1, width - 1)) * 4;
            stbi_uc* out = pixels + (static_cast<size_t>(y) * halfWidth + x) * 4;
            for (int c = 0; c < 4; ++c) {
                out[c] = static_cast<stbi_uc>((top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) / 4);
            }
        }
    }
    width = halfWidth;
    height = halfHeight;
}

}  // namespace

LAppTextureManager::~LAppTextureManager()
{
    ReleaseAll();
}

// Main thread only.
LAppTextureManager::TextureInfo* LAppTextureManager::LoadPngTexture(const std::string& fileName)
{
    platform::AssertMainThread();
    for (const Entry& entry : m_textures) {
        if (entry.info->fileName == fileName) return entry.info.get();
    }

    Entry entry;
    entry.info = std::make_unique<TextureInfo>();
    entry.info->fileName = fileName;
    Upload(entry);
    m_textures.push_back(std::move(entry));
    return m_textures.back().info.get();
}

int LAppTextureManager::LevelsToDrop(int width, int height) const
{
    if (m_largestDrawnSide <= 0) return 0;
    const int side = std::max(width, height);
    const int keep = 2 * m_largestDrawnSide;
    int dropped = 0;
    while ((side >> (dropped + 1)) >= keep && (std::min(width, height) >> (dropped + 1)) >= 1) ++dropped;
    return dropped;
}

bool LAppTextureManager::Upload(Entry& entry)
{
    TextureInfo& info = *entry.info;
    uint32_t size = 0;
    FileBytes bytes(LAppPal::ReadFileBytes(info.fileName, &size));
    if (!bytes) return false;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Rows stay top first: the model's texture coordinates count v from the
    // top row.
    Pixels pixels(stbi_load_from_memory(bytes.get(), static_cast<int>(size), &width, &height, &channels, 4));
    bytes.reset();
    if (!pixels || width <= 0 || height <= 0) {
        Log(LogError, "[LAppTextureManager]Cannot decode %s: %s", info.fileName.c_str(), stbi_failure_reason());
        return false;
    }
    Premultiply(pixels.get(), static_cast<size_t>(width) * static_cast<size_t>(height));
    const int dropped = LevelsToDrop(width, height);
    int storedWidth = width;
    int storedHeight = height;
    for (int level = 0; level < dropped; ++level) HalveInPlace(pixels.get(), storedWidth, storedHeight);

    GLuint id = info.id;
    if (id == 0) glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, storedWidth, storedHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    info.id = id;
    info.width = width;
    info.height = height;
    entry.droppedLevels = dropped;
    return true;
}

// Main thread only.
void LAppTextureManager::SetLargestDrawnSide(int pixels)
{
    platform::AssertMainThread();
    m_largestDrawnSide = std::max(0, pixels);
    for (Entry& entry : m_textures) {
        if (entry.info->id == 0) continue;
        if (LevelsToDrop(entry.info->width, entry.info->height) != entry.droppedLevels) Upload(entry);
    }
}

// Main thread only.
void LAppTextureManager::ReleaseAll()
{
    platform::AssertMainThread();
    for (const Entry& entry : m_textures) {
        if (entry.info->id != 0) {
            GLuint id = entry.info->id;
            glDeleteTextures(1, &id);
        }
    }
    m_textures.clear();
}
