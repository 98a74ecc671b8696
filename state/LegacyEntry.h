// The legacy data file "zibu.dat" of an older release: a run of entries, each
// a type byte, a LEB128 key length and key, a LEB128 value length and value.
// Pure parsing over a byte buffer, no I/O and no logging; every read stays
// inside the buffer, whatever the bytes say. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LegacyEntry {
    int32_t type = 0;  // 0 string, 1 integer, 2 boolean, 3 float
    std::string key;
    std::vector<uint8_t> value;
};

enum class LegacyParseEnd {
    Complete,      // the buffer was read to its end
    VarintFailed,  // a length varint ran past the end of the buffer
    Truncated,     // a key or value longer than what remains
    Stopped,       // the caller asked to stop
};

// Decodes an unsigned LEB128 varint at `pos`, gathered in 32 bits (group k is
// shifted left by 7k mod 32, higher bits dropped), and moves `pos` past it.
// False when the buffer ends before the last byte; `pos` is then unchanged.
bool DecodeLegacyVarint(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);

// Calls `onEntry` for every whole entry, in file order, until it returns
// false, and says how the walk ended. An entry cut short is not passed on.
LegacyParseEnd ParseLegacyEntries(const uint8_t* data, size_t size,
                                  const std::function<bool(const LegacyEntry&)>& onEntry);

struct LegacyStoredValue {
    enum class Status { Stored, UnknownType, VarintFailed };
    Status status = Status::Stored;
    std::string bytes;  // when Stored: what goes under the key
};

// What the store keeps for one entry (the encodings of GameData): strings as
// they are, integers as 4 bytes, booleans as one byte 0 or 1, floats as
// exactly 4 bytes. VarintFailed when an integer's varint runs past its value.
LegacyStoredValue ConvertLegacyEntry(const LegacyEntry& entry);
