/*
 * Reads the alpha of the frame in the back buffer back as a small mask. Read blits the back buffer
 * into a texture of the frame's own size, which Prepare keeps between calls, then builds that
 * texture's mipmaps and copies one level to memory, flipping the rows into the mask. GlStateGuard
 * wraps this GL work, so the caller's bindings, pack alignment and scissor switch come back even
 * on an early return. A failed step sets m_failed, and every later Read returns false at once.
 * Release must run before the destructor, with the context current.
 */
#include "app/AlphaMaskReader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cassert>
#include <vector>

#include "base/Log.h"

namespace {

// Largest side of the mask read back from the GPU.
constexpr int MaxMaskSide = 128;

// Saves the bindings and switches that the read changes, and puts them back.
class GlStateGuard {
public:
    // Captures the state when it is made, so it must be made before any binding below changes.
    GlStateGuard()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
        glGetIntegerv(GL_READ_BUFFER, &m_readBuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_packBuffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &m_packAlignment);
        m_scissor = glIsEnabled(GL_SCISSOR_TEST);
    }
    ~GlStateGuard()
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_readFramebuffer));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_drawFramebuffer));
        glReadBuffer(static_cast<GLenum>(m_readBuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_packBuffer));
        glPixelStorei(GL_PACK_ALIGNMENT, m_packAlignment);
        if (m_scissor) glEnable(GL_SCISSOR_TEST);
    }

private:
    GLint m_readFramebuffer = 0, m_drawFramebuffer = 0, m_readBuffer = 0, m_texture = 0, m_packBuffer = 0;
    GLint m_packAlignment = 4;
    GLboolean m_scissor = GL_FALSE;
};

}  // namespace

AlphaMaskReader::~AlphaMaskReader()
{
    assert(m_texture == 0 && m_framebuffer == 0 && "Release must run while the GL context is current");
}

void AlphaMaskReader::Release()
{
    // Zero names are skipped; the sizes reset to 0 so the next Prepare builds new objects.
    if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    if (m_texture) glDeleteTextures(1, &m_texture);
    m_framebuffer = 0;
    m_texture = 0;
    m_width = 0;
    m_height = 0;
}

bool AlphaMaskReader::Prepare(int width, int height)
{
    // The texture and framebuffer are reused while the size is unchanged; any other size drops
    // them and builds new ones.
    if (m_texture && width == m_width && height == m_height) return true;
    Release();
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // A mipmapped minification filter, for the levels glGenerateMipmap fills in Read.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    // On an incomplete framebuffer m_width and m_height stay 0, so a later call does not count the
    // objects as ready.
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    m_width = width;
    m_height = height;
    return true;
}

bool AlphaMaskReader::Read(int width, int height, platform::InputMask& mask)
{
    // Once m_failed is set the reader stays off; a zero or negative size fails without setting it.
    if (m_failed || width <= 0 || height <= 0) return false;
    if (!(GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object)) {
        m_failed = true;
        Log(LogWarn, "[LAppDelegate]No framebuffer objects: the whole pet window takes the mouse");
        return false;
    }
    // Drains errors left by earlier GL calls, so the check after the read sees only its own.
    while (glGetError() != GL_NO_ERROR) {
    }

    // The smallest mipmap level whose larger side is at most MaxMaskSide.
    int level = 0;
    while ((std::max(width, height) >> level) > MaxMaskSide) ++level;
    // For example, a 400 x 300 frame: 400 >> 1 = 200 is still over 128 and 400 >> 2 = 100 is not,
    // so level 2 gives a 100 x 75 mask; max(1, …) keeps a thin side from reaching 0.
    int maskWidth = std::max(1, width >> level);
    int maskHeight = std::max(1, height >> level);
    std::vector<unsigned char> texels(static_cast<size_t>(maskWidth) * maskHeight * 4);
    {
        GlStateGuard guard;
        // With the scissor test on, the blit would be clipped to the scissor box.
        glDisable(GL_SCISSOR_TEST);
        bool ready = Prepare(width, height);
        if (ready) {
            // A multisampled back buffer can only be resolved into a texture of
            // the same size; the mipmaps then do the averaging.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindTexture(GL_TEXTURE_2D, m_texture);
            glGenerateMipmap(GL_TEXTURE_2D);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            // Alignment 1 packs the rows exactly maskWidth * 4 bytes apart, as the row arithmetic
            // below assumes.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        }
        // An error from any step above, or a framebuffer that was not ready, turns the reader off.
        GLenum error = glGetError();
        if (!ready || error != GL_NO_ERROR) {
            m_failed = true;
            Log(LogWarn,
                "[LAppDelegate]Cannot read the window's coverage (GL error 0x%x): the whole pet window takes the mouse",
                error);
            return false;
        }
    }

    mask.width = maskWidth;
    mask.height = maskHeight;
    mask.cells.assign(static_cast<size_t>(maskWidth) * maskHeight, 0);
    // GL rows run from the bottom, the mask's from the top.
    for (int y = 0; y < maskHeight; ++y) {
        // For a 75-row mask, mask row 0 comes from texel row 74.
        const unsigned char* row = texels.data() + static_cast<size_t>(maskHeight - 1 - y) * maskWidth * 4;
        // Byte 3 of each RGBA texel is its mipmap-averaged alpha, which becomes the cell.
        for (int x = 0; x < maskWidth; ++x) mask.cells[static_cast<size_t>(y) * maskWidth + x] = row[x * 4 + 3];
    }
    return true;
}
