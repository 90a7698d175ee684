#include "platform/host/tty.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/host/posix.h"

namespace host::tty {

namespace {

int tty_fd = -1;
termios saved_modes, raw_modes;
int wake_pipe[2] = {-1, -1};

volatile sig_atomic_t raw = 0;
volatile sig_atomic_t fresh_line_below = 0;
volatile sig_atomic_t redraw = int(Redraw::none);

// Synchronized update off, colours reset, auto-wrap on, cursor shown.
constexpr char restore_modes[] = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char same_row[] = "\r";
constexpr char next_row[] = "\r\n";

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction previous[std::size(ending_signals)];

void write_all(const char* bytes, size_t n) { host::write_all(tty_fd, bytes, n); }

void wake() {
    char b = 0;
    (void)!::write(wake_pipe[1], &b, 1);  // a full pipe already wakes
}

bool is_fault(int sig) {
    for (int s : fault_signals) {
        if (s == sig) return true;
    }
    return false;
}

void on_ending_signal(int sig, siginfo_t* info, void*) {
    restore();
    for (size_t i = 0; i < std::size(ending_signals); ++i) {
        if (ending_signals[i] == sig) sigaction(sig, &previous[i], nullptr);
    }
    // A fault comes back when the instruction runs again; any other signal
    // is sent again and taken once this handler returns.
    if (!(is_fault(sig) && info->si_code > 0)) raise(sig);
}

void on_stop(int) {
    int saved_errno = errno;
    restore();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, nullptr);
    raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until resumed
    stop.sa_handler = on_stop;
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &stop, nullptr);
    errno = saved_errno;
}

void on_resume(int) {
    int saved_errno = errno;
    if (!raw) {
        tcsetattr(tty_fd, TCSANOW, &raw_modes);
        raw = 1;
    }
    redraw = int(Redraw::resumed);
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    if (redraw == int(Redraw::none)) redraw = int(Redraw::resized);
    wake();
    errno = saved_errno;
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_IGN) return;  // an ignored signal stays ignored
    sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

bool open() {
    tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) return false;
    if (tcgetattr(tty_fd, &saved_modes) != 0 || pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(tty_fd);
        tty_fd = -1;
        return false;
    }
    return true;
}

int fd() { return tty_fd; }

void install_signals() {
    for (size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
        struct sigaction sa {};
        sa.sa_sigaction = on_ending_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(ending_signals[i], &sa, nullptr);
    }
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_resume);
    handle(SIGWINCH, on_resize);
}

void enter_raw() {
    raw_modes = saved_modes;
    raw_modes.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
    raw_modes.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    tcsetattr(tty_fd, TCSANOW, &raw_modes);
    raw = 1;
}

void restore() {
    if (!raw) return;
    raw = 0;
    int saved_errno = errno;
    tcsetattr(tty_fd, TCSANOW, &saved_modes);
    write_all(restore_modes, sizeof restore_modes - 1);
    if (fresh_line_below) {
        write_all(next_row, sizeof next_row - 1);
    } else {
        write_all(same_row, sizeof same_row - 1);
    }
    errno = saved_errno;
}

void write_batch(const char* bytes, size_t n, bool cursor_in_column_1) {
    SignalsHeld held;
    write_all(bytes, n);
    fresh_line_below = !cursor_in_column_1;
}

void write_bell() { write_all("\a", 1); }

Redraw take_redraw() {
    if (redraw == int(Redraw::none)) return Redraw::none;
    SignalsHeld held;
    Redraw r = Redraw(int(redraw));
    redraw = int(Redraw::none);
    return r;
}

int wake_fd() { return wake_pipe[0]; }

void drain_wake() {
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : held_signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace host::tty
