/*
 * Provides test support for the panel server: a blocking loopback HTTP/1.1 client, a request
 * builder, fixtures that start the PanelServer singleton on a free port over a copied page folder,
 * and a guard that makes the settings file unwritable. Connection owns one socket and a read
 * buffer. Fill is the only method that receives data, and ReadLine, ReadExactly, ReadHeaders,
 * ReadReply and ReadRawChunk all take bytes from the front of that buffer, so bytes read past one
 * reply stay there for the next call. Fetch and SendJson each open a fresh connection, send one
 * request and parse one reply.
 */
#include "tests/panel/PanelTestSupport.h"

#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/AppPaths.h"
#include "base/AsciiText.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace paneltest {

namespace {

// Nothing in these tests may reach a real host: every endpoint points at a
// closed port of the loopback unless a test sets its own fake server.
const bool TrafficKeptLocal = [] {
    // The lambda runs once during static initialisation, before any test body. The final 0
    // argument to setenv leaves any variable already set by the environment untouched, so only
    // unset endpoints are pointed at the loopback.
    for (const char* name :
         {"ZIBU_ENDPOINT_API", "ZIBU_ENDPOINT_LIVE", "ZIBU_ENDPOINT_PASSPORT", "ZIBU_ENDPOINT_SPACE",
          "ZIBU_ENDPOINT_MAIN", "ZIBU_ENDPOINT_LIVEROOM", "ZIBU_ENDPOINT_POST", "ZIBU_ENDPOINT_SITE"})
        setenv(name, "https://127.0.0.1:9", 0);
    // The constant exists only to give the lambda a place to run; its value is not read here.
    return true;
}();

}  // namespace

// Header names are matched without regard to case. Has reports a header that is present with an
// empty value, which Header alone cannot tell apart from a missing one.
bool Reply::Has(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return true;
    return false;
}

// Returns the first matching header's value, so a repeated header yields only its first
// occurrence, and returns an empty string when none matches.
std::string Reply::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

Connection::Connection(int port) : Connection(port, nullptr) {}

Connection::Connection(int port, const std::function<void(int clientPort)>& beforeConnect)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // addr starts zeroed, so binding it asks the kernel for any loopback port. getsockname reads
    // that port back, and the callback sees it before connect, so the server's peer port is the
    // one the test was given.
    if (beforeConnect) {
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // On a failed bind or lookup the object is left closed (IsOpen is false) and connect
            // is not tried.
            Close();
            return;
        }
        beforeConnect(ntohs(addr.sin_port));
    }
    // addr is reused for the target: the loopback address stays, and only the port is replaced,
    // overwriting the client port read back above.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A refused or failed connect closes the socket instead of throwing; callers notice through
    // IsOpen or a failing Send.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

Connection::~Connection()
{
    Close();
}

void Connection::Close()
{
    // Resetting m_fd to -1 makes any later call do nothing, including the one from the destructor.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool Connection::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may write only part of the data, so the loop continues from the offset.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, and
        // any error or zero-byte write returns false.
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline)
{
    // Once recv has reported the end of the stream, every later call returns false at once without
    // polling.
    if (m_eof || m_fd < 0) return false;
    // The remaining time is truncated to whole milliseconds for poll; with 0.4 ms left, it becomes
    // 0, and poll only checks without waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[8192];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    // A return of 0 (the peer closed) and an error are treated alike, as the end of the stream.
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_buffer.append(buf, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> Connection::ReadLine(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Only CRLF ends a line, and a bare LF does not. If no full line arrives in time, nullopt
        // is returned and the partial line stays buffered.
        size_t end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        if (!Fill(deadline)) return std::nullopt;
    }
}

bool Connection::ReadExactly(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline)
{
    // On failure, out is left unchanged and the bytes received so far stay in m_buffer.
    while (m_buffer.size() < n)
        if (!Fill(deadline)) return false;
    out = m_buffer.substr(0, n);
    m_buffer.erase(0, n);
    return true;
}

std::optional<Reply> Connection::ReadHeaders(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto statusLine = ReadLine(deadline);
    if (!statusLine || statusLine->compare(0, 5, "HTTP/") != 0) return std::nullopt;
    Reply reply;
    // The status is read by atoi from the text after the first space; "HTTP/1.1 204 No Content"
    // gives 204, because atoi stops at the next space.
    size_t space = statusLine->find(' ');
    reply.status = std::atoi(statusLine->c_str() + space + 1);
    for (;;) {
        auto line = ReadLine(deadline);
        if (!line) return std::nullopt;
        // The blank line that ends the headers is consumed here, so the body, if any, begins at
        // the front of the buffer.
        if (line->empty()) break;
        size_t colon = line->find(':');
        // Each line is split at its first colon, and leading spaces are stripped from the value,
        // so "Content-Type: text/html" gives the value "text/html".
        std::string value = line->substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.emplace_back(line->substr(0, colon), value);
    }
    return reply;
}

std::optional<Reply> Connection::ReadReply(bool head, std::chrono::milliseconds timeout)
{
    // The deadline is fixed before the headers are read, so the header read and the body read
    // share one time budget.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto reply = ReadHeaders(timeout);
    if (!reply || head) return reply;
    if (EqualsIgnoreCase(reply->Header("Transfer-Encoding"), "chunked")) {
        for (;;) {
            auto sizeLine = ReadLine(deadline);
            if (!sizeLine) return std::nullopt;
            // The chunk size is hex: "1a" means 26 data bytes, read as 28 together with their
            // trailing CRLF. A size of 0 reads only the CRLF that follows it and ends the body.
            size_t size = std::stoul(*sizeLine, nullptr, 16);
            std::string chunk;
            if (!ReadExactly(size + 2, chunk, deadline)) return std::nullopt;
            if (size == 0) break;
            reply->body += chunk.substr(0, size);
        }
    } else if (reply->Has("Content-Length")) {
        if (!ReadExactly(std::stoul(reply->Header("Content-Length")), reply->body, deadline)) return std::nullopt;
    }
    return reply;
}

std::optional<std::string> Connection::ReadRawChunk(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = m_buffer.find("\r\n")) == std::string::npos)
        if (!Fill(deadline)) return std::nullopt;
    // Unlike ReadLine, this leaves the size line in the buffer, so the returned bytes include it
    // verbatim. For "c\r\n" plus 12 data bytes and CRLF, end is 1, and 1+2+12+2 = 17 bytes are
    // returned.
    size_t size = std::stoul(m_buffer.substr(0, end), nullptr, 16);
    std::string chunk;
    if (!ReadExactly(end + 2 + size + 2, chunk, deadline)) return std::nullopt;
    return chunk;
}

bool Connection::WaitForClose(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_eof) {
        // Data received before the close is dropped on each pass so the buffer cannot grow. A
        // false Fill without m_eof means the deadline passed first.
        m_buffer.clear();
        if (!Fill(deadline) && !m_eof) return false;
    }
    return true;
}

std::string BuildRequest(const std::string& method, const std::string& target, int port,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                         bool noHost)
{
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    bool hasHost = noHost;
    for (const auto& [name, value] : headers) {
        // A caller's own Host, in any case, replaces the default, which allows a test to send a
        // foreign Host.
        if (EqualsIgnoreCase(name, "Host")) hasHost = true;
        request += name + ": " + value + "\r\n";
    }
    if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    return request + body;
}

Reply Fetch(int port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
{
    Connection connection(port);
    // Any failure (a refused connection, a failed send, a timeout or an unparsable reply) yields a
    // default Reply whose status is 0.
    if (!connection.Send(BuildRequest(method, target, port, headers, body))) return {};
    // A HEAD reply is read without a body, since its Content-Length describes a body that is never
    // sent.
    auto reply = connection.ReadReply(method == "HEAD");
    return reply ? *reply : Reply{};
}

int StartServer()
{
    // A probed free port can be taken by another process before Start binds it, so up to 20 fresh
    // ports are tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = testenv::FreePort();
        if (PanelServer::GetInstance().Start(port)) return port;
    }
    return 0;
}

void PreparePageFolder()
{
    namespace fs = std::filesystem;
    fs::path work = testenv::Home() / "work";
    fs::create_directories(work / "resources" / "panel");
    // overwrite_existing lets repeated calls in the same home refresh the copy instead of failing.
    fs::copy(ZIBU_PANEL_TEST_PAGE, work / "resources" / "panel" / "dist",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The working directory is process-wide, so every later relative path resolves under work.
    fs::current_path(work);
}

void PanelServerTest::SetUp()
{
    // The data folder and the page folder must be in place before the server starts; the ASSERT
    // stops the test when no port worked.
    testenv::UseDataFolder();
    PreparePageFolder();
    m_port = StartServer();
    ASSERT_NE(m_port, 0);
}

void PanelServerTest::TearDown()
{
    // Stop acts on the singleton, so no server is left running for the next test.
    PanelServer::GetInstance().Stop();
}

Reply SendJson(int port, const std::string& method, const std::string& target, const std::string& body)
{
    return Fetch(port, method, target, {{"Content-Type", "application/json"}}, body);
}

std::string ConfigFileText()
{
    auto path = AppDataPath("/zibu.toml");
    return std::filesystem::exists(path) ? testenv::ReadFile(path) : std::string("<missing>");
}

UnwritableConfig::UnwritableConfig(Way way) : m_way(way)
{
    namespace fs = std::filesystem;
    fs::path file = AppDataPath("/zibu.toml");
    // A folder named "zibu.toml.tmp", kept non-empty by its child "x", occupies the temporary
    // file's path, while the real file is left as it is.
    if (way == Way::TempIsFolder) {
        fs::create_directories(fs::path(file.string() + ".tmp") / "x");
    } else {
        // Needs an existing file, since fs::rename throws otherwise. The file is kept aside, and a
        // non-empty folder takes its name.
        fs::rename(file, file.string() + ".kept");
        fs::create_directories(file / "x");
    }
}

UnwritableConfig::~UnwritableConfig()
{
    namespace fs = std::filesystem;
    fs::path file = AppDataPath("/zibu.toml");
    // Reverses the constructor's way: the blocking folder is removed, and in the FileIsFolder case
    // the kept file is moved back.
    if (m_way == Way::TempIsFolder) {
        fs::remove_all(file.string() + ".tmp");
    } else {
        fs::remove_all(file);
        fs::rename(file.string() + ".kept", file);
    }
}

void SettingsRoutesFixture::SetUp()
{
    PanelServerTest::SetUp();
    auto* data = DataManager::GetInstance();
    // After the base setup has started the server, the settings are forced to fixed values and
    // every followed uid is removed. SaveConfig then writes them, so the file on disk matches
    // memory at the start of each test.
    data->Config()->SetAudioConfig(20, false, true, true);
    data->Config()->SetTrack(true);
    data->Config()->SetDropFile(true);
    data->Config()->SetNotifyConfig(true, true, true);
    for (const auto& uid : data->Config()->GetFollowList()) data->Config()->RemoveFollow(uid);
    data->SaveConfig();
}

}  // namespace paneltest
