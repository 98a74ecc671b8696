// PNG files as OpenGL textures with premultiplied alpha and mipmaps, cached by
// path so that a file is decoded and uploaded once. A texture far larger than
// the window it is drawn in keeps only the mipmap levels that drawing can
// reach. Main thread only (the thread of the GL context); a file asked for
// ahead is decoded on a thread of its own. Built on stb_image and GL through
// GLEW.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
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

    // A file read and decoded to premultiplied RGBA, rows top first, with
    // its mipmap chain; no pixels when it could not be: unread (reported as
    // it was read) or with the decoder's reason.
    struct Decoded {
        struct Level {
            std::vector<uint8_t> pixels;
            int width = 0;
            int height = 0;
        };
        std::unique_ptr<uint8_t, void (*)(void*)> pixels{nullptr, nullptr};
        int width = 0;
        int height = 0;
        // The mipmap levels below, halving down to 1 x 1.
        std::vector<Level> smaller;
        bool unread = false;
        std::string error;
    };
    // Starts `decode` for a file asked for ahead; empty: std::async on a
    // thread of its own. It may throw as std::async does when no thread can
    // start, and its future as the decode does when memory runs out: the
    // file then loads as if it had not been asked for. Tests pass their own.
    using AheadStart = std::function<std::future<Decoded>(std::function<Decoded()> decode)>;

    explicit LAppTextureManager(AheadStart start = {});
    // Releases like ReleaseAll.
    ~LAppTextureManager();
    LAppTextureManager(const LAppTextureManager&) = delete;
    LAppTextureManager& operator=(const LAppTextureManager&) = delete;

    // Main thread only, with a current GL context. The texture of `fileName`,
    // loaded on the first request; the paths are compared byte for byte. A
    // file that cannot be read or decoded gives {0, 0, 0}, cached like any
    // other. The record stays valid until ReleaseAll or destruction.
    TextureInfo* LoadPngTexture(const std::string& fileName);

    // Main thread only; needs no GL context. Starts reading and decoding
    // `fileName` on a thread of its own, so that the LoadPngTexture that
    // asks for it later (with the same path) only uploads it, waiting for
    // the thread if it has not ended. Nothing for a path already loaded or
    // asked for. Reading and decoding errors are reported by that
    // LoadPngTexture, as without the request; a decode ahead that cannot
    // start or that throws leaves the file to that LoadPngTexture, which
    // then decodes it itself.
    void Prefetch(const std::string& fileName);

    // Main thread only, with the context that loaded the textures current.
    // Forgets every record and deletes its GL texture; waits for the files
    // asked for ahead and drops them.
    void ReleaseAll();

    // Main thread only, with the context that loaded the textures current.
    // The largest side, in pixels, that these textures are drawn at (the
    // window's); 0, the default, for no limit. A texture whose side is at
    // least four times that is stored without its finest levels, down to the
    // smallest that is still at least twice that side: drawing never samples
    // finer than one texel per pixel, so it draws the same picture for a
    // quarter of the memory per level left out. A change uploads again, from
    // its file and under the same GL name, every texture it concerns. The
    // records keep the size of the picture in the file.
    void SetLargestDrawnSide(int pixels);

private:
    // Any thread.
    static Decoded Decode(const std::string& fileName);

    struct Entry {
        std::unique_ptr<TextureInfo> info;
        // Finest levels left out of the GL texture.
        int droppedLevels = 0;
    };
    int LevelsToDrop(int width, int height) const;
    // Decodes the file and uploads it into `entry` (a new GL name when it has
    // none); false when the file cannot be read or decoded.
    bool Upload(Entry& entry);

    AheadStart m_start;
    std::vector<Entry> m_textures;
    int m_largestDrawnSide = 0;
    // Files asked for ahead, not yet loaded.
    std::vector<std::pair<std::string, std::future<Decoded>>> m_prefetched;
};
