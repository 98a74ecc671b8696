/*
 * POSIX file helpers. ReadWholeFile reads a descriptor to its end under a size cap.
 * WriteFileAtomically writes a fresh temporary file through WriteAll, syncs it, renames it over
 * the target, then syncs the folder with SyncFolder. Every descriptor opened here is
 * close-on-exec.
 */
#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

namespace fs = std::filesystem;

bool SetCloseOnExec(int fd)
{
    int flags = ::fcntl(fd, F_GETFD);
    // The second fcntl runs only when the flag is not already set; a failing F_GETFD gives false.
    return flags >= 0 && (flags & FD_CLOEXEC || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped and retries on
    // EINTR.
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable.
void SyncFolder(const fs::path& folder)
{
    // An empty parent means a path relative to the working folder, hence ".". Failures to open or
    // sync the folder go unreported.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::error_code ReadWholeFile(const fs::path& file, std::string& out, std::uintmax_t maxBytes)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result = {errno, std::generic_category()};
    } else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        result = std::make_error_code(std::errc::file_too_large);
    } else {
        // The size is a hint: a file that changes while it is read is read to
        // its end as it is then.
        out.assign(static_cast<size_t>(info.st_size), '\0');
        size_t done = 0;
        for (;;) {
            // When the buffer is full (the file grew, or st_size was 0), it grows by 4096 bytes so
            // reading goes on until read returns 0.
            if (done == out.size()) out.resize(out.size() + 4096);
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = {errno, std::generic_category()};
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
            // For example, with maxBytes 100, a file that grows past 100 bytes during the read
            // stops with file_too_large.
            if (done > maxBytes) {
                result = std::make_error_code(std::errc::file_too_large);
                break;
            }
        }
        // Trims the growth padding down to the bytes actually read.
        out.resize(done);
    }
    ::close(fd);
    return result;
}

fs::path AtomicTempPath(const fs::path& path)
{
    fs::path temp = path;
    temp += ".tmp";
    return temp;
}

AtomicWriteResult WriteFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options)
{
    using Step = AtomicWriteResult::Step;
    AtomicWriteResult result;
    fs::path temp = AtomicTempPath(path);
    // A left-over temporary file (or a link planted in its place) is removed,
    // so the file written is always a new one of our own.
    ::unlink(temp.c_str());
    // O_EXCL with O_NOFOLLOW makes the open fail if anything reappeared at the temporary path
    // after the unlink, rather than writing through it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
    if (fd < 0) {
        result.failed = Step::OpenTemp;
        result.error = errno;
        return result;
    }
    struct stat old {};
    // The old permission bits are copied, setuid, setgid and sticky included. If stat fails, the
    // mode given to open stays.
    if (options.keepMode && ::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close can change it. A close failure counts only when the earlier
    // steps succeeded, so the first error is the one reported.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        result.failed = Step::WriteTemp;
        result.error = error;
    } else {
        if (options.beforeRename) options.beforeRename();
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            result.failed = Step::Rename;
            result.error = errno;
        }
    }
    // The rename did not happen, so the target is untouched; only the temporary file is removed.
    if (!result) {
        ::unlink(temp.c_str());
        return result;
    }
    // Runs only after a successful rename; its own failure is not reported.
    SyncFolder(path.parent_path());
    return result;
}
