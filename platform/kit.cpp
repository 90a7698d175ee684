// The kit routines and timing helpers, built on the services alone.
#include "platform/pc.h"

namespace kit {

namespace {

constexpr uint16_t lowest_tone_hz = 18;
constexpr uint8_t ega_info_request = 0x10;  // BL comes back unchanged without an EGA

constexpr uint8_t display_state_byte = 0x25;
constexpr uint8_t ega_colour_code = 4, ega_mono_code = 5, mono_code = 1, cga_code = 2;
constexpr uint16_t equipment_video_bits = 0x30;

uint16_t video_state[vs_words];

// The waits of one sound (from a tone out of silence to speaker off) follow
// one schedule: each counts from the moment the one before it was due, not
// from when it woke, so wake-up delays never add up over a sound. A wait that
// would already be over when it begins (the process was stopped, say) counts
// from now again, so no note is ever cut short.
bool sound_under_way = false;
int64_t sound_due_ns = 0;  // when the sound's last wait was due

int64_t wait_from(int64_t now) { return sound_under_way ? sound_due_ns : now; }

// A wait while the speaker is silent belongs to no sound.
void wait_until(int64_t due) {
    bios::wait_until(due);
    sound_due_ns = due;
    sound_under_way = (cpu::read_port(cpu::speaker_port) & cpu::speaker_bits) == cpu::speaker_bits;
}

}  // namespace

uint16_t video_detect() {
    uint16_t code;
    bool retrace_wait = false;
    uint8_t info[64];
    bios::EgaInfo ega = bios::ega_info(0, ega_info_request);
    if (bios::state_info(info)) {
        code = info[display_state_byte];
    } else if (ega.bl != ega_info_request && !(bios::data_byte(bios::display_info_byte) & bios::ega_inactive_bit)) {
        code = ega.bh == 0 ? ega_colour_code : ega_mono_code;
    } else if ((bios::equipment() & equipment_video_bits) == equipment_video_bits) {
        code = mono_code;
    } else {
        code = cga_code;
        retrace_wait = true;
    }
    bool mono = code & 1;
    bios::VideoMode vm = bios::video_mode();
    video_state[vs_segment] = mono ? bios::mono_segment : bios::colour_segment;
    video_state[vs_mode] = vm.mode;
    video_state[vs_page] = vm.page;
    video_state[vs_rows] = bios::rows;
    video_state[vs_columns] = vm.columns;
    video_state[vs_retrace_wait] = retrace_wait;
    video_state[vs_display] = code;
    return mono ? 0 : code;
}

void video_state_copy(uint16_t (&state)[vs_words]) {
    for (int i = 0; i < vs_words; ++i) state[i] = video_state[i];
}

namespace {

// When the tick count, read at the moment from, has advanced by ticks.
int64_t ticks_later(int64_t from, uint16_t ticks) {
    int64_t midnight = from - from % bios::ns_per_day;
    uint32_t target = bios::tick_at(from % bios::ns_per_day) + ticks;  // may run into the next day
    return midnight + bios::tick_start_ns(target);
}

}  // namespace

void tick_delay(uint16_t ticks) {
    int64_t now = bios::clock_ns();
    int64_t due = ticks_later(wait_from(now), ticks);
    if (due < now) due = ticks_later(now, ticks);
    wait_until(due);
}

uint16_t key_read() { return bios::read_key(); }

void tone(uint16_t hz) {
    if (hz <= lowest_tone_hz) return;
    uint16_t divisor = uint16_t(cpu::timer_hz / hz);
    uint8_t gate = cpu::read_port(cpu::speaker_port);
    if (!(gate & cpu::speaker_bits)) {
        sound_under_way = false;  // a new sound: its first wait counts from now
        cpu::write_port(cpu::speaker_port, gate | cpu::speaker_bits);
        cpu::write_port(cpu::timer_control_port, cpu::channel2_square_wave);
    }
    cpu::write_port(cpu::channel2_port, divisor & 0xFF);
    cpu::write_port(cpu::channel2_port, divisor >> 8);
}

void speaker_off() {
    cpu::write_port(cpu::speaker_port, cpu::read_port(cpu::speaker_port) & ~cpu::speaker_bits);
    sound_under_way = false;
}

void wait_ms(uint16_t ms) {
    int64_t now = bios::clock_ns(), length = int64_t(ms) * 1000000;
    int64_t due = wait_from(now) + length;
    if (due < now) due = now + length;
    wait_until(due);
}

uint8_t cursor_column() { return bios::read_cursor(0).column + 1; }
uint8_t cursor_row() { return bios::read_cursor(0).row + 1; }

bool change_directory(const char* path) { return dos::change_dir(path); }

void current_directory(uint8_t drive, char* destination) {
    char path[dos::dir_path_chars + 1] = "";
    dos::current_dir(drive, path);
    *destination++ = '\\';
    for (const char* p = path; *p;) *destination++ = *p++;
    if (path[0]) *destination++ = '\\';
    *destination = '\0';
}

void copy_string(const char* source, char* destination) {
    while ((*destination++ = *source++)) {
    }
}

void copy_bytes(const void* source, void* destination, uint16_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint8_t* to = static_cast<uint8_t*>(destination);
    while (count--) *to++ = *from++;
}

void fill(void* destination, uint8_t ch, uint16_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    while (count--) *to++ = ch;
}

}  // namespace kit
