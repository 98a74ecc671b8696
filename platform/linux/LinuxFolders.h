// Documents folder from GLib's user special dirs (fallback $HOME/Documents),
// executable path from /proc/self/exe.
#pragma once

#include "platform/Folders.h"

namespace platform {

class LinuxFolders final : public Folders {
public:
    std::filesystem::path DocumentsFolder() override;
    std::filesystem::path ExecutablePath() override;
};

}  // namespace platform
