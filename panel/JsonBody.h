// The fields of a panel request's JSON body, converted by the panel's rules:
// a boolean is only true or false; an integer is any number (a fraction cut
// toward zero) or a boolean as 1 or 0; a number is any number or a boolean;
// a string is only a string. Every field asked for is required. A body that
// is not a JSON object, a missing field or one of the wrong type throws
// JsonBody::Error, which handlers answer 400 (or let through to the server's
// 500 where the route has no 400). Any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

class JsonBody {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit JsonBody(const std::string& text);

    bool Bool(const char* key) const;
    // Also refuses a value outside the 32-bit range.
    int32_t Int(const char* key) const;
    // A finite number; a boolean as 1.0 or 0.0.
    double Number(const char* key) const;
    std::string String(const char* key) const;

private:
    const nlohmann::json& Field(const char* key) const;

    nlohmann::json m_body;
};
