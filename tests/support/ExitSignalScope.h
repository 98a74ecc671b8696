// For display tests of the platform code that ends on a request to end the
// program: the program's own SIGINT, SIGTERM and SIGHUP handling, installed in
// the test process for the scope's life and then undone. Main thread.
#pragma once

#include <csignal>

#include "platform/ExitRequest.h"
#include "platform/linux/LinuxExitSignals.h"

namespace testenv {

class ExitSignalScope {
public:
    ExitSignalScope()
    {
        for (int i = 0; i < 3; ++i) ::sigaction(Signals[i], nullptr, &m_saved[i]);
        m_installed = platform::InstallExitSignals();
    }
    ~ExitSignalScope()
    {
        for (int i = 0; i < 3; ++i) ::sigaction(Signals[i], &m_saved[i], nullptr);
        platform::ClearProgramExitRequest();
    }
    ExitSignalScope(const ExitSignalScope&) = delete;
    ExitSignalScope& operator=(const ExitSignalScope&) = delete;

    bool Installed() const { return m_installed; }

private:
    static constexpr int Signals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[3]{};
    bool m_installed = false;
};

}  // namespace testenv
