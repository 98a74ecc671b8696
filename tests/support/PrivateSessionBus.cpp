/*
 * Starts dbus-daemon as a child whose standard output is a pipe, and takes the first line it
 * prints as the bus address. The destructor stops the daemon and reaps it. Start returns the
 * object only once it has a non-empty address line.
 */
#include "tests/support/PrivateSessionBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testenv {

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::Start(std::string& error)
{
    int out[2];
    if (pipe(out) != 0) {
        error = "pipe failed";
        return nullptr;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
    bus->m_pid = pid;
    // The daemon prints its address once it listens.
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    // Reads until a newline arrives. Each poll waits up to 10 s, and a timeout, an error or end of
    // file ends the loop with whatever was read.
    while (line.find('\n') == std::string::npos) {
        if (poll(&fd, 1, 10000) <= 0) break;
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    auto end = line.find('\n');
    // No newline, or an empty first line. Returning null frees `bus`, whose destructor ends the
    // daemon already stored in m_pid.
    if (end == std::string::npos || end == 0) {
        error = "dbus-daemon printed no address";
        return nullptr;
    }
    bus->m_address = line.substr(0, end);
    return bus;
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace testenv
