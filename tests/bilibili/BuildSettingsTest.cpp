// The build's checks of its settings (cmake/BuildSettings.cmake) against the
// program's own: each value of the table is taken by both or refused by both,
// so that no build carries a host or an account the program then refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "bilibili/Endpoints.h"
#include "bilibili/PlatformText.h"

namespace {

bool CMakeTakes(const char* kind, const std::string& value)
{
    setenv("ZIBU_CHECK_VALUE", value.c_str(), 1);
    const std::string command = std::string("'") + ZIBU_CMAKE_COMMAND + "' -DKIND=" + kind + " -P '" +
                                ZIBU_SETTINGS_CHECK_SCRIPT + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    unsetenv("ZIBU_CHECK_VALUE");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BuildSettings, EndpointsAreCheckedAsTheProgramParsesThem)
{
    const char* values[] = {
        "https://api.bilibili.com",
        "https://127.0.0.1:8443",
        "https://[::1]:9000",
        "https://a.example/",
        "https://a.example:00080",
        "https://a-b.c-d",
        "http://api.bilibili.com",
        "https://",
        "https:///",
        "https://a.example//",
        "https://a.example/path",
        "https://user@a.example",
        "https://a.example?x=1",
        "https://a.example:",
        "https://a.example:0",
        "https://a.example:65535",
        "https://a.example:65536",
        "https://a.example:123456",
        "https://a.example:1:2",
        "https://[]",
        "https://[::1]x",
        "https://[::1]:",
        "https://a.example;b",
        "https://a example",
        "HTTPS://a.example",
        "/usr/share/zibu",
        "",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CMakeTakes("endpoint", value), ParseEndpoint(value).has_value());
    }
}

TEST(BuildSettings, AccountsAreCheckedAsTheProgramChecksAWatchedUid)
{
    const char* values[] = {
        "1",
        "123456789",
        "0007",
        "9223372036854775807",
        "9223372036854775808",
        "9999999999999999999",
        "123456789012345678901234567890",
        "00000000000000000001",
        "0",
        "000",
        "-1",
        "+1",
        "12a",
        "1 2",
        "",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CMakeTakes("account", value), IsAccountId(value));
    }
}

}  // namespace
