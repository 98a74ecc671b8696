// Small helpers of the Live2D side: whole-file reading, the frame clock and
// the listing of a sound folder. Main thread only, except ListMp3Files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LAppPal {
public:
    // The whole file at `filePath` (relative to the working directory) in a
    // new buffer, or null when it cannot be read. Free with FreeFileBytes.
    static uint8_t* ReadFileBytes(const std::string& filePath, uint32_t* outSize);
    static void FreeFileBytes(uint8_t* byteData);

    // current = the window library's timer; delta = current - last.
    static void UpdateFrameTime();
    static float DeltaTime();

    // Replaces the timer for tests; null restores glfwGetTime.
    static void SetTimeSource(double (*source)());

private:
    static double s_currentFrame;
    static double s_lastFrame;
    static double s_deltaTime;
};

// The names of the "*.mp3" files (any case of the extension) directly in
// `folder`, sorted by name; directories are skipped.
std::vector<std::wstring> ListMp3Files(const std::wstring& folder);
