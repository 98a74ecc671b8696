// Message boxes and file dialogs. Callable from any thread: the Linux backend
// runs GTK on the main thread. With no display, a message box writes its
// caption and text to standard error and a dialog counts as cancelled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct SaveFileRequest {
    std::string defaultName;   // file name filled in advance
    std::string filterName;    // e.g. "Dump Files"
    std::string filterPattern; // e.g. "*.dmp"
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An OK message box with no owner window; returns when it is closed.
    virtual void MessageBox(const std::string& caption, const std::string& text) = 0;
    // The chosen path, or nothing when cancelled. Asks before overwriting.
    virtual std::optional<std::filesystem::path> SaveFileDialog(const SaveFileRequest& request) = 0;
};

}  // namespace platform
