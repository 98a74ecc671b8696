#include "panel/RequestGuard.h"

#include <httplib.h>

#include <chrono>
#include <exception>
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

bool IsRequestAllowed(const httplib::Request& req, int port)
{
    if (req.get_header_value_count("Host") != 1 || !IsPanelHost(req.get_header_value("Host"), port)) return false;
    if (req.method == "POST" || req.method == "PUT" || req.method == "DELETE") {
        for (size_t i = 0; i < req.get_header_value_count("Origin"); ++i)
            if (!IsPanelOrigin(req.get_header_value("Origin", i), port)) return false;
        for (size_t i = 0; i < req.get_header_value_count("Sec-Fetch-Site"); ++i)
            if (EqualsIgnoreCase(req.get_header_value("Sec-Fetch-Site", i), "cross-site")) return false;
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
            if (m_unlogged == 0) {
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
