// The PC as the programs see it: each function is one DOS, BIOS, CPU or kit
// service, answered by the machine that is installed (a host or a headless one).
#pragma once

#include <cstdint>

namespace dos {  // int 21h

// The search record a find first fills and a find next carries on from.
// The size is the host file's full 64-bit size; the rest is DOS's layout.
struct SearchRecord {
    uint8_t state[21];  // the search's own, opaque to the caller
    uint8_t attribute;
    uint16_t time, date;
    uint64_t size;
    char name[13];  // NAME.EXT, upper case, NUL-terminated
};

constexpr uint8_t attr_read_only = 0x01, attr_hidden = 0x02, attr_system = 0x04, attr_volume = 0x08,
                  attr_directory = 0x10, attr_archive = 0x20;
constexpr int dir_path_chars = 63;  // the longest current-directory path

uint8_t default_drive();                                                   // 19h: 0 for A
bool find_first(const char* pattern, uint8_t mask, SearchRecord& record);  // 1Ah, 4Eh: false when none
bool find_next(SearchRecord& record);                                      // 1Ah, 4Fh: false when none
bool delete_file(const char* name);                                        // 41h: a bare name in the current directory
bool change_dir(const char* path);                                         // 3Bh
bool current_dir(uint8_t drive, char (&path)[dir_path_chars + 1]);         // 47h: 0 the default drive
bool console_input(uint8_t& ch);                      // 06h, DL = FFh: false when nothing is pending
void write_char(uint8_t ch);                          // 02h
bool stdout_is_device();                              // 44h/00h on handle 1
void write_stdout(const uint8_t* bytes, uint16_t n);  // 40h on handle 1
[[noreturn]] void end(uint8_t code);                  // 4Ch

}  // namespace dos

namespace bios {  // int 10h, 11h, 16h, 1Ah and the BIOS data area

struct VideoMode {
    uint8_t mode, columns, page;
};
struct Cursor {
    uint8_t row, column;  // 0-based
};
struct EgaInfo {
    uint8_t bh, bl;
};
struct Ticks {
    uint32_t count;
    bool midnight;
};

void set_mode(uint8_t mode);                                 // 10h/00h
VideoMode video_mode();                                      // 10h/0Fh
void set_cursor(uint8_t page, uint8_t row, uint8_t column);  // 10h/02h
Cursor read_cursor(uint8_t page);                            // 10h/03h
void scroll_up(uint8_t count, uint8_t attribute);            // 10h/06h over the whole screen
void write_cell(uint8_t ch, uint8_t attribute);              // 10h/09h, page 0, count 1
EgaInfo ega_info(uint8_t bh, uint8_t bl);                    // 10h/12h with BL = 10h
bool state_info(uint8_t (&buffer)[64]);                      // 10h/1Bh: true when AL came back 1Bh
uint16_t equipment();                                        // 11h
uint16_t read_key();                                         // 16h/00h: scan code * 256 + character
Ticks ticks();                                               // 1Ah/00h
uint8_t data_byte(uint16_t offset);                          // 0040:offset

constexpr uint16_t display_info_byte = 0x87;
constexpr uint8_t ega_inactive_bit = 0x08;  // in the display info byte: the EGA is not the active display

// Text video memory: 80 x 25 cells of a character and an attribute byte.
constexpr int columns = 80, rows = 25;
constexpr uint16_t colour_segment = 0xB800, mono_segment = 0xB000;
constexpr uint8_t mono_mode = 7;  // the mode whose memory is at the monochrome segment

// The tick count: 1573040 a day, each tick starting at a fixed moment of it.
constexpr uint32_t ticks_per_day = 1573040;
constexpr int64_t ns_per_day = 86400LL * 1000000000LL;
int64_t tick_start_ns(uint32_t tick);  // first moment of the day at which the count reads tick
uint32_t tick_at(int64_t ns);          // the count at a moment of the day

// 15h/86h, in the absolute form the kit's waits take: returns at the moment
// due of the machine's clock, the screen brought up to date first. The
// clock counts from local midnight and runs on past a day.
int64_t clock_ns();
void wait_until(int64_t due_ns);

}  // namespace bios

namespace cpu {  // the processor: interrupt flag, ports, far stores

void cli();
void sti();
uint8_t read_port(uint16_t port);               // IN
void write_port(uint16_t port, uint8_t value);  // OUT
void store_word(uint16_t segment, uint16_t offset, uint16_t word);

constexpr uint16_t cga_status_port = 0x3DA;
constexpr uint8_t cga_retrace_bit = 0x01;

// Timer channel 2 drives the speaker: port 43h takes the control word, 42h
// the divisor of the timer's input, low byte first; bits 0-1 of port 61h open
// its gate and switch the speaker on.
constexpr uint32_t timer_hz = 1193181;
constexpr uint16_t channel2_port = 0x42, timer_control_port = 0x43, speaker_port = 0x61;
constexpr uint8_t channel2_square_wave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint8_t speaker_bits = 0x03;

}  // namespace cpu

namespace kit {  // the routine kit and the timing helpers both programs link

// Video state as the kit records it, seven words in this order.
enum VideoWord { vs_segment, vs_mode, vs_page, vs_rows, vs_columns, vs_retrace_wait, vs_display, vs_words };

uint16_t video_detect();  // 0 for a monochrome display
void video_state_copy(uint16_t (&state)[vs_words]);
void tick_delay(uint16_t ticks);
uint16_t key_read();  // scan code * 256 + character
void tone(uint16_t hz);
void speaker_off();
void wait_ms(uint16_t ms);
uint8_t cursor_column();  // 1-based, page 0
uint8_t cursor_row();     // 1-based, page 0

// The directory and memory routines. current_directory writes "\", the
// drive's current-directory path and, below the root, one more "\": at most
// dos::dir_path_chars + 3 bytes with the terminator.
bool change_directory(const char* path);
void current_directory(uint8_t drive, char* destination);
void copy_string(const char* source, char* destination);
void copy_bytes(const void* source, void* destination, uint16_t count);
void fill(void* destination, uint8_t ch, uint16_t count);

}  // namespace kit

namespace crt {  // the C runtime's standard output stream, in text mode

void put(char ch);  // '\n' goes out as CR LF
void line_break();
void bell();
void flush();
[[noreturn]] void exit(uint8_t code);  // flushes standard output first

}  // namespace crt

// A program's entry, as the host or a test harness starts it.
using ProgramEntry = int (*)(int argc, char** argv);
