// The PC model behind the services of platform/pc.h: video memory, BIOS
// video and keyboard state, the adapter, the CGA status port, the interrupt
// flag, timer channel 2 with the speaker gate, the tick clock and DOS's
// standard output. Its parts that meet the outside world (screen, keys,
// clock, sound, the bytes of handle 1) are plugged in by a host or by the
// headless machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/pc.h"

namespace pc {

enum class Adapter { mda, cga, ega_colour, ega_mono, vga_colour, vga_mono, mcga };

using bios::colour_segment, bios::columns, bios::mono_segment, bios::rows;
using bios::ns_per_day, bios::tick_at, bios::tick_start_ns, bios::ticks_per_day;
using cpu::timer_hz;
constexpr int row_bytes = columns * 2;
constexpr int screen_bytes = row_bytes * rows;
constexpr uint32_t segment_bytes = 0x8000;

// One typed byte: ASCII with its scan code, CR or LF as Enter, 7Fh or 08h as
// Backspace, ESC as Esc, Ctrl+letter as 01h-1Ah; bytes 80h-FFh as code page
// 437 characters with scan code 0.
uint16_t key_for_byte(uint8_t byte);

// Where video memory is shown. Every call may be ignored.
class Display {
public:
    virtual ~Display() = default;
    virtual void scrolled(int count) { (void)count; }  // whole screen about to move up
    virtual void changed() {}                          // cells or cursor may differ
    virtual void present() {}                          // the program is about to wait
    virtual void bell() {}
};

// Keystrokes as scan code * 256 + character code.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool poll(uint16_t& key) = 0;  // a key typed by now, without waiting
    virtual bool wait(uint16_t& key) = 0;  // false: keyboard input has ended for good
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_ns() = 0;  // since local midnight, may pass a day
    virtual void sleep_until(int64_t ns) = 0;
};

// Told of every change of the speaker as it happens; what it was is the
// listener's to keep.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void sound(uint32_t hz) = 0;  // starts, or changes pitch without a gap
    virtual void silence() = 0;
};

// Drive C: and DOS's current directory on it, as the DOS file services see
// them: 8.3 names, attributes, each search on its own record.
class Drive {
public:
    virtual ~Drive() = default;
    virtual bool find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) = 0;
    virtual bool find_next(dos::SearchRecord& record) = 0;
    virtual bool remove(const char* name) = 0;
    virtual bool change_dir(const char* path) = 0;
    virtual void current_dir(char (&path)[dos::dir_path_chars + 1]) = 0;  // empty at the root
};

// Handle 1 when it is not the console.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const uint8_t* bytes, size_t n) = 0;
};

enum class StdoutKind { console, device, file };

class Machine {
public:
    struct Parts {
        Display* display;
        KeySource* keys;
        Clock* clock;
        Speaker* speaker;  // may be null: silent
        Output* output;    // handle 1 when not the console
        Drive* drive;      // may be null: no drive, every file service fails
        StdoutKind stdout_kind;
        // Ends the process; message, when not empty, is a line for standard error
        // once the screen is restored. Must not return.
        std::function<void(int code, const std::string& message)> on_end;
        std::string program;  // named when keyboard input ends
    };

    Machine(Adapter adapter, uint8_t mode, Parts parts);

    // Video memory and BIOS video state.
    uint8_t* segment(uint16_t seg);  // null when the adapter has no such memory
    const uint8_t* screen() const;   // page 0 of the memory the current mode shows
    uint16_t screen_segment() const;
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    Adapter adapter() const { return adapter_; }
    void set_cursor(uint8_t page, uint8_t row, uint8_t column);
    void cursor(uint8_t page, uint8_t& row, uint8_t& column) const;
    void scroll_up(uint8_t count, uint8_t attribute);
    void write_cell(uint8_t ch, uint8_t attribute);
    bool ega_info(uint8_t& bh, uint8_t& bl) const;
    bool state_info(uint8_t (&buffer)[64]) const;
    uint16_t equipment() const;
    uint8_t data_byte(uint16_t offset) const;

    // CPU.
    void cli() { interrupts_ = false; }
    void sti() { interrupts_ = true; }
    bool interrupts() const { return interrupts_; }
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    void store_word(uint16_t seg, uint16_t offset, uint16_t word);
    long snowy_stores() const { return snowy_stores_; }
    long unguarded_stores() const { return unguarded_stores_; }

    // Keyboard: the BIOS keystroke buffer and DOS's half-read extended key.
    uint16_t read_key();
    bool console_input(uint8_t& ch);

    // Time and the speaker.
    int64_t now_ns() { return parts_.clock->now_ns(); }
    void sleep_until(int64_t ns);
    uint32_t ticks(bool& midnight);

    // DOS's file services.
    Drive* drive() { return parts_.drive; }

    // DOS standard output and the end.
    StdoutKind stdout_kind() const { return parts_.stdout_kind; }
    void write_stdout(const uint8_t* bytes, size_t n);
    void ring();  // the console's bell
    [[noreturn]] void end(int code, const std::string& message = {});
    [[noreturn]] void keyboard_ended();

private:
    void teletype(uint8_t ch);
    void line_feed();
    void speaker_changed();
    uint8_t* shown();  // the memory the current mode shows
    bool has_mono_memory() const;
    bool has_colour_memory() const;

    Adapter adapter_;
    uint8_t mode_;
    Parts parts_;
    uint8_t mono_[segment_bytes];
    uint8_t colour_[segment_bytes];
    uint8_t cursor_row_[8] = {};
    uint8_t cursor_column_[8] = {};

    bool interrupts_ = true;
    unsigned status_reads_ = 0;
    bool last_retrace_ = false;
    bool fresh_retrace_ = false;
    long snowy_stores_ = 0;
    long unguarded_stores_ = 0;

    uint8_t pending_scan_ = 0;  // second half of an extended key for DOS 06h

    uint8_t port61_ = 0;
    uint8_t channel2_low_ = 0;
    bool channel2_high_next_ = false;
    uint16_t divisor_ = 0;
    uint32_t sounding_hz_ = 0;  // 0 while the speaker is silent
    int64_t last_day_ = 0;
};

Machine& machine();
void install(Machine* m);

}  // namespace pc
