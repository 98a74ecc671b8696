// Account numbers and cookie values read from text that the platform and the
// store hand over, with inputs long enough to have overflowed a regular
// expression's stack.
#include <gtest/gtest.h>

#include <string>

#include "bilibili/PlatformText.h"

TEST(PlatformTextTest, AccountNumbers)
{
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {"1", true},
        {"42", true},
        {"9223372036854775807", true},  // the largest signed 64-bit value
        {"9223372036854775808", false},
        {"9999999999999999999", false},
        {"10000000000000000000", false},  // 20 digits
        {std::string(1000000, '7'), false},
        {"0", false},
        {"000", false},
        {"", false},
        {"12a", false},
        {" 1", false},
        {"-1", false},
        {"+1", false},
        {"1.0", false},
        {"../1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAccountId(c.text), c.accepted) << c.text.substr(0, 40);
}

TEST(PlatformTextTest, CookieValues)
{
    const std::string longDigits(100000, '9');
    struct Case {
        std::string cookies;
        const char* name;
        bool (*allowed)(char);
        std::string value;
    } cases[] = {
        {"a=1; DedeUserID=42; b=2", "DedeUserID", IsAsciiDigit, "42"},
        {"DedeUserID=42", "DedeUserID", IsAsciiDigit, "42"},
        {"DedeUserID=42abc", "DedeUserID", IsAsciiDigit, "42"},
        {"DedeUserID__ckMd5=0f1e;DedeUserID=4242", "DedeUserID", IsAsciiDigit, "4242"},
        // An occurrence without a value is passed over for the next one.
        {"DedeUserID=;DedeUserID=7", "DedeUserID", IsAsciiDigit, "7"},
        {"DedeUserID=x1;DedeUserID=8", "DedeUserID", IsAsciiDigit, "8"},
        {"SESSDATA=x", "DedeUserID", IsAsciiDigit, ""},
        {"", "DedeUserID", IsAsciiDigit, ""},
        {"DedeUserID=" + longDigits + ";SESSDATA=x", "DedeUserID", IsAsciiDigit, longDigits},
        {"bili_jct=e2ecsrf0;gourl=x", "bili_jct", IsLowerAlnum, "e2ecsrf0"},
        {"bili_jct=ABC;bili_jct=ab1", "bili_jct", IsLowerAlnum, "ab1"},
        {"bili_jct=ABC", "bili_jct", IsLowerAlnum, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCookieValue(c.cookies, c.name, c.allowed), c.value) << c.cookies.substr(0, 60);
    EXPECT_FALSE(IsAccountId(FindCookieValue("DedeUserID=" + longDigits, "DedeUserID", IsAsciiDigit)));
}
