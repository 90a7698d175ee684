// Drive C: on a host volume: DOS's file services over a directory tree, with
// 8.3 names, DOS attributes and a current directory of the drive's own. The
// drive never leaves its root: it follows no symbolic link and enters no
// other mount.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine.h"

namespace host {

// C: rooted at the directory root, with DOS's current directory at the host
// directory start (a path below root, or root itself), or at its deepest
// ancestor that DOS can reach. Null when root cannot be opened.
std::unique_ptr<pc::Drive> open_drive(const std::string& root, const std::string& start);

// C: of this process: the mounted volume that holds the working directory.
std::unique_ptr<pc::Drive> open_working_drive();

}  // namespace host
