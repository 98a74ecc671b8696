#include "platform/linux/LinuxDialogs.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/MainThread.h"

namespace platform {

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
