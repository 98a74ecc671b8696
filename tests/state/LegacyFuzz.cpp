// libFuzzer entry for the legacy file parser; built when the compiler is
// clang (see tests/state/CMakeLists.txt) or by tests/state/run-legacy-fuzz.sh.
#include "tests/state/LegacyFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunLegacyFuzzInput(data, size);
    return 0;
}
