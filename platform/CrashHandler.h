// Writes a crash report when the process dies of a fatal signal or an
// uncaught exception, then lets the default action end the process.
// Linux: sigaction on an alternate stack plus std::set_terminate.
#pragma once

#include <filesystem>

namespace platform {

class CrashHandler {
public:
    virtual ~CrashHandler() = default;
    // Installs the handler for the whole process; the report goes to `reportPath`.
    virtual void Install(const std::filesystem::path& reportPath) = 0;
};

}  // namespace platform
