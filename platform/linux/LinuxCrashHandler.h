// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and std::terminate
// write a text crash report (cause, address, backtrace) and then take the
// default action. The signal handler runs on an alternate stack and uses only
// async-signal-safe calls.
#pragma once

#include "platform/CrashHandler.h"

namespace platform {

class LinuxCrashHandler final : public CrashHandler {
public:
    void Install(const std::filesystem::path& reportPath) override;
};

}  // namespace platform
