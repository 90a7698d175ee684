// Drive C: on a host volume: DOS's file services over a directory tree, with
// 8.3 names, DOS attributes and a current directory of the drive's own. The
// drive never leaves its root: it follows no symbolic link and enters no
// other mount. Both the host and the headless machine use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine/machine.h"

namespace drive {

// What became of a file the drive was asked to delete; a dry run's drive
// deletes nothing, and says which files would have gone.
enum class Outcome { deleted, kept, would_delete };

// Told of every file the drive is asked to delete, as it happens: what
// became of it, its size, its DOS path (C:\WORK\REPORT.BAK) and its full host
// path. The host file it names as its own (a log) is never deleted.
class Observer {
public:
    // What the observer holds while one file is tried, from before it may go
    // until after its report: nothing it holds off (a signal that would end
    // the run) comes between a file's going and its report.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~Observer() = default;
    virtual bool is_own(dev_t dev, ino_t ino) const = 0;
    // Each attempt begins here, before the file may go: the observer may end
    // the run instead.
    virtual std::unique_ptr<Hold> removing() = 0;
    virtual void removal(Outcome outcome, uint64_t size, const std::string& dos_path, const std::string& host_path) = 0;
};

// The threads a drive reads the walk's directories ahead on unless told:
// as many as the CPUs this process may run on, at most eight, and none on
// one. None at all read the directories one at a time, as the walk comes.
unsigned read_ahead_threads();

// How the walk's directories are read ahead: on so many threads, while the
// walk's own readings wait for the disk (a cache that holds the tree serves
// the walk faster than threads could), or always.
struct ReadAhead {
    unsigned threads = read_ahead_threads();
    bool always = false;
};

// C: rooted at the host directory root. DOS's current directory starts at
// the host directory start when that lies below root on root's volume (at
// its deepest ancestor that DOS can reach), else at the root. Null, with
// the reason in why, when the drive cannot be had. A dry run's drive
// deletes nothing: it makes every check a deletion would pass and marks the
// file gone in its directory's listing alone.
std::unique_ptr<pc::Drive> open_at(const std::string& root, const std::string& start, std::string& why,
                                   Observer* observer = nullptr, bool dry_run = false, ReadAhead read_ahead = {});

// C: of this process: the mounted volume that holds the working directory,
// found from the working directory itself (its mount, and ".." up to that
// mount's top), never from a path or the mount table. DOS's current
// directory starts at the working directory.
std::unique_ptr<pc::Drive> open_working(std::string& why, Observer* observer = nullptr, bool dry_run = false,
                                        ReadAhead read_ahead = {});

}  // namespace drive
