// The framework's basic types. The containers are plain standard containers
// under the framework's names, so callers may use either spelling.
// Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Csm {

using csmChar = char;
using csmByte = std::uint8_t;
using csmInt16 = std::int16_t;
using csmUint16 = std::uint16_t;
using csmInt32 = std::int32_t;
using csmUint32 = std::uint32_t;
using csmInt64 = std::int64_t;
using csmUint64 = std::uint64_t;
using csmFloat32 = float;
using csmBool = bool;
using csmSizeInt = std::size_t;
using csmSizeType = std::size_t;

template <class T>
using csmVector = std::vector<T>;
template <class Key, class Value>
using csmMap = std::map<Key, Value>;
using csmString = std::string;

// The function that receives every message of the framework; messages carry
// their own line end.
using csmLogFunction = void (*)(const csmChar* message);

} // namespace Csm
