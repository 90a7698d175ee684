#include "platform/host/tty.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/posix.h"

namespace host::tty {

namespace {

int tty_fd = -1;
termios saved_modes, raw_modes;
int wake_pipe[2] = {-1, -1};

volatile sig_atomic_t raw = 0;
volatile sig_atomic_t fresh_line_below = 0;
volatile sig_atomic_t modes_only = 0;
volatile sig_atomic_t redraw = int(Redraw::none);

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
struct sigaction previous[NSIG];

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

bool ends_by_default(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
    for (int s : ending_signals) {
        if (s == sig) return true;
    }
    return false;
}

void on_ending_signal(int sig, siginfo_t* info, void*) {
    restore();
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

void on_stop(int) {
    if (!can_stop()) return;  // the terminal stays exactly as it is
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
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!ends_by_default(sig)) continue;
        sigaction(sig, nullptr, &previous[sig]);
        if (previous[sig].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
        struct sigaction sa {};
        sa.sa_sigaction = on_ending_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(sig, &sa, nullptr);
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
    // Keys typed before the start are no answer to a question not yet asked.
    tcsetattr(tty_fd, TCSAFLUSH, &raw_modes);
    raw = 1;
}

void restore_modes_only() { modes_only = 1; }

void end_by_signal(int sig) {
    restore();
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void restore() {
    if (!raw) return;
    raw = 0;
    int saved_errno = errno;
    tcsetattr(tty_fd, TCSANOW, &saved_modes);
    if (modes_only) {
        errno = saved_errno;
        return;
    }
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
    sigfillset(&set);
    for (int s : fault_signals) sigdelset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace host::tty
