// Helpers for the panel server tests: a server started on a free port of its
// own with the small page folder of tests/panel/page, and a raw HTTP client
// that writes requests byte for byte (so Host, Origin and odd methods are
// exactly what the test says).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace paneltest {

struct Reply {
    int status = 0;  // 0 when no answer could be parsed
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool Has(const std::string& name) const;
    std::string Header(const std::string& name) const;
};

// A connected socket to 127.0.0.1:port, closed with the object.
class Connection {
public:
    explicit Connection(int port);
    // Binds the client's end first and passes its port to `beforeConnect`,
    // for a test that steers what the server learns of this connection.
    Connection(int port, const std::function<void(int clientPort)>& beforeConnect);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    bool Send(const std::string& bytes);
    // Reads one whole answer (headers and, unless `head`, its body).
    std::optional<Reply> ReadReply(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads the headers only (for a stream).
    std::optional<Reply> ReadHeaders(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next chunk of a chunked body, as its exact bytes on the wire
    // ("c\r\ndata: UPDATE\n\n\r\n"); nothing when none came in time or the
    // connection ended.
    std::optional<std::string> ReadRawChunk(std::chrono::milliseconds timeout);
    // True when the peer closed the connection within the time (data before
    // the end is skipped).
    bool WaitForClose(std::chrono::milliseconds timeout);
    void Close();

private:
    bool Fill(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);
    bool ReadExactly(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::string m_buffer;
    bool m_eof = false;
};

// "METHOD target HTTP/1.1" with Host 127.0.0.1:port (unless `headers` has a
// Host or `noHost`), the given headers, Content-Length for a body, and
// "Connection: close".
std::string BuildRequest(const std::string& method, const std::string& target, int port,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = {}, bool noHost = false);

// Sends one request on a new connection and reads its answer.
Reply Fetch(int port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {});

// Starts the PanelServer on a free port (trying again when another test
// process took the port first); 0 when it never started.
int StartServer();

// Copies tests/panel/page to <HOME>/work/resources/panel/dist and makes
// <HOME>/work the working directory.
void PreparePageFolder();

// Fixture: data folder, page folder, the PanelServer started on a free port;
// stopped again after the test.
class PanelServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int m_port = 0;
};

// Fetch with "Content-Type: application/json", as the page sends its bodies.
Reply SendJson(int port, const std::string& method, const std::string& target, const std::string& body = {});

// The settings file as it is on disk, or "<missing>".
std::string ConfigFileText();

// Keeps "zibu.toml" from being written while it lives, in a way that stops
// root too (no permission bit does): a folder where a save's temporary file
// goes, the old file left as it was, or a folder in the file's own place.
class UnwritableConfig {
public:
    enum class Way { TempIsFolder, FileIsFolder };
    static constexpr Way Ways[] = {Way::TempIsFolder, Way::FileIsFolder};
    explicit UnwritableConfig(Way way);
    ~UnwritableConfig();
    UnwritableConfig(const UnwritableConfig&) = delete;
    UnwritableConfig& operator=(const UnwritableConfig&) = delete;
    static const char* Name(Way way) { return way == Way::TempIsFolder ? "temporary file taken" : "file is a folder"; }

private:
    Way m_way;
};

// PanelServerTest with the audio, track, dropped-file and notification
// settings at their defaults and an empty watch list, saved to the file.
class SettingsRoutesFixture : public PanelServerTest {
protected:
    void SetUp() override;
};

// Polls `condition` until it holds or `timeout` has passed.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace paneltest
