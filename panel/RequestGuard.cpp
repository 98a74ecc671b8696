#include "panel/RequestGuard.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>

#include "base/AsciiText.h"
#include "base/Log.h"
#include "platform/PeerOwner.h"

bool IsPanelHost(const std::string& host, int port)
{
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        if (EqualsIgnoreCase(host, name + suffix)) return true;
    return false;
}

bool IsPanelOrigin(const std::string& origin, int port)
{
    static const std::string scheme = "http://";
    if (origin.size() <= scheme.size() || !EqualsIgnoreCase(origin.substr(0, scheme.size()), scheme)) return false;
    return IsPanelHost(origin.substr(scheme.size()), port);
}

namespace {

// The header is sent once, with this value (in any case).
bool HeaderIs(const httplib::Request& req, const char* name, std::string_view value)
{
    return req.get_header_value_count(name) == 1 && EqualsIgnoreCase(req.get_header_value(name), value);
}

// The browser loads a page of the panel as its tab's document, as a link on
// another page does: the panel's address is meant to be opened that way, and
// the page then fetches everything else as its own origin. A frame is not a
// top-level load (a foreign page could hide the panel under its own), and no
// route is ever reached this way.
bool IsTopLevelNavigation(const httplib::Request& req)
{
    return (req.method == "GET" || req.method == "HEAD") && HeaderIs(req, "Sec-Fetch-Mode", "navigate") &&
           HeaderIs(req, "Sec-Fetch-Dest", "document") && req.path.rfind("/api/", 0) != 0;
}

}  // namespace

bool IsRequestAllowed(const httplib::Request& req, int port)
{
    if (req.get_header_value_count("Host") != 1 || !IsPanelHost(req.get_header_value("Host"), port)) return false;
    if (IsTopLevelNavigation(req)) return true;
    // Whatever the method: a GET acts too (a file chooser, a login code, the
    // stored cookies sent to the platform), and a page of another site must
    // not read the panel's files or its event stream either. "same-site"
    // is refused as well: a page on another port of this host is same-site.
    for (size_t i = 0; i < req.get_header_value_count("Origin"); ++i)
        if (!IsPanelOrigin(req.get_header_value("Origin", i), port)) return false;
    for (size_t i = 0; i < req.get_header_value_count("Sec-Fetch-Site"); ++i) {
        std::string site = req.get_header_value("Sec-Fetch-Site", i);
        if (!EqualsIgnoreCase(site, "same-origin") && !EqualsIgnoreCase(site, "none")) return false;
    }
    return true;
}

bool IsOwnUsersConnection(const platform::TcpConnection& connection, platform::PeerOwner& owners,
                          std::optional<uint32_t>& owner)
{
    owner = owners.ClientOwner(connection);
    return owner && *owner == owners.OwnUser();
}

PeerRefusalLog::~PeerRefusalLog()
{
    Stop();
}

void PeerRefusalLog::Refused(std::optional<uint32_t> owner)
{
    std::lock_guard lock(m_mutex);
    ++m_unlogged;
    m_latestOwner = owner;
    double now = m_clock();
    if (!m_lastLine || now - *m_lastLine >= 1.0) {
        Report(now);
        return;
    }
    // Held back: the thread reports it when its second has passed, even if
    // no other refusal follows.
    if (!m_reporter.joinable() && !m_stopping && !m_reporterFailed) {
        try {
            m_wakeRequestsSeen = m_wakeRequests;
            m_reporter = std::thread(&PeerRefusalLog::Reporter, this);
        } catch (const std::system_error& e) {
            // The count then waits for the next line or the stop.
            m_reporterFailed = true;
            Log(LogError, "[PanelServer]Cannot start the refusal reporter: %s", e.what());
        }
    }
    m_wake.notify_all();
}

void PeerRefusalLog::Stop()
{
    std::thread reporter;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        reporter = std::move(m_reporter);
    }
    m_wake.notify_all();
    if (reporter.joinable()) reporter.join();
    std::lock_guard lock(m_mutex);
    if (m_unlogged > 0) Report(m_clock());
    m_stopping = false;
}

void PeerRefusalLog::WakeReporter()
{
    // Under the mutex: the reporter reads the clock and waits while it holds
    // it, so the notification cannot fall between the two and be missed.
    std::lock_guard lock(m_mutex);
    ++m_wakeRequests;
    m_wake.notify_all();
}

void PeerRefusalLog::Report(double now)
{
    std::string who = m_latestOwner ? "user " + std::to_string(*m_latestOwner) : "an unknown user";
    Log(LogWarn, "[PanelServer]Refused %d request(s) from other users' connections, the latest from %s", m_unlogged,
        who.c_str());
    m_lastLine = now;
    m_unlogged = 0;
}

void PeerRefusalLog::Reporter()
{
    try {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // A stepped clock is read only when WakeReporter asks: woken by a
            // refusal, the thread could read it while the test steps it, and
            // report ahead of the test. A request with nothing held is done.
            bool look = m_unlogged > 0 && (m_realTime || m_wakeRequests != m_wakeRequestsSeen);
            m_wakeRequestsSeen = m_wakeRequests;
            if (!look) {
                m_wake.wait(lock);
                continue;
            }
            double now = m_clock();
            double left = *m_lastLine + 1.0 - now;
            if (left <= 0) Report(now);
            else if (m_realTime) m_wake.wait_for(lock, std::chrono::duration<double>(left));
            else m_wake.wait(lock);
        }
    } catch (const std::exception& e) {
        Log(LogError, "[PanelServer]Refusal reporter failed: %s", e.what());
    } catch (...) {
        Log(LogError, "[PanelServer]Refusal reporter failed");
    }
}
