// What the pet window costs: the time from process start to the first swapped
// frame, and the CPU time of the main loop per second of wall time while the
// pet is shown and while it is hidden. Each run is a fresh process of this
// program (started again with "--child") going through the real process entry
// with a temporary HOME, on the display in $DISPLAY (run it under xvfb-run).
// The CPU figures are the program's own threads (GL rasterizer threads
// included), not the X server's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/LAppDelegate.h"
#include "app/ZibuMain.h"
#include "bench/BenchChild.h"
#include "base/StartupTimeline.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"

namespace fs = std::filesystem;

namespace {

using namespace benchchild;

// ------------------------------------------------------------------- child

void OnMain(void (*action)(LAppDelegate&))
{
    platform::RunOnMainThread([action] {
        if (auto app = LAppDelegate::GetExisting()) action(*app);
    });
}

// Shown for 3 s, then hidden for 3 s, after a second to settle.
void MeasureLoop()
{
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(1s);
    uint64_t frames0 = DrawnFrames();
    double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(3s);
    double cpu1 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall1 = Seconds(CLOCK_MONOTONIC);
    uint64_t frames1 = DrawnFrames();

    OnMain([](LAppDelegate& app) { app.SetPetWindowVisible(false); });
    std::this_thread::sleep_for(500ms);
    double cpu2 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall2 = Seconds(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(3s);
    double cpu3 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall3 = Seconds(CLOCK_MONOTONIC);

    std::ostringstream line;
    line << "loop " << (cpu1 - cpu0) / (wall1 - wall0) << " " << (cpu3 - cpu2) / (wall3 - wall2) << " "
         << static_cast<double>(frames1 - frames0) / (wall1 - wall0);
    Report(line.str());
    OnMain([](LAppDelegate& app) { app.RequestExit(); });
}

std::thread g_measurer;

// Looks at every pass until the first frame was swapped.
void WatchFirstFrame(bool measureLoop)
{
    platform::RunOnMainThread([measureLoop] {
        auto app = LAppDelegate::GetExisting();
        if (!app || app->DrawnFrames() == 0) {
            WatchFirstFrame(measureLoop);
            return;
        }
        Report("frame " + std::to_string(Seconds(CLOCK_MONOTONIC)));
        for (const auto& [name, seconds] : StartupSteps()) Report("step " + name + " " + std::to_string(seconds));
        if (measureLoop) {
            g_measurer = std::thread(MeasureLoop);
        } else {
            app->RequestExit();
        }
    });
}

int RunChild(const std::string& mode)
{
    Report("main " + std::to_string(Seconds(CLOCK_MONOTONIC)));
    const std::string home = UseBenchHome();
    if (home.empty()) return 2;

    platform::SetMainThread();
    platform::InstallServices(platform::MakeLinuxServices());
    Report("services " + std::to_string(Seconds(CLOCK_MONOTONIC)));
    WatchFirstFrame(mode == "loop");
    int code = ZibuMain();
    if (g_measurer.joinable()) g_measurer.join();
    std::error_code ec;
    fs::remove_all(home, ec);
    return code;
}

// ------------------------------------------------------------------ parent

void StartToFirstFrame(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    // Where the time goes: loading the program, the platform services
    // (GTK among them), and the process entry up to the first swap.
    double toMain = 0, services = 0, entry = 0, reference = 0;
    std::map<std::string, double> stepTotals;
    for (auto _ : state) {
        // The bare reference first, in the same run, so that both see the
        // same machine load.
        ChildRun bare = Spawn("", ZIBU_BARE_REFERENCE);
        std::string bareFrame = Line(bare.report, "frame");
        if (bareFrame.empty() || !WIFEXITED(bare.status) || WEXITSTATUS(bare.status) != 0) {
            state.SkipWithError("the bare reference did not draw a frame");
            return;
        }
        reference += std::stod(bareFrame) - bare.started;

        ChildRun run = Spawn("first-frame");
        std::string main = Line(run.report, "main");
        std::string ready = Line(run.report, "services");
        std::string frame = Line(run.report, "frame");
        if (frame.empty() || main.empty() || ready.empty() || !WIFEXITED(run.status) ||
            WEXITSTATUS(run.status) != 0) {
            state.SkipWithError("the child did not draw a frame");
            return;
        }
        toMain += std::stod(main) - run.started;
        services += std::stod(ready) - std::stod(main);
        entry += std::stod(frame) - std::stod(ready);
        // Each step's own time: from the end of the step before it.
        double previous = std::stod(ready);
        for (const std::string& step : Lines(run.report, "step")) {
            std::istringstream fields(step);
            std::string name;
            double at = 0;
            fields >> name >> at;
            stepTotals[name] += at - previous;
            previous = at;
        }
        stepTotals["first_swap"] += std::stod(frame) - previous;
        state.SetIterationTime(std::stod(frame) - run.started);
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["exec_to_main_ms"] = toMain / runs * 1000.0;
    state.counters["services_ms"] = services / runs * 1000.0;
    state.counters["entry_to_frame_ms"] = entry / runs * 1000.0;
    for (const auto& [name, total] : stepTotals) state.counters["step_" + name + "_ms"] = total / runs * 1000.0;
    state.counters["bare_reference_ms"] = reference / runs * 1000.0;
    double total = toMain + services + entry;
    state.counters["ratio_to_bare"] = reference > 0 ? total / reference : 0.0;
}
BENCHMARK(StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void LoopCpuShownAndHidden(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    double shown = 0, hidden = 0, fps = 0;
    for (auto _ : state) {
        ChildRun run = Spawn("loop");
        std::string line = Line(run.report, "loop");
        if (line.empty()) {
            state.SkipWithError("the child did not report");
            return;
        }
        std::istringstream(line) >> shown >> hidden >> fps;
    }
    // CPU seconds per wall second, in percent of one core.
    state.counters["shown_cpu_pct"] = shown * 100.0;
    state.counters["hidden_cpu_pct"] = hidden * 100.0;
    state.counters["shown_fps"] = fps;
}
BENCHMARK(LoopCpuShownAndHidden)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
