// The build's checks of its settings (cmake/BuildSettings.cmake) against the
// program's own: each value of the table is taken by both or refused by both,
// so that no build carries a host or an account the program then refuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bilibili/Endpoints.h"
#include "bilibili/PlatformText.h"

namespace {

// Whether the build takes each value, one CMake run per value, all at once.
std::vector<bool> CMakeTakes(const char* kind, const std::vector<std::string>& values)
{
    // Every run is spawned before any is waited for, so the CMake runs go in parallel. runs keeps
    // one pid per value, in the same order as values.
    std::vector<pid_t> runs;
    for (const std::string& value : values) {
        // cmake reads -D definitions only when they come before -P, so KIND and VALUE reach the
        // script as variables.
        std::vector<std::string> args{ZIBU_CMAKE_COMMAND, std::string("-DKIND=") + kind, "-DVALUE=" + value, "-P",
                                      ZIBU_SETTINGS_CHECK_SCRIPT};
        std::vector<char*> argv;
        // argv points into the strings owned by args, so args must outlive the posix_spawn call.
        // The non-const data() gives the char* that argv needs.
        for (std::string& arg : args) argv.push_back(arg.data());
        // posix_spawn needs a null pointer to mark the end of argv.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Standard output and error go to /dev/null, so a refused value's messages stay out of the
        // test output. Only the exit status counts.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawn does no PATH search, so argv[0] must name the cmake program by path. If the
        // spawn fails, the expectation records it and pid stays -1.
        EXPECT_EQ(posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&quiet);
        // The pid is pushed even when the spawn failed, which keeps runs index-aligned with
        // values.
        runs.push_back(pid);
    }
    std::vector<bool> taken;
    for (pid_t pid : runs) {
        int status = 0;
        // A value counts as taken only if its run was spawned, reaped, exited normally and exited
        // with status 0. A pid of -1, a signal or a nonzero exit all count as refused.
        taken.push_back(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return taken;
}

// Each value's CMake verdict must equal whether ParseEndpoint gives a value. The list mixes plain
// hosts, IPv6, ports at and past 65535, paths, user info, queries, a wrong scheme and bad
// characters.
TEST(BuildSettings, EndpointsAreCheckedAsTheProgramParsesThem)
{
    const std::vector<std::string> values = {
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
    // CMakeTakes returns one entry per value in order, so taken[i] is the verdict for values[i].
    std::vector<bool> taken = CMakeTakes("endpoint", values);
    for (size_t i = 0; i < values.size(); ++i) {
        // SCOPED_TRACE adds the value to any failure reported in this iteration.
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(taken[i], ParseEndpoint(values[i]).has_value());
    }
}

// Values around 9223372036854775807, the largest signed 64-bit number, along with leading zeros,
// signs and stray characters, must get the same verdict from CMake as from IsAccountId.
TEST(BuildSettings, AccountsAreCheckedAsTheProgramChecksAWatchedUid)
{
    const std::vector<std::string> values = {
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
    std::vector<bool> taken = CMakeTakes("account", values);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(taken[i], IsAccountId(values[i]));
    }
}

}  // namespace
