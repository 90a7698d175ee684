// The services of platform/pc.h, answered by the installed machine.
#include "platform/machine/machine.h"
#include "platform/pc.h"

using pc::machine;

namespace dos {

uint8_t default_drive() { return 2; }  // C:, the machine's only drive

bool find_first(const char* pattern, uint8_t mask, SearchRecord& record) {
    pc::Drive* d = machine().drive();
    return d && d->find_first(pattern, mask, record);
}
bool find_next(SearchRecord& record) {
    pc::Drive* d = machine().drive();
    return d && d->find_next(record);
}
bool delete_file(const char* name) {
    pc::Drive* d = machine().drive();
    return d && d->remove(name);
}
bool change_dir(const char* path) {
    pc::Drive* d = machine().drive();
    return d && d->change_dir(path);
}
bool current_dir(uint8_t drive, char (&path)[dir_path_chars + 1]) {
    pc::Drive* d = machine().drive();
    // Drive 0 means the current one and 3 means C:, since drives count from 1 here but from 0 in
    // default_drive(). On false the path is left alone, so the kit's current_directory(), which
    // starts with an empty one, gives a lone backslash.
    if (!d || (drive != 0 && drive != default_drive() + 1)) return false;
    d->current_dir(path);
    return true;
}

bool console_input(uint8_t& ch) { return machine().console_input(ch); }
void write_char(uint8_t ch) {
    // The bell goes straight to the display: it rings even when handle 1 is a file, and the output
    // does not get this 07h. A 07h given to write_stdout() does reach the output.
    if (ch == 0x07) {
        machine().ring();
    } else {
        machine().write_stdout(&ch, 1);
    }
}
bool stdout_is_device() { return machine().stdout_kind() != pc::StdoutKind::file; }
void write_stdout(const uint8_t* bytes, uint16_t n) { machine().write_stdout(bytes, n); }
void end(uint8_t code) { machine().end(code); }

}  // namespace dos

namespace bios {

void set_mode(uint8_t mode) { machine().set_mode(mode); }
VideoMode video_mode() {
    uint8_t mode = machine().mode();
    // Modes 0 and 1 report 40 columns, and the page is always 0.
    return {mode, uint8_t(mode <= 1 ? 40 : 80), 0};
}
void set_cursor(uint8_t page, uint8_t row, uint8_t column) { machine().set_cursor(page, row, column); }
Cursor read_cursor(uint8_t page) {
    Cursor c;
    machine().cursor(page, c.row, c.column);
    return c;
}
void scroll_up(uint8_t count, uint8_t attribute) { machine().scroll_up(count, attribute); }
void write_cell(uint8_t ch, uint8_t attribute) { machine().write_cell(ch, attribute); }
EgaInfo ega_info(uint8_t bh, uint8_t bl) {
    EgaInfo r{bh, bl};
    // The result can be dropped: without an EGA or VGA both values stay as passed in, and
    // video_detect() recognises that by its own request value in bl.
    machine().ega_info(r.bh, r.bl);
    return r;
}
bool state_info(uint8_t (&buffer)[64]) { return machine().state_info(buffer); }
uint16_t equipment() { return machine().equipment(); }
uint16_t read_key() { return machine().read_key(); }
Ticks ticks() {
    Ticks t;
    // Reading the count also uses up the midnight flag, so a caller that ignores it loses the news
    // of the new day.
    t.count = machine().ticks(t.midnight);
    return t;
}
uint8_t data_byte(uint16_t offset) { return machine().data_byte(offset); }
int64_t clock_ns() { return machine().now_ns(); }
// The time is on the scale of clock_ns() and may lie past midnight.
void wait_until(int64_t due_ns) { machine().sleep_until(due_ns); }

}  // namespace bios

namespace cpu {

void cli() { machine().cli(); }
void sti() { machine().sti(); }
uint8_t read_port(uint16_t port) { return machine().read_port(port); }
void write_port(uint16_t port, uint8_t value) { machine().write_port(port, value); }
void store_word(uint16_t segment, uint16_t offset, uint16_t word) { machine().store_word(segment, offset, word); }

}  // namespace cpu
