// The panel server's costs: the delay from PanelServer::Notify to the frame
// arriving on 1 and 16 open event streams, the question of who owns a client
// connection, each way the kernel can be asked (Google Benchmark), and, with
// "--serve", a server for load tests with wrk (bench/panel_wrk.sh) that
// answers the GET routes (tasks, profile, settings) from a real store and
// serves a small page folder.
// Everything runs on 127.0.0.1 in a fresh folder under $ZIBU_BENCH_DIR
// (default: the temp folder).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/LAppDelegate.h"
#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "platform/MainThread.h"
#include "platform/PeerOwner.h"
#include "platform/Services.h"
#include "platform/linux/LinuxPeerOwner.h"
#include "state/DataManager.h"
#include "tests/support/FreePort.h"

namespace fs = std::filesystem;

namespace {

int g_port = 0;

// Opens "/api/sse" and reads the answer's headers.
int OpenStream()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request = "GET /api/sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string headers;
    char c;
    while (headers.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) headers += c;
    return fd;
}

// Notify, then wait until every stream has its frame ("e\r\ndata: UPDATE\n\n\r\n",
// 19 bytes). Reports the mean delay per stream and the delay of the last one.
void NotifyToFrame(benchmark::State& state)
{
    const int streams = static_cast<int>(state.range(0));
    std::vector<int> fds;
    for (int i = 0; i < streams; ++i) fds.push_back(OpenStream());
    while (PanelServer::GetInstance().GetOpenStreamCount() < streams)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    constexpr size_t FrameSize = 19;
    double sumMean = 0, sumLast = 0;
    for (auto _ : state) {
        std::vector<size_t> received(streams, 0);
        std::vector<pollfd> polls(streams);
        auto start = std::chrono::steady_clock::now();
        PanelServer::GetInstance().Notify("UPDATE");
        int done = 0;
        double total = 0, last = 0;
        while (done < streams) {
            for (int i = 0; i < streams; ++i)
                polls[i] = {fds[i], static_cast<short>(received[i] < FrameSize ? POLLIN : 0), 0};
            ::poll(polls.data(), polls.size(), 1000);
            for (int i = 0; i < streams; ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                char buf[256];
                ssize_t n = ::recv(fds[i], buf, FrameSize - received[i], 0);
                if (n <= 0) {
                    state.SkipWithError("stream ended");
                    return;
                }
                received[i] += static_cast<size_t>(n);
                if (received[i] == FrameSize) {
                    double us =
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                    total += us;
                    last = us;
                    ++done;
                }
            }
        }
        sumMean += total / streams;
        sumLast += last;
    }
    state.counters["mean_frame_us"] = sumMean / state.iterations();
    state.counters["last_frame_us"] = sumLast / state.iterations();
    for (int fd : fds) ::close(fd);
    while (PanelServer::GetInstance().GetOpenStreamCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(NotifyToFrame)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One loopback connection to the server, as the server sees it.
platform::TcpConnection ServerSideOf(int client)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    return {"127.0.0.1", ntohs(local.sin_port), "127.0.0.1", g_port};
}

// The look-up the server makes once for each connection.
template <std::optional<uint32_t> (*Ask)(const platform::TcpConnection&)>
void ClientOwner(benchmark::State& state)
{
    int fd = OpenStream();
    platform::TcpConnection connection = ServerSideOf(fd);
    for (auto _ : state) {
        auto owner = Ask(connection);
        if (!owner) {
            state.SkipWithError("no owner found");
            break;
        }
        benchmark::DoNotOptimize(owner);
    }
    ::close(fd);
    while (PanelServer::GetInstance().GetOpenStreamCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
std::optional<uint32_t> SocketDiagnosticsOwner(const platform::TcpConnection& connection)
{
    return platform::LinuxPeerOwner::AskSocketDiagnostics(connection).owner;
}

BENCHMARK(ClientOwner<&SocketDiagnosticsOwner>)
    ->Name("ClientOwner/socket_diagnostics")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientOwner<&platform::LinuxPeerOwner::AskProcNetTcp>)
    ->Name("ClientOwner/proc_net_tcp")
    ->Unit(benchmark::kMicrosecond);

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* base = std::getenv("ZIBU_BENCH_DIR");
    std::string pattern =
        (fs::path(base ? base : fs::temp_directory_path().string()) / "zibu-panel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path folder = pattern;
    AppDataFolder = Utf8ToWide((folder / "data").string());
    fs::create_directories(folder / "data");
    // A page folder like the panel's: an index and a 4 KiB script.
    fs::path dist = folder / "resources" / "panel" / "dist";
    WriteFile(dist / "index.html", "<!doctype html><title>panel</title><script src=app.js></script>\n");
    std::string script;
    while (script.size() < 4096) script += "console.log('the panel page script, one line of many');\n";
    WriteFile(dist / "app.js", script.substr(0, 4096));
    fs::current_path(folder);
    GetTaskList();
    // The server asks the kernel who its clients are, as the program's does.
    platform::Services services;
    services.peerOwner = std::make_unique<platform::LinuxPeerOwner>();
    platform::InstallServices(std::move(services));
    // The display settings are read from the application object.
    platform::SetMainThread();
    LAppDelegate::GetInstance();

    bool serve = argc > 1 && std::strcmp(argv[1], "--serve") == 0;
    g_port = serve && argc > 2 ? std::atoi(argv[2]) : testenv::FreePort();
    if (!PanelServer::GetInstance().Start(g_port)) return 1;

    int status = 0;
    if (serve) {
        // The page folder, for a comparison server, and the port; then serve
        // until standard input closes.
        std::cout << "page " << dist.string() << "\nport " << g_port << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    PanelServer::GetInstance().Stop();
    LAppDelegate::ReleaseInstance();
    DataManager::DestroyInstance();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
