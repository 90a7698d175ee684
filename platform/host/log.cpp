#include "platform/host/log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/terminal.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr size_t size_digits = 20;     // the largest 64-bit size
constexpr size_t dos_name_chars = 12;  // NAME.EXT
// C:\, the longest current-directory path, a backslash and the name.
constexpr size_t dos_path_chars = 3 + dos::dir_path_chars + 1 + dos_name_chars;
// The host path of the deepest file the drive can name: its root's path,
// then a name for each level of the longest DOS path and one for the file.
constexpr size_t deepest_levels = dos::dir_path_chars / 2 + 1;
constexpr size_t host_path_bytes = PATH_MAX + (deepest_levels + 1) * (NAME_MAX + 1);
constexpr size_t escaped_bytes = 4;  // \xHH
// The longest line there can be, its three tabs and its newline with it:
// the room secured ahead of every deletion.
constexpr size_t longest_line =
    sizeof "would-delete" - 1 + size_digits + dos_path_chars + escaped_bytes * host_path_bytes + 4;
// The room is reserved ahead in steps of some lines' worth, not once a line.
constexpr off_t reserve_step = 2 * longest_line;

// A host path as the log writes it: tab, newline and backslash as \t, \n
// and \\, every other control byte as \xHH, so that a line is always one
// record of four fields and showing the log never drives a terminal.
std::string escaped(const std::string& path) {
    std::string text;
    for (char c : path) {
        auto byte = uint8_t(c);
        if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[escaped_bytes + 1];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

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
        return "deleted-outside";
    case drive::Outcome::kept:
        break;
    }
    return "kept";
}

}  // namespace

// Told by its type before it is opened, and again by what was opened; the
// open does not wait for a FIFO's reader, should one take the name between.
bool RunLog::open(const char* path, std::string& why) {
    path_ = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) named_link_ = {st.st_dev, st.st_ino};
    if (stat(path, &st) == 0 && not_regular(st.st_mode)) {
        why = path_ + ": " + not_regular(st.st_mode);
        return false;
    }
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        why = path_ + ": " + std::strerror(errno);
        return false;
    }
    if (not_regular(st.st_mode)) {
        why = path_ + ": " + not_regular(st.st_mode);
        return false;
    }
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = path_ + ": " + std::strerror(errno);
        return false;
    }
    file_ = {st.st_dev, st.st_ino};
    return true;
}

bool RunLog::is_own(dev_t dev, ino_t ino) const {
    return (dev == file_.dev && ino == file_.ino) ||
           (named_link_ && dev == named_link_->dev && ino == named_link_->ino);
}

// Blocks are reserved past the end of the file without changing its length,
// so the file holds its lines alone however the run ends, and a line written
// into the reserved room cannot find the volume full. Where the file system
// reserves nothing, each line is written as it comes.
bool RunLog::secure_room() {
    if (!can_reserve_) return true;
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    if (st.st_size + off_t(longest_line) <= secured_to_) return true;
    int done;
    while ((done = fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, reserve_step)) != 0 && errno == EINTR) {
    }
    if (done == 0) {
        secured_to_ = st.st_size + reserve_step;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) can_reserve_ = false;
    return !can_reserve_;
}

std::unique_ptr<drive::Observer::Hold> RunLog::removing(uint64_t, const std::string&, const std::string&) {
    if (!secure_room()) {
        fail_(std::string(program_) + ": cannot secure room in the log " + path_ + ": " + std::strerror(errno));
    }
    return std::make_unique<SignalsHold>();
}

void RunLog::removal(const drive::Removal& removal) {
    std::string line = std::string(word_for(removal.outcome)) + '\t' + std::to_string(removal.size) + '\t' +
                       removal.dos_path + '\t' + escaped(removal.host_path) + '\n';
    if (posix::write_all(fd_, line.data(), line.size())) return;
    line.pop_back();
    fail_(std::string(program_) + ": cannot write the log " + path_ + ": " + std::strerror(errno) + "; its line:\n" +
          line);
}

void RunLog::unreadable(const std::string&, const std::string&, const std::string&) {}

void RunLog::root_lost(const std::string& reason) {
    fail_(std::string(program_) + ": drive C: can no longer be named: " + reason);
    std::abort();
}

}  // namespace host
