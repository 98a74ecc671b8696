// GTK message dialog, save dialog and the file and folder choosers, run on
// the main thread; with no display the message goes to standard error and
// dialogs count as cancelled. The save dialog and the choosers are not modal
// loops: the main loop keeps drawing while one is open, and the caller's
// thread waits for its answer. A message box and a save dialog run in a loop
// of their own end on a request to end the program.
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
    BoxEnding MessageBox(const std::string& caption, const std::string& text) override;
    std::shared_ptr<PendingMessageBox> ShowMessageBox(const std::string& caption, const std::string& text) override;
    ChooserResult SaveFileDialog(const SaveFileRequest& request) override;
    ChooserResult ChooseFile() override;
    ChooserResult ChooseFolder() override;
    void CloseChoosers() override;

private:
    enum class ChooserKind { File, Folder, Save };
    struct OpenChooser {
        ChooserKind kind;
        SaveFileRequest save;  // Save only
        GtkWidget* dialog = nullptr;
        GtkWidget* confirm = nullptr;  // the question before overwriting a file
        std::promise<ChooserResult> answer;
    };

    ChooserResult Choose(std::shared_ptr<OpenChooser> chooser);

    // Main thread only.
    bool ShowChooser(const std::shared_ptr<OpenChooser>& chooser);
    void OnResponse(GtkWidget* dialog, int response);
    void AskBeforeOverwriting(OpenChooser& chooser, const char* path);
    void OnConfirmResponse(GtkWidget* confirm, int response);
    // `destroy` ends the dialog's widgets: at once, or later when called from
    // the dialog's own signal.
    void Finish(const std::shared_ptr<OpenChooser>& chooser, ChooserResult result, void (*destroy)(GtkWidget*));
    static void OnChooserResponse(GtkWidget* dialog, int response, void* self);
    static void OnConfirmResponseSignal(GtkWidget* confirm, int response, void* self);

    bool m_hasDisplay;
    std::vector<std::shared_ptr<OpenChooser>> m_openChoosers;  // main thread only
};

}  // namespace platform
