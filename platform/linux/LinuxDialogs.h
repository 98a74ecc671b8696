// GTK message dialog and native file chooser, run on the main thread; with no
// display the message goes to standard error and dialogs count as cancelled.
#pragma once

#include "platform/Dialogs.h"

namespace platform {

class LinuxDialogs final : public Dialogs {
public:
    explicit LinuxDialogs(bool hasDisplay) : m_hasDisplay(hasDisplay) {}
    void MessageBox(const std::string& caption, const std::string& text) override;
    std::optional<std::filesystem::path> SaveFileDialog(const SaveFileRequest& request) override;

private:
    bool m_hasDisplay;
};

}  // namespace platform
