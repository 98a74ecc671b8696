#include "platform/linux/LinuxDialogs.h"

#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/Log.h"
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

}  // namespace

void LinuxDialogs::MessageBox(const std::string& caption, const std::string& text)
{
    if (!m_hasDisplay) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    RunOnMainThreadSync([&] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
    });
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
    static void OnResponse(GtkDialog*, int, gpointer self)
    {
        static_cast<LinuxPendingMessageBox*>(self)->Finish();
    }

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

std::optional<std::filesystem::path> LinuxDialogs::SaveFileDialog(const SaveFileRequest& request)
{
    if (!m_hasDisplay) return std::nullopt;
    std::optional<std::filesystem::path> result;
    RunOnMainThreadSync([&] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, request.defaultName.c_str());
        if (!request.filterPattern.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filterName.c_str());
            gtk_file_filter_add_pattern(filter, request.filterPattern.c_str());
            gtk_file_chooser_add_filter(fc, filter);
            gtk_file_chooser_set_filter(fc, filter);
        }
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(fc)) {
                result = std::filesystem::path(name);
                g_free(name);
            }
        }
        g_object_unref(chooser);
        while (gtk_events_pending()) gtk_main_iteration();
    });
    return result;
}

}  // namespace platform

namespace platform {

ChooserResult LinuxDialogs::ChooseFile()
{
    return Choose(ChooserKind::File);
}

ChooserResult LinuxDialogs::ChooseFolder()
{
    return Choose(ChooserKind::Folder);
}

ChooserResult LinuxDialogs::Choose(ChooserKind kind)
{
    if (!m_hasDisplay) return {ChooserResult::Outcome::Cancelled, {}};
    if (IsMainThread()) {
        // The answer comes through the main loop, which would then wait on itself.
        Log(LogError, "[Dialogs]A chooser was asked for on the main thread");
        return {ChooserResult::Outcome::Unavailable, {}};
    }
    auto chooser = std::make_shared<OpenChooser>();
    chooser->kind = kind;
    std::future<ChooserResult> answer = chooser->answer.get_future();
    bool shown = false;
    // Returns without running the task once the main loop is over.
    RunOnMainThreadSync([&] { shown = ShowChooser(kind, chooser); });
    if (!shown) return {ChooserResult::Outcome::Unavailable, {}};
    return answer.get();
}

bool LinuxDialogs::ShowChooser(ChooserKind kind, std::shared_ptr<OpenChooser> chooser)
{
    AssertMainThread();
    bool file = kind == ChooserKind::File;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        file ? "打开" : "请选择一个文件夹", nullptr,
        file ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
        file ? "打开" : "选择", GTK_RESPONSE_ACCEPT, nullptr);
    if (!dialog) return false;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_file_chooser_set_select_multiple(fc, FALSE);
    if (file) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "可执行文件");
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, ExecutableFilter, nullptr, nullptr);
        gtk_file_chooser_add_filter(fc, filter);
        gtk_file_chooser_set_filter(fc, filter);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(OnChooserResponse), this);
    chooser->dialog = dialog;
    m_openChoosers.push_back(std::move(chooser));
    gtk_window_present(GTK_WINDOW(dialog));
    return true;
}

void LinuxDialogs::OnChooserResponse(GtkWidget* dialog, int response, void* self)
{
    try {
        static_cast<LinuxDialogs*>(self)->FinishChooser(dialog, response);
    } catch (...) {
        Log(LogError, "[Dialogs]Chooser answer failed");
    }
}

void LinuxDialogs::FinishChooser(GtkWidget* dialog, int response)
{
    AssertMainThread();
    auto it = std::find_if(m_openChoosers.begin(), m_openChoosers.end(),
                           [&](const auto& open) { return open->dialog == dialog; });
    if (it == m_openChoosers.end()) return;
    std::shared_ptr<OpenChooser> chooser = *it;
    m_openChoosers.erase(it);

    ChooserResult result;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null for a choice that is not a local file.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            bool usable = chooser->kind == ChooserKind::File ? IsExecutableFile(name)
                                                             : g_file_test(name, G_FILE_TEST_IS_DIR);
            if (usable) result = {ChooserResult::Outcome::Chosen, std::filesystem::path(name)};
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    chooser->answer.set_value(std::move(result));
}

void LinuxDialogs::CloseChoosers()
{
    AssertMainThread();
    std::vector<std::shared_ptr<OpenChooser>> open;
    open.swap(m_openChoosers);
    for (const auto& chooser : open) {
        gtk_widget_destroy(chooser->dialog);
        chooser->answer.set_value({ChooserResult::Outcome::Unavailable, {}});
    }
}

}  // namespace platform
