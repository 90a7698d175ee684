// The record of a run (--log FILE): a line for each file the drive deleted
// or kept (or, in a dry run, would have deleted), written the moment it
// happens, so that a run ended early, by a signal or a crash, leaves every
// line up to its last deletion. The file is appended to, and is the drive's
// own: a run never deletes it.
#pragma once

#include <optional>
#include <string>

#include "platform/drive/drive.h"
#include "platform/host/tty.h"

namespace host {

class RunLog : public drive::Observer {
public:
    explicit RunLog(const char* program) : program_(program) {}
    // False, with the reason in why, when the file cannot be opened to append to.
    bool open(const char* path, std::string& why);

    bool is_own(dev_t dev, ino_t ino) const override;
    // No signal ends the run between a deletion and its line; a line that
    // cannot be written ends it: no deletion goes unrecorded.
    void removing() override { held_.emplace(); }
    void removal(drive::Outcome outcome, uint64_t size, const std::string& dos_path,
                 const std::string& host_path) override;

private:
    const char* program_;
    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::optional<tty::SignalsHeld> held_;
};

}  // namespace host
