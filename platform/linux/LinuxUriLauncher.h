// GIO's default-application launch, xdg-open where GIO knows no application,
// and posix_spawn; never a shell. What is started gets the user's
// environment: the variables the program set for its own web processes are
// left out. Any thread.
#pragma once

#include <chrono>

#include "platform/UriLauncher.h"

namespace platform {

class LinuxUriLauncher final : public UriLauncher {
public:
    // `helperWindow`: how long xdg-open has to fail before it counts as having
    // opened the target (it may wait for the application it starts).
    explicit LinuxUriLauncher(std::chrono::milliseconds helperWindow = std::chrono::seconds(2));

    bool OpenUri(const std::string& uri) override;
    bool OpenFolder(const std::string& path) override;
    bool OpenPath(const std::string& path) override;
    bool IsProgram(const std::string& path) override;
    ProgramStart StartProgram(const std::string& path) override;

private:
    bool OpenWithDefault(const std::string& uri, const std::string& helperArgument);
    bool OpenWithHelper(const std::string& argument);

    std::chrono::milliseconds m_helperWindow;
};

}  // namespace platform
