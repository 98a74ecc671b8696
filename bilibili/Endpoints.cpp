/*
 * Resolves each endpoint role to an address. GetEndpoint takes the role's environment variable
 * when it is set, else the compiled default from DefaultOf, and checks the text with
 * ParseEndpoint, which accepts only an https scheme, a host and an optional port. Endpoint then
 * renders the result either with its port always shown (the form the client takes) or with 443
 * left out (the form for links). MakeHttpsClient turns an Endpoint into a verifying client and
 * points it at the ZIBU_CA_FILE bundle when that variable is non-empty, warning when the file is
 * absent.
 */
#include "bilibili/Endpoints.h"

#include <httplib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/Files.h"
#include "base/Log.h"

// The build defaults come from the endpoint table in bilibili/CMakeLists.txt.
#if !defined(ZIBU_DEFAULT_ENDPOINT_API) || !defined(ZIBU_DEFAULT_ENDPOINT_LIVE) ||       \
    !defined(ZIBU_DEFAULT_ENDPOINT_PASSPORT) || !defined(ZIBU_DEFAULT_ENDPOINT_SPACE) || \
    !defined(ZIBU_DEFAULT_ENDPOINT_MAIN) || !defined(ZIBU_DEFAULT_ENDPOINT_LIVEROOM) ||  \
    !defined(ZIBU_DEFAULT_ENDPOINT_POST) || !defined(ZIBU_DEFAULT_ENDPOINT_SITE)
#error "every endpoint default comes from bilibili/CMakeLists.txt"
#endif

namespace {

const char* DefaultOf(EndpointRole role)
{
    switch (role) {
    case EndpointRole::Api: return ZIBU_DEFAULT_ENDPOINT_API;
    case EndpointRole::Live: return ZIBU_DEFAULT_ENDPOINT_LIVE;
    case EndpointRole::Passport: return ZIBU_DEFAULT_ENDPOINT_PASSPORT;
    case EndpointRole::Space: return ZIBU_DEFAULT_ENDPOINT_SPACE;
    case EndpointRole::Main: return ZIBU_DEFAULT_ENDPOINT_MAIN;
    case EndpointRole::LiveRoom: return ZIBU_DEFAULT_ENDPOINT_LIVEROOM;
    case EndpointRole::Post: return ZIBU_DEFAULT_ENDPOINT_POST;
    case EndpointRole::Site: return ZIBU_DEFAULT_ENDPOINT_SITE;
    }
    // The empty text returned here fails ParseEndpoint, since it lacks the https prefix.
    return "";
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Every request would fail its certificate check, which says nothing of the
// setting; said once for each file named, not at every client.
void WarnIfCaFileMissing(const char* caFile)
{
    std::error_code ec;
    // The error code keeps a missing or unreadable path from throwing; any regular file ends the
    // check at once.
    if (std::filesystem::is_regular_file(caFile, ec)) return;
    static std::mutex mutex;
    // Only the last name warned about is remembered, so a repeated name stays quiet while a change
    // of name warns again.
    static std::string warned;
    std::lock_guard lock(mutex);
    if (warned == caFile) return;
    warned = caFile;
    Log(LogWarn, "[Endpoints]ZIBU_CA_FILE names no such file: %s", caFile);
}

}  // namespace

const char* EndpointVariable(EndpointRole role)
{
    switch (role) {
    case EndpointRole::Api: return "ZIBU_ENDPOINT_API";
    case EndpointRole::Live: return "ZIBU_ENDPOINT_LIVE";
    case EndpointRole::Passport: return "ZIBU_ENDPOINT_PASSPORT";
    case EndpointRole::Space: return "ZIBU_ENDPOINT_SPACE";
    case EndpointRole::Main: return "ZIBU_ENDPOINT_MAIN";
    case EndpointRole::LiveRoom: return "ZIBU_ENDPOINT_LIVEROOM";
    case EndpointRole::Post: return "ZIBU_ENDPOINT_POST";
    case EndpointRole::Site: return "ZIBU_ENDPOINT_SITE";
    }
    return "";
}

std::string Endpoint::SchemeHostPort() const
{
    return scheme + "://" + host + ":" + std::to_string(port);
}

std::string Endpoint::Address() const
{
    if (port == 443) return scheme + "://" + host;
    return SchemeHostPort();
}

std::optional<Endpoint> ParseEndpoint(const std::string& text)
{
    static const std::string prefix = "https://";
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = text.substr(prefix.size());
    // Only one trailing slash is dropped; any other "/" is not a host character and fails below,
    // so a path is refused.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();

    Endpoint endpoint;
    endpoint.scheme = "https";
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        // A close bracket at index 1 means "[]", an empty address.
        if (close == std::string::npos || close == 1) return std::nullopt;
        for (size_t i = 1; i < close; ++i) {
            char c = rest[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return std::nullopt;
        }
        endpoint.host = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        // The host runs to the first colon; with none, substr takes the whole rest and the port
        // stays at 443.
        size_t colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
        if (endpoint.host.empty()) return std::nullopt;
        for (char c : endpoint.host)
            if (!IsHostChar(c)) return std::nullopt;
    }
    if (!portText.empty()) {
        // Five digits at most keeps the sum far inside int before the range check; "0" and "65536"
        // are both refused.
        if (portText.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return std::nullopt;
        endpoint.port = port;
    }
    return endpoint;
}

std::optional<Endpoint> GetEndpoint(EndpointRole role)
{
    const char* variable = EndpointVariable(role);
    // A variable that is set but empty still overrides, and then fails parsing instead of falling
    // back to the default.
    const char* overrideText = std::getenv(variable);
    std::string text = overrideText ? overrideText : DefaultOf(role);
    auto endpoint = ParseEndpoint(text);
    if (!endpoint) Log(LogError, "[Endpoints]Invalid endpoint for %s: %s", variable, text.c_str());
    return endpoint;
}

std::unique_ptr<httplib::Client> MakeHttpsClient(const Endpoint& endpoint)
{
    auto client = std::make_unique<httplib::Client>(endpoint.SchemeHostPort());
    // The library's sockets are not close-on-exec on their own.
    client->set_socket_options([](socket_t sock) {
        // The library's own socket options are kept, and close-on-exec is added on top of them.
        httplib::default_socket_options(sock);
        SetCloseOnExec(sock);
    });
    // The two arguments are 1 second and 0 microseconds.
    client->set_connection_timeout(1, 0);
    client->enable_server_certificate_verification(true);
    // An empty ZIBU_CA_FILE counts as unset and leaves the client's CA setting untouched.
    if (const char* caFile = std::getenv("ZIBU_CA_FILE"); caFile && *caFile) {
        WarnIfCaFileMissing(caFile);
        client->set_ca_cert_path(caFile);
    }
    return client;
}
