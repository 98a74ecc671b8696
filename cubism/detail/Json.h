// Private to the framework: reading our JSON files with nlohmann::json. Each
// reader calls ParseJson, then the Require/Optional helpers, which throw
// FormatError on a missing member or a wrong type; the reader's Create catches
// it and logs the one "[CSM][E]" line for the file.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "cubism/CubismTypes.h"

namespace Csm::detail {

// Members stay in file order (motion groups and the layout are read in order).
using Json = nlohmann::ordered_json;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The document, or nothing after logging "[CSM][E]Failed to read <what>: ...".
std::optional<Json> ParseJson(const csmByte* buffer, csmSizeInt size, const char* what);
// Logs "[CSM][E]Failed to read <what>: <reason>".
void LogRefused(const char* what, const char* reason);

const Json& Require(const Json& object, const char* key);
const Json& RequireObject(const Json& object, const char* key);
const Json& RequireArray(const Json& object, const char* key);
csmFloat32 RequireNumber(const Json& object, const char* key);
csmInt32 RequireInteger(const Json& object, const char* key);
csmString RequireString(const Json& object, const char* key);

// Null when absent; FormatError when present with the wrong type.
const Json* OptionalObject(const Json& object, const char* key);
const Json* OptionalArray(const Json& object, const char* key);
csmFloat32 OptionalNumber(const Json& object, const char* key, csmFloat32 fallback);
csmInt32 OptionalInteger(const Json& object, const char* key, csmInt32 fallback);
csmBool OptionalBool(const Json& object, const char* key, csmBool fallback);
csmString OptionalString(const Json& object, const char* key, const csmString& fallback);

// Element checks for arrays.
csmFloat32 AsNumber(const Json& value, const char* what);
csmString AsString(const Json& value, const char* what);
void ExpectObject(const Json& value, const char* what);

} // namespace Csm::detail
