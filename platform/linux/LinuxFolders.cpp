#include "platform/linux/LinuxFolders.h"

#include <glib.h>

#include <cstdlib>

#include "base/Log.h"

namespace platform {

namespace {
std::filesystem::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}
}  // namespace

std::filesystem::path LinuxFolders::DocumentsFolder()
{
    std::filesystem::path folder;
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
        folder = special;
    } else {
        folder = HomeFolder() / "Documents";
    }
    // Many Linux homes have no Documents folder at all.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        // Still the folder the files belong in: they then fail there, each
        // with its own error, instead of landing somewhere else.
        Log(LogError, "[Folders]Cannot create %s: %s", folder.c_str(), ec.message().c_str());
    }
    return folder;
}

std::filesystem::path LinuxFolders::PicturesFolder()
{
    // A folder the user did not make is not ours to make.
    std::error_code ec;
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (special && std::filesystem::is_directory(special, ec)) return special;
    return HomeFolder();
}

std::filesystem::path LinuxFolders::ExecutablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace platform
