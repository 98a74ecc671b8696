#include "platform/linux/LinuxUriLauncher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "platform/MainThread.h"
#include "platform/linux/LinuxProcessMemory.h"

extern "C" char** environ;

namespace platform {

namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The process's environment without the variables the program set for its
// own web processes: a browser started from here runs with its JIT and its
// compositing, as it would from the user's desktop.
std::vector<std::string> UserEnvironment()
{
    const std::vector<std::string>& own = OwnEnvironmentVariables();
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (std::find(own.begin(), own.end(), name) == own.end()) entries.emplace_back(text);
    }
    return entries;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A started process, or the error its start failed with (logged).
struct Spawned {
    pid_t pid = 0;
    int error = 0;
};

// Starts `program` (looked up on PATH when `search` says so) with `arguments`
// after its own name, in a session of its own, with the user's environment.
// The caller reaps it.
Spawned Spawn(const std::string& program, const std::vector<std::string>& arguments, bool search)
{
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

    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = NullTerminated(words);
    std::vector<std::string> environment = UserEnvironment();
    std::vector<char*> envp = NullTerminated(environment);
    pid_t pid = 0;
    int error = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
                       : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        Log(LogWarn, "[UriLauncher]Cannot start %s: %s", program.c_str(), std::strerror(error));
        return {0, error};
    }
    return {pid, 0};
}

// Waits for `pid` to end and returns its wait status.
int Reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string PathUri(const std::string& path)
{
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    char* uri = g_file_get_uri(file.get());
    std::string text = uri;
    g_free(uri);
    return text;
}

bool IsExistingAbsolutePath(const std::string& path, struct stat& info)
{
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return IsExistingAbsolutePath(path, info) && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether the file begins as what execve starts: an ELF header or a "#!"
// line. A file we cannot read shows neither.
bool BeginsAsAProgram(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    char head[4] = {};
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string_view start(head, got);
    return start == std::string_view("\177ELF", 4) || start.substr(0, 2) == "#!";
}

}  // namespace

LinuxUriLauncher::LinuxUriLauncher(std::chrono::milliseconds helperWindow) : m_helperWindow(helperWindow) {}

bool LinuxUriLauncher::OpenUri(const std::string& uri)
{
    if (!IsWebLink(uri)) {
        Log(LogWarn, "[UriLauncher]Refused to open a link that is not http(s)");
        return false;
    }
    return OpenWithDefault(uri, uri);
}

bool LinuxUriLauncher::OpenFolder(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        Log(LogWarn, "[UriLauncher]Not a folder: %s", path.c_str());
        return false;
    }
    return OpenWithDefault(PathUri(path), path);
}

bool LinuxUriLauncher::OpenPath(const std::string& path)
{
    struct stat info {};
    if (!IsExistingAbsolutePath(path, info)) {
        Log(LogWarn, "[UriLauncher]No such file or folder: %s", path.c_str());
        return false;
    }
    return OpenWithDefault(PathUri(path), path);
}

bool LinuxUriLauncher::OpenWithDefault(const std::string& uri, const std::string& helperArgument)
{
    GObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    GObjectPtr<GAppInfo> application(g_file_query_default_handler(file.get(), nullptr, nullptr));
    // A plain window-manager session has no associations of its own;
    // xdg-open knows the desktop's ways and its own fallbacks.
    if (!application) return OpenWithHelper(helperArgument);

    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    for (const std::string& name : OwnEnvironmentVariables()) {
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    bool ok = g_app_info_launch_uris(application.get(), &uris, context.get(), &error);
    if (!ok) {
        Log(LogWarn, "[UriLauncher]Cannot open %s: %s", uri.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    return ok;
}

bool LinuxUriLauncher::OpenWithHelper(const std::string& argument)
{
    Spawned helper = Spawn("xdg-open", {argument}, true);
    if (helper.error != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + m_helperWindow;
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> opened = outcome->get_future();
    // Reaps xdg-open whenever it ends. It may wait for the application it
    // started, so only an error within the window is a failure to open;
    // later, its status is the application's.
    std::thread([pid = helper.pid, deadline, outcome, argument] {
        int status = Reap(pid);
        bool failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (failed && std::chrono::steady_clock::now() < deadline) {
            if (WIFEXITED(status)) {
                Log(LogWarn, "[UriLauncher]xdg-open could not open %s: exit status %d", argument.c_str(),
                    WEXITSTATUS(status));
            } else {
                Log(LogWarn, "[UriLauncher]xdg-open could not open %s: ended by signal %d", argument.c_str(),
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            }
            outcome->set_value(false);
            return;
        }
        outcome->set_value(true);
    }).detach();
    // The main loop goes on; a failure then reaches only the log.
    if (IsMainThread()) return true;
    if (opened.wait_until(deadline) == std::future_status::timeout) return true;
    return opened.get();
}

bool LinuxUriLauncher::IsProgram(const std::string& path)
{
    if (!IsExecutableFile(path)) return false;
    // On FAT and NTFS mounts every file carries the execute bit: the content
    // decides. The system itself starts only these two; anything else would
    // fail with "Exec format error".
    if (!BeginsAsAProgram(path)) return false;
    // A file manager also asks the content type, as GIO reads it from the
    // name and the first bytes.
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (type == nullptr || !g_content_type_can_be_executable(type)) return false;
    // GIO counts any text as possibly executable, since a script is text;
    // text it recognized as no script (no "#!" line it knows, no script's
    // name, or a ".txt" name) is a document, which a file manager shows
    // rather than runs.
    return !g_content_type_equals(type, "text/plain");
}

ProgramStart LinuxUriLauncher::StartProgram(const std::string& path)
{
    if (!IsExecutableFile(path)) {
        Log(LogWarn, "[UriLauncher]Not a program: %s", path.c_str());
        return ProgramStart::Failed;
    }
    Spawned program = Spawn(path, {}, false);
    // ENOEXEC: a format the kernel does not run (another machine's ELF).
    // ENOENT for a file that is there: its "#!" interpreter is missing.
    if (program.error == ENOEXEC || program.error == ENOENT) return ProgramStart::NotRunnable;
    if (program.error != 0) return ProgramStart::Failed;
    // Reaps the program whenever it ends, so that it never stays a zombie.
    std::thread([pid = program.pid] { Reap(pid); }).detach();
    return ProgramStart::Started;
}

}  // namespace platform
