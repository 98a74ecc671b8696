/*
 * Sends GET requests through one cached httplib client per PlatformClient. Get checks every header
 * first. Then, holding the request lock, it resolves the role's endpoint and builds a new client
 * only when none exists or the address has changed. Abort stops that client from another thread.
 */
#include "bilibili/PlatformClient.h"

#include <httplib.h>

#include "base/Log.h"

bool IsSafeHeaderValue(const std::string& value)
{
    // The explicit length of 3 makes the NUL part of the set; a plain literal would end at the
    // NUL.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

PlatformClient::PlatformClient(EndpointRole role) : PlatformClient(role, Options{}) {}

PlatformClient::PlatformClient(EndpointRole role, Options options) : m_role(role), m_options(options) {}

PlatformClient::~PlatformClient() = default;

PlatformReply PlatformClient::Get(const std::string& target, const PlatformHeaders& headers)
{
    PlatformReply reply;
    httplib::Headers requestHeaders;
    // Every header is checked before the lock is taken or anything is sent, so one bad value means
    // nothing at all goes out.
    for (const auto& [name, value] : headers) {
        if (!IsSafeHeaderValue(name) || !IsSafeHeaderValue(value)) {
            // Names only: the values are cookies and agents.
            Log(LogError, "[Platform]Header %s refused: it holds a line break or NUL", name.c_str());
            reply.error = "unsafe header";
            return reply;
        }
        requestHeaders.emplace(name, value);
    }

    std::lock_guard request(m_requestMutex);
    auto endpoint = GetEndpoint(m_role);
    if (!endpoint) {
        reply.error = "no endpoint";
        return reply;
    }
    std::string address = endpoint->SchemeHostPort();
    // Example: if the override moves from port 443 to 8443, the address differs, and the old
    // connection goes with the old client.
    if (!m_client || address != m_address) {
        auto client = MakeHttpsClient(*endpoint);
        client->set_keep_alive(true);
        client->set_follow_location(m_options.followRedirects);
        client->set_read_timeout(m_options.readTimeout);
        client->set_write_timeout(m_options.readTimeout);
        std::lock_guard lock(m_clientMutex);
        m_client = std::move(client);
        m_address = address;
    }
    // Only this thread replaces m_client (under m_requestMutex), so the
    // pointer stays valid without m_clientMutex while the request runs.
    auto result = m_client->Get(target, requestHeaders);
    // A falsy result is a transport failure, such as a refused, timed-out or aborted request, and
    // it carries no status.
    if (!result) {
        reply.error = httplib::to_string(result.error());
        return reply;
    }
    reply.answered = true;
    reply.status = result->status;
    reply.body = std::move(result->body);
    return reply;
}

void PlatformClient::Abort()
{
    std::lock_guard lock(m_clientMutex);
    if (m_client) m_client->stop();
}
