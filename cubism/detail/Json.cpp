/*
 * Turns a file buffer into an ordered JSON object and gives the readers typed lookups that throw
 * FormatError, with the key in its message, on a missing member, a wrong type or an out-of-range
 * number. ParseJson itself does not throw: an empty buffer, text that does not parse or a root
 * that is not an object is logged through LogRefused and yields nothing. The Require helpers throw
 * when the member is absent, the Optional helpers then return their fallback or null, and
 * AsNumber, AsString and ExpectObject check single values such as array elements.
 */
#include "cubism/detail/Json.h"

#include <cmath>
#include <limits>

#include "cubism/CubismDebug.h"

namespace Csm::detail {

namespace {
// Marked noreturn so a helper can throw from a bare if and still return its reference after it;
// the message becomes what() of the FormatError that a reader's Create catches.
[[noreturn]] void Fail(const std::string& message) { throw FormatError(message); }
} // namespace

std::optional<Json> ParseJson(const csmByte* buffer, csmSizeInt size, const char* what)
{
    if (buffer == nullptr || size == 0) {
        LogRefused(what, "the file is empty");
        return std::nullopt;
    }
    // With no callback and exceptions off, a syntax error yields a discarded value instead of
    // throwing, and the next check turns it into a log line.
    Json document = Json::parse(buffer, buffer + size, nullptr, false);
    if (document.is_discarded()) {
        LogRefused(what, "not valid JSON");
        return std::nullopt;
    }
    if (!document.is_object()) {
        LogRefused(what, "the document is not an object");
        return std::nullopt;
    }
    return document;
}

void LogRefused(const char* what, const char* reason) { CubismLogError("Failed to read %s: %s", what, reason); }

const Json& Require(const Json& object, const char* key)
{
    // nlohmann's find returns end() when `object` is not an object, so that case is also reported
    // as missing.
    auto found = object.find(key);
    if (found == object.end()) Fail(std::string("missing \"") + key + "\"");
    return *found;
}

const Json& RequireObject(const Json& object, const char* key)
{
    const Json& value = Require(object, key);
    if (!value.is_object()) Fail(std::string("\"") + key + "\" is not an object");
    return value;
}

const Json& RequireArray(const Json& object, const char* key)
{
    const Json& value = Require(object, key);
    if (!value.is_array()) Fail(std::string("\"") + key + "\" is not an array");
    return value;
}

csmFloat32 AsNumber(const Json& value, const char* what)
{
    if (!value.is_number()) Fail(std::string("\"") + what + "\" is not a number");
    // Integers pass too and are read as double; a finite value past the float range, such as 1e39
    // against a largest float near 3.4e38, is refused rather than cast to infinity.
    double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<csmFloat32>::max())
        Fail(std::string("\"") + what + "\" is out of range");
    return static_cast<csmFloat32>(d);
}

csmString AsString(const Json& value, const char* what)
{
    if (!value.is_string()) Fail(std::string("\"") + what + "\" is not a string");
    return value.get<std::string>();
}

void ExpectObject(const Json& value, const char* what)
{
    if (!value.is_object()) Fail(std::string("an entry of \"") + what + "\" is not an object");
}

csmFloat32 RequireNumber(const Json& object, const char* key) { return AsNumber(Require(object, key), key); }

csmInt32 RequireInteger(const Json& object, const char* key)
{
    const Json& value = Require(object, key);
    if (!value.is_number_integer()) Fail(std::string("\"") + key + "\" is not an integer");
    auto v = value.get<long long>();
    // For example 3000000000 is a JSON integer but exceeds 2147483647, so it is refused before the
    // narrowing cast.
    if (v < std::numeric_limits<csmInt32>::min() || v > std::numeric_limits<csmInt32>::max())
        Fail(std::string("\"") + key + "\" is out of range");
    return static_cast<csmInt32>(v);
}

csmString RequireString(const Json& object, const char* key) { return AsString(Require(object, key), key); }

const Json* OptionalObject(const Json& object, const char* key)
{
    auto found = object.find(key);
    // A member set to JSON null counts as absent, as in OptionalArray, OptionalNumber,
    // OptionalBool and OptionalString.
    if (found == object.end() || found->is_null()) return nullptr;
    if (!found->is_object()) Fail(std::string("\"") + key + "\" is not an object");
    return &*found;
}

const Json* OptionalArray(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    if (!found->is_array()) Fail(std::string("\"") + key + "\" is not an array");
    return &*found;
}

csmFloat32 OptionalNumber(const Json& object, const char* key, csmFloat32 fallback)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    return AsNumber(*found, key);
}

csmInt32 OptionalInteger(const Json& object, const char* key, csmInt32 fallback)
{
    // Only a missing key yields the fallback; a null member goes on to RequireInteger and is
    // refused there as not an integer.
    if (object.find(key) == object.end()) return fallback;
    return RequireInteger(object, key);
}

csmBool OptionalBool(const Json& object, const char* key, csmBool fallback)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    if (!found->is_boolean()) Fail(std::string("\"") + key + "\" is not true or false");
    return found->get<bool>();
}

csmString OptionalString(const Json& object, const char* key, const csmString& fallback)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    return AsString(*found, key);
}

} // namespace Csm::detail
