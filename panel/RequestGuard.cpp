#include "panel/RequestGuard.h"

#include <httplib.h>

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

bool IsOwnUsersConnection(const httplib::Request& req, platform::PeerOwner& owners, std::optional<uint32_t>& owner)
{
    owner = owners.ClientOwner({req.remote_addr, req.remote_port, req.local_addr, req.local_port});
    return owner && *owner == owners.OwnUser();
}

void PeerRefusalLog::Refused(std::optional<uint32_t> owner)
{
    std::lock_guard lock(m_mutex);
    ++m_unlogged;
    double now = m_clock();
    if (m_lastLine && now - *m_lastLine < 1.0) return;
    std::string who = owner ? "user " + std::to_string(*owner) : "an unknown user";
    Log(LogWarn, "[PanelServer]Refused %d request(s) from other users' connections, the latest from %s", m_unlogged,
        who.c_str());
    m_lastLine = now;
    m_unlogged = 0;
}
