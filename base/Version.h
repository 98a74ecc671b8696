// The program's version, from the build (the project version in the top-level
// CMakeLists.txt, passed down as ZIBU_VERSION). A string literal, so that it
// joins other literals at compile time.
#pragma once

#ifndef ZIBU_VERSION
#error "ZIBU_VERSION comes from the zibu_base target"
#endif

inline constexpr const char* AppVersion = ZIBU_VERSION;
