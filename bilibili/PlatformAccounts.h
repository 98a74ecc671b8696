// The platform account numbers the program is built for (CMake cache
// variables): the streamer whose activity drives the buffs, and the account
// whose user space page gives the web id and hosts the cookie window.
#pragma once

#include <cstdint>
#include <string>

// The streamer's account number; a positive integer.
int64_t StreamerUid();
// The space-page account as decimal digits.
std::string SpaceAccount();
