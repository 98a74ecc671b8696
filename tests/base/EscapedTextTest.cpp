// Text from outside quoted in a log line: nothing in it can start a new line,
// hide what follows or be mistaken for the end of the quote, and a long text
// is cut without splitting a character or an escape.
#include <gtest/gtest.h>

#include <string>

#include "base/EscapedText.h"

namespace {

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(EscapedText, EscapesWhatCouldBreakOrHideALine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a path", "/home/user/bin/app", "/home/user/bin/app"},
        {"Chinese", "打开/我的 文件夹", "打开/我的 文件夹"},
        {"line breaks and a tab", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"a terminal escape", "\x1b[2Jgone", "\\u001B[2Jgone"},
        {"a NUL", std::string("a\0b", 3), "a\\u0000b"},
        {"DEL and a C1 line break",
         "a\x7f"
         "b\xC2\x85"
         "c",
         "a\\u007Fb\\u0085c"},
        {"Unicode line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"backslash and quote", "C:\\a \"b\"", "C:\\\\a \\\"b\\\""},
        {"bytes that are not UTF-8", "a\xFF\xC3(\xE6\x89", "a\\xFF\\xC3(\\xE6\\x89"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeForLog(c.text, 200), c.escaped) << c.name;
}

TEST(EscapedText, ALongTextIsCutBetweenWholeCharactersAndEscapesAndSaysSo)
{
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"fits exactly", Repeat("a", 200), Repeat("a", 200)},
        {"one byte too long", Repeat("a", 201), Repeat("a", 200) + "..."},
        // 3-byte characters after one byte: 67 would end at byte 202.
        {"Chinese", "a" + Repeat("猫", 100), "a" + Repeat("猫", 66) + "..."},
        {"an escape at the edge", Repeat("a", 199) + "\n", Repeat("a", 199) + "..."},
        {"a byte escape at the edge", Repeat("a", 197) + "\xFF", Repeat("a", 197) + "..."},
        {"line breaks all the way", Repeat("\n", 150), Repeat("\\n", 100) + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeForLog(c.text, 200), c.escaped) << c.name;
}

}  // namespace
