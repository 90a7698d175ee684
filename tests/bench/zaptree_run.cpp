// A whole zaptree run, answered YES, on the machine the host builds, with C:
// rooted at a given directory and a clock that moves to each deadline at once
// instead of sleeping: the run's work without its waits. Prints the run's
// time, the process's peak resident memory and the CPU time of its own
// thread, the walk's. It deletes: give it a copy.
// With -j the drive reads ahead on so many threads (0: none), else on as
// many as it takes by default.
//   zaptree_run [-j THREADS] ROOT PATTERN...
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deleter/deleter.h"
#include "platform/drive/drive.h"
#include "platform/headless/headless.h"
#include "platform/machine/machine.h"
#include "platform/posix/posix.h"

namespace {

class NoDisplay : public pc::Display {};

class Discard : public pc::Output {
public:
    void write(const uint8_t*, size_t) override {}
};

int64_t started_ns;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The run's own thread is the walk's: the read-ahead's are apart.
void report(int code) {
    rusage usage, walk;
    getrusage(RUSAGE_SELF, &usage);
    getrusage(RUSAGE_THREAD, &walk);
    std::printf("exit code %d, %.3f s, peak resident memory %ld KiB, walk's CPU %.3f s user %.3f s system\n", code,
                double(posix::monotonic_ns() - started_ns) / 1e9, usage.ru_maxrss, seconds(walk.ru_utime),
                seconds(walk.ru_stime));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = drive::read_ahead_threads();
    if (argc >= 3 && std::strcmp(argv[1], "-j") == 0) {
        threads = unsigned(std::strtoul(argv[2], nullptr, 10));
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [-j THREADS] ROOT PATTERN...\n", argv[0]);
        return posix::refused_code;
    }
    started_ns = posix::monotonic_ns();
    std::string why;
    auto drive = drive::open_at(argv[1], argv[1], why, nullptr, false, drive::host_clock(), nullptr, {threads});
    if (!drive) posix::refuse("zaptree_run", std::string(argv[1]) + ": " + why);
    static NoDisplay display;
    // YES and Enter to the question; nothing typed during the walk.
    static headless::VirtualClock clock(headless::Config{}.start_ns, 0);
    static headless::ScriptKeys keys(headless::typed("YES\r"), clock);
    static Discard output;
    static pc::Machine m(pc::Adapter::vga_colour, 3,
                         {&display, &keys, &clock, nullptr, &output, drive.get(), pc::StdoutKind::file,
                          [](int code, const std::string& message) {
                              if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
                              report(code);
                              std::_Exit(code);
                          },
                          "zaptree"});
    pc::install(&m);
    argv[1] = argv[0];
    crt::exit(uint8_t(zaptree_main(argc - 1, argv + 1)));
}
