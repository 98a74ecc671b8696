// Well-known folders of the user and the process. Any thread.
#pragma once

#include <filesystem>

namespace platform {

class Folders {
public:
    virtual ~Folders() = default;
    // The user's Documents folder; created with its parents when missing
    // (a failure to create it is logged, and the path is still returned).
    virtual std::filesystem::path DocumentsFolder() = 0;
    // The user's pictures folder when it exists, else the home folder; never
    // created.
    virtual std::filesystem::path PicturesFolder() = 0;
    // The full path of the running executable.
    virtual std::filesystem::path ExecutablePath() = 0;
};

}  // namespace platform
