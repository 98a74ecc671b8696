// The event stream "/api/sse" and the event state behind PanelServer::Notify.
// Each open stream remembers the counter of the last frame it sent; whenever
// the counter has moved on it sends the latest frame, so an event raised while
// the stream was busy writing is sent on its next turn, not lost. Frames are
// written outside the event mutex: a slow client never holds up Notify.
#include <httplib.h>

#include <chrono>
#include <memory>

#include "base/Log.h"
#include "panel/PanelHttpServer.h"
#include "panel/PanelServer.h"

namespace {

// How often a waiting stream looks whether its client has gone away, so
// that a closed page frees its worker without waiting for the next event.
constexpr auto PeerCheckInterval = std::chrono::seconds(1);

}  // namespace

void PanelServer::Notify(const std::string& text)
{
    {
        std::lock_guard lock(m_eventMutex);
        m_latestEventLine = "data: " + text + "\n\n";
        ++m_eventCounter;
    }
    m_eventSignal.notify_all();
}

PanelServer::EventSnapshot PanelServer::GetEventSnapshot()
{
    std::lock_guard lock(m_eventMutex);
    return {m_eventCounter, m_latestEventLine};
}

int PanelServer::GetOpenStreamCount()
{
    std::lock_guard lock(m_eventMutex);
    return m_openStreams;
}

void PanelServer::OnSse(const httplib::Request& req, httplib::Response& res)
{
    Log(LogDebug, "GET /api/sse");
    uint32_t opened;
    {
        std::lock_guard lock(m_eventMutex);
        if (m_stopping || m_openStreams >= MaxStreams) {
            res.status = 503;
            return;
        }
        ++m_openStreams;
        opened = m_eventCounter;
    }
    // The stream sends nothing at first: only events raised after it opened.
    auto lastSent = std::make_shared<uint32_t>(opened);
    int connection = PanelHttpServer::CurrentConnection();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, lastSent, connection](size_t, httplib::DataSink& sink) {
            return SendNextEvent(*lastSent, connection, sink);
        },
        [this](bool) {
            std::lock_guard lock(m_eventMutex);
            --m_openStreams;
        });
}

bool PanelServer::SendNextEvent(uint32_t& lastSent, int connection, httplib::DataSink& sink)
{
    std::string frame;
    {
        std::unique_lock lock(m_eventMutex);
        for (;;) {
            if (m_stopping) return false;
            if (m_eventCounter != lastSent) break;
            if (m_eventSignal.wait_for(lock, PeerCheckInterval) == std::cv_status::timeout && connection >= 0) {
                lock.unlock();
                bool gone = PanelHttpServer::PeerHasGone(connection);
                lock.lock();
                if (gone) return false;
            }
        }
        frame = m_latestEventLine;
        lastSent = m_eventCounter;
    }
    return sink.write(frame.data(), frame.size());
}
