// Runs a piece of a test as another user account: a forked child drops to
// "nobody" before the piece runs, so the sockets it makes are that user's.
// Needs root; callers skip without it. Any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace testenv {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// "nobody" and its group when this process may become it (it runs as root
// and the account exists); nothing otherwise.
std::optional<OtherUser> NobodyIfRoot();

// Forks; the child leaves every supplementary group, takes `user`'s group
// and user id, runs `body` and exits with its result (127 when it could not
// drop to `user`). The child is a copy of a process with threads: `body` may
// make system calls only (no allocation, no locks, no logging). The child's
// pid, or -1.
pid_t StartAsUser(const OtherUser& user, const std::function<int()>& body);

// Waits for the child; its exit code, or -1 when it did not exit normally.
int WaitForExit(pid_t child);

}  // namespace testenv
