/*
 * Keeps the framework's process-wide state in one function-local static, so it exists on first use
 * whatever the static initialization order. StartUp records the allocator and option, Initialize
 * then creates the id manager, and Dispose undoes both. The log functions read the option for
 * their callback and threshold. CubismAllocated's operator new and delete send every framework
 * object through the allocator that was current when the object was made.
 */
#include "cubism/CubismFramework.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismDebug.h"
#include "cubism/CubismIdManager.h"

namespace Csm {

namespace {

struct FrameworkState {
    // Atomic so that IsStarted and GetAllocator can read the flag from other threads.
    std::atomic<bool> started{false};
    ICubismAllocator* allocator = nullptr;
    CubismFramework::Option option;
    CubismIdManager* idManager = nullptr;
};

FrameworkState& State()
{
    static FrameworkState state;
    return state;
}

void LogPrint(CubismFramework::Option::LogLevel level, const char* tag, const char* format, va_list args)
{
    const FrameworkState& state = State();
    csmLogFunction log = state.option.LogFunction;
    // Nothing is formatted without a callback or below the threshold: with LoggingLevel Warning,
    // Info, Debug and Verbose messages are dropped.
    if (log == nullptr || level < state.option.LoggingLevel) return;
    char message[1024];
    int used = std::snprintf(message, sizeof message, "[CSM][%s]", tag);
    // One byte is held back so the newline always fits: at most 1022 characters of text, then the
    // newline at index 1022 and the terminator at 1023.
    std::vsnprintf(message + used, sizeof message - used - 1, format, args);
    size_t length = std::char_traits<char>::length(message);
    message[length] = '\n';
    message[length + 1] = '\0';
    log(message);
}

// Every framework block starts with this header, which names the allocator
// that made it (null: malloc). 16 bytes keep the object 16-byte aligned.
struct alignas(16) BlockHeader {
    ICubismAllocator* allocator;
};

} // namespace

csmBool CubismFramework::StartUp(ICubismAllocator* allocator, const Option* option)
{
    FrameworkState& state = State();
    if (state.started) {
        CubismLogInfo("CubismFramework::StartUp() is already done.");
        return false;
    }
    if (option != nullptr) state.option = *option;
    if (allocator == nullptr) {
        CubismLogWarning("CubismFramework::StartUp() failed, need allocator not null.");
        return false;
    }
    state.allocator = allocator;
    state.started = true;
    CubismLogInfo("CubismFramework::StartUp() is complete.");
    return true;
}

csmBool CubismFramework::IsStarted() { return State().started; }

void CubismFramework::Initialize()
{
    FrameworkState& state = State();
    if (!state.started) {
        CubismLogWarning("CubismFramework is not started.");
        return;
    }
    if (state.idManager != nullptr) {
        CubismLogWarning("CubismFramework::Initialize() skipped, already initialized.");
        return;
    }
    state.idManager = new CubismIdManager();
    CubismLogInfo("CubismFramework::Initialize() is complete.");
}

csmBool CubismFramework::IsInitialized() { return State().idManager != nullptr; }

void CubismFramework::Dispose()
{
    FrameworkState& state = State();
    if (!state.started) {
        CubismLogWarning("CubismFramework is not started.");
        return;
    }
    delete state.idManager;
    state.idManager = nullptr;
    // Logged before the option is reset, while the log function is still set.
    CubismLogInfo("CubismFramework::Dispose() is complete.");
    state.started = false;
    state.allocator = nullptr;
    state.option = Option{};
}

CubismIdManager* CubismFramework::GetIdManager() { return State().idManager; }
csmLogFunction CubismFramework::GetLogFunction() { return State().option.LogFunction; }
CubismFramework::Option::LogLevel CubismFramework::GetLoggingLevel() { return State().option.LoggingLevel; }
// Null outside StartUp to Dispose, and operator new then falls back to malloc.
ICubismAllocator* CubismFramework::GetAllocator() { return State().started ? State().allocator : nullptr; }

#define CSM_DEFINE_LOG(name, level, tag)                             \
    void name(const char* format, ...)                               \
    {                                                                \
        va_list args;                                                \
        va_start(args, format);                                      \
        LogPrint(CubismFramework::Option::level, tag, format, args); \
        va_end(args);                                                \
    }

CSM_DEFINE_LOG(CubismLogVerbose, LogLevel_Verbose, "V")
CSM_DEFINE_LOG(CubismLogDebug, LogLevel_Debug, "D")
CSM_DEFINE_LOG(CubismLogInfo, LogLevel_Info, "I")
CSM_DEFINE_LOG(CubismLogWarning, LogLevel_Warning, "W")
CSM_DEFINE_LOG(CubismLogError, LogLevel_Error, "E")

#undef CSM_DEFINE_LOG

void* CubismAllocated::operator new(std::size_t size)
{
    ICubismAllocator* allocator = CubismFramework::GetAllocator();
    // The block is the header plus the object; with a null allocator (framework not started) it
    // comes from malloc.
    void* raw = allocator != nullptr ? allocator->Allocate(size + sizeof(BlockHeader))
                                     : std::malloc(size + sizeof(BlockHeader));
    if (raw == nullptr) throw std::bad_alloc();
    auto* header = static_cast<BlockHeader*>(raw);
    header->allocator = allocator;
    // The caller gets the memory just past the 16-byte header, which keeps the object 16-byte
    // aligned when the raw block is.
    return header + 1;
}

void CubismAllocated::operator delete(void* memory) noexcept
{
    if (memory == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
    // The allocator recorded at creation frees the block, not the current one, so objects made
    // before StartUp or before Dispose go back to where they came from.
    if (header->allocator != nullptr) {
        header->allocator->Deallocate(header);
    } else {
        std::free(header);
    }
}

} // namespace Csm
