// What the benchmarks that run the whole program in a child process share:
// the child's surroundings (a fresh HOME, every platform host pointed at a
// closed port on 127.0.0.1, so that a measurement never sends a request to
// the real platform or the project site), the report lines it writes on
// descriptor 3, and the parent's side that starts it and reads them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/LAppDelegate.h"
#include "bilibili/Endpoints.h"
#include "platform/MainThread.h"

extern char** environ;

namespace benchchild {

// The child reports on this descriptor.
constexpr int ReportFd = 3;

inline double Seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ------------------------------------------------------------------- child

// Returns the new HOME, or an empty text when it cannot be made.
inline std::string UseBenchHome()
{
    std::string home = (std::filesystem::temp_directory_path() / "zibu-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return {};
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    for (EndpointRole role : {EndpointRole::Api, EndpointRole::Live, EndpointRole::Passport, EndpointRole::Space,
                              EndpointRole::Main, EndpointRole::LiveRoom, EndpointRole::Post, EndpointRole::Site})
        setenv(EndpointVariable(role), "https://127.0.0.1:9", 1);
    return home;
}

inline void Report(const std::string& line)
{
    std::string text = line + "\n";
    if (write(ReportFd, text.data(), text.size()) < 0) {
    }
}

// The frames the running program has drawn; from any thread but the main one.
inline uint64_t DrawnFrames()
{
    uint64_t frames = 0;
    platform::RunOnMainThreadSync([&] {
        if (auto app = LAppDelegate::GetExisting()) frames = app->DrawnFrames();
    });
    return frames;
}

// ------------------------------------------------------------------ parent

struct ChildRun {
    double started = 0.0;
    std::string report;
    int status = -1;
};

// Runs this program again with "--child <mode>", or `program` without
// arguments, and collects what it reports.
inline ChildRun Spawn(const char* mode, const char* program = nullptr)
{
    ChildRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    // Both ends above the report descriptor, so that placing the write end
    // there cannot close or replace the other one; exec closes the originals.
    int fds[2] = {fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10), fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10)};
    close(pipeFds[0]);
    close(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], ReportFd);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string self = program ? program : std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--child"), const_cast<char*>(mode), nullptr};
    if (program) argv[1] = nullptr;
    pid_t pid = 0;
    run.started = Seconds(CLOCK_MONOTONIC);
    const int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        return run;
    }
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

// Every report line that starts with `key`, without the key.
inline std::vector<std::string> Lines(const std::string& report, const std::string& key)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + " ", 0) == 0) lines.push_back(line.substr(key.size() + 1));
    }
    return lines;
}

// The first report line that starts with `key`, without the key; empty when
// there is none.
inline std::string Line(const std::string& report, const std::string& key)
{
    std::vector<std::string> lines = Lines(report, key);
    return lines.empty() ? std::string() : lines.front();
}

}  // namespace benchchild
