// GTK message dialog, native save dialog and the file and folder choosers,
// run on the main thread; with no display the message goes to standard error
// and dialogs count as cancelled. The choosers are not modal loops: the main
// loop keeps drawing while one is open, and the caller's thread waits for the
// chooser's answer.
#pragma once

#include <future>
#include <memory>
#include <vector>

#include "platform/Dialogs.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class LinuxDialogs final : public Dialogs {
public:
    explicit LinuxDialogs(bool hasDisplay) : m_hasDisplay(hasDisplay) {}
    void MessageBox(const std::string& caption, const std::string& text) override;
    std::shared_ptr<PendingMessageBox> ShowMessageBox(const std::string& caption, const std::string& text) override;
    std::optional<std::filesystem::path> SaveFileDialog(const SaveFileRequest& request) override;
    ChooserResult ChooseFile() override;
    ChooserResult ChooseFolder() override;
    void CloseChoosers() override;

private:
    enum class ChooserKind { File, Folder };
    struct OpenChooser {
        ChooserKind kind;
        GtkWidget* dialog = nullptr;
        std::promise<ChooserResult> answer;
    };

    ChooserResult Choose(ChooserKind kind);
    // Main thread only.
    bool ShowChooser(ChooserKind kind, std::shared_ptr<OpenChooser> chooser);
    void FinishChooser(GtkWidget* dialog, int response);
    static void OnChooserResponse(GtkWidget* dialog, int response, void* self);

    bool m_hasDisplay;
    std::vector<std::shared_ptr<OpenChooser>> m_openChoosers;  // main thread only
};

}  // namespace platform
