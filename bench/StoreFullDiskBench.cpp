// How long the store's readers wait while its disk is full: a store on a
// small private tmpfs with some hundreds of KiB of unflushed write-ahead log,
// reader threads that read a value every millisecond (as the experience tick
// and a shortcut's click do on the main thread), and a write tried every
// 100 ms on the full disk. Prints the longest read and its percentiles, what
// the writes cost, and how long writes keep failing once the disk has room
// again. Needs root (a mount namespace of its own for the tmpfs):
//   zibu_store_full_disk_bench [--seconds N] [--log-kib N] [--readers N] 2>store.log
// The store's own log lines (a failed write each 100 ms) go to standard error.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "state/GameData.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

uintmax_t LogBytes(const fs::path& storeFolder)
{
    uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(storeFolder, ec))
        if (entry.path().extension() == ".log") bytes += entry.file_size(ec);
    return bytes;
}

// Writes `file` until the disk holding it has no room left.
void FillDisk(const fs::path& file)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return;
    std::setvbuf(out, nullptr, _IONBF, 0);
    static const std::string block(1 << 16, 'x');
    for (size_t chunk = block.size(); chunk > 0;) {
        if (std::fwrite(block.data(), 1, chunk, out) < chunk) {
            std::clearerr(out);
            chunk /= 2;
        }
    }
    std::fclose(out);
}

double Percentile(std::vector<double>& sorted, double fraction)
{
    if (sorted.empty()) return 0;
    size_t index = std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
    return sorted[index];
}

int ArgValue(int argc, char** argv, const std::string& name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = ArgValue(argc, argv, "--seconds", 10);
    const int logKib = ArgValue(argc, argv, "--log-kib", 600);
    const int readerCount = ArgValue(argc, argv, "--readers", 2);
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root: the store's disk is a tmpfs in a mount namespace of its own\n");
        return 77;
    }
    std::string pattern = (fs::temp_directory_path() / "zibu-full-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path disk = pattern;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
        std::fprintf(stderr, "no private tmpfs: %s\n", std::strerror(errno));
        fs::remove(disk);
        return 77;
    }
    const fs::path storeFolder = disk / "GameData";
    std::printf("store on a 4 MiB tmpfs, %d s of a full disk, a write tried every 100 ms, %d readers\n", seconds,
                readerCount);
    {
        GameData store(storeFolder, disk / "zibu.dat");
        if (!store.IsOpen()) {
            std::fprintf(stderr, "the store did not open\n");
            return 1;
        }
        // The log of a session's writes, not yet flushed to a table file.
        for (int32_t i = 0; LogBytes(storeFolder) < static_cast<uintmax_t>(logKib) << 10; ++i) {
            if (!store.PutInt("attr.exp", i)) {
                std::fprintf(stderr, "a write failed before the disk was full\n");
                return 1;
            }
        }
        std::printf("unflushed log: %ju KiB\n", LogBytes(storeFolder) >> 10);

        std::atomic<bool> stop{false};
        std::vector<std::vector<double>> readTimes(readerCount);
        std::vector<std::thread> readers;
        std::atomic<int> unanswered{0};
        for (int r = 0; r < readerCount; ++r) {
            readers.emplace_back([&, r] {
                std::vector<double>& times = readTimes[r];
                while (!stop) {
                    int32_t exp = 0;
                    auto start = Clock::now();
                    if (store.ReadInt("attr.exp", exp) != GameData::ReadResult::Found) ++unanswered;
                    times.push_back(MsSince(start));
                    std::this_thread::sleep_for(1ms);
                }
            });
        }

        FillDisk(disk / "filler");
        // Small writes still fit in the last page of the log; the spell
        // starts with the first one that does not.
        int32_t value = 0;
        while (value < 100000 && store.PutInt("attr.speed", value)) ++value;
        if (value == 100000) {
            std::fprintf(stderr, "the disk never filled up\n");
            return 1;
        }
        std::vector<double> writeTimes;
        int failed = 0;
        auto next = Clock::now();
        auto end = next + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            auto start = Clock::now();
            if (!store.PutInt("attr.speed", ++value)) ++failed;
            writeTimes.push_back(MsSince(start));
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
        stop = true;
        for (auto& reader : readers) reader.join();

        std::vector<double> reads;
        for (const auto& times : readTimes) reads.insert(reads.end(), times.begin(), times.end());
        std::sort(reads.begin(), reads.end());
        std::sort(writeTimes.begin(), writeTimes.end());
        int stalled = static_cast<int>(std::count_if(reads.begin(), reads.end(), [](double ms) { return ms > 10; }));
        std::printf("reads: %zu (%d unanswered), longest %.2f ms, p99.9 %.3f ms, p99 %.3f ms, median %.3f ms, "
                    "%d over 10 ms\n",
                    reads.size(), unanswered.load(), reads.empty() ? 0 : reads.back(), Percentile(reads, 0.999),
                    Percentile(reads, 0.99), Percentile(reads, 0.5), stalled);
        std::printf("writes: %zu tried, %d failed, longest %.2f ms, median %.3f ms\n", writeTimes.size(), failed,
                    writeTimes.empty() ? 0 : writeTimes.back(), Percentile(writeTimes, 0.5));

        // What a full disk costs once it has room again.
        fs::remove(disk / "filler");
        auto room = Clock::now();
        int failedAfter = 0;
        bool written = false;
        while (!written && MsSince(room) < 30000) {
            written = store.PutInt("attr.speed", ++value);
            if (!written) {
                ++failedAfter;
                std::this_thread::sleep_for(100ms);
            }
        }
        if (written) {
            std::printf("room again: the first write went through after %.2f s (%d failed before it)\n",
                        MsSince(room) / 1000, failedAfter);
        } else {
            std::printf("room again: no write went through in 30 s\n");
        }
    }
    umount(disk.c_str());
    std::error_code ec;
    fs::remove(disk, ec);
    return 0;
}
