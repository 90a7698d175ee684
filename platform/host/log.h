// The record of a run: what the drive did with each file it was asked to
// delete and each directory it could not read, counted for the line that
// ends the run on standard error, and with --log FILE written to FILE a line
// each, the moment it happens. A deletion is written ahead: a `deleting`
// line, flushed before the file goes, then its outcome, so that a run ended
// early, by a signal, the OOM killer or a power cut, leaves a line for every
// file it touched; a reader takes the last line for each path. FILE is a
// regular file, appended to, and the drive's own: a run never deletes it,
// nor any link on the way to it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/drive/drive.h"

namespace host {

class RunLog : public drive::Observer {
public:
    // Ends the run with a message for standard error; never returns.
    using Failure = std::function<void(const std::string& message)>;

    // The file is named from the start, opened later: a run refused
    // before then begins no log.
    RunLog(const char* program, const char* path, Failure fail)
        : program_(program), path_(path), fail_(std::move(fail)) {}
    // False, with the reason in why, when the file cannot be opened to
    // append to, or is no regular file. Opening never waits.
    bool open(std::string& why);

    // "zaptree: 2 directories could not be read, 1 file could not be
    // deleted; see the log" when anything went wrong that the user did not
    // ask for (a read-only file and the log itself are kept as asked), else
    // empty.
    std::string tally() const;

    bool is_own(dev_t dev, ino_t ino) const override;
    bool records_host_paths() const override { return path_ != nullptr; }
    // Room for the file's lines is secured, counting the file-size limit as
    // a full volume, and its line written ahead, before a file goes; else
    // the run ends there, through fail. No signal ends the run between a
    // deletion and its line; a line that cannot be written goes to fail,
    // and so to standard error.
    std::unique_ptr<Hold> removing(uint64_t size, const std::string& dos_path, const std::string& host_path) override;
    void removal(const drive::Removal& removal) override;
    void unreadable(const std::string& dos_path, const std::string& host_path, const std::string& reason) override;
    [[noreturn]] void root_lost(const std::string& reason) override;

private:
    struct Identity {
        dev_t dev;
        ino_t ino;
    };
    bool secure_room(size_t bytes);
    void write_line(const std::string& line, bool ahead);
    bool opened() const { return fd_ >= 0; }

    const char* program_;
    const char* path_;  // null without a log
    Failure fail_;
    std::string shown_path_;  // as messages name it
    int fd_ = -1;
    std::vector<Identity> own_;  // the file, and every link met on the way to it
    off_t secured_to_ = 0;       // the file's room is reserved up to here
    bool can_reserve_ = true;
    int unread_directories_ = 0, files_not_deleted_ = 0, deleted_outside_ = 0;
};

}  // namespace host
