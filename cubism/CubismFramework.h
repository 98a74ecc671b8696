// Start and end of the framework: the allocator, the log function and level,
// and the id manager. StartUp, Initialize and Dispose run on the main thread;
// the getters may be called from any thread between Initialize and Dispose.
#pragma once

#include "cubism/CubismTypes.h"
#include "cubism/ICubismAllocator.h"

namespace Csm {

class CubismIdManager;

class CubismFramework {
public:
    struct Option {
        enum LogLevel {
            LogLevel_Verbose = 0,
            LogLevel_Debug,
            LogLevel_Info,
            LogLevel_Warning,
            LogLevel_Error,
            LogLevel_Off,
        };
        csmLogFunction LogFunction = nullptr;
        LogLevel LoggingLevel = LogLevel_Info;
    };

    // Keeps the allocator and the option (both must outlive Dispose). A second
    // StartUp before Dispose is refused with a log line and returns false.
    static csmBool StartUp(ICubismAllocator* allocator, const Option* option = nullptr);
    static csmBool IsStarted();
    // Creates the id manager. Needs StartUp; a second call does nothing.
    static void Initialize();
    static csmBool IsInitialized();
    // Deletes the id manager (every CubismIdHandle becomes invalid) and forgets
    // the allocator and option.
    static void Dispose();

    static CubismIdManager* GetIdManager();
    static csmLogFunction GetLogFunction();
    static Option::LogLevel GetLoggingLevel();
    // The allocator of StartUp, or null when the framework is not started.
    static ICubismAllocator* GetAllocator();

    CubismFramework() = delete;
};

} // namespace Csm
