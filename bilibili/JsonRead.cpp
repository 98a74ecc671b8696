/*
 * Strict readers over nlohmann::json: Member finds a key or throws JsonReadError, and ReadInt and
 * ReadText build on it to check the member's type as well.
 */
#include "bilibili/JsonRead.h"

#include <limits>

nlohmann::json ParseJsonBody(const std::string& body)
{
    return nlohmann::json::parse(body);
}

const nlohmann::json& Member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) throw JsonReadError(std::string("not an object where \"") + key + "\" was expected");
    auto it = object.find(key);
    if (it == object.end()) throw JsonReadError(std::string("missing \"") + key + "\"");
    return *it;
}

bool HasMember(const nlohmann::json& object, const char* key)
{
    return object.is_object() && object.contains(key);
}

int64_t ReadInt(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = Member(object, key);
    // nlohmann stores non-negative integers as unsigned, so values above INT64_MAX, such as
    // 9223372036854775808, are refused here instead of wrapping to a negative number.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw JsonReadError(std::string("\"") + key + "\" out of range");
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    // Floats, bools and text fail this check; negative integers pass it.
    if (!value.is_number_integer()) throw JsonReadError(std::string("\"") + key + "\" is not an integer");
    return value.get<int64_t>();
}

std::string ReadText(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = Member(object, key);
    if (!value.is_string()) throw JsonReadError(std::string("\"") + key + "\" is not text");
    return value.get<std::string>();
}

bool IsDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}
