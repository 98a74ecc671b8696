// Documents and pictures folders from GLib's user special dirs (the XDG user
// directories; fallbacks $HOME/Documents and $HOME), executable path from
// /proc/self/exe.
#pragma once

#include "platform/Folders.h"

namespace platform {

class LinuxFolders final : public Folders {
public:
    std::filesystem::path DocumentsFolder() override;
    std::filesystem::path PicturesFolder() override;
    std::filesystem::path ExecutablePath() override;
};

}  // namespace platform
