/*
 * Drives a private tmux server by running one tmux client process per operation. The constructor
 * makes a temporary directory for the server's socket, starts a detached session and returns once
 * the shell shows its prompt. Typing, resizing and reading the window all go through run(), which
 * names that socket each time and hands back what the client printed. Nothing reports screen
 * changes, so callers poll with wait_until().
 */
#include "tests/terminal/tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace terminal {

namespace {

constexpr milliseconds poll_interval{20};

std::string without_trailing_blanks(std::string line) {
    // On a line of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole line
    // goes.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

}  // namespace

std::string Tmux::why_missing() {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) return "tmux is not installed (scripts/deps.sh)";
    if (std::system("command -v bash >/dev/null 2>&1") != 0) return "bash is not installed";
    return "";
}

// The shell starts clean: no start-up files, no history, a plain prompt, a
// UTF-8 locale.
Tmux::Tmux(int columns, int rows) {
    char dir[] = "/tmp/tmux-test-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    directory_ = dir;
    socket_ = directory_ + "/socket";
    const char* path = std::getenv("PATH");
    run({"new-session",
         "-d",
         "-s",
         "test",
         "-x",
         std::to_string(columns),
         "-y",
         std::to_string(rows),
         "env",
         "-i",
         "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
         "HOME=" + directory_,
         "TERM=screen",
         "LC_ALL=C.UTF-8",
         "PS1=$ ",
         "HISTFILE=/dev/null",
         "bash",
         "--norc",
         "--noprofile",
         "-i"});
    run({"set-option", "-g", "history-limit", "5000"});
    // The prompt is "$ ", but cursor_line() trims its blank.
    if (!wait_until([&] { return cursor_line() == "$"; })) throw std::runtime_error("the shell in tmux did not start");
}

// The server goes first, then its socket, since rmdir removes only an empty directory. A throw
// from run() must not leave a destructor.
Tmux::~Tmux() {
    try {
        run({"kill-server"});
    } catch (const std::exception&) {
    }
    unlink(socket_.c_str());
    rmdir(directory_.c_str());
}

// With -l tmux types the word Enter as five letters; press() omits it so that names are looked up
// as keys.
void Tmux::type(std::string_view text) { run({"send-keys", "-t", "test", "-l", std::string(text)}); }

void Tmux::press(const std::string& key) { run({"send-keys", "-t", "test", key}); }

void Tmux::resize(int columns, int rows) {
    run({"resize-window", "-t", "test", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::vector<std::string> Tmux::lines() const {
    std::istringstream text(run({"capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "test"}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(without_trailing_blanks(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string Tmux::cursor_line() const {
    std::string y = run({"display-message", "-p", "-t", "test", "#{cursor_y}"});
    // stoi stops at the newline tmux prints after the number: "29\n" gives "29".
    std::string row = std::to_string(std::stoi(y));
    std::string line = run({"capture-pane", "-p", "-S", row, "-E", row, "-t", "test"});
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return without_trailing_blanks(line);
}

// done() is tried before the clock, so it runs at least once even with a limit of zero.
bool Tmux::wait_until(const std::function<bool()>& done, milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

// Its standard output; throws when tmux fails.
std::string Tmux::run(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"tmux", "-u", "-f", "/dev/null", "-S", socket_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These point into the strings of all, which must stay unchanged until execvp.
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp("tmux", argv.data());
        _exit(127);
    }
    // While the parent holds this write end open, read() never sees the end of output.
    close(out[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tmux " + args[0] + " failed");
    return text;
}

}  // namespace terminal
