/*
 * Gives a process a private mount namespace, and finds out beforehand whether that is possible
 * here. The direct way is tried first, and a refusal for lack of privilege leads to a new user
 * namespace. The probe does the whole sequence in a forked child, which sends the failed step and
 * its errno text back through a pipe, so the caller's own namespaces stay as they were.
 */
#include "tests/namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace namespaces {

namespace {

// A line such as "0 1000 1" into a file of /proc/self: the maps take one write.
bool write_proc(const char* file, const char* text) {
    int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = write(fd, text, strlen(text));
    // close() may change errno, which the caller reports as the reason for a failed write.
    int saved = errno;
    close(fd);
    errno = saved;
    return n == ssize_t(strlen(text));
}

// The user becomes root of a user namespace of its own, which owns the new
// mount namespace: enough to mount there, and nowhere else.
const char* enter_as_user() {
    char uid_map[32], gid_map[32];
    // The ids are read before unshare, because inside the new namespace they have no mapping until
    // these lines are written.
    std::snprintf(uid_map, sizeof uid_map, "0 %u 1", unsigned(geteuid()));
    std::snprintf(gid_map, sizeof gid_map, "0 %u 1", unsigned(getegid()));
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
    // The kernel lets an unprivileged process write its gid_map only after setgroups is denied, so
    // this comes first.
    if (!write_proc("/proc/self/setgroups", "deny")) return "denying setgroups in the user namespace";
    if (!write_proc("/proc/self/uid_map", uid_map)) return "mapping the user to root of the user namespace";
    if (!write_proc("/proc/self/gid_map", gid_map)) return "mapping the group to root of the user namespace";
    return nullptr;
}

}  // namespace

const char* enter_own_mounts() {
    if (unshare(CLONE_NEWNS) == 0) return nullptr;
    if (errno != EPERM) return "unshare(CLONE_NEWNS)";
    return enter_as_user();
}

const std::string& why_no_own_mounts() {
    static const std::string why = [] {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe2: ") + strerror(errno);
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            const char* failed = enter_own_mounts();
            if (!failed && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failed = "making / private";
            if (!failed && mount("none", "/tmp", "tmpfs", 0, nullptr) != 0) failed = "mounting a tmpfs";
            if (failed) dprintf(report[1], "%s: %s", failed, strerror(errno));
            _exit(0);
        }
        // While the parent held this end open, the read below would never see the end of the pipe
        // when the child succeeds and writes nothing.
        close(report[1]);
        char text[256];
        ssize_t n = child < 0 ? 0 : read(report[0], text, sizeof text);
        close(report[0]);
        if (child < 0) return std::string("fork: ") + strerror(errno);
        waitpid(child, nullptr, 0);
        // An empty report means that each step worked.
        if (n <= 0) return std::string();
        return "needs root or unprivileged user namespaces to mount in a namespace of its own (" +
               std::string(text, size_t(n)) + ")";
    }();
    return why;
}

}  // namespace namespaces
