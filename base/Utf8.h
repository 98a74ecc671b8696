// Decoding of one UTF-8 sequence, shared by the logger's repair of messages
// and the text conversion. Stateless; any thread.
#pragma once

#include <cstddef>

// Decodes the sequence at `p` (at most `left` bytes, left > 0) into `codePoint`
// and returns its length, or 0 when it is not valid UTF-8: a bad lead or
// continuation byte, a sequence cut short, an overlong form, a surrogate or a
// value past U+10FFFF.
size_t DecodeUtf8(const unsigned char* p, size_t left, char32_t& codePoint);
