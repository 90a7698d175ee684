// A mount namespace of the test's own, for tests that mount: as root
// directly, as an ordinary user inside a new user namespace in which that
// user is root. Nothing mounted there is seen outside it.
#pragma once

#include <string>

namespace namespaces {

// Moves the calling process (single-threaded: a forked child) into a mount
// namespace of its own. The step that failed, with errno set, or null.
const char* enter_own_mounts();

// Why no test can have a mount namespace of its own here, or empty. Asked
// once, of a child that mounts a tmpfs in one.
const std::string& why_no_own_mounts();

}  // namespace namespaces
