// Reads a small coverage mask of the frame in the back buffer, for the pet
// window's input shape: the frame is resolved into a texture whose mipmaps
// average it down on the GPU, and only a level of at most 128 x 128 texels is
// read back. Main thread only, with the pet window's GL context current.
#pragma once

#include "platform/WindowSystem.h"

class AlphaMaskReader {
public:
    AlphaMaskReader() = default;
    ~AlphaMaskReader();  // GL objects must be gone already (Release)
    AlphaMaskReader(const AlphaMaskReader&) = delete;
    AlphaMaskReader& operator=(const AlphaMaskReader&) = delete;

    // Fills `mask` from the back buffer of a `width` x `height` frame: a cell
    // is non-zero when some pixel under it is not fully transparent. False
    // when the GL context cannot do it (the reader then stays off, after one
    // log line). Leaves every GL binding as it found it.
    bool Read(int width, int height, platform::InputMask& mask);
    bool Usable() const { return !m_failed; }
    // Deletes the GL objects; with the context current.
    void Release();

private:
    bool Prepare(int width, int height);

    unsigned int m_texture = 0;
    unsigned int m_framebuffer = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_failed = false;
};
