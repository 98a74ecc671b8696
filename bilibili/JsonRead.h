// Strict reading of the platform's JSON replies: a member that is missing or
// of another type throws JsonReadError, which the fetch that reads the reply
// catches (with nlohmann's own errors) and reports as an unreadable reply.
// Any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole body as strict JSON; throws nlohmann::json::parse_error.
nlohmann::json ParseJsonBody(const std::string& body);

// `object`[key]; throws when `object` is no object or lacks the key.
const nlohmann::json& Member(const nlohmann::json& object, const char* key);
// Whether `object` is an object holding `key` (null counts as held).
bool HasMember(const nlohmann::json& object, const char* key);
// The member as a 64-bit integer; a float, text or bool throws.
int64_t ReadInt(const nlohmann::json& object, const char* key);
// The member as text; anything else throws.
std::string ReadText(const nlohmann::json& object, const char* key);
// Whether a text is one or more ASCII digits and nothing else.
bool IsDigits(const std::string& text);
