/*
 * Turns a legacy file's bytes into entries, and each entry into the bytes the store keeps.
 * ParseLegacyEntries reads both lengths with DecodeLegacyVarint and hands each whole entry to the
 * callback. ConvertLegacyEntry picks the encoding by type byte and reuses the decoder for
 * integers.
 */
#include "state/LegacyEntry.h"

#include <algorithm>

namespace {

// The store's integer encoding, 4 bytes little-endian. Kept here so that the
// parser stands alone (the fuzz target links nothing else).
std::string FourBytesLittleEndian(uint32_t bits)
{
    std::string bytes(4, '\0');
    // Byte i takes bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

bool DecodeLegacyVarint(const uint8_t* data, size_t size, size_t& pos, uint32_t& value)
{
    uint32_t result = 0;
    unsigned group = 0;
    for (size_t at = pos; at < size; ++at, ++group) {
        uint8_t byte = data[at];
        // The shift modulo 32 stays below the width of uint32_t. Group 5 (shift 35) is shifted by
        // 3 and ORed over earlier bits instead of being rejected.
        result |= static_cast<uint32_t>(byte & 0x7F) << ((7 * group) % 32);
        if ((byte & 0x80) == 0) {
            // pos and value are written only here, so a failed decode leaves both as the caller
            // had them.
            pos = at + 1;
            value = result;
            return true;
        }
    }
    return false;
}

LegacyParseEnd ParseLegacyEntries(const uint8_t* data, size_t size,
                                  const std::function<bool(const LegacyEntry&)>& onEntry)
{
    size_t pos = 0;
    while (pos < size) {
        LegacyEntry entry;
        // A buffer that ends right after this type byte fails at the key-length varint, giving
        // VarintFailed.
        entry.type = data[pos++];

        uint32_t keyLength = 0;
        if (!DecodeLegacyVarint(data, size, pos, keyLength)) return LegacyParseEnd::VarintFailed;
        // Compared against what remains, so a huge length never wraps around
        // or allocates before it is known to fit.
        if (keyLength > size - pos) return LegacyParseEnd::Truncated;
        entry.key.assign(reinterpret_cast<const char*>(data + pos), keyLength);
        pos += keyLength;

        uint32_t valueLength = 0;
        if (!DecodeLegacyVarint(data, size, pos, valueLength)) return LegacyParseEnd::VarintFailed;
        if (valueLength > size - pos) return LegacyParseEnd::Truncated;
        entry.value.assign(data + pos, data + pos + valueLength);
        pos += valueLength;

        if (!onEntry(entry)) return LegacyParseEnd::Stopped;
    }
    return LegacyParseEnd::Complete;
}

LegacyStoredValue ConvertLegacyEntry(const LegacyEntry& entry)
{
    LegacyStoredValue stored;
    const std::vector<uint8_t>& value = entry.value;
    switch (entry.type) {
    case 0: stored.bytes.assign(value.begin(), value.end()); break;
    case 1: {
        size_t pos = 0;
        uint32_t number = 0;
        if (!DecodeLegacyVarint(value.data(), value.size(), pos, number)) {
            stored.status = LegacyStoredValue::Status::VarintFailed;
            break;
        }
        stored.bytes = FourBytesLittleEndian(number);
        break;
    }
    // An empty value, or any first byte other than 1, is stored as false.
    case 2: stored.bytes.assign(1, (!value.empty() && value[0] == 1) ? '\x01' : '\x00'); break;
    case 3:
        // A 2-byte value keeps those 2 bytes and gains two zero bytes; a longer one is cut to 4.
        stored.bytes.assign(value.begin(), value.begin() + std::min<size_t>(value.size(), 4));
        stored.bytes.resize(4, '\0');
        break;
    default: stored.status = LegacyStoredValue::Status::UnknownType; break;
    }
    return stored;
}
