#include "tests/support/Openbox.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace testenv {

namespace {

pid_t Spawn(const std::vector<std::string>& command, const char* errorFile = nullptr)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (errorFile) {
            int fd = open(errorFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether a window manager has taken the screen, asked on a connection of a
// child process: a new X connection can wait forever for its set-up answer
// (seen under load, while openbox starts and holds the server), and a child
// that has not answered by `limit` is killed, so that the caller's deadline
// holds.
bool Managed(std::chrono::milliseconds limit)
{
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) _exit(1);
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1;
        _exit(found ? 0 : 1);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<Openbox> Openbox::Start(std::string& error)
{
    // HACK: openbox now and then leaves at once with status 1 and no message
    // on a freshly started Xvfb; a second start takes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto openbox = StartOnce(error)) return openbox;
    }
    return nullptr;
}

std::unique_ptr<Openbox> Openbox::StartOnce(std::string& error)
{
    std::unique_ptr<Openbox> openbox(new Openbox());
    std::string log = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/openbox.err";
    openbox->m_pid = Spawn({"openbox", "--sm-disable"}, log.c_str());
    if (openbox->m_pid < 0) {
        error = "cannot start openbox";
        return nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Managed(std::chrono::seconds(2))) {
        int status = 0;
        if (waitpid(openbox->m_pid, &status, WNOHANG) == openbox->m_pid) {
            openbox->m_pid = -1;
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            error = "openbox ended at start with status " + std::to_string(status) + ": " + text;
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = "openbox did not take the screen";
            // It may hold the server: the next attempt starts afresh.
            kill(openbox->m_pid, SIGKILL);
            waitpid(openbox->m_pid, nullptr, 0);
            openbox->m_pid = -1;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return openbox;
}

Openbox::~Openbox()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool Xdotool(const std::vector<std::string>& arguments)
{
    // Bounded: xdotool can wait for an event that never comes.
    std::vector<std::string> command = {"timeout", "20", "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = Spawn(command);
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testenv
