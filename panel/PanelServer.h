// The control panel's local HTTP server and its event state. One object for
// the whole process, never destroyed. Notify may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class PanelServer {
public:
    static PanelServer& GetInstance();

    // Sends `text` (UTF-8, no line breaks) to every open event stream.
    void Notify(const std::string& text);

    // The event state, for the stream and for tests.
    struct EventSnapshot {
        uint32_t counter;
        std::string latestLine;
    };
    EventSnapshot GetEventSnapshot();

private:
    PanelServer() = default;

    std::mutex m_eventMutex;
    std::string m_latestEventLine;
    std::condition_variable m_eventSignal;
    // Unsigned so that it wraps without undefined behaviour; streams only
    // compare it for inequality.
    uint32_t m_eventCounter = 0;
};
