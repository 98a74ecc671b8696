/*
 * Parses the body once in the constructor, refusing anything but an object, then reads each field
 * through Field, which throws when the key is absent. The typed readers add their own type and
 * range checks on top of Field. Every refusal is a JsonBody::Error, and those about a field name
 * its key.
 */
#include "panel/JsonBody.h"

#include <cmath>
#include <limits>

JsonBody::JsonBody(const std::string& text)
{
    // Parsing without exceptions yields a discarded value instead of the parser's own error, so
    // the failure becomes this class's Error with a fixed text.
    m_body = nlohmann::json::parse(text, nullptr, false);
    if (m_body.is_discarded()) throw Error("the body is not valid JSON");
    if (!m_body.is_object()) throw Error("the body is not a JSON object");
}

const nlohmann::json& JsonBody::Field(const char* key) const
{
    auto it = m_body.find(key);
    if (it == m_body.end()) throw Error(std::string("key '") + key + "' not found");
    return *it;
}

bool JsonBody::Bool(const char* key) const
{
    const nlohmann::json& value = Field(key);
    if (!value.is_boolean()) throw Error(std::string("'") + key + "' must be a boolean");
    return value.get<bool>();
}

int32_t JsonBody::Int(const char* key) const
{
    const nlohmann::json& value = Field(key);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        // Unsigned values are compared as uint64_t so that one above INT64_MAX cannot turn
        // negative on conversion and slip past the range check.
        if (value.is_number_unsigned()) {
            uint64_t n = value.get<uint64_t>();
            if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(n);
        } else {
            int64_t n = value.get<int64_t>();
            if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
                return static_cast<int32_t>(n);
        }
        throw Error(std::string("'") + key + "' is out of range");
    }
    if (value.is_number_float()) {
        // Cut toward zero: 2.9 gives 2 and -2.9 gives -2; a value that is not finite fails the
        // check below.
        double n = std::trunc(value.get<double>());
        if (std::isfinite(n) && n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(n);
        throw Error(std::string("'") + key + "' is out of range");
    }
    throw Error(std::string("'") + key + "' must be a number");
}

double JsonBody::Number(const char* key) const
{
    const nlohmann::json& value = Field(key);
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_number()) throw Error(std::string("'") + key + "' must be a number");
    double n = value.get<double>();
    if (!std::isfinite(n)) throw Error(std::string("'") + key + "' must be finite");
    return n;
}

std::string JsonBody::String(const char* key) const
{
    const nlohmann::json& value = Field(key);
    if (!value.is_string()) throw Error(std::string("'") + key + "' must be a string");
    return value.get<std::string>();
}
