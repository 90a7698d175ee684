/*
 * Reads the monotonic clock as nanoseconds, writes whole buffers through partial writes, and ends
 * a refused program with a line on standard error.
 */
#include "platform/host/posix.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace host {

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool write_all(int fd, const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // write sets no errno when it returns 0, so EIO gives the caller a reason for the failure.
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void refuse(const char* program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::exit(refused_code);
}

}  // namespace host
