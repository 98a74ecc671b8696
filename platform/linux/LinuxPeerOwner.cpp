#include "platform/linux/LinuxPeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Log.h"

namespace platform {

namespace {

// An address as the kernel's socket tables hold it: four 32-bit words in
// network byte order, of which IPv4 uses the first.
struct Address {
    int family = 0;
    uint32_t words[4] = {};
};

std::optional<Address> ParseAddress(const std::string& text)
{
    Address address;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address.family = AF_INET;
        address.words[0] = v4.s_addr;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        address.family = AF_INET6;
        std::memcpy(address.words, &v6, sizeof v6);
    } else {
        return std::nullopt;
    }
    return address;
}

bool ValidPort(int port)
{
    return port > 0 && port <= 0xffff;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// "0100007F:1F95": the address words as the kernel prints them (each word's
// value in host byte order, hence the memory bytes of the network-order
// word) and the port in host order.
bool ParseProcEndpoint(const std::string& text, int family, uint32_t (&words)[4], int& port)
{
    size_t colon = text.find(':');
    size_t wordCount = family == AF_INET ? 1 : 4;
    if (colon != wordCount * 8 || text.size() != colon + 5) return false;
    for (size_t i = 0; i < wordCount; ++i) {
        char* end = nullptr;
        std::string word = text.substr(i * 8, 8);
        words[i] = static_cast<uint32_t>(std::strtoul(word.c_str(), &end, 16));
        if (*end != '\0') return false;
    }
    char* end = nullptr;
    port = static_cast<int>(std::strtoul(text.c_str() + colon + 1, &end, 16));
    return *end == '\0';
}

bool SameWords(const uint32_t (&a)[4], const uint32_t (&b)[4], int family)
{
    return std::memcmp(a, b, (family == AF_INET ? 1 : 4) * sizeof(uint32_t)) == 0;
}

}  // namespace

uint32_t LinuxPeerOwner::OwnUser()
{
    // A socket belongs to the effective user of the process that made it.
    return static_cast<uint32_t>(::geteuid());
}

std::optional<uint32_t> LinuxPeerOwner::ClientOwner(const TcpConnection& connection)
{
    DiagnosticsAnswer answer = m_diagnostics(connection);
    if (answer.owner) return answer.owner;
    // Said once, and only of a refusal: diagnostics that found no socket
    // work, and the table is then asked only for a socket they missed.
    if (answer.refused && !m_fallbackLogged.exchange(true))
        Log(LogLevelInfo, "[PeerOwner]Socket diagnostics unavailable, reading /proc/self/net/tcp");
    return m_table(connection);
}

LinuxPeerOwner::DiagnosticsAnswer LinuxPeerOwner::AskSocketDiagnostics(const TcpConnection& connection)
{
    const DiagnosticsAnswer noSocket;
    const DiagnosticsAnswer refused{std::nullopt, true};
    // A connection that names no socket is not asked about.
    auto client = ParseAddress(connection.remoteIp);
    auto server = ParseAddress(connection.localIp);
    if (!client || !server || client->family != server->family) return noSocket;
    if (!ValidPort(connection.remotePort) || !ValidPort(connection.localPort)) return noSocket;

    Descriptor sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.Get() < 0) return refused;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // no dump: one exact look-up
    request.body.sdiag_family = static_cast<uint8_t>(client->family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The client's socket: its source is the client's end, its destination
    // the server's. The other way round names the server's own socket.
    request.body.id.idiag_sport = htons(static_cast<uint16_t>(connection.remotePort));
    request.body.id.idiag_dport = htons(static_cast<uint16_t>(connection.localPort));
    std::memcpy(request.body.id.idiag_src, client->words, sizeof client->words);
    std::memcpy(request.body.id.idiag_dst, server->words, sizeof server->words);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(sock.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return refused;

    // The kernel answers within sendto; nothing to wait for.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do n = ::recv(sock.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return refused;

    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            // ENOENT: no such socket. Anything else (such as EPERM from a
            // sandbox) is a refusal.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return refused;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return error->error == -ENOENT ? noSocket : refused;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return refused;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return refused;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // When no connected socket matches, the kernel may answer with a
        // listener on the destination; only the exact socket counts.
        if (msg->idiag_family != client->family || msg->id.idiag_sport != request.body.id.idiag_sport ||
            msg->id.idiag_dport != request.body.id.idiag_dport ||
            !SameWords(msg->id.idiag_src, client->words, client->family) ||
            !SameWords(msg->id.idiag_dst, server->words, client->family))
            continue;
        return {msg->idiag_uid, false};
    }
    return noSocket;
}

std::optional<uint32_t> LinuxPeerOwner::AskProcNetTcp(const TcpConnection& connection)
{
    auto client = ParseAddress(connection.remoteIp);
    auto server = ParseAddress(connection.localIp);
    if (!client || !server || client->family != server->family) return std::nullopt;
    if (!ValidPort(connection.remotePort) || !ValidPort(connection.localPort)) return std::nullopt;

    std::ifstream table(client->family == AF_INET ? "/proc/self/net/tcp" : "/proc/self/net/tcp6");
    if (!table) return std::nullopt;
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uint32_t uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        uint32_t localWords[4] = {}, remoteWords[4] = {};
        int localPort = 0, remotePort = 0;
        if (!ParseProcEndpoint(local, client->family, localWords, localPort) ||
            !ParseProcEndpoint(remote, client->family, remoteWords, remotePort))
            continue;
        // The client's socket: local is the client's end, remote the server's.
        if (localPort == connection.remotePort && remotePort == connection.localPort &&
            SameWords(localWords, client->words, client->family) &&
            SameWords(remoteWords, server->words, client->family))
            return uid;
    }
    return std::nullopt;
}

}  // namespace platform
