#include "platform/drive/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/drive/parts.h"
#include "platform/posix/posix.h"

namespace drive {

namespace {

constexpr mode_t trash_mode = 0700;
constexpr char info_suffix[] = ".trashinfo";
// Room left in a name for the number that makes it unique: ".4294967295".
constexpr size_t number_room = 11;
// An extension longer than this is not kept whole when a long name is cut.
constexpr size_t longest_kept_extension = 32;

std::string joined(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The path the kernel gives the open directory fd, taken only when it leads
// back to that very directory on its own mount.
bool host_path_of(int fd, std::string& path) {
    struct statx st;
    return stat_open(fd, st) && drive::host_path_of(fd, st, path);
}

// Goes up from root through ".." to the top of its mount (or the process's
// root). Gives the top, with every directory on the way, root first.
int top_of(int root, uint64_t mnt, std::vector<Identity>& way) {
    int here = openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (here < 0 || !stat_open(here, st)) return here;
    way.push_back(identity_of(st));
    for (;;) {
        int up = openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) return here;
        if (!stat_open(up, st) || st.stx_mnt_id != mnt || identity_of(st) == way.back()) {
            close(up);
            return here;
        }
        way.push_back(identity_of(st));
        close(here);
        here = up;
    }
}

// One level of a trash: the entry name of parent (shown as parent_host),
// made when missing. It must be a real directory of the user's on the
// mount mnt. -1 with the reason in why; -1 with why empty when it could not
// be made and make_or_none allows that.
int trash_level(int parent, const std::string& parent_host, const std::string& name, uid_t uid, uint64_t mnt,
                bool make_or_none, std::string& why) {
    std::string shown = joined(parent_host, name);
    struct statx st;
    while (!stat_entry(parent, name.c_str(), st)) {
        if (errno != ENOENT) {
            why = "the trash " + shown + " cannot be looked at: " + std::strerror(errno);
            return -1;
        }
        if (mkdirat(parent, name.c_str(), trash_mode) != 0 && errno != EEXIST) {
            if (!make_or_none) why = "no trash can be made in " + parent_host + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (S_ISLNK(st.stx_mode) || !S_ISDIR(st.stx_mode)) {
        why = "the trash " + shown + (S_ISLNK(st.stx_mode) ? " is a symbolic link" : " is not a directory");
        return -1;
    }
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !stat_open(fd, st)) {
        why = "the trash " + shown + " cannot be opened: " + std::strerror(errno);
    } else if (st.stx_uid != uid) {
        why = "the trash " + shown + " belongs to another user";
    } else if (st.stx_mnt_id != mnt) {
        why = "the trash " + shown + " lies on another mount";
    } else {
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// The directory data_home, when it lies on the mount mnt; the levels of it
// that are missing are made when the nearest that is there lies on it. -1
// when it is elsewhere or cannot be had.
int home_on(const std::string& data_home, uint64_t mnt) {
    if (data_home.empty() || data_home[0] != '/') return -1;
    std::vector<std::string> missing;
    std::string there = data_home;
    struct statx st;
    while (statx(AT_FDCWD, there.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) {
        if (errno != ENOENT || there == "/") return -1;
        missing.push_back(there);
        there.erase(std::max<size_t>(there.find_last_of('/'), 1));
    }
    if (!(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id != mnt) return -1;
    for (auto level = missing.rbegin(); level != missing.rend(); ++level)
        if (mkdir(level->c_str(), trash_mode) != 0 && errno != EEXIST) return -1;
    int fd = open(data_home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && stat_open(fd, st) && st.stx_mnt_id == mnt) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The trash at the top of a mount: the shared .Trash's own directory of the
// user when .Trash may be trusted and it can be had, else .Trash-uid.
int top_trash(int top, const std::string& top_host, uid_t uid, uint64_t mnt, std::string& why) {
    std::string uid_text = std::to_string(uid);
    struct statx st;
    if (stat_entry(top, ".Trash", st) && S_ISDIR(st.stx_mode) && (st.stx_mode & S_ISVTX) && st.stx_mnt_id == mnt) {
        int shared = openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (shared >= 0) {
            int dir = trash_level(shared, joined(top_host, ".Trash"), uid_text, uid, mnt, true, why);
            close(shared);
            if (dir >= 0 || !why.empty()) return dir;
        }
    }
    return trash_level(top, top_host, ".Trash-" + uid_text, uid, mnt, false, why);
}

// Every byte but the unreserved ones and the slash as %XX, as URLs have them.
std::string encoded(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (unreserved || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string date_text(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name, cut where it would not leave room for a number and the
// information file's suffix; its extension kept, a character never split.
std::string fitting(const std::string& name) {
    constexpr size_t longest = NAME_MAX - (sizeof info_suffix - 1) - number_room;
    if (name.size() <= longest) return name;
    size_t dot = name.rfind('.');
    std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= longest_kept_extension ? name.substr(dot) : "";
    size_t keep = longest - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + extension;
}

// The name itself first, then with a number before its extension, as file
// managers number them: report.bak, report.2.bak, report.3.bak.
std::string numbered(const std::string& name, unsigned n) {
    if (n == 1) return name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

}  // namespace

std::unique_ptr<Trash> Trash::open_for(int root, const std::string& data_home, uid_t uid, std::string& why) {
    why.clear();
    struct statx st;
    if (!stat_open(root, st)) {
        why = std::string("the mount of drive C: cannot be told: ") + std::strerror(errno);
        return nullptr;
    }
    uint64_t mnt = st.stx_mnt_id;
    std::unique_ptr<Trash> trash(new Trash);
    std::vector<Identity> way;
    trash->top_ = top_of(root, mnt, way);
    if (trash->top_ < 0 || !host_path_of(trash->top_, trash->top_host_)) {
        why = "the top of C:'s volume cannot be named by a path from the root of this process";
        return nullptr;
    }
    int dir = -1;
    std::string home_host;
    if (int home = home_on(data_home, mnt); home >= 0) {
        trash->home_ = true;
        if (host_path_of(home, home_host)) dir = trash_level(home, home_host, "Trash", uid, mnt, false, why);
        close(home);
        if (home_host.empty()) why = "the data directory " + data_home + " cannot be named by its path";
    } else {
        dir = top_trash(trash->top_, trash->top_host_, uid, mnt, why);
    }
    if (dir < 0) return nullptr;
    bool named = host_path_of(dir, trash->host_path_) && stat_open(dir, st);
    if (named) {
        trash->dev_ = identity_of(st).dev;
        trash->ino_ = st.stx_ino;
        trash->files_ = trash_level(dir, trash->host_path_, "files", uid, mnt, false, why);
        if (trash->files_ >= 0) trash->info_ = trash_level(dir, trash->host_path_, "info", uid, mnt, false, why);
    }
    struct statx parent;
    int up = openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    named = named && up >= 0 && stat_open(up, parent);
    if (up >= 0) close(up);
    close(dir);
    if (!named) why = "the trash cannot be named by a path from the root of this process";
    if (!named || trash->files_ < 0 || trash->info_ < 0) return nullptr;
    trash->parent_ino_ = parent.stx_ino;
    trash->name_ = trash->host_path_.substr(trash->host_path_.rfind('/') + 1);
    for (auto [fd, ino] : {std::pair{trash->files_, &trash->files_ino_}, std::pair{trash->info_, &trash->info_ino_}}) {
        if (stat_open(fd, st)) *ino = st.stx_ino;
    }
    for (const Identity& level : way) {
        if (trash->holds(level.dev, level.ino)) {
            why = "drive C: lies inside the trash " + trash->host_path_;
            return nullptr;
        }
    }
    for (int fd : {trash->files_, trash->info_}) {
        if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            why = "the trash " + trash->host_path_ + " cannot be written: " + std::strerror(errno);
            return nullptr;
        }
    }
    return trash;
}

Trash::~Trash() {
    for (int fd : {top_, files_, info_})
        if (fd >= 0) close(fd);
}

bool Trash::holds(dev_t dev, ino_t ino) const {
    return dev == dev_ && (ino == ino_ || ino == files_ino_ || ino == info_ino_);
}

// Where the entry name of dir is: absolute in the home trash; else from the
// top of the mount, which is named again when the path no longer lies below
// where it was.
bool Trash::path_for(int dir, const char* name, std::string& path) {
    std::string dir_path;
    if (!host_path_of(dir, dir_path)) return false;
    std::string host_path = joined(dir_path, name);
    if (home_) {
        path = host_path;
        return true;
    }
    for (int tries = 0; tries < 2; ++tries) {
        std::string prefix = top_host_ == "/" ? "/" : top_host_ + "/";
        if (host_path.size() > prefix.size() && host_path.compare(0, prefix.size(), prefix) == 0) {
            path = host_path.substr(prefix.size());
            return true;
        }
        if (!host_path_of(top_, top_host_)) return false;
    }
    return false;
}

// Makes the information file of name with O_EXCL, when name is free in
// files/ as well, and writes and flushes it. False with taken set when
// either has the name already; false with the reason otherwise.
bool Trash::claim(const std::string& name, const std::string& info_text, std::string& why, bool& taken) {
    std::string info_name = name + info_suffix;
    taken = false;
    int fd = openat(info_, info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    taken = fstatat(files_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool written = !taken && posix::write_all(fd, info_text.data(), info_text.size()) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // The information file's name reaches the disk before the file goes:
    // a crash between the two never leaves a file in the trash that no
    // file manager can put back.
    if (written && fsync(info_) != 0) {
        written = false;
        error = errno;
    }
    if (written) return true;
    unlinkat(info_, info_name.c_str(), 0);
    why = std::strerror(error);
    return false;
}

bool Trash::put(int dir, const char* name, time_t when, std::string& detail) {
    std::string path;
    if (!path_for(dir, name, path)) {
        detail = "its path cannot be told";
        return false;
    }
    std::string text = "[Trash Info]\nPath=" + encoded(path) + "\nDeletionDate=" + date_text(when) + "\n";
    std::string base = fitting(name);
    auto known = next_number_.find(base);
    for (unsigned n = known == next_number_.end() ? 1 : known->second;; ++n) {
        std::string candidate = numbered(base, n);
        bool taken;
        if (!claim(candidate, text, detail, taken)) {
            if (taken) continue;
            return false;
        }
        if (renameat2(dir, name, files_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            if (n > 1) next_number_[base] = n + 1;
            detail = candidate;
            return true;
        }
        int error = errno;
        unlinkat(info_, (candidate + info_suffix).c_str(), 0);
        if (error != EEXIST) {
            detail = std::strerror(error);
            return false;
        }
    }
}

std::string Trash::name_for(const char* name) {
    std::string base = fitting(name);
    auto known = next_number_.find(base);
    for (unsigned n = known == next_number_.end() ? 1 : known->second;; ++n) {
        std::string candidate = numbered(base, n);
        struct stat st;
        if (told_.count(candidate) || fstatat(files_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            fstatat(info_, (candidate + info_suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (n > 1) next_number_[base] = n + 1;
        told_.insert(candidate);
        return candidate;
    }
}

bool Trash::put_back(const std::string& trash_name, int dir, const char* name, std::string& why) {
    if (renameat2(files_, trash_name.c_str(), dir, name, RENAME_NOREPLACE) != 0) {
        why = std::strerror(errno);
        return false;
    }
    unlinkat(info_, (trash_name + info_suffix).c_str(), 0);
    return true;
}

}  // namespace drive
