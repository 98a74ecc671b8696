/*
 * Sets up programs that take the place of what the code under test launches, and records what they
 * received. LaunchRecorder writes a shell script that saves its first argument and its /proc
 * environment into sibling files. Wait polls for those files, parses them and deletes them, so
 * each start is taken once. The free functions build a foreign ELF header, capture the
 * environment, and send GIO and xdg-open lookups to such a recorder through the XDG variables and
 * PATH.
 */
#include "tests/support/LaunchRecorder.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "tests/support/TestEnv.h"

extern "C" char** environ;

namespace fs = std::filesystem;

namespace testenv {

namespace {
std::string Quoted(const fs::path& path)
{
    std::string text = "'";
    // Single-quote shell quoting: each quote closes the string, is escaped and reopens it, so
    // /tmp/a'b becomes '/tmp/a'\''b'.
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

fs::path Sibling(const fs::path& script, const char* suffix)
{
    // /t/rec with ".argument" gives /t/rec.argument, beside the script.
    return script.parent_path() / (script.filename().string() + suffix);
}
}  // namespace

LaunchRecorder::LaunchRecorder(const fs::path& script, const std::string& tail) : m_script(script)
{
    fs::path argument = Sibling(script, ".argument");
    fs::path environment = Sibling(script, ".environment");
    // Renamed into place, the environment last: once it is there, both are whole.
    WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + Quoted(argument) + ".part\ncat /proc/$$/environ > " +
                          Quoted(environment) + ".part\nmv " + Quoted(argument) + ".part " + Quoted(argument) +
                          "\nmv " + Quoted(environment) + ".part " + Quoted(environment) + "\n" + tail + "\n");
    // owner_all replaces the mode with 0700, so only the owner can run the script.
    fs::permissions(script, fs::perms::owner_all);
}

std::optional<LaunchRecord> LaunchRecorder::Wait() const
{
    fs::path environment = Sibling(m_script, ".environment");
    fs::path argument = Sibling(m_script, ".argument");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only the environment file is polled, since it is moved into place last; once it exists, both
    // files are complete.
    while (!fs::exists(environment)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LaunchRecord record;
    record.argument = ReadFile(argument);
    std::string block = ReadFile(environment);
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        // Entries are separated by NULs with one after the last entry, so for "A=1\0B=2\0" the
        // loop adds A=1 and B=2 and stops at the end without an empty entry.
        record.environment.insert(block.substr(start, end - start));
        start = end + 1;
    }
    // Removing both files lets the next Wait see only a later start.
    fs::remove(environment);
    fs::remove(argument);
    return record;
}

std::string ForeignElfProgram()
{
    // Identification: 64-bit, little-endian, version 1.
    std::string header("\177ELF\x02\x01\x01", 7);
    // Padding to 16 bytes completes the identification part; the rest of the 64 bytes stays zero.
    header.resize(16, '\0');
    // An executable (type 2) for machine 0x1234, version 1.
    header += std::string("\x02\x00\x34\x12\x01\x00\x00\x00", 8);
    header.resize(64, '\0');
    return header;
}

std::set<std::string> CurrentEnvironment()
{
    std::set<std::string> entries;
    // environ ends with a null pointer; repeated entries collapse into one in the set.
    for (char** entry = environ; *entry != nullptr; ++entry) entries.insert(*entry);
    return entries;
}

void UsePrivateDesktop(const fs::path& root, const fs::path& handler, const std::vector<std::string>& types)
{
    fs::path data = root / "share";
    fs::create_directories(data);
    // The system's MIME database is linked in, so types still resolve even though XDG_DATA_DIRS is
    // replaced.
    fs::create_directory_symlink("/usr/share/mime", data / "mime");
    fs::path config = root / "etc";
    fs::create_directories(config);
    std::string mimeTypes;
    std::string defaults = "[Default Applications]\n";
    for (const std::string& type : types) {
        mimeTypes += type + ";";
        defaults += type + "=zibu-test-recorder.desktop\n";
    }
    const char* dataHome = getenv("XDG_DATA_HOME");
    const char* configHome = getenv("XDG_CONFIG_HOME");
    // XDG_DATA_HOME and XDG_CONFIG_HOME must already be set: the desktop file goes under the first
    // and the list of defaults under the second. For types {"text/html"} the file gets
    // MimeType=text/html; and the list gets text/html=zibu-test-recorder.desktop.
    WriteFile(fs::path(dataHome) / "applications/zibu-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=\"" + handler.string() +
                  "\" %f\nMimeType=" + mimeTypes + "\n");
    WriteFile(fs::path(configHome) / "mimeapps.list", defaults);
    // The search folders are replaced, not extended, so the system's own applications stay out of
    // sight.
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
}

void PutXdgOpenOnPath(const fs::path& root, const fs::path& program)
{
    fs::path folder = root / "bin";
    fs::create_directories(folder);
    fs::create_symlink(program, folder / "xdg-open");
    const char* path = getenv("PATH");
    // The folder goes first so that this xdg-open is found before any other; with PATH unset,
    // /usr/bin:/bin follows it.
    setenv("PATH", (folder.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

}  // namespace testenv
