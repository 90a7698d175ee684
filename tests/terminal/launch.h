// Starts the real programs as child processes. Without --drive, zaptree's
// drive is the whole volume of its working directory, so every zaptree run
// happens inside a private mount namespace on a fresh tmpfs; a run that
// cannot be confined fails instead of running loose.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace terminal {

using std::chrono::milliseconds;

inline constexpr const char* zaptree_path = ZAPTREE_PATH;
inline constexpr const char* yesno_path = YESNO_PATH;

// A test of confined runs: skipped, saying why, where no run can be
// confined (neither root nor unprivileged user namespaces).
std::string why_unconfinable();  // empty where runs can be confined

template <class Base = testing::Test>
class Confined : public Base {
protected:
    void SetUp() override {
        if (std::string why = why_unconfinable(); !why.empty()) GTEST_SKIP() << why;
    }
};

// A tmpfs in a mount namespace of its own that a test fills before a run
// and reads after it. An open descriptor of the namespace keeps it (and the
// tmpfs) alive while this object lives; nothing outside the namespace sees it.
class Drive {
public:
    Drive();
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // Runs a shell script inside the namespace with the tmpfs as its working
    // directory; its standard output. Throws when the script fails.
    std::string shell(std::string_view script) const;
    // The tmpfs's path, which the runs on it name as C:.
    const std::string& root() const { return mount_point_; }
    // Every entry below the root in byte order, directories with a trailing slash.
    std::vector<std::string> left() const;

    // In a forked child: joins the namespace and enters the tmpfs, or
    // returns the step that failed (errno tells why).
    const char* enter() const;
    // A shell command that runs the command after it inside the namespace,
    // in the tmpfs, for a shell that is no child of this process (tmux's):
    // it joins through this process's descriptors, and refuses to run the
    // command anywhere but on a tmpfs.
    std::string entering_command() const;

private:
    std::string mount_point_;
    dev_t host_dev_ = 0;  // of the mount point below the tmpfs, as the host sees it
    int namespace_fd_ = -1;
    int user_namespace_fd_ = -1;  // the one that owns it, when it is not ours
};

struct Command {
    std::string path;
    std::vector<std::string> args;  // after the program name
    bool confined = false;          // private mount namespace, tmpfs working directory
    const Drive* drive = nullptr;   // when confined: that drive instead of a fresh one
    // TERM for the run, whatever the tests were started with; unset when
    // empty.
    std::string term = "xterm-256color";
    // NAME=value for the run, over a UTF-8 locale and no NO_COLOR, which every
    // run has whatever the test's own environment holds.
    std::vector<std::string> env = {};
};

Command zaptree(std::vector<std::string> args = {});
Command zaptree_on(const Drive& drive, std::vector<std::string> args);
Command yesno();
Command shell(std::string_view script);
// A bash line that runs zaptree with args under a file-size limit of so many
// blocks, its own alone: its standard error goes through a pipe to a reader
// the shell starts and waits for, so that all of it is written before the
// shell ends with zaptree's code.
std::string zaptree_limited(int blocks, const std::string& args);

// Where the child's standard streams go; -1 is the terminal, or /dev/null
// when the child has none.
struct Streams {
    int in = -1, out = -1, err = -1;
};

// A started child in a session of its own. Destroying it kills and reaps the
// whole session when it is still running. Throws when the child cannot be
// started as asked (confinement included).
class Process {
public:
    // tty: the slave side of a pseudo-terminal that becomes the child's
    // controlling terminal, or -1 for none.
    Process(const Command& command, int tty, Streams streams = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reaps the child when it has ended; true from then on.
    bool ended();
    // Waits up to the limit; kills the session on time-out. The wait status.
    std::optional<int> wait(milliseconds limit);
    int status() const { return status_; }
    // The tmpfs of a confined run, which is its drive C:; empty for a run not confined.
    const std::string& root() const { return root_; }
    void signal(int number);

private:
    void kill_session();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string drive_;  // mount point of the confined run's tmpfs
    std::string root_;   // that, or the mount point of the drive given
};

// A run with no controlling terminal: standard input from the given bytes
// through a pipe (or /dev/null), standard output and error into files, or
// both into one (2>&1, as cron mails a run), which is then err.
struct Detached {
    std::optional<int> status;  // empty: killed after the time limit
    std::string out, err;
    milliseconds took{};
    std::string root;  // the run's drive C: when it was confined
};

enum class Errors { apart, joined };

Detached run_detached(const Command& command, std::optional<std::string_view> input, milliseconds limit,
                      Errors errors = Errors::apart);

// Standard error of a run without a terminal: the program's own lines
// before its screen (zaptree's drive), the screen as lines, then the
// program's own lines ("zaptree: ..."), which come after every row.
struct ErrorLines {
    std::vector<std::string> before, screen, messages;
};
ErrorLines error_lines(const std::string& err, const std::string& program);
std::vector<std::string> lines_of(const std::string& text);
// A log's lines as a reader takes them: a `deleting` line followed by its
// outcome's line (same size and paths) counts as that outcome alone; one that
// is not (a run ended between the two) stays.
std::vector<std::string> outcomes_of(const std::string& log);

// Readable forms of a wait status for test messages.
std::string describe_status(std::optional<int> status);
bool exited_with(std::optional<int> status, int code);
bool killed_by(std::optional<int> status, int signal);

}  // namespace terminal
