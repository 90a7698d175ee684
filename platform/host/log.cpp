#include "platform/host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr int failed_code = 2;

bool write_line(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A host path as the log writes it: tab, newline and backslash as \t, \n
// and \\, so that a line is always one record of four fields.
std::string escaped(const std::string& path) {
    std::string text;
    for (char c : path) {
        if (c == '\t') text += "\\t";
        else if (c == '\n') text += "\\n";
        else if (c == '\\') text += "\\\\";
        else text += c;
    }
    return text;
}

const char* word_for(drive::Outcome outcome) {
    switch (outcome) {
    case drive::Outcome::deleted:
        return "deleted";
    case drive::Outcome::would_delete:
        return "would-delete";
    case drive::Outcome::kept:
        break;
    }
    return "kept";
}

}  // namespace

bool RunLog::open(const char* path, std::string& why) {
    path_ = path;
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        why = path_ + ": " + std::strerror(errno);
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

bool RunLog::is_own(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }

void RunLog::removal(drive::Outcome outcome, uint64_t size, const std::string& dos_path, const std::string& host_path) {
    std::string line = std::string(word_for(outcome)) + '\t' + std::to_string(size) + '\t' + dos_path + '\t' +
                       escaped(host_path) + '\n';
    if (write_line(fd_, line)) {
        held_.reset();
        return;
    }
    std::string why = std::string(program_) + ": cannot write the log " + path_ + ": " + std::strerror(errno);
    pc::machine().end(failed_code, why);
}

}  // namespace host
