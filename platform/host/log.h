// The record of a run (--log FILE): a line for each file the drive deleted
// or kept (or, in a dry run, would have deleted), written the moment it
// happens, so that a run ended early, by a signal or a crash, leaves every
// line up to its last deletion. The file is a regular file, appended to, and
// the drive's own: a run never deletes it, nor the link that names it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/drive/drive.h"

namespace host {

class RunLog : public drive::Observer {
public:
    // Ends the run with a message for standard error; never returns.
    using Failure = std::function<void(const std::string& message)>;

    RunLog(const char* program, Failure fail) : program_(program), fail_(std::move(fail)) {}
    // False, with the reason in why, when the file cannot be opened to
    // append to, or is no regular file. Opening never waits.
    bool open(const char* path, std::string& why);

    bool is_own(dev_t dev, ino_t ino) const override;
    // Room for the line is secured before a file goes, else the run ends
    // there, through fail. No signal ends the run between a deletion and its
    // line; a line that cannot be written goes to fail, and so to standard
    // error.
    std::unique_ptr<Hold> removing(uint64_t size, const std::string& dos_path, const std::string& host_path) override;
    void removal(const drive::Removal& removal) override;
    void unreadable(const std::string& dos_path, const std::string& host_path, const std::string& reason) override;
    [[noreturn]] void root_lost(const std::string& reason) override;

private:
    struct Identity {
        dev_t dev;
        ino_t ino;
    };
    bool secure_room();

    const char* program_;
    Failure fail_;
    std::string path_;
    int fd_ = -1;
    Identity file_{};
    std::optional<Identity> named_link_;  // when FILE names a symbolic link
    off_t secured_to_ = 0;                // the file's room is reserved up to here
    bool can_reserve_ = true;
};

}  // namespace host
