// PNG encoding of a frame read back from OpenGL. Any thread; built on
// stb_image_write.
#pragma once

#include <cstdint>
#include <vector>

// The PNG of a width x height RGBA frame whose rows run from the bottom up,
// as glReadPixels gives them (rows of width * 4 bytes); the PNG's first row
// is the frame's top row. Empty when it cannot be encoded.
std::vector<uint8_t> EncodeFramePng(const uint8_t* bottomUpRgba, int width, int height);
