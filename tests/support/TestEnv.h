// Shared test environment: every test process runs in its own temporary HOME,
// without the caller's DISPLAY and WAYLAND_DISPLAY, with the fake platform
// services installed and the calling thread marked as the main thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/fake/FakeServices.h"

namespace testenv {

// The temporary HOME of this test process.
std::filesystem::path Home();
// The fakes installed at start; reinstall with ResetFakes().
platform::FakeSet& Fakes();
void ResetFakes();
// Sets AppDataFolder to HOME/Documents/zibu and creates it.
std::filesystem::path UseDataFolder();

// Seconds since the epoch of a local date and time.
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Takes from the calling thread, and only from it, the capabilities with
// which root writes where the permission bits forbid it, so that a folder
// without write permission refuses this thread as it would refuse a user.
// False when the capabilities could not be read or set.
bool DropCapabilitiesOfThisThread();

}  // namespace testenv
