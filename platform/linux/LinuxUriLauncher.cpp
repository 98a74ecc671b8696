#include "platform/linux/LinuxUriLauncher.h"

#include <gio/gio.h>

#include <filesystem>

#include "base/Log.h"

namespace platform {

namespace {
bool LaunchDefault(const char* uri)
{
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (!ok) {
        Log(LogWarn, "[UriLauncher]Cannot open %s: %s", uri, error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
    return ok;
}
}  // namespace

bool LinuxUriLauncher::OpenUri(const std::string& uri)
{
    if (!IsWebLink(uri)) {
        Log(LogWarn, "[UriLauncher]Refused to open a link that is not http(s)");
        return false;
    }
    return LaunchDefault(uri.c_str());
}

bool LinuxUriLauncher::OpenFolder(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        Log(LogWarn, "[UriLauncher]Not a folder: %s", path.c_str());
        return false;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    bool ok = LaunchDefault(uri);
    g_free(uri);
    g_object_unref(file);
    return ok;
}

}  // namespace platform
