/*
 * Reads whole files into owned byte buffers, keeps a frame clock and lists sound files. The clock
 * lives in static fields: each UpdateFrameTime takes the time from the test source, or from GLFW
 * when none is set, and stores the difference from the previous call as the delta. Buffers
 * returned by ReadFileBytes must go back through FreeFileBytes.
 */
#include "pet/LAppPal.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/Files.h"
#include "base/Log.h"
#include "base/TextConv.h"

double LAppPal::s_currentFrame = 0.0;
double LAppPal::s_lastFrame = 0.0;
double LAppPal::s_deltaTime = 0.0;

namespace {
double (*g_timeSource)() = nullptr;
}

uint8_t* LAppPal::ReadFileBytes(const std::string& filePath, uint32_t* outSize)
{
    std::string bytes;
    if (ReadWholeFile(filePath, bytes, UINT32_MAX)) {
        Log(LogError, "[LAppPal]Load file failed: %s", filePath.c_str());
        return nullptr;
    }
    // One extra byte so an empty file still gives a non-null buffer.
    auto* buffer = new uint8_t[bytes.size() + 1]();
    std::copy(bytes.begin(), bytes.end(), buffer);
    *outSize = static_cast<uint32_t>(bytes.size());
    return buffer;
}

void LAppPal::FreeFileBytes(uint8_t* byteData)
{
    delete[] byteData;
}

void LAppPal::UpdateFrameTime()
{
    // The first call measures from 0: a first reading of 2.0 gives a delta of 2.0.
    s_currentFrame = g_timeSource ? g_timeSource() : glfwGetTime();
    s_deltaTime = s_currentFrame - s_lastFrame;
    s_lastFrame = s_currentFrame;
}

float LAppPal::DeltaTime()
{
    return static_cast<float>(s_deltaTime);
}

void LAppPal::SetTimeSource(double (*source)())
{
    g_timeSource = source;
}

std::vector<std::wstring> ListMp3Files(const std::wstring& folder)
{
    namespace fs = std::filesystem;
    std::vector<std::wstring> names;
    std::error_code ec;
    fs::directory_iterator it(fs::path(WideToUtf8(folder)), ec);
    if (ec) {
        std::fputs("Failed to read directory.\n", stdout);
        return names;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        // An entry whose type cannot be read is not a directory here and is judged by its name.
        if (it->is_directory(typeError)) continue;
        std::string name = it->path().filename().string();
        // Names shorter than ".mp3" cannot end with it.
        if (name.size() < 4) continue;
        std::string ext = name.substr(name.size() - 4);
        // The extension is compared case-insensitively: "a.MP3" passes.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".mp3") continue;
        try {
            names.push_back(Utf8ToWide(name));
        } catch (const std::exception&) {
            // A name that is not UTF-8 cannot be played by name; skip it.
        }
    }
    // Sorted by wide-character value, so uppercase names come before lowercase ones.
    std::sort(names.begin(), names.end());
    return names;
}
