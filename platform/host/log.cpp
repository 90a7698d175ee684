#include "platform/host/log.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/codepage/cp437.h"
#include "platform/host/escape.h"
#include "platform/host/terminal.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr size_t escaped_bytes = 4;    // \xHH
constexpr size_t size_digits = 20;     // the largest 64-bit size
constexpr size_t dos_name_chars = 12;  // NAME.EXT
// C:\, the longest current-directory path, a backslash and the name.
constexpr size_t dos_path_chars = 3 + dos::dir_path_chars + 1 + dos_name_chars;
// The host path of the deepest file the drive can name: its root's path,
// then a name for each level of the longest DOS path and one for the file.
constexpr size_t deepest_levels = dos::dir_path_chars / 2 + 1;
constexpr size_t host_path_bytes = PATH_MAX + (deepest_levels + 1) * (NAME_MAX + 1);
// The longest fifth field: a name in the trash (a reason is shorter).
constexpr size_t longest_detail = escaped_bytes * NAME_MAX;
constexpr char longest_word[] = "deleted-outside";
constexpr char ahead_word[] = "deleting";
// The longest line there can be, its four tabs and its newline with it:
// the DOS path is in UTF-8.
constexpr size_t longest_line = sizeof longest_word - 1 + size_digits + cp437::glyph_max * dos_path_chars +
                                escaped_bytes * host_path_bytes + longest_detail + 5;
// The room is reserved ahead in steps of some lines' worth, not once a line.
constexpr off_t reserve_step = 2 * longest_line;
// As many links as the kernel follows on one path.
constexpr int most_links = 40;

// What the log refuses to be: anything a reader, a device or a directory
// stands behind could hold the run or swallow its lines.
const char* not_regular(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return S_ISREG(mode) ? nullptr : "not a regular file";
}

// No signal ends the run while a file is tried and reported.
struct SignalsHold : drive::Observer::Hold {
    SignalsHeld held;
};

const char* word_for(drive::Outcome outcome) {
    switch (outcome) {
    case drive::Outcome::deleted:
        return "deleted";
    case drive::Outcome::would_delete:
        return "would-delete";
    case drive::Outcome::trashed:
        return "trashed";
    case drive::Outcome::would_trash:
        return "would-trash";
    case drive::Outcome::deleted_outside:
        return longest_word;
    case drive::Outcome::kept:
        break;
    }
    return "kept";
}

// The drive's DOS names are in code page 437: the log has them in UTF-8,
// each byte as its glyph.
std::string dos_field(const std::string& dos_path) { return cp437::to_utf8(dos_path); }

std::string line_of(const char* word, uint64_t size, const std::string& dos_path, const std::string& host_path,
                    const std::string& detail = {}) {
    std::string line =
        std::string(word) + '\t' + std::to_string(size) + '\t' + dos_field(dos_path) + '\t' + escaped(host_path);
    if (!detail.empty()) line += '\t' + escaped(detail);
    return line + '\n';
}

// A reason the user asked for: the file was read-only, or the log.
bool kept_as_asked(const drive::Removal& removal) {
    return removal.detail == "read-only" || removal.detail == "the log";
}

// The largest size the process may give a file: past it the kernel cuts a
// write short, or ends the process with SIGXFSZ.
off_t size_limit() {
    rlimit limit;
    constexpr off_t none = std::numeric_limits<off_t>::max();
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return none;
    return limit.rlim_cur < rlim_t(none) ? off_t(limit.rlim_cur) : none;
}

std::string counted(int count, const char* one, const char* many, const char* what) {
    return std::to_string(count) + (count == 1 ? one : many) + what;
}

std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Every symbolic link met while path is resolved, in the order the kernel
// meets them: in the directories on the way as well as at its end, through
// links relative and absolute.
template <class Found>
void links_on_the_way(const std::string& path, Found found) {
    std::string resolved = path.starts_with('/') ? "/" : "", rest = path;
    for (int links = 0; !rest.empty() && links <= most_links;) {
        size_t end = rest.find('/');
        std::string name = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (name.empty() || name == ".") continue;
        std::string next = joined(resolved, name);
        struct stat st;
        char target[PATH_MAX];
        ssize_t length;
        if (name == ".." || lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (length = readlink(next.c_str(), target, sizeof target)) <= 0 || size_t(length) == sizeof target) {
            resolved = next;
            continue;
        }
        found(st);
        ++links;
        std::string to(target, size_t(length));
        if (to.starts_with('/')) resolved = "/";
        rest = rest.empty() ? to : to + "/" + rest;
    }
}

}  // namespace

// Told by its type before it is opened, and again by what was opened; the
// open does not wait for a FIFO's reader, should one take the name between.
bool RunLog::open(std::string& why) {
    shown_path_ = escaped(path_);
    struct stat st;
    if (stat(path_, &st) == 0 && not_regular(st.st_mode)) {
        why = shown_path_ + ": " + not_regular(st.st_mode);
        return false;
    }
    links_on_the_way(path_, [this](const struct stat& link) { own_.push_back({link.st_dev, link.st_ino}); });
    fd_ = ::open(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        why = shown_path_ + ": " + std::strerror(errno);
        return false;
    }
    if (not_regular(st.st_mode)) {
        why = shown_path_ + ": " + not_regular(st.st_mode);
        return false;
    }
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = shown_path_ + ": " + std::strerror(errno);
        return false;
    }
    own_.push_back({st.st_dev, st.st_ino});
    // The file-size limit is told apart as a full volume, never by the signal.
    signal(SIGXFSZ, SIG_IGN);
    return true;
}

std::string RunLog::tally() const {
    std::string parts;
    auto add = [&parts](std::string part) { parts += (parts.empty() ? "" : ", ") + part; };
    if (unread_directories_) add(counted(unread_directories_, " directory", " directories", " could not be read"));
    if (files_not_deleted_) add(counted(files_not_deleted_, " file", " files", " could not be deleted"));
    if (deleted_outside_) {
        add(counted(deleted_outside_, " file was", " files were", " deleted outside drive C:"));
    }
    if (parts.empty()) return parts;
    return std::string(program_) + ": " + parts + (opened() ? "; see the log" : "");
}

bool RunLog::is_own(dev_t dev, ino_t ino) const {
    return std::any_of(own_.begin(), own_.end(), [=](const Identity& i) { return i.dev == dev && i.ino == ino; });
}

// Blocks are reserved past the end of the file without changing its length,
// so the file holds its lines alone however the run ends, and a line written
// into the reserved room cannot find the volume full. Where the file system
// reserves nothing, each line is written as it comes. False, with errno
// set, when the bytes do not fit.
bool RunLog::secure_room(size_t bytes) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    off_t limit = size_limit();
    if (st.st_size > limit - off_t(bytes)) {
        errno = EFBIG;
        return false;
    }
    off_t end = st.st_size + off_t(bytes);
    if (!can_reserve_ || end <= secured_to_) return true;
    off_t length = std::min(reserve_step, limit - st.st_size);
    int done;
    while ((done = fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, length)) != 0 && errno == EINTR) {
    }
    // A volume short of a step may still hold the line itself.
    if (done != 0 && errno == ENOSPC && length > off_t(bytes)) {
        length = off_t(bytes);
        while ((done = fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, length)) != 0 && errno == EINTR) {
        }
    }
    if (done == 0) {
        secured_to_ = st.st_size + length;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) can_reserve_ = false;
    return !can_reserve_;
}

// Whole or not at all: a line that would pass the file-size limit is not
// begun. One written ahead reaches the disk before the file goes.
void RunLog::write_line(const std::string& line, bool ahead) {
    if (secure_room(line.size()) && posix::write_all(fd_, line.data(), line.size()) &&
        (!ahead || fdatasync(fd_) == 0)) {
        return;
    }
    fail_(std::string(program_) + ": cannot write the log " + shown_path_ + ": " + std::strerror(errno) +
          "; its line:\n" + line.substr(0, line.size() - 1));
}

std::unique_ptr<drive::Observer::Hold> RunLog::removing(uint64_t size, const std::string& dos_path,
                                                        const std::string& host_path) {
    if (!opened()) return nullptr;  // no line to keep with the deletion
    auto hold = std::make_unique<SignalsHold>();
    std::string ahead = line_of(ahead_word, size, dos_path, host_path);
    // The outcome's line is the one written ahead with a longer word and a
    // fifth field.
    size_t outcome_line = ahead.size() + sizeof longest_word - sizeof ahead_word + 1 + longest_detail;
    if (!secure_room(ahead.size() + outcome_line)) {
        fail_(std::string(program_) + ": cannot secure room in the log " + shown_path_ + ": " + std::strerror(errno));
    }
    write_line(ahead, true);
    return hold;
}

void RunLog::removal(const drive::Removal& removal) {
    if (removal.outcome == drive::Outcome::kept && !kept_as_asked(removal)) ++files_not_deleted_;
    if (removal.outcome == drive::Outcome::deleted_outside) ++deleted_outside_;
    if (!opened()) return;
    write_line(line_of(word_for(removal.outcome), removal.size, removal.dos_path, removal.host_path, removal.detail),
               false);
}

void RunLog::unreadable(const std::string& dos_path, const std::string& host_path, const std::string& reason) {
    ++unread_directories_;
    if (opened()) write_line(line_of("unreadable", 0, dos_path, host_path, reason), false);
}

void RunLog::root_lost(const std::string& reason) {
    fail_(std::string(program_) + ": drive C: can no longer be named: " + escaped(reason));
    std::abort();  // fail never returns
}

}  // namespace host
