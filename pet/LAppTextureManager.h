// PNG files as OpenGL textures with premultiplied alpha and mipmaps, cached by
// path so that a file is decoded and uploaded once. Main thread only (the
// thread of the GL context). Built on stb_image and GL through GLEW.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LAppTextureManager {
public:
    struct TextureInfo {
        // The GL texture name; 0 when the file could not be read or decoded.
        uint32_t id = 0;
        int width = 0;
        int height = 0;
        // The path exactly as it was asked for: the cache key.
        std::string fileName;
    };

    LAppTextureManager() = default;
    // Releases like ReleaseAll.
    ~LAppTextureManager();
    LAppTextureManager(const LAppTextureManager&) = delete;
    LAppTextureManager& operator=(const LAppTextureManager&) = delete;

    // Main thread only, with a current GL context. The texture of `fileName`,
    // loaded on the first request; the paths are compared byte for byte. A
    // file that cannot be read or decoded gives {0, 0, 0}, cached like any
    // other. The record stays valid until ReleaseAll or destruction.
    TextureInfo* LoadPngTexture(const std::string& fileName);

    // Main thread only, with the context that loaded the textures current.
    // Forgets every record and deletes its GL texture.
    void ReleaseAll();

private:
    std::vector<std::unique_ptr<TextureInfo>> m_textures;
};
