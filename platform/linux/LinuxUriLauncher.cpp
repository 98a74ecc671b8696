#include "platform/linux/LinuxUriLauncher.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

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

// A local file or folder, opened by its file:// URI.
bool LaunchDefaultForPath(const std::string& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    bool ok = LaunchDefault(uri);
    g_free(uri);
    g_object_unref(file);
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
    return LaunchDefaultForPath(path);
}

bool LinuxUriLauncher::OpenPath(const std::string& path)
{
    struct stat info {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &info) != 0) {
        Log(LogWarn, "[UriLauncher]No such file or folder: %s", path.c_str());
        return false;
    }
    return LaunchDefaultForPath(path);
}

extern "C" char** environ;

bool LinuxUriLauncher::StartProgram(const std::string& path)
{
    struct stat info {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(path.c_str(), X_OK) != 0) {
        Log(LogWarn, "[UriLauncher]Not a program: %s", path.c_str());
        return false;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, default signal actions and no blocked signals: the
    // program is not ours to stop with a terminal's signals.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Only standard input, output and error go to the program: a descriptor
    // that a library opened without close-on-exec, or one opened by another
    // thread at this moment, stays ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string argument = path;
    char* argv[] = {argument.data(), nullptr};
    pid_t pid = 0;
    int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        Log(LogWarn, "[UriLauncher]Cannot start %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    // Reaps the program whenever it ends, so that it never stays a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
