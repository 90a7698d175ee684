// Small POSIX helpers that the drive, the host and the benchmarks share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace posix {

// The clocks, in nanoseconds: the one that only goes on, and the wall
// clock that file times are stamped by.
int64_t monotonic_ns();
int64_t realtime_ns();

// Writes every byte; false, with errno set, once the descriptor fails (EIO
// where it takes nothing). Async-signal-safe.
bool write_all(int fd, const void* bytes, size_t n);

// The exit code of a run the host refuses to start or cannot carry on: a
// wrong option, no drive, a log that cannot be opened or written.
constexpr int refused_code = 2;

// "program: why" on standard error, then the end with refused_code; for
// before the machine runs.
[[noreturn]] void refuse(const char* program, const std::string& why);

}  // namespace posix
