// Reading the texts that the platform, its pages and the stored cookies hand
// us: plain searches that run in one pass and bound what they accept. No
// regular expression reads such text: libstdc++'s matcher recurses once per
// character, so a long enough input overflows the thread's stack. Any thread.
#pragma once

#include <string_view>

#include "base/AccountId.h"

// The value of the cookie `name` in a cookie string: the run of characters
// that `allowed` accepts right after the first `name` + "=" followed by at
// least one of them (an occurrence with none is passed over). Empty when no
// such occurrence exists. A view into `cookies`, whatever its length.
std::string_view FindCookieValue(std::string_view cookies, std::string_view name, bool (*allowed)(char));

// The characters of the cookies read with FindCookieValue.
bool IsAsciiDigit(char c);
bool IsLowerAlnum(char c);

// The text of a page's "__RENDER_DATA__" JSON script: what lies between the
// first such opening tag and the next "</script>" on the same line (at least
// one character). Empty when the page holds none.
std::string_view FindRenderData(std::string_view html);
