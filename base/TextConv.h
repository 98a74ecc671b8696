// Conversion between UTF-8 program text and wide strings. On Linux wchar_t is
// 32 bits, so a wide string holds one code point per element. Stateless; any
// thread. Invalid input throws std::range_error.
#pragma once

#include <string>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& wide);
