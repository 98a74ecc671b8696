/*
 * Runs a callback in a forked child under another account and collects its exit code. NobodyIfRoot
 * picks the account, StartAsUser forks and drops to it, and WaitForExit reaps the child.
 */
#include "tests/support/OtherUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testenv {

std::optional<OtherUser> NobodyIfRoot()
{
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    // An account with uid 0 would leave the child as root, so it counts as none.
    if (!nobody || nobody->pw_uid == 0) return std::nullopt;
    return OtherUser{nobody->pw_uid, nobody->pw_gid};
}

pid_t StartAsUser(const OtherUser& user, const std::function<int()>& body)
{
    pid_t child = ::fork();
    if (child != 0) return child;
    // The group first: without root, it could no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(127);
    if (::geteuid() != user.uid) ::_exit(127);
    ::_exit(body());
}

int WaitForExit(pid_t child)
{
    int status = 0;
    pid_t done;
    do done = ::waitpid(child, &status, 0);
    while (done < 0 && errno == EINTR);
    if (done != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testenv
