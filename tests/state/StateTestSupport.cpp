/*
 * Builds and inspects fixtures for the state tests: byte encodings of integers, a RocksDB store
 * opened directly whose writes are synced and can be flushed to table files, a reader for the log,
 * and process tools. RunInChild forks so that its body can mount a private tmpfs, fill it with
 * FillDisk and measure it with DiskUsage without touching the parent's mounts or disk.
 */
#include "tests/state/StateTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "tests/support/TestEnv.h"

namespace statetest {

std::string Int(int32_t value)
{
    // Going through uint32_t makes negative values well defined: -2 becomes 0xFFFFFFFE and is
    // encoded as FE FF FF FF, lowest byte first, while 1 is encoded as 01 00 00 00.
    auto bits = static_cast<uint32_t>(value);
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    // Each int keeps only its low 8 bits through the char cast, so 255 and -1 both give the byte
    // FF.
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

RawStore::RawStore(const std::filesystem::path& folder)
{
    rocksdb::Options options;
    options.create_if_missing = true;
    options.compression = rocksdb::kNoCompression;
    rocksdb::DB* db = nullptr;
    // With create_if_missing an empty folder gets a new store; a store already held open by
    // another handle makes Open fail, and that throws.
    rocksdb::Status status = rocksdb::DB::Open(options, folder.string(), &db);
    if (!status.ok()) throw std::runtime_error("RawStore: " + status.ToString());
    m_db.reset(db);
}

RawStore::~RawStore()
{
    if (m_db) m_db->Close().PermitUncheckedError();
}

void RawStore::Put(const std::string& key, const std::string& value)
{
    rocksdb::WriteOptions options;
    // sync makes RocksDB write its log to disk before Put returns.
    options.sync = true;
    if (!m_db->Put(options, key, value).ok()) throw std::runtime_error("RawStore: put failed");
}

void RawStore::Flush()
{
    if (!m_db->Flush(rocksdb::FlushOptions()).ok()) throw std::runtime_error("RawStore: flush failed");
}

std::map<std::string, std::string> RawStore::All()
{
    std::map<std::string, std::string> all;
    std::unique_ptr<rocksdb::Iterator> it(m_db->NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) all[it->key().ToString()] = it->value().ToString();
    return all;
}

std::map<std::string, std::string> ReadStore(const std::filesystem::path& folder)
{
    // The temporary RawStore is closed at the end of this statement, so the store is free again
    // for the code under test.
    return RawStore(folder).All();
}

void StartLog()
{
    OpenLogFile();
}

std::string LogText()
{
    return testenv::ReadFile(AppDataPath("/zibu.log"));
}

int RunInChild(const std::function<int()>& body)
{
    // Pending stdio buffers are flushed first, or their text would be copied into the child and
    // printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            // Exit code 98 marks a body that threw.
            code = 98;
        }
        // _exit skips atexit handlers and static destructors in the child, including gtest's
        // teardown.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a failed fork or a child ended by a signal, since only a normal exit carries a
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MountPrivateTmpfs(const std::filesystem::path& folder, const std::string& size, std::string& error)
{
    // Only root gets past this check. The steps below run in order: / is made private recursively
    // before the tmpfs goes on, so the new mount does not propagate back to the parent's
    // namespace.
    if (geteuid() != 0) {
        error = "not root";
        return false;
    }
    // The child of a fork has one thread: it may take a mount namespace of its own.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void FillDisk(const std::filesystem::path& file, uintmax_t room)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One 64 KiB buffer of 'x', built once and kept across calls.
    static const std::string block(1 << 16, 'x');
    // Each failed write halves the chunk: 65536, 32768, down to 1, then 0 ends the loop, so the
    // last free bytes are taken a piece at a time.
    for (size_t chunk = block.size(); chunk > 0;) {
        ssize_t n = ::write(fd, block.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        // A short write or none: the last pages take smaller pieces.
        if (n <= 0) chunk /= 2;
    }
    struct stat info {};
    if (room > 0 && ::fstat(fd, &info) == 0) {
        // With room 4096 and a file filled to 1,000,000 bytes, the file is cut to 995,904 bytes; a
        // room larger than the file empties it.
        off_t size = info.st_size > static_cast<off_t>(room) ? info.st_size - static_cast<off_t>(room) : 0;
        (void)!::ftruncate(fd, size);
    }
    ::close(fd);
}

uintmax_t DiskUsage(const std::filesystem::path& folder)
{
    uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        struct stat info {};
        // lstat counts a symlink itself, not its target. st_blocks times 512 gives the space
        // allocated, not the length, and an unreadable folder ends the walk quietly through ec.
        if (::lstat(entry.path().c_str(), &info) == 0) bytes += static_cast<uintmax_t>(info.st_blocks) * 512;
    }
    return bytes;
}

}  // namespace statetest
