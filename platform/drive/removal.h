// How a file the drive has checked goes: unlinked, or in a dry run only
// judged and booked as gone. The drive makes every check first (the entry
// is there, no directory, writable, not the observer's own, the way down in
// place) and reports what the policy returns.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/drive/directories.h"

namespace drive {

class RemovalPolicy {
public:
    virtual ~RemovalPolicy() = default;
    // Whether the file really goes: the observer is told before it does.
    virtual bool removes() const = 0;
    // The checked entry host of dir, its look st, goes. What became of it:
    // when kept, with the host's reason in why.
    virtual Outcome remove(const Directory& dir, const char* host, const struct statx& st, std::string& why) = 0;
    // Whether the entry is one the policy let go though the host still has
    // it: it is gone from every listing of its directory.
    virtual bool held_gone(const Directory& dir, const char* host) const = 0;
};

// The default: through the directory already open, by the bare name.
std::unique_ptr<RemovalPolicy> unlink_policy();
// Nothing goes: every check an unlink would pass, and a book of the files
// that would have gone.
std::unique_ptr<RemovalPolicy> dry_run_policy();

}  // namespace drive
