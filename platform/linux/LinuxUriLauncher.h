// GIO's default-application launch and posix_spawn; never a shell.
#pragma once

#include "platform/UriLauncher.h"

namespace platform {

class LinuxUriLauncher final : public UriLauncher {
public:
    bool OpenUri(const std::string& uri) override;
    bool OpenFolder(const std::string& path) override;
    bool OpenPath(const std::string& path) override;
    bool StartProgram(const std::string& path) override;
};

}  // namespace platform
