#include "pet/LAppTextureManager.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <algorithm>

#include "base/Log.h"
#include "pet/LAppPal.h"
#include "platform/MainThread.h"

namespace {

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

// The next mipmap level into `out`: each pixel the mean of a 2 x 2 block of
// premultiplied pixels, as GL makes its levels. An odd last row or column
// goes, as GL's level sizes round down.
void Halve(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out, int& halfWidth, int& halfHeight)
{
    halfWidth = std::max(1, width / 2);
    halfHeight = std::max(1, height / 2);
    out.resize(static_cast<size_t>(halfWidth) * static_cast<size_t>(halfHeight) * 4);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < halfHeight; ++y) {
        const uint8_t* top = pixels + static_cast<size_t>(std::min(2 * y, height - 1)) * stride;
        const uint8_t* bottom = pixels + static_cast<size_t>(std::min(2 * y + 1, height - 1)) * stride;
        uint8_t* row = out.data() + static_cast<size_t>(y) * halfWidth * 4;
        for (int x = 0; x < halfWidth; ++x) {
            const size_t left = static_cast<size_t>(std::min(2 * x, width - 1)) * 4;
            const size_t right = static_cast<size_t>(std::min(2 * x + 1, width - 1)) * 4;
            for (int c = 0; c < 4; ++c) {
                row[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(
                    (top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) / 4);
            }
        }
    }
}

}  // namespace

LAppTextureManager::LAppTextureManager(AheadStart start) : m_start(std::move(start))
{
    if (!m_start) {
        m_start = [](std::function<Decoded()> decode) { return std::async(std::launch::async, std::move(decode)); };
    }
}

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

LAppTextureManager::Decoded LAppTextureManager::Decode(const std::string& fileName)
{
    Decoded decoded;
    uint32_t size = 0;
    FileBytes bytes(LAppPal::ReadFileBytes(fileName, &size));
    if (!bytes) {
        decoded.unread = true;
        return decoded;
    }
    int channels = 0;
    // Rows stay top first: the model's texture coordinates count v from the
    // top row.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.get(), static_cast<int>(size), &decoded.width, &decoded.height, &channels, 4);
    decoded.pixels = {pixels, stbi_image_free};
    if (!pixels || decoded.width <= 0 || decoded.height <= 0) {
        const char* reason = stbi_failure_reason();
        decoded.error = reason ? reason : "unknown";
        decoded.pixels.reset();
        return decoded;
    }
    Premultiply(pixels, static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height));
    // The whole chain down to 1 x 1, here rather than by glGenerateMipmap:
    // a software GL takes several times as long, on the thread that draws.
    const uint8_t* level = pixels;
    int width = decoded.width;
    int height = decoded.height;
    while (width > 1 || height > 1) {
        Decoded::Level next;
        Halve(level, width, height, next.pixels, next.width, next.height);
        decoded.smaller.push_back(std::move(next));
        level = decoded.smaller.back().pixels.data();
        width = decoded.smaller.back().width;
        height = decoded.smaller.back().height;
    }
    return decoded;
}

// Main thread only.
void LAppTextureManager::Prefetch(const std::string& fileName)
{
    platform::AssertMainThread();
    for (const Entry& entry : m_textures) {
        if (entry.info->fileName == fileName) return;
    }
    for (const auto& pending : m_prefetched) {
        if (pending.first == fileName) return;
    }
    // Out of threads or memory: the load decodes the file itself.
    try {
        std::future<Decoded> decoding = m_start([fileName] { return Decode(fileName); });
        m_prefetched.emplace_back(fileName, std::move(decoding));
    } catch (const std::exception& e) {
        Log(LogWarn, "[LAppTextureManager]Cannot decode %s ahead: %s", fileName.c_str(), e.what());
    }
}

bool LAppTextureManager::Upload(Entry& entry)
{
    TextureInfo& info = *entry.info;
    Decoded decoded;
    auto pending =
        std::find_if(m_prefetched.begin(), m_prefetched.end(), [&](const auto& p) { return p.first == info.fileName; });
    bool done = false;
    if (pending != m_prefetched.end()) {
        std::future<Decoded> decoding = std::move(pending->second);
        m_prefetched.erase(pending);
        try {
            decoded = decoding.get();
            done = true;
        } catch (const std::exception& e) {
            Log(LogWarn, "[LAppTextureManager]Decoding %s ahead failed (%s), decoding it again", info.fileName.c_str(),
                e.what());
        }
    }
    if (!done) {
        try {
            decoded = Decode(info.fileName);
        } catch (const std::exception& e) {
            // Memory ran out here as well: the texture is left out.
            decoded = Decoded();
            decoded.error = e.what();
        }
    }
    if (!decoded.pixels) {
        if (!decoded.unread) {
            Log(LogError, "[LAppTextureManager]Cannot decode %s: %s", info.fileName.c_str(), decoded.error.c_str());
        }
        return false;
    }
    const int width = decoded.width;
    const int height = decoded.height;
    const int levels = 1 + static_cast<int>(decoded.smaller.size());
    const int dropped = std::min(LevelsToDrop(width, height), levels - 1);

    GLuint id = info.id;
    if (id == 0) glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The chain's extent, before its levels: a software GL sizes the
    // texture's storage from it at the first level and keeps a second copy
    // when told later. A texture uploaded again with fewer levels keeps none
    // of the old ones in its chain.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1 - dropped);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (int level = dropped; level < levels; ++level) {
        const uint8_t* pixels = decoded.pixels.get();
        int levelWidth = width;
        int levelHeight = height;
        if (level > 0) {
            const Decoded::Level& smaller = decoded.smaller[static_cast<size_t>(level - 1)];
            pixels = smaller.pixels.data();
            levelWidth = smaller.width;
            levelHeight = smaller.height;
        }
        glTexImage2D(GL_TEXTURE_2D, level - dropped, GL_RGBA, levelWidth, levelHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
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
    // Each waits for its thread as it goes.
    m_prefetched.clear();
}
