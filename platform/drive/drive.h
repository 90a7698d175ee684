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

// What became of a file the drive was asked to delete. A dry run's drive
// deletes nothing, and says which files would have gone; a file deleted
// after its directory left C:\ in that very moment is deleted_outside.
enum class Outcome { deleted, kept, would_delete, trashed, would_trash, deleted_outside };

// What became of one file the drive was asked to delete.
struct Removal {
    Outcome outcome;
    uint64_t size;
    std::string dos_path;   // C:\WORK\REPORT.BAK, code page bytes as the drive holds them
    std::string host_path;  // the full host path from the process's root, where C:\ is now
    // kept: the reason: "not found", "a directory", "read-only", "the log",
    // "moved out of the drive", or the host's own words (strerror);
    // trashed / would_trash: the file's name in the trash; otherwise empty.
    std::string detail;
};

// Told of every file the drive is asked to delete, as it happens, and of
// every directory it could not read. The host files it names as its own
// (a log, every link on the way to it) are never deleted.
class Observer {
public:
    // What the observer holds from before a file goes until its report:
    // nothing it holds off (a signal that would end the run) comes between
    // a file's going and its report.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~Observer() = default;
    virtual bool is_own(dev_t dev, ino_t ino) const = 0;
    // The observer writes host paths (a log): only then is a root that
    // cannot be named by a path from the process's root refused at the
    // start, and only then does root_lost() end the run.
    virtual bool records_host_paths() const = 0;
    // Before a file may go (a real unlink or a move into the trash, not a
    // dry run's check): the observer secures room, writes its line ahead and
    // holds off the signals until removal(). It may end the run instead.
    virtual std::unique_ptr<Hold> removing(uint64_t size, const std::string& dos_path,
                                           const std::string& host_path) = 0;
    virtual void removal(const Removal& removal) = 0;
    // A directory the drive could not enter or could not read to its end.
    virtual void unreadable(const std::string& dos_path, const std::string& host_path, const std::string& reason) = 0;
    // C:\ can no longer be named by a path from the process's root: the
    // observer ends the run before the next deletion; never returns.
    [[noreturn]] virtual void root_lost(const std::string& reason) = 0;
};

// The clocks the drive keeps time by: one that only goes on, for how long a
// look at a directory holds, and the wall clock that file times are stamped
// by, for how long ago a directory last changed.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t monotonic_ns() = 0;
    virtual int64_t wall_ns() = 0;
};
// The host's own clocks.
Clock& host_clock();

// Where the host says the user's own trash may be. Handed to the drive, it
// moves each file it deletes into the trash of C:'s volume instead; the
// drive tells where that is, or that it refused the drive for its trash.
struct TrashPlace {
    std::string data_home;  // the user's data directory, absolute, or empty
    uid_t uid = 0;
    std::string host_path;  // told: where the files go
    bool refused = false;   // told: the trash could not be had, why says why
};

// The threads a drive reads the walk's directories ahead on unless told:
// as many as the CPUs this process may run on, at most eight, and none on
// one. None at all read the directories one at a time, as the walk comes.
unsigned read_ahead_threads();

// How the walk's directories are read ahead: on so many threads.
struct ReadAhead {
    unsigned threads = read_ahead_threads();
};

// C: rooted at the host directory root. DOS's current directory starts at
// the host directory start when that lies below root on root's volume (at
// its deepest ancestor that DOS can reach), else at the root. Null, with
// the reason in why, when the drive cannot be had. A dry run's drive
// deletes nothing: it makes every check a deletion would pass and marks the
// file gone in its directory's listing alone. The drive keeps time by clock.
// With a trash, files go there.
std::unique_ptr<pc::Drive> open_at(const std::string& root, const std::string& start, std::string& why,
                                   Observer* observer = nullptr, bool dry_run = false, Clock& clock = host_clock(),
                                   TrashPlace* trash = nullptr, ReadAhead read_ahead = {});

// C: of this process: the mounted volume that holds the working directory,
// found from the working directory itself (its mount, and ".." up to that
// mount's top), never from a path or the mount table. DOS's current
// directory starts at the working directory.
std::unique_ptr<pc::Drive> open_working(std::string& why, Observer* observer = nullptr, bool dry_run = false,
                                        Clock& clock = host_clock(), TrashPlace* trash = nullptr,
                                        ReadAhead read_ahead = {});

// The host path of the root of a drive opened here, as the kernel names it;
// empty when no path from the process's root leads back to it.
std::string root_path(const pc::Drive& drive);

}  // namespace drive
