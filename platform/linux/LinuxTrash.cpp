/*
 * Moves one file or folder to the Trash through GIO; a failure returns false and leaves the GIO
 * message, or a fallback text, in error.
 */
#include "platform/linux/LinuxTrash.h"

#include <gio/gio.h>

namespace platform {

bool LinuxTrash::MoveToTrash(const std::filesystem::path& path, std::string& error)
{
    GFile* file = g_file_new_for_path(path.c_str());
    GError* gerror = nullptr;
    bool ok = g_file_trash(file, nullptr, &gerror);
    if (!ok) {
        error = gerror ? gerror->message : "unknown error";
        if (gerror) g_error_free(gerror);
    }
    g_object_unref(file);
    return ok;
}

}  // namespace platform
