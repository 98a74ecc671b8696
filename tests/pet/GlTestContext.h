// A GL context for the pet's tests: one private Xvfb server and one hidden
// GLFW window per test process, made current on the test's main thread, and
// the model framework started with the program's allocator.
#pragma once

#include <filesystem>
#include <string>

namespace pettest {

// Starts what is missing; false with the reason in `error`.
bool EnsureGlContext(std::string& error);
// Starts the framework (after EnsureGlContext) if it is not running.
void EnsureFramework();
// The pixels of the current framebuffer's (x, y), y counted from the top of a
// `height`-pixel frame: 0xAARRGGBB.
unsigned ReadPixel(int x, int y, int height);

// Whether the character is in the source tree's resources/kiv.
bool HaveCharacter();
// Makes the folder `name` under the test HOME (once), with "resources" linked
// to the source tree's, so that the character and its sounds load by their
// relative paths; enters it and returns the folder it left.
std::filesystem::path EnterCharacterFolder(const std::string& name);

}  // namespace pettest
