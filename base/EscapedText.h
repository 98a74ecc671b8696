// Text from outside the program (a stored shortcut, a key name of a file the
// user edits) made safe to quote in one log line. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text with every byte that could break or hide part of a line escaped:
// "\\" and "\"" for the backslash and the double quote, "\n", "\r" and "\t",
// "\u00XX" for the other control characters (C0, DEL and C1), "\u2028" and
// "\u2029" for the Unicode line breaks, and "\xXX" for each byte that is not
// valid UTF-8. Longer than `maxBytes` once escaped, it is cut after whole
// characters and escapes to at most `maxBytes` bytes, and "..." marks the cut.
std::string EscapeForLog(std::string_view text, size_t maxBytes);
