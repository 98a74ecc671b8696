// The cost of the game state's writes: one synchronous store write (SetInt),
// one experience tick (read, rules, synchronous write, event) and one save of
// the settings file (temporary file, fsync, rename). The data folder is a
// fresh folder under $ZIBU_BENCH_DIR (default: the temp folder), so the
// figures are those of that disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "game/BuffManager.h"
#include "game/GameRules.h"
#include "state/DataManager.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

void SetIntSync(benchmark::State& state)
{
    DataManager* data = DataManager::GetInstance();
    int32_t value = 0;
    for (auto _ : state) data->SetInt("bench.value", ++value);
}
BENCHMARK(SetIntSync)->Unit(benchmark::kMicrosecond);

void AddExpTick(benchmark::State& state)
{
    DataManager::GetInstance();
    for (auto _ : state) ::AddExpTick();
}
BENCHMARK(AddExpTick)->Unit(benchmark::kMicrosecond);

void SaveConfig(benchmark::State& state)
{
    DataManager* data = DataManager::GetInstance();
    // A settings table as a long-time user has it.
    int volume = 0;
    bool mute, idle, touch;
    data->Config()->GetAudioConfig(volume, mute, idle, touch);
    data->Config()->SetDisplayConfig(1.25f, false, true);
    data->Config()->SetWindowPos(640, 480);
    for (int i = 0; i < 20; ++i) data->Config()->AddFollow(std::to_string(100000 + i));
    for (auto _ : state) data->SaveConfig();
}
BENCHMARK(SaveConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const char* base = std::getenv("ZIBU_BENCH_DIR");
    std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "zibu-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    g_folder = pattern;
    AppDataFolder = Utf8ToWide(g_folder.string());

    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("data folder", g_folder.string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    BuffManager::DestroyInstance();
    DataManager::DestroyInstance();
    std::error_code ec;
    fs::remove_all(g_folder, ec);
    return 0;
}
