// First host: no terminal screen yet; keys from standard input.
#include "platform/host/host.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/decoder.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

class NoDisplay : public pc::Display {};

class HostClock : public pc::Clock {
public:
    HostClock() {
        timespec real, mono;
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        tm local;
        time_t secs = real.tv_sec;
        localtime_r(&secs, &local);
        int64_t since_midnight = (local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec) * 1000000000LL + real.tv_nsec;
        offset_ = since_midnight - monotonic();
    }
    int64_t now_ns() override { return monotonic() + offset_; }
    void sleep_until(int64_t ns) override {
        int64_t target = ns - offset_;
        timespec ts{time_t(target / 1000000000), long(target % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }

private:
    static int64_t monotonic() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    int64_t offset_;
};

class StdinKeys : public pc::KeySource {
public:
    bool poll(uint16_t&) override { return false; }
    bool wait(uint16_t& key) override {
        unsigned char b;
        if (read(STDIN_FILENO, &b, 1) != 1) return false;
        key = key_for_byte(b);
        return true;
    }
};

class FdOutput : public pc::Output {
public:
    void write(const uint8_t* bytes, size_t n) override {
        while (n > 0) {
            ssize_t w = ::write(STDOUT_FILENO, bytes, n);
            if (w <= 0) return;
            bytes += w;
            n -= size_t(w);
        }
    }
};

pc::StdoutKind stdout_kind() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) return pc::StdoutKind::device;
    return pc::StdoutKind::file;
}

}  // namespace

void run(const char* program, ProgramEntry entry, int argc, char** argv) {
    static NoDisplay display;
    static StdinKeys keys;
    static HostClock clock;
    static FdOutput output;
    static pc::Machine m(pc::Adapter::vga_colour, 3,
                         {&display, &keys, &clock, nullptr, &output, stdout_kind(),
                          [](int code, const std::string& message) {
                              if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
                              std::_Exit(code);
                          },
                          program});
    pc::install(&m);
    crt::exit(uint8_t(entry(argc, argv)));
}

}  // namespace host
