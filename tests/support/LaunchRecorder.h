// What the programs we start receive: a recording script, and a desktop of
// the test's own in which GIO finds no application but that script.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testenv {

// What a recording program was started with.
struct LaunchRecord {
    std::string argument;               // its first argument, "" without one
    std::set<std::string> environment;  // "NAME=value", exactly as it got them
};

// A shell script at `script` that records its first argument and its
// environment (read from /proc, so untouched by the shell) beside itself,
// then runs `tail` (shell text; "$1" is its argument).
class LaunchRecorder {
public:
    explicit LaunchRecorder(const std::filesystem::path& script, const std::string& tail = "");
    const std::filesystem::path& Script() const { return m_script; }
    // Waits up to 20 s for a start's record, and takes it.
    std::optional<LaunchRecord> Wait() const;

private:
    std::filesystem::path m_script;
};

// The start of an ELF executable for a machine (0x1234) that no system runs:
// a file GIO takes for a program and execve refuses ("Exec format error").
std::string ForeignElfProgram();

// The process's environment as "NAME=value" entries.
std::set<std::string> CurrentEnvironment();

// Points GIO at a desktop under `root`: the system's MIME database, and as
// its only application `handler`, the default for `types` (its argument is a
// local path). GIO reads these folders once: call it in a process before its
// first use of GIO (a death-test child).
void UsePrivateDesktop(const std::filesystem::path& root, const std::filesystem::path& handler,
                       const std::vector<std::string>& types);

// Puts a folder holding `program` as "xdg-open" first on PATH.
void PutXdgOpenOnPath(const std::filesystem::path& root, const std::filesystem::path& program);

}  // namespace testenv
