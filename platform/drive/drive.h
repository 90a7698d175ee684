// Drive C: on a host volume: DOS's file services over a directory tree, with
// 8.3 names, DOS attributes and a current directory of the drive's own. The
// drive never leaves its root: it follows no symbolic link and enters no
// other mount. Both the host and the headless machine use it.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine.h"

namespace drive {

// C: rooted at the host directory root. DOS's current directory starts at
// the host directory start when that lies below root on root's volume (at
// its deepest ancestor that DOS can reach), else at the root. Null, with
// the reason in why, when the drive cannot be had.
std::unique_ptr<pc::Drive> open_at(const std::string& root, const std::string& start, std::string& why);

// C: of this process: the mounted volume that holds the working directory,
// found from the working directory itself (its mount, and ".." up to that
// mount's top), never from a path or the mount table. DOS's current
// directory starts at the working directory.
std::unique_ptr<pc::Drive> open_working(std::string& why);

}  // namespace drive
