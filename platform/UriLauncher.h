// Opens a link, a file or a folder with the user's default application, or
// starts a program, never through a shell. Any thread; on the main thread a
// launch never waits for the program it starts.
#pragma once

#include <string>

namespace platform {

// True for an absolute http:// or https:// link (scheme in any case).
bool IsWebLink(const std::string& uri);

// What became of a program's start.
enum class ProgramStart {
    Started,
    // The system runs no such file: its format is none it knows (a program
    // for another machine), or the interpreter its "#!" line names is
    // missing. It is still a file that can be opened.
    NotRunnable,
    Failed,  // logged
};

class UriLauncher {
public:
    virtual ~UriLauncher() = default;
    // The Open* calls answer false when no application could be started for
    // the target (logged). A helper that fails within its first moments
    // counts as failed off the main thread; the main thread does not wait for
    // it, and then such a failure is only logged.

    // Opens an http(s) link; anything else is refused. True when launched.
    virtual bool OpenUri(const std::string& uri) = 0;
    // Opens a local folder in the file manager. True when launched.
    virtual bool OpenFolder(const std::string& path) = 0;
    // Opens the existing file or folder at the absolute `path` with its
    // default application. True when launched.
    virtual bool OpenPath(const std::string& path) = 0;
    // Whether the file at the absolute `path` is a program, as a file manager
    // would judge it: we may execute it, its content is of a type that runs,
    // and it begins as the system starts a program (an ELF header or a "#!"
    // line). Anything else (a document, a folder, a missing file) is opened.
    virtual bool IsProgram(const std::string& path) = 0;
    // Starts the executable file at the absolute `path` directly, the path
    // its only argument, in a session of its own; the program never waits for
    // it and leaves no zombie behind.
    virtual ProgramStart StartProgram(const std::string& path) = 0;
};

}  // namespace platform
