#include "platform/linux/LinuxCrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {

namespace {

// Everything the handler needs is prepared at install time: it may not
// allocate.
char g_reportPath[4096];
char g_altStack[64 * 1024];
volatile sig_atomic_t g_writing = 0;
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void WriteText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteNumber(int fd, unsigned long value, int base)
{
    char digits[32];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && i > 0);
    WriteText(fd, digits + i);
}

void WriteReport(const char* cause, int signal, const void* address)
{
    // A crash inside the report writer must not loop.
    if (g_writing) return;
    g_writing = 1;
    int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteText(fd, "Zibu " ZIBU_VERSION " crash report\n");
    WriteText(fd, "cause: ");
    WriteText(fd, cause);
    WriteText(fd, "\n");
    if (signal) {
        WriteText(fd, "signal: ");
        WriteNumber(fd, static_cast<unsigned long>(signal), 10);
        WriteText(fd, "\naddress: 0x");
        WriteNumber(fd, reinterpret_cast<unsigned long>(address), 16);
        WriteText(fd, "\n");
    }
    WriteText(fd, "backtrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    WriteReport(SignalName(signal), signal, info ? info->si_addr : nullptr);
    // Restore the default action and raise again, so the process ends the way
    // it would have without us (core dump, exit status).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void OnTerminate()
{
    const char* cause = "std::terminate";
    if (auto current = std::current_exception()) {
        cause = "uncaught exception";
    }
    WriteReport(cause, 0, nullptr);
    // The SIGABRT handler would overwrite the report: end with the default.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void LinuxCrashHandler::Install(const std::filesystem::path& reportPath)
{
    std::strncpy(g_reportPath, reportPath.c_str(), sizeof g_reportPath - 1);
    // backtrace() loads libgcc on its first call, which allocates: do it now.
    void* warmUp[1];
    backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : FatalSignals) sigaction(s, &action, nullptr);
    std::set_terminate(OnTerminate);
}

}  // namespace platform
