// The desktop's wastebasket (freedesktop Trash). Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class Trash {
public:
    virtual ~Trash() = default;
    // Moves the file, folder or symbolic link (the link itself, never its
    // target) at the absolute `path` to the Trash, where the user can restore
    // it; never deletes. False with the reason in `error` when it was not
    // moved.
    virtual bool MoveToTrash(const std::filesystem::path& path, std::string& error) = 0;
};

}  // namespace platform
