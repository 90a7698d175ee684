#include "platform/host/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/host/posix.h"
#include "platform/host/tty.h"

namespace host {

namespace {

constexpr int64_t ns_per_ms = 1000000;
// A lone ESC is the Esc key when nothing follows within this time; the bytes
// of a sequence come together.
constexpr int64_t escape_wait_ns = 50 * ns_per_ms;
constexpr int64_t report_wait_ns = 200 * ns_per_ms;
constexpr char cursor_request[] = "\x1b[6n";
constexpr uint16_t ctrl_c_key = 0x2E03;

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

bool Keys::ask_cursor(int& row, int& column) {
    if (write(fd_, cursor_request, sizeof cursor_request - 1) != int(sizeof cursor_request - 1)) return false;
    int64_t deadline = monotonic_ns() + report_wait_ns;
    reported_ = false;
    while (!reported_ && !ended_ && count_ < queue_size) {
        int64_t left = deadline - monotonic_ns();
        if (left <= 0) break;
        receive(whole_ms(left));
    }
    if (!reported_) return false;
    row = report_row_ - 1;
    column = report_column_ - 1;
    return true;
}

int64_t Keys::escape_wait_left_ns() const { return last_byte_ns_ + escape_wait_ns - monotonic_ns(); }

// Reads what has come, waiting at most timeout_ms (-1: until something
// comes); a redraw asked for meanwhile is drawn.
void Keys::receive(int timeout_ms) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, wake_fd_ >= 0 ? 2 : 1, timeout_ms) <= 0) return;
    if (wake_fd_ >= 0 && fds[1].revents) {
        tty::drain_wake();
        screen_->present();
    }
    if (!fds[0].revents || count_ == queue_size) return;
    uint8_t bytes[queue_size];
    ssize_t n = read(fd_, bytes, queue_size - count_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        ended_ = true;
        take(decoder_.expire());
        return;
    }
    last_byte_ns_ = monotonic_ns();
    for (ssize_t i = 0; i < n; ++i) take(decoder_.feed(bytes[i]));
}

void Keys::take(const Decoded& d) {
    if (d.kind == Decoded::Kind::key && d.key == ctrl_c_key && ctrl_c_byte_ends_) tty::end_by_signal(SIGINT);
    if (d.kind == Decoded::Kind::report) {
        reported_ = true;
        report_row_ = d.row, report_column_ = d.column;
    } else if (d.kind == Decoded::Kind::key && count_ < queue_size) {
        queue_[(head_ + count_++) % queue_size] = d.key;
    }
}

bool Keys::pop(uint16_t& key) {
    if (count_ == 0) return false;
    key = queue_[head_];
    head_ = (head_ + 1) % queue_size;
    --count_;
    return true;
}

}  // namespace host
