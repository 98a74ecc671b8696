#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "platform/MainThread.h"

namespace testenv {

namespace {
std::filesystem::path g_home;
platform::FakeSet g_fakes;

void RemoveHome()
{
    std::error_code ec;
    if (!g_home.empty() && std::getenv("ZIBU_KEEP_TEST_HOME") == nullptr) std::filesystem::remove_all(g_home, ec);
}
}  // namespace

std::filesystem::path Home()
{
    return g_home;
}
platform::FakeSet& Fakes()
{
    return g_fakes;
}

void ResetFakes()
{
    g_fakes = platform::InstallFakeServices(g_home / "Documents");
}

std::filesystem::path UseDataFolder()
{
    auto folder = g_home / "Documents" / "zibu";
    std::filesystem::create_directories(folder);
    AppDataFolder = Utf8ToWide(folder.string());
    return folder;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool DropCapabilitiesOfThisThread()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective = 0;
    data[1].effective = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

// Called once from the test main, before anything else.
void Initialize()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zibu-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_home = pattern;
    // Registered before any singleton is built, so it runs after they are gone.
    std::atexit(RemoveHome);
    auto set = [](const char* name, const std::filesystem::path& value) {
        std::filesystem::create_directories(value);
        setenv(name, value.c_str(), 1);
    };
    set("HOME", g_home);
    set("XDG_RUNTIME_DIR", g_home / "run");
    set("XDG_CONFIG_HOME", g_home / ".config");
    set("XDG_DATA_HOME", g_home / ".local/share");
    set("XDG_CACHE_HOME", g_home / ".cache");
    std::filesystem::permissions(g_home / "run", std::filesystem::perms::owner_all);
    // Every platform host points at a closed local port unless a test runs
    // a fake platform: no test ever reaches another address.
    for (const char* name :
         {"ZIBU_ENDPOINT_API", "ZIBU_ENDPOINT_LIVE", "ZIBU_ENDPOINT_PASSPORT", "ZIBU_ENDPOINT_SPACE",
          "ZIBU_ENDPOINT_MAIN", "ZIBU_ENDPOINT_LIVEROOM", "ZIBU_ENDPOINT_POST", "ZIBU_ENDPOINT_SITE"})
        setenv(name, "https://127.0.0.1:9", 1);
    // No test reaches the desktop of whoever runs it: tests that need a
    // display start a private X server (tests/support/Xvfb.h), the others
    // find none, as on a build machine.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    platform::SetMainThread();
    ResetFakes();
}

}  // namespace testenv
