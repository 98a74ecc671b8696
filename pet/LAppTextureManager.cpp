#include "pet/LAppTextureManager.h"

#include <GL/glew.h>
#include <stb_image.h>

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

}  // namespace

LAppTextureManager::~LAppTextureManager()
{
    ReleaseAll();
}

// Main thread only.
LAppTextureManager::TextureInfo* LAppTextureManager::LoadPngTexture(const std::string& fileName)
{
    platform::AssertMainThread();
    for (const auto& texture : m_textures) {
        if (texture->fileName == fileName) return texture.get();
    }

    auto record = std::make_unique<TextureInfo>();
    record->fileName = fileName;

    uint32_t size = 0;
    FileBytes bytes(LAppPal::ReadFileBytes(fileName, &size));
    if (bytes) {
        int width = 0;
        int height = 0;
        int channels = 0;
        // Rows stay top first: the model's texture coordinates count v from
        // the top row.
        Pixels pixels(stbi_load_from_memory(bytes.get(), static_cast<int>(size), &width, &height, &channels, 4));
        if (!pixels || width <= 0 || height <= 0) {
            Log(LogError, "[LAppTextureManager]Cannot decode %s: %s", fileName.c_str(), stbi_failure_reason());
        } else {
            Premultiply(pixels.get(), static_cast<size_t>(width) * static_cast<size_t>(height));
            GLuint id = 0;
            glGenTextures(1, &id);
            glBindTexture(GL_TEXTURE_2D, id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
            glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
            record->id = id;
            record->width = width;
            record->height = height;
        }
    }
    m_textures.push_back(std::move(record));
    return m_textures.back().get();
}

// Main thread only.
void LAppTextureManager::ReleaseAll()
{
    platform::AssertMainThread();
    for (const auto& texture : m_textures) {
        if (texture->id != 0) {
            GLuint id = texture->id;
            glDeleteTextures(1, &id);
        }
    }
    m_textures.clear();
}
