// Small POSIX helpers the host's parts share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

int64_t monotonic_ns();

// Writes every byte unless the descriptor fails; async-signal-safe.
void write_all(int fd, const void* bytes, size_t n);

}  // namespace host
