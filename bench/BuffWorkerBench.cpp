// The buff worker's cost over a minute (ZIBU_BENCH_SECONDS to change it)
// against the fake platform, as CPU of its own thread. Beside it, in the same
// run: a bare thread that wakes once a second as the worker does and does
// nothing else, and a thread that makes the same three requests every 10 s
// with a new connection (a new TLS handshake) for each.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "bilibili/PlatformClient.h"
#include "game/BuffManager.h"
#include "state/DataManager.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

namespace testenv {
// Measures what share of one core the buff worker thread takes while it runs against the fake
// platform, with two reference threads running in the same process. The fake platform answers each
// route used here with a fixed success reply; the worker is found by its thread name under /proc,
// and its schedstat run time is read before and after a sleep of Seconds(). Both reference threads
// share one mutex, condition variable and running flag, so clearing the flag and notifying ends
// both within their current wait. They read their own CPU time just before exiting, so they must
// be joined before the counters are written.
void Initialize();
}

namespace {

using namespace std::chrono_literals;

// CPU time of one thread of this process, in nanoseconds.
double ThreadCpuNs(long tid)
{
    // The first field of schedstat is the thread's time on CPU in nanoseconds; for a thread id of
    // 0 or a thread that has exited the file does not open, and the read leaves 0.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double runNs = 0;
    in >> runNs;
    return runNs;
}

// Returns the id of the first thread of this process whose comm equals name, or 0 when none does;
// the kernel keeps at most 15 characters of a thread name.
long FindThread(const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) return std::stol(entry.path().filename().string());
    }
    return 0;
}

int Seconds()
{
    const char* text = std::getenv("ZIBU_BENCH_SECONDS");
    // Unset gives 60; a set value goes through atoi and is floored at 1, so "0" or "abc" both give
    // 1.
    return text ? std::max(1, std::atoi(text)) : 60;
}

void BM_BuffWorkerMinute(benchmark::State& state)
{
    testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->SetString("cookies", "SESSDATA=bench; DedeUserID=42");
    data->SetString("user-agent", "Mozilla/5.0 (X11; Linux x86_64) bench");
    FakePlatform platform(FakePlatform::Options{120});
    platform.Script("/x/polymer/web-dynamic/v1/feed/space",
                    FakePlatform::Json(R"({"code":0,"data":{"items":[{"modules":{"module_author":{"pub_ts":1}}}]}})"));
    platform.Script("/room/v1/Room/getRoomInfoOld", FakePlatform::Json(R"({"code":0,"data":{"liveStatus":1}})"));
    platform.Script("/xlive/web-ucenter/user/MedalWall", FakePlatform::Json(R"({"code":0,"data":{"list":[]}})"));
    platform.Script("/fresh", FakePlatform::Json(R"({"code":0})"));

    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<long> bareTid{0};
        std::atomic<long> freshTid{0};
        std::atomic<double> bareNs{0};
        std::atomic<double> freshNs{0};
        // Returns as soon as running is false, so shutdown does not wait out a whole second.
        auto sleepOneSecond = [&] {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, 1s, [&] { return !running; });
        };
        std::thread bare([&] {
            bareTid = syscall(SYS_gettid);
            while (running) sleepOneSecond();
            // Read from inside the thread, because after join its /proc/self/task entry is gone.
            bareNs = ThreadCpuNs(bareTid);
        });
        std::thread fresh([&] {
            freshTid = syscall(SYS_gettid);
            // Starting the clock 10 s back makes the first round of three requests go out at once.
            auto last = std::chrono::steady_clock::now() - 10s;
            while (running) {
                if (std::chrono::steady_clock::now() - last >= 10s) {
                    last = std::chrono::steady_clock::now();
                    for (int i = 0; i < 3; ++i) {
                        // A new client for each request, so every request pays its own connection
                        // setup.
                        PlatformClient client(EndpointRole::Api);
                        client.Get("/fresh", {{"cookie", "SESSDATA=bench"}});
                    }
                }
                sleepOneSecond();
            }
            freshNs = ThreadCpuNs(freshTid);
        });

        BuffManager* buffs = BuffManager::GetInstance();  // the worker starts here
        // Gives the worker time to start and name itself; if the name is not found yet, workerTid
        // stays 0 and the worker's share reads 0.
        std::this_thread::sleep_for(200ms);
        long workerTid = FindThread("zibu-buffs");
        double workerStart = ThreadCpuNs(workerTid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
        // For example, 0.3 s of CPU over a 60 s wall span gives worker_cpu_pct 0.5.
        double workerNs = ThreadCpuNs(workerTid) - workerStart;
        double wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        buffs->StopWorker();
        running = false;
        wake.notify_all();
        bare.join();
        fresh.join();

        // One entry per distinct client port, so 60 refreshes over one kept-alive connection count
        // as 1 connection.
        std::set<int> connections;
        for (const auto& request : platform.RequestsTo("/x/polymer/web-dynamic/v1/feed/space"))
            connections.insert(request.remotePort);
        state.counters["worker_cpu_pct"] = 100.0 * workerNs / wallNs;
        // The reference totals cover each thread's whole life, including the 200 ms before the
        // wall span starts, yet are divided by the same wall span.
        state.counters["bare_1s_loop_cpu_pct"] = 100.0 * bareNs / wallNs;
        state.counters["fresh_tls_each_cpu_pct"] = 100.0 * freshNs / wallNs;
        state.counters["refreshes"] =
            static_cast<double>(platform.RequestsTo("/x/polymer/web-dynamic/v1/feed/space").size());
        state.counters["main_api_connections"] = static_cast<double>(connections.size());
    }
    BuffManager::DestroyInstance();
}
BENCHMARK(BM_BuffWorkerMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    testenv::Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
