// The host: the controlling terminal is the screen and the keyboard (or,
// without one, the screen goes to standard error as lines and standard
// input gives the keys), the monotonic clock the timer, the sound card the
// speaker.
#include "platform/host/host.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/drive/drive.h"
#include "platform/host/arguments.h"
#include "platform/host/escape.h"
#include "platform/host/keyboard.h"
#include "platform/host/lines.h"
#include "platform/host/log.h"
#include "platform/host/memory.h"
#include "platform/host/options.h"
#include "platform/host/screen.h"
#include "platform/host/sound.h"
#include "platform/host/terminal.h"
#include "platform/machine/machine.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

constexpr uint8_t colour_text_mode = 3;  // the mode a PC starts in

// Time since local midnight, slept on the monotonic clock. Wake-ups come as
// close to their deadlines as the kernel allows: its default slack would
// stretch every click by as much again. Threads started later inherit it.
class HostClock : public pc::Clock {
public:
    HostClock() {
        prctl(PR_SET_TIMERSLACK, 1UL);
        timespec real;
        clock_gettime(CLOCK_REALTIME, &real);
        tm local;
        time_t secs = real.tv_sec;
        localtime_r(&secs, &local);
        int64_t since_midnight =
            (local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec) * 1000000000LL + real.tv_nsec;
        offset_ = since_midnight - posix::monotonic_ns();
    }
    // A resize, a stop or a resume during a sleep is drawn at once.
    void serve_during_sleeps(ControllingTerminal* terminal) { terminal_ = terminal; }
    int64_t now_ns() override { return posix::monotonic_ns() + offset_; }
    void sleep_until(int64_t ns) override {
        int64_t target = ns - offset_;
        timespec ts{time_t(target / 1000000000), long(target % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            if (terminal_) terminal_->serve();
        }
    }

private:
    int64_t offset_;
    ControllingTerminal* terminal_ = nullptr;
};

class FdOutput : public pc::Output {
public:
    void write(const uint8_t* bytes, size_t n) override { posix::write_all(STDOUT_FILENO, bytes, n); }
};

// The console is handle 1 on the terminal that is the screen. /dev/tty
// itself names no device, but only the controlling terminal has a session.
// Without a terminal handle 1 is the console whatever it is: there is no
// other screen for its line breaks to move, and the lines on standard error
// must read as a terminal would have shown the run.
pc::StdoutKind stdout_kind(bool terminal) {
    if (!terminal) return pc::StdoutKind::console;
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISCHR(out.st_mode)) return pc::StdoutKind::file;
    if (tcgetsid(STDOUT_FILENO) == getsid(0)) return pc::StdoutKind::console;
    return pc::StdoutKind::device;
}

// What the program wrote still reaches a redirected standard output, however
// the machine ends it; what went wrong with the files is told after the
// program's own message, and a dry run says at the very end that nothing went.
void end_program(int code, const std::string& message, const std::string& tally, const char* dry_run_program) {
    crt::flush();
    restore_terminal();
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    if (!tally.empty()) std::fprintf(stderr, "%s\n", tally.c_str());
    if (dry_run_program) std::fprintf(stderr, "%s: dry run: nothing was deleted\n", dry_run_program);
    close_sound();
    std::_Exit(code);
}

// The user's data directory as the XDG base directories name it: one given
// that is not absolute counts as none.
std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.local/share" : "";
}

// A program that would look for files on no drive must not start at all: it
// would report a sweep over nothing. Nor one whose log cannot be written, nor
// one whose files would go to a trash that cannot be had.
std::unique_ptr<pc::Drive> open_drive(const Program& program, const Options& options, RunLog& log,
                                      drive::TrashPlace& trash) {
    if (!program.uses_drive) return nullptr;
    std::string why;
    drive::TrashPlace* place = nullptr;
    if (options.trash) {
        trash = {data_home(), getuid(), "", false};
        place = &trash;
    }
    drive::Clock& clock = drive::host_clock();
    auto drive = options.drive ? drive::open_at(options.drive, ".", why, &log, options.dry_run, clock, place)
                               : drive::open_working(why, &log, options.dry_run, clock, place);
    if (!drive) posix::refuse(program.name, trash.refused ? escaped(why) : "cannot find drive C: " + escaped(why));
    if (options.log && !log.open(why)) posix::refuse(program.name, "cannot open the log " + why);
    return drive;
}

// What C:\ is on the host and what the run will do there, said before the
// screen starts: the question only names the drive's letter.
std::string drive_line(const Program& program, const Options& options, const pc::Drive& drive,
                       const drive::TrashPlace& trash) {
    std::string root = drive::root_path(drive);
    std::string line = std::string(program.name) + ": drive C: is " +
                       (root.empty() ? "a directory that no path names" : escaped(root)) +
                       (options.drive ? " (--drive)" : " (the whole volume of the working directory)");
    if (options.dry_run) line += "; dry run, nothing will be deleted";
    if (options.trash) line += "; files go to the trash in " + escaped(trash.host_path);
    return line;
}

// A question's text, escaped as every host text is.
std::string heading(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + escaped(argv[i]);
    return text;
}

// A host line above the screen: on the terminal the screen then starts on
// the row below it.
void say_above(const std::string& line, ControllingTerminal* terminal) {
    if (terminal) {
        std::string text = line + "\r\n";
        terminal->write_batch(text.data(), text.size(), true);
    } else {
        std::string text = line + "\n";
        posix::write_all(STDERR_FILENO, text.data(), text.size());
    }
}

}  // namespace

// Everything here lives until the process ends: run never returns.
void run(const Program& program, int argc, char** argv) {
    end_when_out_of_memory(program.name, [](const std::string& message) {
        restore_terminal();
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(posix::refused_code);
    });
    Options options = take_options(program, argc, argv);
    // A question's words are the host's own text, shown as typed; patterns
    // are the program's, in its code page.
    std::string question = program.shows_arguments ? heading(argc, argv) : std::string();
    if (program.operand && !program.shows_arguments) to_code_page(program, argc, argv);
    // A log that fails ends the run as the machine ends it: the screen
    // restored, standard output flushed.
    RunLog log(program.name, options.log,
               [](const std::string& message) { pc::machine().end(posix::refused_code, message); });
    drive::TrashPlace trash;
    std::unique_ptr<pc::Drive> drive = open_drive(program, options, log, trash);
    HostClock clock;
    FdOutput output;
    pc::Speaker* speaker;
    {
        SignalsHeld held;  // the player thread must never take them
        speaker = open_sound();
    }
    ControllingTerminal* terminal = ControllingTerminal::open();
    pc::StdoutKind kind = stdout_kind(terminal != nullptr);
    if (drive) say_above(drive_line(program, options, *drive, trash), terminal);
    if (!question.empty()) say_above(question, terminal);

    // The screen is drawn where the terminal can place its cursor, and goes
    // as lines of text everywhere else: never silent. Without a terminal
    // standard input gives the keys.
    bool drawn = terminal && terminal->places_cursor();
    std::optional<Screen> screen;
    std::optional<Lines> lines;
    if (drawn) {
        screen.emplace(*terminal, style_from_environment());
    } else if (terminal) {
        lines.emplace(*terminal);
    } else {
        lines.emplace(STDERR_FILENO);
    }
    pc::Display* display = drawn ? static_cast<pc::Display*>(&*screen) : &*lines;
    Keys keys = terminal ? Keys(*terminal) : Keys(STDIN_FILENO);
    int row = -1, column = -1;
    if (terminal) {
        terminal->start();
        if (drawn && !terminal->ask_cursor(row, column)) row = column = -1;
        terminal->redraw_through(display);
        clock.serve_during_sleeps(terminal);
    }
    const char* dry_run_program = options.dry_run ? program.name : nullptr;
    pc::Machine machine(pc::Adapter::vga_colour, colour_text_mode,
                        {.display = display,
                         .keys = &keys,
                         .clock = &clock,
                         .speaker = speaker,
                         .output = kind == pc::StdoutKind::console ? nullptr : &output,
                         .drive = drive.get(),
                         .stdout_kind = kind,
                         .on_end =
                             [&](int code, const std::string& message) {
                                 if (screen) screen->finish();
                                 if (lines) lines->finish();
                                 end_program(code, message, log.tally(), dry_run_program);
                             },
                         .program = program.name});
    if (screen) screen->attach(machine, row, column);
    if (lines) lines->attach(machine);
    pc::install(&machine);
    end_when_out_of_memory(program.name,
                           [](const std::string& message) { pc::machine().end(posix::refused_code, message); });
    crt::exit(uint8_t(program.entry(argc, argv)));
}

}  // namespace host
