/*
 * Starts programs in sessions of their own, gathers their wait status and output, and can shut
 * them into a private mount namespace with a tmpfs as working directory. Process forks; the child
 * prepares itself in a fixed order and execs, while the parent blocks on a close-on-exec pipe that
 * yields either a failure text or end of file. run_detached wraps a Process with capture files and
 * an input pipe, and Drive::shell runs scripts through it. A Drive holds its namespace by open
 * descriptors, which children join between fork and exec. The functions at the end split captured
 * text and read wait statuses.
 */
#include "tests/terminal/launch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/namespaces.h"

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp overwrites the six X's in place, so users copy this into a writable buffer first.
constexpr const char* drive_template = "/tmp/zaptree-drive-XXXXXX";
constexpr const char* drive_options = "size=16m,mode=0755";
constexpr milliseconds reap_interval{5};

// In the forked child: report why it cannot go on, through the pipe the
// parent reads until exec closes it, and end.
[[noreturn]] void refuse(int report, const char* what) {
    // Taken before the writes, which may change errno themselves.
    const char* why = strerror(errno);
    (void)!write(report, what, strlen(what));
    (void)!write(report, ": ", 2);
    (void)!write(report, why, strlen(why));
    // _exit, unlike exit, does not run the parent's exit handlers or flush its buffered output a
    // second time from the forked copy.
    _exit(127);
}

// Each stream takes its own descriptor if given, else the terminal, else /dev/null: with tty -1
// and {-1, 5, 5}, input is /dev/null and both outputs go to 5. The copies dup2 makes lose
// close-on-exec, so they survive the exec.
void attach_streams(int tty, const Streams& streams, int report) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) refuse(report, "opening /dev/null");
    const int wanted[3] = {streams.in, streams.out, streams.err};
    for (int fd = 0; fd < 3; ++fd) {
        int source = wanted[fd] >= 0 ? wanted[fd] : tty >= 0 ? tty : null;
        if (dup2(source, fd) < 0) refuse(report, "dup2");
    }
}

// The flags of the root's mount that a remount must repeat: inside a user
// namespace they are locked, and a remount that drops one is refused.
unsigned long root_mount_flags() {
    struct statvfs root;
    if (statvfs("/", &root) != 0) return 0;
    // A table rather than a mask, because the two sets of constants do not agree bit for bit:
    // ST_RELATIME and MS_RELATIME have different values.
    constexpr std::pair<unsigned long, unsigned long> flags[] = {
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    unsigned long kept = 0;
    for (auto [st, ms] : flags)
        if (root.f_flag & st) kept |= ms;
    return kept;
}

// A mount namespace of this process's own in which the drive is a fresh
// tmpfs and the root file system is read-only, so that not even a fault in
// the drive itself could reach a file outside the tmpfs. An ordinary user
// gets it inside a user namespace of its own.
void make_scratch(const char* drive, int report) {
    if (const char* failed = namespaces::enter_own_mounts()) refuse(report, failed);
    // Comes before the other mounts: while / is still shared, a mount made here could propagate
    // back to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse(report, "making / private");
    // MS_BIND with MS_REMOUNT changes this mount alone, not the file system behind it, so the
    // host's own / stays writable.
    if (mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | root_mount_flags(), nullptr) != 0)
        refuse(report, "making / read-only");
    // The tmpfs is a mount of its own, so the read-only flag set on / does not apply to it.
    if (mount("none", drive, "tmpfs", MS_NOSUID | MS_NODEV, drive_options) != 0) refuse(report, "mounting tmpfs");
}

// The drive becomes a fresh tmpfs seen by this process alone.
void confine(const char* drive, int report) {
    make_scratch(drive, report);
    // Must follow the mount: a directory entered earlier would still be the one underneath the
    // tmpfs.
    if (chdir(drive) != 0) refuse(report, "entering the tmpfs");
    struct statfs fs;
    if (statfs(".", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
        // A successful statfs leaves no useful errno, and refuse appends whatever errno says.
        errno = EXDEV;
        refuse(report, "working directory is not the fresh tmpfs");
    }
}

void enter(const Drive& drive, int report) {
    if (const char* failed = drive.enter()) refuse(report, failed);
}

// Runs in the forked child and ends in exec or refuse, never returning to the test. The namespace
// is entered last, after the streams are open, and failures up to and including exec travel
// through report.
[[noreturn]] void become(char* const* argv, const char* drive, const Drive* filled, int tty, const Streams& streams,
                         const std::string& term, const std::vector<std::string>& env, int report) {
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("NO_COLOR");
    if (term.empty()) {
        unsetenv("TERM");
    } else {
        setenv("TERM", term.c_str(), 1);
    }
    // Comes after the defaults, so an entry here can override LC_ALL or TERM. putenv keeps the
    // pointer instead of copying, which works because env stays in place until exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // A blocked mask and ignored signals survive exec, so without this reset the program would
    // inherit the test's, such as the SIGPIPE that run_detached ignores.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // A terminal can be taken only by a session leader that has none yet, so setsid comes before
    // TIOCSCTTY. It also makes the child a group leader, which kill_session relies on.
    if (setsid() < 0) refuse(report, "setsid");
    if (tty >= 0 && ioctl(tty, TIOCSCTTY, 0) != 0) refuse(report, "taking the controlling terminal");
    attach_streams(tty, streams, report);
    if (filled) {
        enter(*filled, report);
    } else if (drive) {
        confine(drive, report);
    }
    // Marks the descriptors instead of closing them, so report can still carry an exec failure; a
    // successful exec closes it and gives the parent end of file.
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    execv(argv[0], argv);
    refuse(report, argv[0]);
}

bool is_zaptree(const std::string& path) {
    auto slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == "zaptree";
}

int temporary_file() {
    // O_TMPFILE gives a file without a name, which disappears with its last descriptor and needs
    // no removal.
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(std::string("temporary file: ") + strerror(errno));
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output; pread with its own position reads from the start regardless.
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, size_t(n));
    return text;
}

}  // namespace

std::string why_unconfinable() {
    const std::string& why = namespaces::why_no_own_mounts();
    return why.empty() ? why : "zaptree runs only confined, and confining it " + why;
}

Command zaptree(std::vector<std::string> args) { return {zaptree_path, std::move(args), true}; }

// The command keeps the drive's address, so the drive must outlive the command and the start of
// its run.
Command zaptree_on(const Drive& drive, std::vector<std::string> args) {
    return {zaptree_path, std::move(args), true, &drive};
}

Command yesno() { return {yesno_path, {}, false}; }

Command shell(std::string_view script) { return {"/bin/sh", {"-c", std::string(script)}, false}; }

// Descriptor 3 is the pipe to cat, which runs outside the subshell and so outside its limit. The
// shell must close its own copy of 3 before waiting, or cat would never see end of file and the
// wait would hang. code stays 0 unless the subshell fails.
std::string zaptree_limited(int blocks, const std::string& args) {
    return "code=0; exec 3> >(cat >&2); reader=$!; (ulimit -f " + std::to_string(blocks) + "; exec " + zaptree_path +
           " " + args + " 2>&3 3>&-) || code=$?; exec 3>&-; wait $reader; exit $code";
}

Process::Process(const Command& command, int tty, Streams streams) {
    // No run of the deleter may escape its namespace, however the command was made.
    bool confined = command.confined || is_zaptree(command.path);
    // The pointers refer into command's strings, which outlive the fork; the list ends in the null
    // pointer execv needs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.path.c_str()));
    for (auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (confined && !command.drive) {
        char dir[64];
        strcpy(dir, drive_template);
        if (!mkdtemp(dir)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
        drive_ = dir;
    }
    root_ = command.drive ? command.drive->root() : drive_;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(report[0]);
        become(argv.data(), confined ? drive_.c_str() : nullptr, confined ? command.drive : nullptr, tty, streams,
               command.term, command.env, report[1]);
    }
    // Without this the parent would hold a write end itself, and the read below would not end
    // after a successful exec.
    close(report[1]);
    char why[256];
    ssize_t n = read(report[0], why, sizeof why);
    close(report[0]);
    if (n > 0) {
        // The child is reaped and the directory removed here because a constructor that throws
        // does not get its destructor run.
        wait(milliseconds(1000));
        if (!drive_.empty()) rmdir(drive_.c_str());
        throw std::runtime_error("cannot start " + command.path + ": " + std::string(why, size_t(n)));
    }
}

Process::~Process() {
    if (!reaped_) kill_session();
    // The tmpfs was mounted in the child's namespace alone, so on the host this directory is still
    // empty and rmdir can remove it.
    if (!drive_.empty()) rmdir(drive_.c_str());
}

// Once the child is reaped its pid may be given to another process, so reaped_ bars further
// waitpid and kill calls on it.
bool Process::ended() {
    if (reaped_) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
    }
    return reaped_;
}

// Asks for the child before looking at the clock, so even a zero limit returns the status of one
// that has already ended. After a time-out the result is empty, though status() then holds that of
// the kill.
std::optional<int> Process::wait(milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!ended()) {
        if (Clock::now() >= deadline) {
            kill_session();
            return std::nullopt;
        }
        std::this_thread::sleep_for(reap_interval);
    }
    return status_;
}

void Process::signal(int number) {
    if (!reaped_) kill(pid_, number);
}

// The negative pid addresses the process group that setsid created; the second kill reaches a
// child that ended up without one. SIGKILL cannot be caught, so the blocking waitpid follows
// directly.
void Process::kill_session() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    if (waitpid(pid_, &status, 0) == pid_) status_ = status;
    reaped_ = true;
}

Detached run_detached(const Command& command, std::optional<std::string_view> input, milliseconds limit,
                      Errors errors) {
    // Joined output uses one descriptor for both streams, hence one file offset, and the lines
    // land in the order they were written.
    int err = temporary_file(), out = errors == Errors::joined ? err : temporary_file();
    int feed[2] = {-1, -1};
    // Close-on-exec matters here: a child that kept its copy of the write end would wait forever
    // for the end of its own input.
    if (input && pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    Detached d;
    auto start = Clock::now();
    {
        Process p(command, -1, {feed[0], out, err});
        d.root = p.root();
        if (input) {
            close(feed[0]);
            // A program that ends before it reads its input (a refusal) must
            // not end the test with SIGPIPE; the child's own is back to default.
            signal(SIGPIPE, SIG_IGN);
            (void)!write(feed[1], input->data(), input->size());
            // Gives the child end of file on its standard input.
            close(feed[1]);
        }
        d.status = p.wait(limit);
    }
    d.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    d.err = contents(err);
    if (out != err) {
        d.out = contents(out);
        close(out);
    }
    close(err);
    return d;
}

Drive::Drive() {
    char dir[64];
    strcpy(dir, drive_template);
    if (!mkdtemp(dir)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    mount_point_ = dir;
    struct stat below;
    if (stat(dir, &below) != 0) throw std::runtime_error(std::string("stat: ") + strerror(errno));
    // The device of the plain directory, taken before a tmpfs covers it, so that enter can tell
    // the two apart.
    host_dev_ = below.st_dev;

    // A holder process makes the namespace and its tmpfs, and waits while
    // the namespace is opened; the open descriptor then keeps both.
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_t holder = fork();
    if (holder < 0) throw std::runtime_error("fork");
    if (holder == 0) {
        close(ready[0]);
        // With its own copy of the write end open, the holder's read would not return when the
        // parent closes hold.
        close(hold[1]);
        make_scratch(dir, ready[1]);
        (void)!write(ready[1], "+", 1);
        char none;
        (void)!read(hold[0], &none, 1);
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char why[256];
    ssize_t n = read(ready[0], why, sizeof why);
    close(ready[0]);
    // A single + means the mounts are ready; a message from refuse is longer than one byte.
    if (n == 1 && why[0] == '+') {
        std::string ns = "/proc/" + std::to_string(holder) + "/ns/";
        // These paths exist only while the holder does, so they are opened before hold is closed
        // and the holder is let go.
        namespace_fd_ = open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
        user_namespace_fd_ = open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
    }
    close(hold[1]);
    waitpid(holder, nullptr, 0);
    if (namespace_fd_ < 0) {
        std::string reason = n > 1 ? std::string(why, size_t(n)) : strerror(errno);
        if (user_namespace_fd_ >= 0) close(user_namespace_fd_);
        rmdir(dir);
        throw std::runtime_error("cannot make the drive: " + reason);
    }
    // The holder's user namespace is another only when it made one of its own.
    struct stat theirs, ours;
    // Device and inode together identify a namespace. setns rejects the user namespace the caller
    // is already in, so the descriptor is dropped and -1 tells enter and entering_command to skip
    // that step.
    if (user_namespace_fd_ >= 0 && fstat(user_namespace_fd_, &theirs) == 0 && stat("/proc/self/ns/user", &ours) == 0 &&
        theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev) {
        close(user_namespace_fd_);
        user_namespace_fd_ = -1;
    }
}

Drive::~Drive() {
    close(namespace_fd_);
    if (user_namespace_fd_ >= 0) close(user_namespace_fd_);
    rmdir(mount_point_.c_str());
}

const char* Drive::enter() const {
    // The user namespace goes first, since joining it grants the capabilities that an ordinary
    // user needs to join the mount namespace.
    if (user_namespace_fd_ >= 0 && setns(user_namespace_fd_, CLONE_NEWUSER) != 0)
        return "joining the drive's user namespace";
    if (setns(namespace_fd_, CLONE_NEWNS) != 0) return "joining the drive's namespace";
    // Joining a mount namespace moves the working directory to its root, so the drive is entered
    // afterwards.
    if (chdir(mount_point_.c_str()) != 0) return "entering the drive";
    struct statfs fs;
    struct stat here;
    // The type alone would not do, because the host's /tmp may be a tmpfs too; the device must
    // also differ from the one below the mount.
    if (statfs(".", &fs) != 0 || fs.f_type != TMPFS_MAGIC || stat(".", &here) != 0 || here.st_dev == host_dev_) {
        errno = EXDEV;
        return "working directory is not the drive's tmpfs";
    }
    return nullptr;
}

std::string Drive::entering_command() const {
    std::string fds = "/proc/" + std::to_string(getpid()) + "/fd/";
    std::string command = "nsenter";
    if (user_namespace_fd_ >= 0)
        command += " --user=" + fds + std::to_string(user_namespace_fd_) + " --preserve-credentials";
    // nsenter's own --wd would open the directory before it joins.
    command += " --mount=" + fds + std::to_string(namespace_fd_);
    // Words appended to this string become the inner shell's $0 and arguments: adding /bin/ls -l
    // makes $0 /bin/ls and $@ -l, and exec runs them. The /proc paths hold only while this process
    // and this Drive live.
    return command + " /bin/sh -c 'cd " + mount_point_ +
           " && test \"$(stat -f -c %T .)\" = tmpfs && exec \"$0\" \"$@\"'";
}

std::string Drive::shell(std::string_view script) const {
    Detached d = run_detached({"/bin/sh", {"-c", std::string(script)}, true, this}, std::nullopt, milliseconds(10000));
    // A script killed at the ten-second limit has an empty status, which also counts as failure
    // here.
    if (!exited_with(d.status, 0))
        throw std::runtime_error("drive script failed (" + describe_status(d.status) + "): " + d.err);
    return d.out;
}

std::vector<std::string> Drive::left() const {
    // A directory a holding a file b is listed as a/ and a/b. LC_ALL=C on sort gives byte order
    // despite the UTF-8 locale set for the run.
    std::istringstream listing(
        shell("find . -mindepth 1 \\( -type d -printf '%P/\\n' \\) -o -printf '%P\\n' | LC_ALL=C sort"));
    std::vector<std::string> names;
    for (std::string line; std::getline(listing, line);) names.push_back(line);
    return names;
}

// A final newline adds no empty line, but an empty line in the middle is kept; empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> outcomes_of(const std::string& log) {
    constexpr std::string_view ahead = "deleting\t";
    std::vector<std::string> lines = lines_of(log), outcomes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        bool answered = false;
        if (line.starts_with(ahead) && i + 1 < lines.size()) {
            const std::string& next = lines[i + 1];
            size_t tab = next.find('\t');
            std::string fields = line.substr(ahead.size());
            // With tabs between fields, deleting 12 x is answered by done 12 x or done 12 x more,
            // but not by done 12 xy, where the match stops inside a field. Two deleting lines in a
            // row leave the first unanswered.
            answered = !next.starts_with(ahead) && tab != std::string::npos &&
                       next.compare(tab + 1, fields.size(), fields) == 0 &&
                       (next.size() == tab + 1 + fields.size() || next[tab + 1 + fields.size()] == '\t');
        }
        if (!answered) outcomes.push_back(line);
    }
    return outcomes;
}

// Messages are peeled off the end first, then the lines before the screen off the front. When each
// line has the program's prefix, they all count as messages and before stays empty.
ErrorLines error_lines(const std::string& err, const std::string& program) {
    ErrorLines e;
    e.screen = lines_of(err);
    auto first_message = e.screen.end();
    while (first_message != e.screen.begin() && (first_message - 1)->starts_with(program + ": ")) --first_message;
    e.messages.assign(first_message, e.screen.end());
    e.screen.erase(first_message, e.screen.end());
    // Taken only after the erase above, which may invalidate earlier iterators.
    auto first_row = e.screen.begin();
    while (first_row != e.screen.end() && first_row->starts_with(program + ": ")) ++first_row;
    e.before.assign(e.screen.begin(), first_row);
    e.screen.erase(e.screen.begin(), first_row);
    return e;
}

std::string describe_status(std::optional<int> status) {
    if (!status) return "still running at the time limit (killed)";
    if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) {
        int s = WTERMSIG(*status);
        return "killed by signal " + std::to_string(s) + " (" + strsignal(s) + ")";
    }
    return "wait status " + std::to_string(*status);
}

// An empty status, meaning a run killed at its limit, matches no code.
bool exited_with(std::optional<int> status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool killed_by(std::optional<int> status, int signal) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

}  // namespace terminal
