#include "platform/host/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/keys.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr int64_t ns_per_ms = 1000000;
// A lone ESC is the Esc key when nothing follows within this time; the bytes
// of a sequence come together.
constexpr int64_t escape_wait_ns = 50 * ns_per_ms;

int whole_ms(int64_t ns) { return int((ns + ns_per_ms - 1) / ns_per_ms); }

}  // namespace

bool Keys::poll(uint16_t& key) {
    if (pop(key)) return true;
    if (!ended_) receive(0);
    if (decoder_.pending() && escape_wait_left_ns() <= 0) take(decoder_.expire());
    return pop(key);
}

bool Keys::wait(uint16_t& key) {
    while (!pop(key)) {
        if (ended_) return false;
        int timeout_ms = -1;
        if (decoder_.pending()) {
            int64_t left = escape_wait_left_ns();
            if (left <= 0) {
                take(decoder_.expire());
                continue;
            }
            timeout_ms = whole_ms(left);
        }
        receive(timeout_ms);
    }
    return true;
}

int64_t Keys::escape_wait_left_ns() const { return last_byte_ns_ + escape_wait_ns - posix::monotonic_ns(); }

// Reads what has come, waiting at most timeout_ms (-1: until something
// comes).
void Keys::receive(int timeout_ms) {
    if (count_ == queue_size) return;
    uint8_t bytes[queue_size];
    int n = read_bytes(bytes, queue_size - count_, timeout_ms);
    if (n < 0) {
        ended_ = true;
        take(decoder_.expire());
        return;
    }
    if (n == 0) return;
    last_byte_ns_ = posix::monotonic_ns();
    for (int i = 0; i < n; ++i) take(decoder_.feed(bytes[i]));
}

int Keys::read_bytes(uint8_t* bytes, size_t room, int timeout_ms) {
    if (terminal_) return terminal_->read_keys(bytes, room, timeout_ms);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return 0;
    ssize_t n = read(fd_, bytes, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return n > 0 ? int(n) : -1;
}

// A report that came too late for its question is dropped; one nobody
// asked for is a key.
void Keys::take(const Decoded& d) {
    if (d.kind == Decoded::Kind::report && terminal_ && terminal_->late_report()) return;
    Decoded k = d.kind == Decoded::Kind::report ? key_for_unasked_report(d) : d;
    if (k.kind != Decoded::Kind::key) return;
    if (k.key == keys::ctrl_c && !terminal_) end_by_signal(SIGINT);
    if (count_ < queue_size) queue_[(head_ + count_++) % queue_size] = k.key;
}

bool Keys::pop(uint16_t& key) {
    if (count_ == 0) return false;
    key = queue_[head_];
    head_ = (head_ + 1) % queue_size;
    --count_;
    return true;
}

}  // namespace host
