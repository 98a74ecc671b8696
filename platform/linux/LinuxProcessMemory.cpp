#include "platform/linux/LinuxProcessMemory.h"

#include <malloc.h>
#include <stdlib.h>

namespace platform {

namespace {
std::vector<std::string> g_added;

// Sets `name` unless the user did, and remembers it as ours when it was set.
void SetOwnVariable(const char* name, const char* value)
{
    if (getenv(name) != nullptr) return;
    setenv(name, value, 1);
    g_added.emplace_back(name);
}
}  // namespace

void LimitProcessMemory()
{
    // A fixed threshold: glibc otherwise raises it to the size of the largest
    // mapped buffer freed so far (the decoded 2048² texture), after which
    // every buffer up to that size is carved from the heap and stays there
    // when freed, and the heap's top is only trimmed past twice that size.
    mallopt(M_MMAP_THRESHOLD, MmapThresholdBytes);
    // Set as well, since the dynamic rule may have raised it already; free
    // room above this at the heap's top goes back to the system.
    mallopt(M_TRIM_THRESHOLD, MmapThresholdBytes);
    // The web processes run the panel page and the cookie capture, a few
    // scripts that the interpreter runs fast enough: without the JIT's code
    // and its tiers' data, the panel's web process holds several megabytes
    // less. A value the user set stays.
    SetOwnVariable("JSC_useJIT", "0");
    // Every web view of the program draws without compositing; said once
    // for the whole process, WebKit does not start a GL renderer for the
    // views, which on a machine without a GPU is a second software renderer
    // beside the pet's, with its two dozen threads.
    SetOwnVariable("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

const std::vector<std::string>& OwnEnvironmentVariables()
{
    return g_added;
}

}  // namespace platform
