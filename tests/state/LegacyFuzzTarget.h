// One fuzz input for the legacy file parser: parse, convert every entry and
// check what must hold for any bytes. Shared by the libFuzzer entry and the
// bounded random run inside the test suite. Aborts on a broken invariant.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "state/LegacyEntry.h"

inline void RunLegacyFuzzInput(const uint8_t* data, size_t size)
{
    size_t consumed = 0;
    ParseLegacyEntries(data, size, [&](const LegacyEntry& entry) {
        // Each entry has at least its type byte and two one-byte lengths.
        consumed += 3 + entry.key.size() + entry.value.size();
        if (consumed > size) std::abort();
        LegacyStoredValue stored = ConvertLegacyEntry(entry);
        if (stored.status == LegacyStoredValue::Status::Stored) {
            size_t expected = entry.type == 1 || entry.type == 3 ? 4 : entry.type == 2 ? 1 : entry.value.size();
            if (stored.bytes.size() != expected) std::abort();
        } else if (stored.status == LegacyStoredValue::Status::UnknownType) {
            if (entry.type >= 0 && entry.type <= 3) std::abort();
        } else if (entry.type != 1) {
            std::abort();
        }
        return true;
    });
}
