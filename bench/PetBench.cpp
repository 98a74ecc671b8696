// What the pet costs with its character: the CPU of the whole shown pet at
// its frame pace, beside a bare GLFW loop that draws one textured quad of the
// window's size at the same pace (measured in the same run, each in a fresh
// process; CPU of all the process's threads, as getrusage counts it); start
// to the first frame of each; and, in this process, one model load and one
// model update. The busy variants have a sound playing all the time and a
// part switching every 0.6 s (from another thread, as the panel does). Run
// under xvfb-run from anywhere: the pet reads the character from the source
// tree's resources/.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/LAppDelegate.h"
#include "app/ZibuMain.h"
#include "bench/BenchChild.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "cubism/CubismFramework.h"
#include "pet/AudioManager.h"
#include "pet/LAppAllocator.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppTextureManager.h"
#include "pet/PartStateManager.h"
#include "platform/FramePacer.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"

namespace fs = std::filesystem;

namespace {

using namespace benchchild;

// Side of both the quad window and the hidden window of the in-process context.
constexpr int WindowSize = 512;
// Child loops ignore their first second, then measure over the next four.
constexpr double SettleSeconds = 1.0;
constexpr double MeasureSeconds = 4.0;

// CPU seconds of every thread of this process so far.
double ProcessCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time of all threads: for example 1.5 s and 250000 µs give 1.75 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// ------------------------------------------------------------- pet child

std::thread g_measurer;
// Set by MeasurePet before starting KeepBusy and cleared to end its loop.
std::atomic<bool> g_busy{false};

// A sound always playing (a new one asked for every 0.2 s; a request while
// one plays is dropped) and the glasses switched every 0.6 s from this
// thread, as the panel switches parts.
void KeepBusy()
{
    bool glasses = true;
    for (int tick = 0; g_busy; ++tick) {
        // The sound is asked for on the main thread and only while the application object exists,
        // so a request racing the exit does nothing.
        platform::RunOnMainThread([] {
            if (LAppDelegate::GetExisting()) AudioManager::GetInstance()->PlayFile(L"resources/audios/t_head.mp3");
        });
        // Every third 200 ms tick, so the part switches every 0.6 s.
        if (tick % 3 == 0) {
            PartStateManager::GetInstance()->SetState("ParamGlasses", glasses);
            glasses = !glasses;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Runs on its own thread after the first frame so the main loop keeps drawing while it sleeps and
// samples.
void MeasurePet(bool busy)
{
    std::thread busyThread;
    if (busy) {
        g_busy = true;
        busyThread = std::thread(KeepBusy);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(SettleSeconds));
    const uint64_t frames0 = DrawnFrames();
    const double cpu0 = ProcessCpu(), wall0 = Seconds(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
    const double cpu1 = ProcessCpu(), wall1 = Seconds(CLOCK_MONOTONIC);
    const uint64_t frames1 = DrawnFrames();
    std::ostringstream line;
    // Reports "loop <CPU share> <fps>": 0.6 CPU seconds and 240 frames over 4 s give 0.15 and 60.
    line << "loop " << (cpu1 - cpu0) / (wall1 - wall0) << " " << static_cast<double>(frames1 - frames0) / (wall1 - wall0);
    Report(line.str());
    // The busy thread is stopped and joined before the exit request, so it posts nothing to a loop
    // that is ending.
    g_busy = false;
    if (busyThread.joinable()) busyThread.join();
    platform::RunOnMainThread([] {
        if (auto app = LAppDelegate::GetExisting()) app->RequestExit();
    });
}

void WatchFirstFrame(bool measure, bool busy)
{
    // Re-posts itself on the main thread until the application exists and has drawn a frame, so
    // the wait never blocks the loop.
    platform::RunOnMainThread([measure, busy] {
        auto app = LAppDelegate::GetExisting();
        if (!app || app->DrawnFrames() == 0) {
            WatchFirstFrame(measure, busy);
            return;
        }
        LAppLive2DManager* manager = LAppLive2DManager::GetInstance();
        // The trailing 1 or 0 says whether the character was loaded by the first frame.
        const bool shown = manager && manager->ModelAt(0) && manager->ModelAt(0)->IsLoaded();
        Report(std::string("frame ") + std::to_string(Seconds(CLOCK_MONOTONIC)) + (shown ? " 1" : " 0"));
        if (measure) {
            // Joined in RunPet once ZibuMain returns.
            g_measurer = std::thread(MeasurePet, busy);
        } else {
            // In first-frame mode the pet exits right after reporting.
            app->RequestExit();
        }
    });
}

int RunPet(bool measure, bool busy)
{
    // The child's start time, reported before any setup so start-up cost is counted.
    Report("main " + std::to_string(Seconds(CLOCK_MONOTONIC)));
    const std::string home = UseBenchHome();
    // Exit code 2 tells the parent the child could not set up.
    if (home.empty()) return 2;
    // The pet reads its resources by relative path from the source tree.
    fs::current_path(ZIBU_SOURCE_DIR);

    // The main thread is marked before services are installed and before anything is posted to it.
    platform::SetMainThread();
    platform::InstallServices(platform::MakeLinuxServices());
    // Posted before ZibuMain so it is waiting when the main loop starts.
    WatchFirstFrame(measure, busy);
    const int code = ZibuMain();
    if (g_measurer.joinable()) g_measurer.join();
    std::error_code ec;
    fs::remove_all(home, ec);
    return code;
}

// ---------------------------------------------------- reference quad child

const char* QuadVertexShader = R"(#version 120
attribute vec2 position;
varying vec2 uv;
void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* QuadFragmentShader = R"(#version 120
uniform sampler2D image;
varying vec2 uv;
void main() { gl_FragColor = texture2D(image, uv); }
)";

GLuint Compile(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A transparent window like the pet's, one window-sized textured quad per
// frame with premultiplied blending, paced like the pet's frames.
int RunQuad(bool measure)
{
    // The same start line as the pet, so both children are timed from the same point.
    Report("main " + std::to_string(Seconds(CLOCK_MONOTONIC)));
    if (!glfwInit()) return 2;
    // These hints give the quad the same undecorated, floating, transparent window as the pet.
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(WindowSize, WindowSize, "quad", nullptr, nullptr);
    if (!window) return 2;
    glfwMakeContextCurrent(window);
    // Swaps wait for the display refresh, as the pet's do.
    glfwSwapInterval(1);
    if (glewInit() != GLEW_OK) return 2;

    // Alpha cycles 0..250 along the pixels and colour is half of it, so the data is premultiplied:
    // pixel 300 has alpha 49 and colour 24.
    std::vector<unsigned char> pixels(static_cast<size_t>(WindowSize) * WindowSize * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const auto a = static_cast<unsigned char>((i / 4) % 251);
        pixels[i] = pixels[i + 1] = pixels[i + 2] = a / 2;
        pixels[i + 3] = a;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, WindowSize, WindowSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The min filter samples mipmaps, so they must exist for the texture to be complete.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, QuadVertexShader));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, QuadFragmentShader));
    // The location is bound before linking so attribute 0 feeds position.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    // A triangle fan over clip space from -1 to 1 covers the whole window.
    const float quad[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    GLuint vertexArray = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnable(GL_BLEND);
    // ONE, ONE_MINUS_SRC_ALPHA is blending for premultiplied colour.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    platform::FramePacer pacer;
    uint64_t frames = 0;
    double wall0 = 0, cpu0 = 0;
    uint64_t frames0 = 0;
    const double start = Seconds(CLOCK_MONOTONIC);
    while (true) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glfwSwapBuffers(window);
        pacer.AfterSwap(1);
        glfwPollEvents();
        // The first swap is reported as the first frame; first-frame mode stops there.
        if (++frames == 1) {
            Report("frame " + std::to_string(Seconds(CLOCK_MONOTONIC)) + " 1");
            if (!measure) break;
        }
        const double now = Seconds(CLOCK_MONOTONIC);
        // The baseline is taken at the first frame at least one second after start; the report
        // follows four seconds later.
        if (frames0 == 0 && now - start >= SettleSeconds) {
            frames0 = frames;
            wall0 = now;
            cpu0 = ProcessCpu();
        } else if (frames0 != 0 && now - wall0 >= MeasureSeconds) {
            std::ostringstream line;
            line << "loop " << (ProcessCpu() - cpu0) / (now - wall0) << " "
                 << static_cast<double>(frames - frames0) / (now - wall0);
            Report(line.str());
            break;
        }
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

// ------------------------------------------------------------------ parent

bool HaveDisplay(benchmark::State& state)
{
    // Without DISPLAY neither GLFW child nor the in-process context could open a window.
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("no display: run under xvfb-run");
    return false;
}

// Shown pet and reference quad, one after the other in each iteration, so
// that both see the same machine load.
void PetCpuBesideQuad(benchmark::State& state, const char* petMode)
{
    if (!HaveDisplay(state)) return;
    double pet = 0, quad = 0, petFps = 0, quadFps = 0;
    for (auto _ : state) {
        std::string petLine = Line(Spawn(petMode).report, "loop");
        std::string quadLine = Line(Spawn("quad-loop").report, "loop");
        if (petLine.empty() || quadLine.empty()) {
            state.SkipWithError("a child did not report");
            return;
        }
        double cpu = 0, fps = 0;
        // The loop line holds CPU share then frames per second.
        std::istringstream(petLine) >> cpu >> fps;
        pet += cpu;
        petFps += fps;
        std::istringstream(quadLine) >> cpu >> fps;
        quad += cpu;
        quadFps += fps;
    }
    const double runs = static_cast<double>(state.iterations());
    // The mean share as a percent: 0.15 over each run gives 15.
    state.counters["pet_cpu_pct"] = pet / runs * 100.0;
    state.counters["quad_cpu_pct"] = quad / runs * 100.0;
    // Sums over the same number of runs, so their ratio equals the ratio of the means; 0 when the
    // quad reported nothing.
    state.counters["ratio"] = quad > 0 ? pet / quad : 0.0;
    state.counters["pet_fps"] = petFps / runs;
    state.counters["quad_fps"] = quadFps / runs;
}

void ShownPetCpuBesideQuad(benchmark::State& state)
{
    PetCpuBesideQuad(state, "pet-loop");
}
BENCHMARK(ShownPetCpuBesideQuad)->Unit(benchmark::kSecond)->Iterations(3);

void SpeakingSwitchingPetCpuBesideQuad(benchmark::State& state)
{
    PetCpuBesideQuad(state, "pet-loop-busy");
}
BENCHMARK(SpeakingSwitchingPetCpuBesideQuad)->Unit(benchmark::kSecond)->Iterations(3);

void StartToFirstFrame(benchmark::State& state)
{
    if (!HaveDisplay(state)) return;
    double pet = 0, quad = 0;
    bool shown = true;
    for (auto _ : state) {
        ChildRun petRun = Spawn("pet-first");
        ChildRun quadRun = Spawn("quad-first");
        std::string petFrame = Line(petRun.report, "frame");
        std::string quadFrame = Line(quadRun.report, "frame");
        if (petFrame.empty() || quadFrame.empty()) {
            state.SkipWithError("a child drew no frame");
            return;
        }
        double at = 0;
        int loaded = 0;
        std::istringstream(petFrame) >> at >> loaded;
        // Stays 1 only if the character was loaded at the first frame in every run.
        shown = shown && loaded == 1;
        // The child's monotonic time at its first frame less the time the parent recorded for its
        // start.
        pet += at - petRun.started;
        std::istringstream(quadFrame) >> at;
        quad += at - quadRun.started;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["pet_first_character_frame_ms"] = pet / runs * 1000.0;
    state.counters["quad_first_frame_ms"] = quad / runs * 1000.0;
    state.counters["ratio"] = quad > 0 ? pet / quad : 0.0;
    state.counters["character_shown"] = shown ? 1 : 0;
}
BENCHMARK(StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// ------------------------------------------------------- in this process

struct GlContext {
    // Shared by the in-process benchmarks; the first successful Start sets it up for the whole
    // process.
    GLFWwindow* window = nullptr;
    LAppAllocator allocator;
    Csm::CubismFramework::Option option;

    bool Start()
    {
        // Later calls return at once, so the framework is started once per process.
        if (window) return true;
        platform::SetMainThread();
        if (!glfwInit()) return false;
        // A hidden window only provides the GL context the model's textures and renderer need.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(WindowSize, WindowSize, "bench", nullptr, nullptr);
        if (!window) return false;
        glfwMakeContextCurrent(window);
        if (glewInit() != GLEW_OK) return false;
        // Framework messages stay out of the figures.
        option.LogFunction = nullptr;
        option.LoggingLevel = Csm::CubismFramework::Option::LogLevel_Off;
        Csm::CubismFramework::StartUp(&allocator, &option);
        Csm::CubismFramework::Initialize();
        // The character is read by relative path from the source tree.
        fs::current_path(ZIBU_SOURCE_DIR);
        return true;
    }
};

// One context for the whole process, kept alive until exit.
GlContext g_context;

void ModelLoad(benchmark::State& state)
{
    if (!HaveDisplay(state) || !g_context.Start()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        // Textures are cached by path: a fresh cache each time counts the
        // decode and upload.
        LAppTextureManager textures;
        LAppModel model;
        model.LoadModelSetting(LAppLive2DManager::ModelFolder, LAppLive2DManager::ModelSettingFile, textures);
        if (!model.IsLoaded()) {
            state.SkipWithError("the character did not load");
            return;
        }
        // Waits for the texture uploads to finish so they count in the load's time.
        glFinish();
    }
}
BENCHMARK(ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

void ModelUpdateFrame(benchmark::State& state)
{
    if (!HaveDisplay(state) || !g_context.Start()) {
        state.SkipWithError("no GL context");
        return;
    }
    LAppTextureManager textures;
    LAppModel model;
    model.LoadModelSetting(LAppLive2DManager::ModelFolder, LAppLive2DManager::ModelSettingFile, textures);
    if (!model.IsLoaded()) {
        state.SkipWithError("the character did not load");
        return;
    }
    // A fixed drag keeps the head turned the same way on every frame.
    model.SetDragging(0.4f, -0.3f);
    for (auto _ : state) model.UpdateFrame(1.0f / 60.0f, false);
}
BENCHMARK(ModelUpdateFrame)->Unit(benchmark::kMicrosecond);

// The same update through the model manager with the mouth flapping and a
// part switch started every 30 frames (each one ends, and is stored, after
// another 30).
void ModelUpdateFrameSpeakingAndSwitching(benchmark::State& state)
{
    if (!HaveDisplay(state) || !g_context.Start()) {
        state.SkipWithError("no GL context");
        return;
    }
    // The finished switches are stored: in a store of the bench's own.
    std::string data = (fs::temp_directory_path() / "zibu-bench-parts-XXXXXX").string();
    if (!mkdtemp(data.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Pointed at the fresh folder before the manager and part store are first used.
    AppDataFolder = Utf8ToWide(data);
    LAppTextureManager textures;
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance(&textures);
    if (!manager || !manager->ModelAt(0) || !manager->ModelAt(0)->IsLoaded()) {
        state.SkipWithError("the character did not load");
        return;
    }
    LAppModel* model = manager->ModelAt(0);
    model->SetDragging(0.4f, -0.3f);
    bool glasses = true;
    int frame = 0;
    for (auto _ : state) {
        // Switches at frames 0, 30, 60 and so on, alternating the glasses on and off.
        if (frame++ % 30 == 0) {
            PartStateManager::GetInstance()->SetState("ParamGlasses", glasses);
            glasses = !glasses;
        }
        {
            // The model lock is held only for the update; the snapshot write below runs outside
            // it.
            std::lock_guard lock(LAppLive2DManager::ModelLock());
            model->UpdateFrame(1.0f / 60.0f, true);
        }
        // Any switch that finished is stored within the timed iteration, so storing counts in the
        // figure.
        PartStateManager::GetInstance()->WritePendingSnapshot();
    }
    // The manager goes before its folder is removed.
    LAppLive2DManager::DestroyInstance();
    // Nothing writes the store after this; its open files go at the exit.
    std::error_code ec;
    fs::remove_all(data, ec);
}
BENCHMARK(ModelUpdateFrameSpeakingAndSwitching)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Children are started with "--child <mode>"; the loop modes measure, and pet-loop-busy also
    // keeps the pet busy.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2];
        if (mode == "pet-loop" || mode == "pet-first" || mode == "pet-loop-busy")
            return RunPet(mode != "pet-first", mode == "pet-loop-busy");
        if (mode == "quad-loop" || mode == "quad-first") return RunQuad(mode == "quad-loop");
        // An unknown mode exits with 2, as failed setup does.
        return 2;
    }
    // Without "--child" this process is the parent and runs the benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
