#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr int default_rows = 24, default_columns = 80;
constexpr int64_t ns_per_ms = 1000000;
constexpr int64_t report_wait_ns = 200 * ns_per_ms;
constexpr char cursor_request[] = "\x1b[6n";
constexpr uint8_t escape = 0x1B;

// Synchronized update off, colours reset, auto-wrap on, cursor shown.
constexpr char restore_modes[] = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char same_row[] = "\r";
constexpr char next_row[] = "\r\n";

// Every signal whose default action ends the process, the real-time ones
// besides.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// Raised by the instruction that faults: never held, or the kernel ends
// the process without a word.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

// All that the signal handlers see. Each handler holds the others while it
// runs, and the main flow holds them all while it changes a flag, so none
// of it is ever seen half changed.
struct Shared {
    int fd = -1;
    termios saved, raw;
    int wake[2] = {-1, -1};
    volatile sig_atomic_t started = 0;  // raw mode was entered once
    volatile sig_atomic_t raw_on = 0;   // set before the terminal is changed
    volatile sig_atomic_t ending = 0;   // from here on a resume does nothing
    volatile sig_atomic_t fresh_line_below = 0;
    volatile sig_atomic_t sequences = 1;  // the terminal can place its cursor
    volatile sig_atomic_t redraw = int(Terminal::Redraw::none);
    volatile sig_atomic_t stop_asked = 0;
};
Shared shared;
struct sigaction previous[NSIG];

void wake() {
    char b = 0;
    (void)!::write(shared.wake[1], &b, 1);  // a full pipe already wakes
}

void drain_wake() {
    char buf[64];
    while (::read(shared.wake[0], buf, sizeof buf) > 0) {
    }
}

bool is_fault(int sig) {
    for (int s : fault_signals) {
        if (s == sig) return true;
    }
    return false;
}

bool ends_by_default(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
    for (int s : ending_signals) {
        if (s == sig) return true;
    }
    return false;
}

// Async-signal-safe; does nothing once done.
void put_back() {
    if (!shared.raw_on) return;
    shared.raw_on = 0;
    int saved_errno = errno;
    tcsetattr(shared.fd, TCSANOW, &shared.saved);
    if (shared.sequences) {
        posix::write_all(shared.fd, restore_modes, sizeof restore_modes - 1);
        const char* to = shared.fresh_line_below ? next_row : same_row;
        posix::write_all(shared.fd, to, std::strlen(to));
    } else if (shared.fresh_line_below) {
        posix::write_all(shared.fd, "\n", 1);  // a terminal of lines gets no control byte
    }
    errno = saved_errno;
}

void on_ending_signal(int sig, siginfo_t* info, void*) {
    shared.ending = 1;
    put_back();
    sigaction(sig, &previous[sig], nullptr);
    // A fault comes back when the instruction runs again; any other signal
    // is sent again and taken once this handler returns.
    if (!(is_fault(sig) && info->si_code > 0)) raise(sig);
}

// The kernel drops a stop sent to an orphaned process group, as when the
// program is a terminal window's or ssh's own command: the group of the
// session's leader. A group started by a shell with job control is held
// by that shell, the parent of its first member.
bool can_stop() {
    pid_t group = getpgrp(), session = getsid(0), parent = getppid();
    pid_t parent_group = getpgid(parent);
    if (getsid(parent) == session && parent_group != group) return true;
    return parent_group == group && group != session;
}

// The stop itself waits until what was drawn has been sent.
void on_stop(int) {
    if (!can_stop()) return;  // the terminal stays exactly as it is
    int saved_errno = errno;
    shared.stop_asked = 1;
    wake();
    errno = saved_errno;
}

// The shell may have put its own modes on the terminal meanwhile.
void on_resume(int) {
    if (shared.ending || !shared.started) return;
    int saved_errno = errno;
    shared.raw_on = 1;
    tcsetattr(shared.fd, TCSANOW, &shared.raw);
    shared.redraw = int(Terminal::Redraw::resumed);
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    if (shared.redraw == int(Terminal::Redraw::none)) shared.redraw = int(Terminal::Redraw::resized);
    wake();
    errno = saved_errno;
}

// What every handler holds while it runs: the ending signals, the stop, the
// resume and the resize.
sigset_t handler_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (ends_by_default(sig) && !is_fault(sig)) sigaddset(&mask, sig);
    }
    for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&mask, sig);
    return mask;
}

void handle(int sig, void (*handler)(int), const sigset_t& mask) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_IGN) return;  // an ignored signal stays ignored
    sa = {};
    sa.sa_handler = handler;
    sa.sa_mask = mask;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void install_signals() {
    sigset_t mask = handler_mask();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!ends_by_default(sig)) continue;
        sigaction(sig, nullptr, &previous[sig]);
        if (previous[sig].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
        struct sigaction sa {};
        sa.sa_sigaction = on_ending_signal;
        sa.sa_mask = mask;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
    handle(SIGTSTP, on_stop, mask);
    handle(SIGCONT, on_resume, mask);
    handle(SIGWINCH, on_resize, mask);
}

int whole_ms(int64_t ns) { return int((ns + ns_per_ms - 1) / ns_per_ms); }

// A cursor-position report from `at`: ESC [ row ; column R. Its length,
// 0 when the bytes there are no report, or -1 when they may still become one.
int report_at(const uint8_t* bytes, size_t n, int& row, int& column) {
    if (bytes[0] != escape) return 0;
    int numbers[2] = {0, 0}, which = 0;
    bool digits = false;
    for (size_t i = 1; i < n; ++i) {
        uint8_t b = bytes[i];
        if (i == 1) {
            if (b != '[') return 0;
        } else if (b >= '0' && b <= '9' && numbers[which] < 10000) {
            numbers[which] = numbers[which] * 10 + (b - '0');
            digits = true;
        } else if (b == ';' && which == 0 && digits) {
            which = 1;
            digits = false;
        } else if (b == 'R' && which == 1 && digits) {
            row = numbers[0], column = numbers[1];
            return int(i + 1);
        } else {
            return 0;
        }
    }
    return -1;
}

}  // namespace

bool can_place_cursor(const char* term) { return term && *term && std::strcmp(term, "dumb") != 0; }

ControllingTerminal* ControllingTerminal::open() {
    static ControllingTerminal the_terminal(-1);
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (tcgetattr(fd, &shared.saved) != 0 || pipe2(shared.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(fd);
        return nullptr;
    }
    shared.raw = shared.saved;
    shared.raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
    shared.raw.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    shared.raw.c_cc[VMIN] = 1;
    shared.raw.c_cc[VTIME] = 0;
    shared.fd = the_terminal.fd_ = fd;
    return &the_terminal;
}

bool ControllingTerminal::places_cursor() const { return can_place_cursor(getenv("TERM")); }

void ControllingTerminal::start() {
    shared.sequences = places_cursor();
    install_signals();
    SignalsHeld held;
    shared.started = 1;
    shared.raw_on = 1;
    // Keys typed before the start are no answer to a question not yet asked.
    tcsetattr(fd_, TCSAFLUSH, &shared.raw);
}

void ControllingTerminal::serve() {
    if (!display_) return;
    if (shared.redraw != int(Redraw::none) || shared.stop_asked) display_->present();
}

int ControllingTerminal::read_keys(uint8_t* bytes, size_t room, int timeout_ms) {
    if (held_count_ > 0) {
        size_t n = held_count_ < room ? held_count_ : room;
        std::memcpy(bytes, held_, n);
        forget_held(0, n);
        return int(n);
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {shared.wake[0], POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return 0;
    if (fds[1].revents) {
        drain_wake();
        serve();
        return 0;
    }
    ssize_t n = ::read(fd_, bytes, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return n > 0 ? int(n) : -1;
}

bool ControllingTerminal::late_report() {
    if (reports_due_ == 0) return false;
    --reports_due_;
    return true;
}

Terminal::Size ControllingTerminal::size() {
    winsize ws{};
    ioctl(fd_, TIOCGWINSZ, &ws);
    return {ws.ws_row ? ws.ws_row : default_rows, ws.ws_col ? ws.ws_col : default_columns};
}

Terminal::Redraw ControllingTerminal::take_redraw() {
    if (shared.redraw == int(Redraw::none)) return Redraw::none;
    SignalsHeld held;
    Redraw r = Redraw(int(shared.redraw));
    shared.redraw = int(Redraw::none);
    return r;
}

// Reports come in the order asked: the last one asked for is the answer,
// one asked for earlier came too late. Keys typed meanwhile are held for
// the keyboard; no redraw is drawn meanwhile.
bool ControllingTerminal::ask_cursor(int& row, int& column) {
    if (::write(fd_, cursor_request, sizeof cursor_request - 1) != int(sizeof cursor_request - 1)) return false;
    int64_t deadline = posix::monotonic_ns() + report_wait_ns;
    ++reports_due_;
    for (;;) {
        while (take_report(row, column)) {
            if (--reports_due_ == 0) {
                --row, --column;
                return true;
            }
        }
        int64_t left = deadline - posix::monotonic_ns();
        if (left <= 0 || held_count_ == held_capacity) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, whole_ms(left)) <= 0) continue;
        ssize_t n = ::read(fd_, held_ + held_count_, held_capacity - held_count_);
        if (n <= 0) return false;
        held_count_ += size_t(n);
    }
}

bool ControllingTerminal::take_report(int& row, int& column) {
    for (size_t i = 0; i < held_count_; ++i) {
        int length = report_at(held_ + i, held_count_ - i, row, column);
        if (length > 0) {
            forget_held(i, i + size_t(length));
            return true;
        }
    }
    return false;
}

void ControllingTerminal::forget_held(size_t from, size_t end) {
    std::memmove(held_ + from, held_ + end, held_count_ - end);
    held_count_ -= end - from;
}

void ControllingTerminal::write_batch(const char* bytes, size_t n, bool cursor_in_column_1) {
    SignalsHeld held;
    posix::write_all(fd_, bytes, n);
    shared.fresh_line_below = !cursor_in_column_1;
}

void ControllingTerminal::write_bell() { posix::write_all(fd_, "\a", 1); }

bool ControllingTerminal::stop_asked() { return shared.stop_asked; }

// The resume's handler takes raw mode back and asks for the redraw as soon
// as the signals are let through again, before this returns.
void ControllingTerminal::stop() {
    SignalsHeld held;
    shared.stop_asked = 0;
    put_back();
    struct sigaction stop {
    }, mine;
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &mine);
    raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until resumed
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
}

void restore_terminal() {
    SignalsHeld held;
    shared.ending = 1;
    put_back();
}

void end_by_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigfillset(&set);
    for (int s : fault_signals) sigdelset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace host
