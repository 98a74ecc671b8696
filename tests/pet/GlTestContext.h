// A GL context for the pet's tests: one private Xvfb server and one hidden
// GLFW window per test process, made current on the test's main thread, and
// the model framework started with the program's allocator.
#pragma once

#include <string>

namespace pettest {

// Starts what is missing; false with the reason in `error`.
bool EnsureGlContext(std::string& error);
// Starts the framework (after EnsureGlContext) if it is not running.
void EnsureFramework();
// The pixels of the current framebuffer's (x, y), y counted from the top of a
// `height`-pixel frame: 0xAARRGGBB.
unsigned ReadPixel(int x, int y, int height);

}  // namespace pettest
