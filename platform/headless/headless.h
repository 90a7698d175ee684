// The headless machine: a scripted keyboard, a virtual clock that moves only
// when the program waits, no terminal. A run starts a program's entry in a
// child process, so each run begins from the program's pristine globals and
// its exit ends only the child, and hands back what the machine was left with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace headless {

struct Key {
    int64_t at_ns;  // available from this virtual moment on
    uint16_t key;   // scan code * 256 + character code
};

// The keystrokes a PC keyboard gives for typed characters (CR is Enter).
std::vector<Key> typed(std::string_view text, int64_t at_ns = 0);

// A clock that moves only when the program waits: to the deadline, and late
// beyond it by as much as every wake-up is.
class VirtualClock : public pc::Clock {
public:
    VirtualClock(int64_t start, int64_t late) : now_(start), late_(late) {}
    int64_t now_ns() override { return now_; }
    void sleep_until(int64_t ns) override { now_ = std::max(now_, ns + late_); }

private:
    int64_t now_;
    int64_t late_;
};

// Keys as a script gives them, each from its moment on the clock; waiting
// for one moves the clock to it. The script ends with the last key.
class ScriptKeys : public pc::KeySource {
public:
    ScriptKeys(std::vector<Key> keys, VirtualClock& clock) : keys_(std::move(keys)), clock_(clock) {
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.at_ns < b.at_ns; });
    }
    bool poll(uint16_t& key) override {
        if (next_ == keys_.size() || keys_[next_].at_ns > clock_.now_ns()) return false;
        key = keys_[next_++].key;
        return true;
    }
    bool wait(uint16_t& key) override {
        if (next_ == keys_.size()) return false;
        clock_.sleep_until(keys_[next_].at_ns);
        key = keys_[next_++].key;
        return true;
    }

private:
    std::vector<Key> keys_;
    VirtualClock& clock_;
    size_t next_ = 0;
};

// A screen on which every cell shows its row: 'A' in attribute 10h on row 1,
// 'B' in 11h on row 2 and so on, so scrolls and untouched cells can be seen.
std::vector<uint8_t> numbered_rows();

// A tone as the speaker sounded it.
struct Tone {
    uint32_t hz;
    int64_t start_ns, end_ns;  // end_ns < 0 while it sounds
};

struct Config {
    pc::Adapter adapter = pc::Adapter::vga_colour;
    uint8_t mode = 3;
    uint8_t column = 1, row = 1;  // cursor at start, 1-based
    pc::StdoutKind stdout_kind = pc::StdoutKind::console;
    std::vector<Key> keys;  // keys whose time is 0 are there from the start
    int64_t start_ns = pc::tick_start_ns(0x10000);
    int64_t wake_late_ns = 0;     // every sleep ends this long after its deadline, as a host's wake-ups do
    std::vector<uint8_t> screen;  // initial cells of the shown memory, when not blank
    std::vector<std::string> args;
    std::string program = "test";
    // Drive C: is rooted at this host directory; none when empty. DOS's
    // current directory starts at drive_start (a host path below it), or at
    // the root when that is empty.
    std::string drive_root, drive_start;
    bool dry_run = false;  // the drive deletes nothing
    // How long before the run its tree was made, on the drive's clock: the
    // virtual clock, its wall time ahead of the host's by as much, so
    // that a tree made just before the run is as old as one of a user's.
    int64_t drive_age_ns = 1'000'000'000;
    // Threads the drive reads the walk's directories ahead on, for every
    // directory, whether the disk keeps the walk waiting or not.
    unsigned read_ahead = 0;
};

struct Result {
    int exit_code = -1;
    int signal = 0;  // the child died of it
    std::vector<uint8_t> mono, colour;
    uint8_t mode = 0;
    uint8_t cursor_column = 0, cursor_row = 0;  // page 0, 1-based
    bool interrupts = false;
    long snowy_stores = 0, unguarded_stores = 0;
    std::vector<std::string> stdout_writes;  // one per DOS write to handle 1
    std::vector<int64_t> bells;
    std::vector<Tone> tones;
    int64_t start_ns = 0, end_ns = 0;
    std::string stderr_text;
    std::string current_dir;  // DOS's at the end, as 47h gives it

    std::string stdout_bytes() const;
    const std::vector<uint8_t>& shown() const { return mode == bios::mono_mode ? mono : colour; }
    uint8_t ch(int column, int row) const;
    uint8_t attr(int column, int row) const;
    std::string text(int column, int row, int length) const;
    std::string row_text(int row) const { return text(1, row, pc::columns); }
};

Result run(ProgramEntry entry, const Config& setup);
Result run(const std::function<void()>& body, const Config& setup);

}  // namespace headless
