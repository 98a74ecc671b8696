#include "bilibili/PlatformAccounts.h"

// Both come from CMake cache variables (bilibili/CMakeLists.txt), which
// check that they are digits.
#ifndef ZIBU_STREAMER_UID
#define ZIBU_STREAMER_UID 1
#endif
#ifndef ZIBU_SPACE_ACCOUNT
#define ZIBU_SPACE_ACCOUNT "1"
#endif

int64_t StreamerUid()
{
    return static_cast<int64_t>(ZIBU_STREAMER_UID);
}

std::string SpaceAccount()
{
    return ZIBU_SPACE_ACCOUNT;
}
