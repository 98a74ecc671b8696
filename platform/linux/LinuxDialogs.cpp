#include "platform/linux/LinuxDialogs.h"

#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/Log.h"
#include "platform/ExitRequest.h"
#include "platform/MainThread.h"

namespace platform {

namespace {

// What the program calls an executable: a regular file with the execute
// permission for this user (Linux programs carry no extension).
bool IsExecutableFile(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, X_OK) == 0;
}

gboolean ExecutableFilter(const GtkFileFilterInfo* info, gpointer)
{
    return info->filename && IsExecutableFile(info->filename);
}

// For a dialog that answered from its own "response" signal: GTK is still
// delivering the event behind it (the Return key goes on to the focused entry
// and its completion), so the dialog only goes off screen now and is destroyed
// once the main loop is idle again.
void DestroyWhenIdle(GtkWidget* dialog)
{
    gtk_widget_hide(dialog);
    g_object_ref(dialog);
    g_idle_add(
        [](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        dialog);
}

// A message box that MessageBox waits for; its signals write here.
struct RunningBox {
    GtkWidget* dialog = nullptr;  // null once destroyed
    bool ended = false;
};

void OnRunningBoxResponse(GtkDialog*, int, gpointer box)
{
    static_cast<RunningBox*>(box)->ended = true;
}

// Destroyed from outside: its X window was destroyed.
void OnRunningBoxDestroy(GtkWidget*, gpointer box)
{
    static_cast<RunningBox*>(box)->dialog = nullptr;
    static_cast<RunningBox*>(box)->ended = true;
}

// Main thread only.
BoxEnding RunMessageBox(const std::string& caption, const std::string& text)
{
    AssertMainThread();
    if (ProgramExitRequested()) return BoxEnding::ExitRequested;
    RunningBox box;
    box.dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box.dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box.dialog), TRUE);
    // Every answer ends the wait, the close box's too; the dialog is
    // destroyed here, not by the close box.
    g_signal_connect(box.dialog, "response", G_CALLBACK(OnRunningBoxResponse), &box);
    g_signal_connect(box.dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    g_signal_connect(box.dialog, "destroy", G_CALLBACK(OnRunningBoxDestroy), &box);
    gtk_window_present(GTK_WINDOW(box.dialog));
    // Not gtk_dialog_run, whose loop ends only on an answer: an exit signal
    // wakes the main context (LinuxExitSignals), and this loop then sees the
    // request.
    while (!box.ended && !ProgramExitRequested()) g_main_context_iteration(nullptr, TRUE);
    if (box.dialog) {
        g_signal_handlers_disconnect_by_data(box.dialog, &box);
        gtk_widget_destroy(box.dialog);
    }
    while (gtk_events_pending()) gtk_main_iteration();
    // An answer that came before the request stands.
    return box.ended ? BoxEnding::Closed : BoxEnding::ExitRequested;
}

}  // namespace

BoxEnding LinuxDialogs::MessageBox(const std::string& caption, const std::string& text)
{
    if (!m_hasDisplay) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return BoxEnding::Closed;
    }
    // Stays so when the main loop is over and the box is never shown.
    BoxEnding ending = BoxEnding::ExitRequested;
    RunOnMainThreadSync([&] { ending = RunMessageBox(caption, text); });
    return ending;
}

namespace {

// A GTK message dialog that is not run modally: the main loop goes on, and
// the box keeps itself alive while it is on screen.
class LinuxPendingMessageBox final : public PendingMessageBox,
                                     public std::enable_shared_from_this<LinuxPendingMessageBox> {
public:
    void Cancel() override
    {
        if (IsMainThread()) {
            Finish();
            return;
        }
        RunOnMainThread([self = shared_from_this()] { self->Finish(); });
    }

    // Main thread only.
    void Open(const std::string& caption, const std::string& text)
    {
        AssertMainThread();
        if (m_done) return;
        m_dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK,
                                          "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(m_dialog), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(m_dialog), TRUE);
        g_signal_connect(m_dialog, "response", G_CALLBACK(OnResponse), this);
        m_keepAlive = shared_from_this();
        gtk_widget_show(m_dialog);
    }

    // Main thread only.
    void Finish()
    {
        AssertMainThread();
        if (m_done) return;
        m_done = true;
        if (m_dialog) {
            g_signal_handlers_disconnect_by_data(m_dialog, this);
            gtk_widget_destroy(m_dialog);
            m_dialog = nullptr;
        }
        MarkClosed();
        // May drop the last reference to this object: nothing after it.
        m_keepAlive.reset();
    }

private:
    static void OnResponse(GtkDialog*, int, gpointer self) { static_cast<LinuxPendingMessageBox*>(self)->Finish(); }

    GtkWidget* m_dialog = nullptr;
    bool m_done = false;
    std::shared_ptr<LinuxPendingMessageBox> m_keepAlive;  // while on screen
};

}  // namespace

std::shared_ptr<PendingMessageBox> LinuxDialogs::ShowMessageBox(const std::string& caption, const std::string& text)
{
    auto box = std::make_shared<LinuxPendingMessageBox>();
    if (!m_hasDisplay) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        RunOnMainThread([box] { box->Finish(); });
        return box;
    }
    RunOnMainThread([box, caption, text] { box->Open(caption, text); });
    return box;
}

}  // namespace platform

namespace platform {

ChooserResult LinuxDialogs::SaveFileDialog(const SaveFileRequest& request)
{
    auto chooser = std::make_shared<OpenChooser>();
    chooser->kind = ChooserKind::Save;
    chooser->save = request;
    return Choose(std::move(chooser));
}

ChooserResult LinuxDialogs::ChooseFile()
{
    auto chooser = std::make_shared<OpenChooser>();
    chooser->kind = ChooserKind::File;
    return Choose(std::move(chooser));
}

ChooserResult LinuxDialogs::ChooseFolder()
{
    auto chooser = std::make_shared<OpenChooser>();
    chooser->kind = ChooserKind::Folder;
    return Choose(std::move(chooser));
}

ChooserResult LinuxDialogs::Choose(std::shared_ptr<OpenChooser> chooser)
{
    if (!m_hasDisplay) return {ChooserResult::Outcome::Cancelled, {}};
    std::future<ChooserResult> answer = chooser->answer.get_future();
    if (IsMainThread()) {
        // Only the crash report's offer at start asks on the main thread, before
        // the pet exists: nothing else would run while this loop waits.
        if (chooser->kind != ChooserKind::Save) {
            // The answer comes through the main loop, which would then wait on itself.
            Log(LogError, "[Dialogs]A chooser was asked for on the main thread");
            return {ChooserResult::Outcome::Unavailable, {}};
        }
        // A program asked to end asks the user nothing more.
        if (ProgramExitRequested() || !ShowChooser(chooser)) return {ChooserResult::Outcome::Unavailable, {}};
        auto answered = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        // An exit signal wakes the main context (LinuxExitSignals).
        while (!answered() && !ProgramExitRequested()) gtk_main_iteration();
        // Nothing when the user answered first: that answer stands.
        Finish(chooser, {ChooserResult::Outcome::Unavailable, {}}, gtk_widget_destroy);
        // The answered dialog is destroyed from an idle callback: before the
        // pet's own loop runs, only this one does.
        while (gtk_events_pending()) gtk_main_iteration();
        return answer.get();
    }
    bool shown = false;
    // Returns without running the task once the main loop is over.
    RunOnMainThreadSync([&] { shown = ShowChooser(chooser); });
    if (!shown) return {ChooserResult::Outcome::Unavailable, {}};
    return answer.get();
}

bool LinuxDialogs::ShowChooser(const std::shared_ptr<OpenChooser>& chooser)
{
    AssertMainThread();
    GtkWidget* dialog = nullptr;
    GtkFileFilter* filter = nullptr;
    switch (chooser->kind) {
    case ChooserKind::File:
        dialog = gtk_file_chooser_dialog_new("打开", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL,
                                             "打开", GTK_RESPONSE_ACCEPT, nullptr);
        if (!dialog) return false;
        filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "可执行文件");
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, ExecutableFilter, nullptr, nullptr);
        break;
    case ChooserKind::Folder:
        dialog = gtk_file_chooser_dialog_new("请选择一个文件夹", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                             GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
        break;
    case ChooserKind::Save:
        dialog = gtk_file_chooser_dialog_new("另存为", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                             GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
        if (!dialog) return false;
        // HACK: GTK's own question before overwriting runs a nested main loop,
        // which would stop the pet while it is open; we ask with a dialog of our
        // own instead (AskBeforeOverwriting).
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), FALSE);
        // Else GTK starts in the working folder, which is the program's.
        if (!chooser->save.folder.empty()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chooser->save.folder.c_str());
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), chooser->save.defaultName.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        if (!chooser->save.filterPattern.empty()) {
            filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, chooser->save.filterName.c_str());
            gtk_file_filter_add_pattern(filter, chooser->save.filterPattern.c_str());
        }
        break;
    }
    if (!dialog) return false;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_file_chooser_set_select_multiple(fc, FALSE);
    if (filter) {
        gtk_file_chooser_add_filter(fc, filter);
        gtk_file_chooser_set_filter(fc, filter);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(OnChooserResponse), this);
    chooser->dialog = dialog;
    m_openChoosers.push_back(chooser);
    gtk_window_present(GTK_WINDOW(dialog));
    return true;
}

void LinuxDialogs::OnChooserResponse(GtkWidget* dialog, int response, void* self)
{
    try {
        static_cast<LinuxDialogs*>(self)->OnResponse(dialog, response);
    } catch (...) {
        Log(LogError, "[Dialogs]Chooser answer failed");
    }
}

void LinuxDialogs::OnConfirmResponseSignal(GtkWidget* confirm, int response, void* self)
{
    try {
        static_cast<LinuxDialogs*>(self)->OnConfirmResponse(confirm, response);
    } catch (...) {
        Log(LogError, "[Dialogs]Chooser answer failed");
    }
}

void LinuxDialogs::OnResponse(GtkWidget* dialog, int response)
{
    AssertMainThread();
    auto it = std::find_if(m_openChoosers.begin(), m_openChoosers.end(),
                           [&](const auto& open) { return open->dialog == dialog; });
    if (it == m_openChoosers.end()) return;
    std::shared_ptr<OpenChooser> chooser = *it;
    // The question about overwriting is open: it answers for the dialog.
    if (chooser->confirm) return;

    ChooserResult result;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null for a choice that is not a local file.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            bool usable = false;
            switch (chooser->kind) {
            case ChooserKind::File: usable = IsExecutableFile(name); break;
            case ChooserKind::Folder: usable = g_file_test(name, G_FILE_TEST_IS_DIR); break;
            case ChooserKind::Save:
                if (g_file_test(name, G_FILE_TEST_EXISTS)) {
                    AskBeforeOverwriting(*chooser, name);
                    g_free(name);
                    return;
                }
                usable = true;
                break;
            }
            if (usable) result = {ChooserResult::Outcome::Chosen, std::filesystem::path(name)};
            g_free(name);
        }
    }
    Finish(chooser, std::move(result), DestroyWhenIdle);
}

void LinuxDialogs::AskBeforeOverwriting(OpenChooser& chooser, const char* path)
{
    AssertMainThread();
    char* base = g_path_get_basename(path);
    // Modal to the save dialog only; shown, not run, so the main loop goes on.
    GtkWidget* confirm = gtk_message_dialog_new(
        GTK_WINDOW(chooser.dialog), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "“%s”已经存在。要替换它吗？", base);
    g_free(base);
    gtk_dialog_add_buttons(GTK_DIALOG(confirm), "取消", GTK_RESPONSE_CANCEL, "替换", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_title(GTK_WINDOW(confirm), "确认另存为");
    gtk_dialog_set_default_response(GTK_DIALOG(confirm), GTK_RESPONSE_ACCEPT);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(confirm), GTK_RESPONSE_ACCEPT));
    gtk_window_set_keep_above(GTK_WINDOW(confirm), TRUE);
    g_signal_connect(confirm, "response", G_CALLBACK(OnConfirmResponseSignal), this);
    chooser.confirm = confirm;
    gtk_window_present(GTK_WINDOW(confirm));
}

void LinuxDialogs::OnConfirmResponse(GtkWidget* confirm, int response)
{
    AssertMainThread();
    auto it = std::find_if(m_openChoosers.begin(), m_openChoosers.end(),
                           [&](const auto& open) { return open->confirm == confirm; });
    if (it == m_openChoosers.end()) return;
    std::shared_ptr<OpenChooser> chooser = *it;
    chooser->confirm = nullptr;
    g_signal_handlers_disconnect_by_data(confirm, this);
    DestroyWhenIdle(confirm);
    // Declined: the save dialog stays open for another name.
    if (response != GTK_RESPONSE_ACCEPT) return;
    ChooserResult result;
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser->dialog))) {
        result = {ChooserResult::Outcome::Chosen, std::filesystem::path(name)};
        g_free(name);
    }
    Finish(chooser, std::move(result), DestroyWhenIdle);
}

void LinuxDialogs::Finish(const std::shared_ptr<OpenChooser>& chooser, ChooserResult result,
                          void (*destroy)(GtkWidget*))
{
    AssertMainThread();
    auto it = std::find(m_openChoosers.begin(), m_openChoosers.end(), chooser);
    if (it == m_openChoosers.end()) return;
    m_openChoosers.erase(it);
    if (chooser->confirm) {
        g_signal_handlers_disconnect_by_data(chooser->confirm, this);
        destroy(chooser->confirm);
        chooser->confirm = nullptr;
    }
    g_signal_handlers_disconnect_by_data(chooser->dialog, this);
    destroy(chooser->dialog);
    chooser->dialog = nullptr;
    chooser->answer.set_value(std::move(result));
}

void LinuxDialogs::CloseChoosers()
{
    AssertMainThread();
    std::vector<std::shared_ptr<OpenChooser>> open = m_openChoosers;
    // Not inside a signal of the dialogs, and the main loop may be over: they go at once.
    for (const auto& chooser : open) Finish(chooser, {ChooserResult::Outcome::Unavailable, {}}, gtk_widget_destroy);
}

}  // namespace platform
