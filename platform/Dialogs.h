// Message boxes, file dialogs and the file and folder choosers. Callable from
// any thread (the choosers from any thread but the main thread): the Linux
// backend runs GTK on the main thread. With no display, a message box writes
// its caption and text to standard error and a dialog counts as cancelled.
// A request to end the program (platform/ExitRequest.h) ends a box or a save
// dialog that waits on the main thread, so that no exit waits for a user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/PendingMessageBox.h"

namespace platform {

struct SaveFileRequest {
    std::string defaultName;            // file name filled in advance
    std::string filterName;             // e.g. "Dump Files"
    std::string filterPattern;          // e.g. "*.dmp"
    std::filesystem::path folder = {};  // where the dialog starts; empty: the toolkit's choice
};

struct ChooserResult {
    enum class Outcome {
        Chosen,       // `path` holds the user's choice
        Cancelled,    // closed without a usable choice
        Unavailable,  // no chooser could be shown, or it was ended at exit or by an exit request
    };
    Outcome outcome = Outcome::Cancelled;
    std::filesystem::path path;
};

// How a message box that the caller waited for ended.
enum class BoxEnding {
    Closed,         // the user closed it (with no display: its text was written out)
    ExitRequested,  // a request to end the program ended it, or the program was
                    // ending before it was shown: nothing that follows the
                    // user's answer is done
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An OK message box with no owner window; returns when it is closed, or
    // at once when the program is asked to end while it is up or before.
    virtual BoxEnding MessageBox(const std::string& caption, const std::string& text) = 0;
    // An OK message box with no owner window that returns at once, so the
    // caller can wait for it and give up (at exit) by cancelling it. With no
    // display the text goes to standard error and the box counts as closed.
    virtual std::shared_ptr<PendingMessageBox> ShowMessageBox(const std::string& caption, const std::string& text) = 0;
    // A save dialog with no owner window; asks before overwriting a file.
    // Blocks the calling thread until the user closes it; off the main thread
    // the main loop keeps running meanwhile. On the main thread it waits in a
    // loop of its own, which only start-up (before the main loop) may do;
    // there a request to end the program ends it.
    // Unavailable when it could not be shown, CloseChoosers or an exit
    // request ended it.
    virtual ChooserResult SaveFileDialog(const SaveFileRequest& request) = 0;

    // A chooser for one existing executable file (a regular file the user may
    // execute), with no owner window. Blocks the calling thread, never the
    // main thread, until the user closes it. A choice that is not a local
    // file counts as cancelled.
    virtual ChooserResult ChooseFile() = 0;
    // A chooser for one local folder, titled "请选择一个文件夹"; as ChooseFile.
    virtual ChooserResult ChooseFolder() = 0;
    // Main thread only. Ends every open chooser and save dialog: its caller
    // gets Unavailable.
    // Called at exit, so that no thread waits for a user who is gone.
    virtual void CloseChoosers() = 0;
};

}  // namespace platform
