// The Trash over GIO (g_file_trash: the freedesktop Trash of the item's
// volume, with its .trashinfo record). Any thread. Does not: fall back to
// deleting when a volume has no Trash.
#pragma once

#include "platform/Trash.h"

namespace platform {

class LinuxTrash final : public Trash {
public:
    bool MoveToTrash(const std::filesystem::path& path, std::string& error) override;
};

}  // namespace platform
