/*
 * Keeps a PC's screen, ports, keyboard, clock and console output as plain state in one Machine,
 * which the services reach through machine() once install() has run. Screen writes change video
 * memory or a cursor, then tell the display; waiting for a key, sleeping and ending ask it to
 * present the result. Port writes build up a timer divisor and gate bits, which speaker_changed()
 * turns into calls on the speaker. Console bytes pass through teletype(), which shares page 0's
 * cursor with write_cell() and scrolls by scroll_up().
 */
#include "platform/machine/machine.h"

#include "platform/pc.h"

#include <cstdlib>
#include <cstring>

namespace bios {

namespace {

// 1573040 ticks a day over 86400e9 ns, reduced so the products fit 64 bits.
constexpr int64_t tick_num = 19663;
constexpr int64_t tick_den = 1080000000000LL;

}  // namespace

// Rounds up, so the result is the first nanosecond at which tick_at() gives this tick: tick 1
// begins at 54925494.58 ns, hence 54925495, where tick_at() gives 1; a nanosecond earlier it still
// gives 0.
int64_t tick_start_ns(uint32_t tick) { return (int64_t(tick) * tick_den + tick_num - 1) / tick_num; }
uint32_t tick_at(int64_t ns) { return uint32_t(ns * tick_num / tick_den); }

}  // namespace bios

namespace pc {

namespace {

Machine* installed = nullptr;

constexpr uint16_t blank_cell = 0x0720;
constexpr uint8_t ega_active_display_info = 0x60;  // 256 KiB, the EGA bit clear
constexpr uint8_t last_row = rows - 1;
constexpr uint8_t last_column = columns - 1;

// Status port model: bit 0 is set for the first reads of every cycle.
constexpr unsigned retrace_cycle = 8;
constexpr unsigned retrace_reads = 3;

bool is_mono(Adapter a) { return a == Adapter::mda || a == Adapter::ega_mono || a == Adapter::vga_mono; }
bool is_ega(Adapter a) { return a == Adapter::ega_colour || a == Adapter::ega_mono; }
bool is_vga(Adapter a) { return a == Adapter::vga_colour || a == Adapter::vga_mono; }

void fill_cells(uint8_t* mem, size_t bytes, uint16_t cell) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        mem[i] = cell & 0xFF;
        mem[i + 1] = cell >> 8;
    }
}

}  // namespace

Machine& machine() { return *installed; }
void install(Machine* m) { installed = m; }

// The clock is read here, so parts.clock must already work. Taking the day now keeps the first
// ticks() from reporting a midnight that passed before the machine existed.
Machine::Machine(Adapter adapter, uint8_t mode, Parts parts)
    : adapter_(adapter), mode_(is_mono(adapter) ? bios::mono_mode : mode), parts_(std::move(parts)) {
    fill_cells(mono_, sizeof mono_, blank_cell);
    fill_cells(colour_, sizeof colour_, blank_cell);
    last_day_ = now_ns() / ns_per_day;
}

// ---- video ----

bool Machine::has_mono_memory() const { return is_mono(adapter_) || is_vga(adapter_); }
bool Machine::has_colour_memory() const { return !is_mono(adapter_) || is_vga(adapter_); }

uint8_t* Machine::segment(uint16_t seg) {
    if (seg == mono_segment && has_mono_memory()) return mono_;
    if (seg == colour_segment && has_colour_memory()) return colour_;
    return nullptr;
}

uint16_t Machine::screen_segment() const { return mode_ == bios::mono_mode ? mono_segment : colour_segment; }
const uint8_t* Machine::screen() const { return mode_ == bios::mono_mode ? mono_ : colour_; }
uint8_t* Machine::shown() { return segment(screen_segment()); }  // the mode always has its memory

// Blanks only the memory the new mode shows: on an adapter with both memories the other keeps its
// cells. The cursors of all eight pages go to the top left.
void Machine::set_mode(uint8_t mode) {
    mode_ = is_mono(adapter_) ? bios::mono_mode : mode;
    fill_cells(shown(), segment_bytes, blank_cell);
    std::memset(cursor_row_, 0, sizeof cursor_row_);
    std::memset(cursor_column_, 0, sizeof cursor_column_);
    parts_.display->changed();
}

void Machine::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    cursor_row_[page & 7] = row;
    cursor_column_[page & 7] = column;
    parts_.display->changed();
}

void Machine::cursor(uint8_t page, uint8_t& row, uint8_t& column) const {
    row = cursor_row_[page & 7];
    column = cursor_column_[page & 7];
}

void Machine::scroll_up(uint8_t n, uint8_t attribute) {
    // AL = 0, like any count of a whole window or more, blanks the window.
    int k = (n == 0 || n > rows) ? rows : n;
    uint8_t* mem = shown();
    // Told before the cells move, while the rows about to be lost are still in memory.
    parts_.display->scrolled(k);
    // For k = 1 this moves 24 rows of 160 bytes, 3840 in all, and the fill blanks the last 160;
    // for k = 25 nothing moves and the fill covers the screen.
    std::memmove(mem, mem + k * row_bytes, (rows - k) * row_bytes);
    fill_cells(mem + (rows - k) * row_bytes, k * row_bytes, uint16_t(attribute << 8 | ' '));
    parts_.display->changed();
}

void Machine::write_cell(uint8_t ch, uint8_t attribute) {
    uint8_t* mem = shown();
    unsigned row = cursor_row_[0], column = cursor_column_[0];
    if (row > last_row || column > last_column) return;
    size_t o = row * row_bytes + column * 2;
    mem[o] = ch;
    mem[o + 1] = attribute;
    parts_.display->changed();
}

bool Machine::ega_info(uint8_t& bh, uint8_t& bl) const {
    if (!is_ega(adapter_) && !is_vga(adapter_)) return false;
    bh = is_mono(adapter_) ? 1 : 0;
    bl = 3;  // 256 KiB
    return true;
}

bool Machine::state_info(uint8_t (&buffer)[64]) const {
    if (!is_vga(adapter_) && adapter_ != Adapter::mcga) return false;
    std::memset(buffer, 0, sizeof buffer);
    buffer[0x04] = mode_;
    buffer[0x05] = mode_ <= 1 ? 40 : 80;
    buffer[0x22] = rows;
    buffer[0x25] = adapter_ == Adapter::vga_colour ? 0x08 : adapter_ == Adapter::vga_mono ? 0x07 : 0x0C;
    return true;
}

uint16_t Machine::equipment() const {
    constexpr uint16_t diskette = 0x0001;
    if (is_mono(adapter_)) return diskette | 0x30;
    if (adapter_ == Adapter::cga || adapter_ == Adapter::mcga) return diskette | 0x20;
    return diskette;  // EGA and VGA carry their own BIOS
}

uint8_t Machine::data_byte(uint16_t offset) const {
    constexpr uint16_t video_mode_byte = 0x49;
    if (offset == video_mode_byte) return mode_;
    if (offset == bios::display_info_byte && (is_ega(adapter_) || is_vga(adapter_))) return ega_active_display_info;
    return 0;
}

// ---- CPU ----

uint8_t Machine::read_port(uint16_t port) {
    switch (port) {
    case cpu::cga_status_port: {
        // A monochrome adapter has its status port at 3BAh; nothing answers here.
        if (is_mono(adapter_)) return 0xFF;
        // The count goes up before the test, so reads 1 and 2 show retrace, 3 to 7 do not, and 8
        // to 10 do again.
        bool retrace = ++status_reads_ % retrace_cycle < retrace_reads;
        // Only the step from no retrace to retrace counts as fresh; once store_word() has used it
        // up, more reads within the same retrace do not renew it.
        if (retrace && !last_retrace_) fresh_retrace_ = true;
        last_retrace_ = retrace;
        return retrace ? 0x09 : 0x00;
    }
    case cpu::speaker_port:
        return port61_;
    default:
        return 0xFF;
    }
}

void Machine::write_port(uint16_t port, uint8_t value) {
    switch (port) {
    case cpu::timer_control_port:
        if ((value & 0xC0) == 0x80) channel2_high_next_ = false;  // a control word for channel 2
        break;
    case cpu::channel2_port:
        if (!channel2_high_next_) {
            channel2_low_ = value;
        } else {
            // The divisor changes only with the second byte, so a half-written one is never
            // sounded: 98h, then 0Ah, gives 0A98h, which is 2712.
            divisor_ = uint16_t(value << 8 | channel2_low_);
            speaker_changed();
        }
        channel2_high_next_ = !channel2_high_next_;
        break;
    case cpu::speaker_port:
        port61_ = value;
        speaker_changed();
        break;
    default:
        break;
    }
}

void Machine::store_word(uint16_t seg, uint16_t offset, uint16_t word) {
    uint8_t* mem = segment(seg);
    if (!mem || offset >= segment_bytes - 1) return;
    if (adapter_ == Adapter::cga) {
        // A CGA store counts as snowy unless a fresh retrace was read since the store before it,
        // and as unguarded while interrupts are on; the word is stored either way.
        if (!fresh_retrace_) ++snowy_stores_;
        if (interrupts_) ++unguarded_stores_;
        fresh_retrace_ = false;
    }
    mem[offset] = word & 0xFF;
    mem[offset + 1] = word >> 8;
    parts_.display->changed();
}

// ---- keyboard ----

uint16_t Machine::read_key() {
    uint16_t key;
    if (parts_.keys->poll(key)) return key;
    parts_.display->present();
    if (!parts_.keys->wait(key)) keyboard_ended();
    return key;
}

bool Machine::console_input(uint8_t& ch) {
    if (pending_scan_) {
        ch = pending_scan_;
        pending_scan_ = 0;
        return true;
    }
    uint16_t key;
    if (!parts_.keys->poll(key)) return false;
    ch = key & 0xFF;
    // F1, 3B00h, gives 0 now and 3Bh on the next call, before any new key is polled. read_key()
    // takes no notice of this half.
    if (ch == 0) pending_scan_ = key >> 8;
    return true;
}

// ---- time and speaker ----

void Machine::sleep_until(int64_t ns) {
    parts_.display->present();
    parts_.clock->sleep_until(ns);
}

uint32_t Machine::ticks(bool& midnight) {
    int64_t now = now_ns();
    int64_t day = now / ns_per_day;
    // True once for each change of day seen: the call stores the new day, so the next one gives
    // false again.
    midnight = day != last_day_;
    last_day_ = day;
    return tick_at(now % ns_per_day);
}

void Machine::speaker_changed() {
    bool on = (port61_ & cpu::speaker_bits) == cpu::speaker_bits;
    // Divisor 0 counts as 65536, as in the timer chip itself.
    uint32_t hz = timer_hz / (divisor_ ? divisor_ : 0x10000);
    if (on && sounding_hz_ == hz) return;
    sounding_hz_ = on ? hz : 0;
    if (!parts_.speaker) return;
    if (on) {
        parts_.speaker->sound(hz);
    } else {
        parts_.speaker->silence();
    }
}

// ---- DOS standard output and the end ----

void Machine::write_stdout(const uint8_t* bytes, size_t n) {
    // A plugged-in output gets the bytes whatever handle 1 is; the screen shows them only when
    // handle 1 is the console.
    if (parts_.output) parts_.output->write(bytes, n);
    if (parts_.stdout_kind != StdoutKind::console) return;
    for (size_t i = 0; i < n; ++i) teletype(bytes[i]);
}

void Machine::ring() { parts_.display->bell(); }

void Machine::line_feed() {
    uint8_t& row = cursor_row_[0];
    if (row < last_row) {
        ++row;
        return;
    }
    const uint8_t* mem = screen();
    // The new bottom row takes the attribute at the cursor's column. A column off the screen is
    // read as the last one; a row off the screen has no cell to read, hence 07h.
    uint8_t column = cursor_column_[0] > last_column ? last_column : cursor_column_[0];
    uint8_t attribute = row > last_row ? 0x07 : mem[row * row_bytes + column * 2 + 1];
    scroll_up(1, attribute);
}

// The BIOS teletype on page 0, as DOS's console driver uses it.
void Machine::teletype(uint8_t ch) {
    uint8_t& column = cursor_column_[0];
    switch (ch) {
    case 0x07:
        ring();
        break;
    case '\r':
        column = 0;
        break;
    case '\n':
        line_feed();
        break;
    case 0x08:
        if (column > 0) --column;
        break;
    default: {
        uint8_t* mem = shown();
        // Only the character is stored, so the cell keeps its attribute. Past column 79 the column
        // returns to 0 before line_feed() runs, which therefore reads the attribute at column 0.
        if (cursor_row_[0] <= last_row && column <= last_column) mem[cursor_row_[0] * row_bytes + column * 2] = ch;
        if (++column > last_column) {
            column = 0;
            line_feed();
        }
    }
    }
    parts_.display->changed();
}

void Machine::end(int code, const std::string& message) {
    parts_.display->present();
    parts_.on_end(code, message);
    // Keeps the promise of [[noreturn]] should on_end come back, and runs no exit handlers or
    // static destructors.
    std::_Exit(code);
}

void Machine::keyboard_ended() { end(2, parts_.program + ": keyboard input ended, no key can be read"); }

}  // namespace pc
