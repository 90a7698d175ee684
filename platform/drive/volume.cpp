// Where drive C: is: the volume of a directory, found from its open
// descriptor alone, and the way down from C:\ to where DOS starts.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/drive/parts.h"

namespace drive {

namespace {

// The volume of the working directory, and of any directory named as the drive.
constexpr char volume_letter = 'C';

// The kernel's names for a mount that is never reused, and for the list of
// the mounts on one (from Linux 6.8), where the C library has none yet.
#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned statx_mnt_id_unique = 0x4000;
#else
constexpr unsigned statx_mnt_id_unique = STATX_MNT_ID_UNIQUE;
#endif
#if defined(SYS_listmount)
constexpr long listmount_call = SYS_listmount;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long listmount_call = 458;
#else
constexpr long listmount_call = -1;
#endif
struct MountListRequest {
    uint32_t size, spare;
    uint64_t mnt_id, last_id;
};

// The host name under which the directory parent holds the directory
// child, told by the child's identity, never by a path. Entries are first
// picked by the inode number they carry; where a file system gives other
// numbers there (an overlay), every directory entry is looked at.
bool name_in(int parent, const Identity& child, std::string& name) {
    int fd = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool found = false;
    for (bool by_number : {true, false}) {
        rewinddir(d);
        while (!found) {
            dirent* e = readdir(d);
            if (!e) break;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            if ((by_number && e->d_ino != child.ino) || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
            struct statx st;
            if (stat_entry(fd, e->d_name, st) && S_ISDIR(st.stx_mode) && identity_of(st) == child) {
                name = e->d_name;
                found = true;
            }
        }
        if (found) break;
    }
    closedir(d);
    return found;
}

// Goes up from the directory from (a descriptor, taken over, on the mount
// mnt) through ".." while ".." stays on that mount and is another
// directory (the process's root is its own ".."), and stops at
// the directory until when it meets it. Gives the topmost directory reached;
// the descent holds the way back down, cut short above any level whose
// parent does not show it.
int climb(int from, uint64_t mnt, const Identity* until, Descent& descent) {
    Descent up;  // the lower level first
    struct statx st;
    if (!stat_open(from, st) || st.stx_mnt_id != mnt) return from;
    Identity here = identity_of(st);
    while (!(until && here == *until)) {
        int parent = openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) break;
        if (!stat_open(parent, st) || st.stx_mnt_id != mnt || identity_of(st) == here) {
            close(parent);
            break;
        }
        std::string name;
        if (name_in(parent, here, name)) {
            up.names.push_back(name);
            up.ids.push_back(here);
        } else {
            up = {};
        }
        close(from);
        from = parent;
        here = identity_of(st);
    }
    descent.names.assign(up.names.rbegin(), up.names.rend());
    descent.ids.assign(up.ids.rbegin(), up.ids.rend());
    return from;
}

int open_place(const std::string& path, struct statx& st, std::string& why) {
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!stat_open(fd, st)) {
        why = path + ": the mount it is on cannot be told";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The mounts on the directory's own mount, by its unique id: none there,
// none anywhere below. Any failure (an older kernel, a mount the process may
// not list) tells nothing.
bool nothing_mounted_below(int fd) {
    struct statx st;
    if (listmount_call < 0 || statx(fd, "", AT_EMPTY_PATH, statx_mnt_id_unique, &st) != 0 ||
        !(st.stx_mask & statx_mnt_id_unique))
        return false;
    MountListRequest request{sizeof request, 0, st.stx_mnt_id, 0};
    uint64_t child;
    return syscall(listmount_call, &request, &child, 1, 0) == 0;
}

namespace {

// A look is worth its mount alone: without it, as ENOTSUP.
bool with_mount(const struct statx& st) {
    if (st.stx_mask & STATX_MNT_ID) return true;
    errno = ENOTSUP;
    return false;
}

}  // namespace

bool stat_entry(int dir_fd, const char* name, struct statx& st) {
    return statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0 &&
           with_mount(st);
}

bool stat_open(int fd, struct statx& st) {
    return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0 && with_mount(st);
}

// The path the kernel gives the directory: the host path of a root found
// by descriptors, for the observer's record alone. A directory the process's
// root cannot reach (on a volume already detached, outside a changed root)
// is still given a path, one that leads elsewhere or nowhere: the path is
// taken only when it leads back to this very directory on its own mount.
bool host_path_of(int fd, const struct statx& st, std::string& path) {
    char link[32], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || n == ssize_t(sizeof target) || target[0] != '/') return false;
    path.assign(target, size_t(n));
    struct statx back;
    return statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &back) == 0 &&
           (back.stx_mask & STATX_MNT_ID) && back.stx_mnt_id == st.stx_mnt_id && identity_of(back) == identity_of(st);
}

std::unique_ptr<pc::Drive> open_at(const std::string& root, const std::string& start, std::string& why,
                                   Observer* observer, bool dry_run, Clock& clock, TrashPlace* trash,
                                   ReadAhead read_ahead) {
    struct statx root_st, start_st;
    int top = open_place(root, root_st, why);
    if (top < 0) return nullptr;
    Descent descent;
    std::string ignored;
    int from = open_place(start, start_st, ignored);
    if (from >= 0) {
        Identity root_id = identity_of(root_st);
        int reached = climb(from, root_st.stx_mnt_id, &root_id, descent);
        if (!stat_open(reached, start_st) || identity_of(start_st) != root_id) descent = {};
        close(reached);
    }
    return open_from(top, descent, volume_letter, {observer, dry_run, &clock, trash, read_ahead}, why);
}

std::unique_ptr<pc::Drive> open_working(std::string& why, Observer* observer, bool dry_run, Clock& clock,
                                        TrashPlace* trash, ReadAhead read_ahead) {
    int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (here < 0) {
        why = std::string("the working directory cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    if (!stat_open(here, st)) {
        why = "the mount of the working directory cannot be told";
        close(here);
        return nullptr;
    }
    if (st.stx_nlink == 0) {
        why = "the working directory was removed";
        close(here);
        return nullptr;
    }
    Descent descent;
    int top = climb(here, st.stx_mnt_id, nullptr, descent);
    return open_from(top, descent, volume_letter, {observer, dry_run, &clock, trash, read_ahead}, why);
}

}  // namespace drive
