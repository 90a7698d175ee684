// The walk of the drive: every directory from the current one down, each
// match of each pattern deleted and logged with its size, a pause or an abort
// between two files.
#include "console/console.h"
#include "deleter/deleter.h"
#include "platform/keys.h"
#include "platform/pc.h"

namespace {

constexpr uint8_t pattern_mask = 0x2F;       // every entry but a directory
constexpr uint8_t subdirectory_mask = 0x16;  // directories, hidden and system ones too
constexpr uint8_t abort_code = 0;
constexpr uint16_t click_low_hz = 900, click_high_hz = 1200, click_half_ms = 10;

constexpr uint8_t header_attribute = 0x4F, log_attribute = 0x0E, pause_hint_attribute = 0x0B;
constexpr uint8_t continue_attribute = 0x2F, status_attribute = 0x9F;
constexpr uint8_t header_width = 160;  // the cursor's row and the one below it
constexpr uint8_t status_width = 80;
constexpr uint8_t pause_hint_column = 59;

constexpr char header_prefix[] = "FILES FOUND IN \xCD\xCD>";
constexpr char deleted_word[] = "deleted";
constexpr char bytes_word[] = " bytes";
constexpr char cannot_delete[] = "Unable to delete ";
constexpr char cannot_enter[] = "Unable to enter ";
constexpr char pause_hint[] = "press any key to pause";
constexpr char status_text[] = "searching disk, stand by.....";
constexpr char continue_prompt[] = "press any key to continue or F10 to abort";

// log_line positions: "deleted", a blank, the name, a blank, the size.
constexpr int name_at = sizeof deleted_word - 1 + 1;
constexpr int size_at = name_at + dos_name_chars + 1;
constexpr uint8_t size_field = 11;
constexpr int log_chars = size_at + number_chars + sizeof bytes_word - 1 + 1;
constexpr int shortest_log_line = size_at + size_field + sizeof bytes_word - 1;
constexpr int header_chars = sizeof header_prefix - 1 + full_path_chars + 1;

char header_text[header_chars];
char log_line[log_chars];
char size_text[number_chars + 1];

// Each sweep has a number; the header standing last on the screen is that of
// the sweep in section_shown, so a line a sweep shows after a deeper
// directory's lines can be put under its own header again.
uint32_t sweeps_begun = 0;
uint32_t section_shown = 0;

uint16_t text_length(const char* text) { return txt_length(text, UINT16_MAX); }

bool is_root(const char* path) { return text_length(path) == 3; }

void append(char* text, const char* tail) { kit::copy_string(tail, text + text_length(text)); }

void print_header(const char* path, uint32_t sweep) {
    kit::copy_string(header_prefix, header_text);
    append(header_text, path);
    scr_putfield(header_text, kit::cursor_column(), kit::cursor_row(), header_width, header_attribute);
    crt::line_break();
    section_shown = sweep;
}

[[noreturn]] void abort_walk() {
    crt::line_break();
    scr_puts(aborting_text, aborting_attribute);
    kit::change_directory(start_dir);
    crt::exit(abort_code);
}

// A key typed since the last match pauses the walk here; F10 then aborts it.
void pause_check() {
    if (kbd_poll() == kbd_none) return;
    crt::bell();
    crt::line_break();
    scr_puts(continue_prompt, continue_attribute);
    crt::line_break();
    if (kit::key_read() == keys::f10) abort_walk();
}

// The size right-aligned in its field, then " bytes", into log_line.
void put_size(uint64_t size) {
    decimal_text(size, size_text);
    group_digits(size_text);
    txt_pad_left(size_text, ' ', size_field);
    kit::copy_bytes(size_text, log_line + size_at, uint16_t(text_length(size_text) + 1));
    append(log_line, bytes_word);
}

void add_to(uint64_t& total, uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; }

// "press any key to pause" beside the line just shown, and the status row
// below it, on which the next line is written.
void end_log_row() {
    scr_goto(pause_hint_column, kit::cursor_row());
    scr_puts(pause_hint, pause_hint_attribute);
    scr_putfield(status_text, kit::cursor_column(), kit::cursor_row(), status_width, status_attribute);
    scr_goto(1, kit::cursor_row());
}

// A failure line as wide as a deletion line, so that no part of the status
// text it is written over stays beside the name.
void show_failure(const char* reason, const char* name) {
    kit::fill(log_line, ' ', log_chars);
    kit::copy_string(reason, log_line);
    kit::copy_bytes(name, log_line + text_length(log_line), uint16_t(text_length(name)));
    log_line[shortest_log_line] = '\0';
    scr_puts(log_line, log_attribute);
}

void zap_match(int16_t p, const dos::SearchRecord& entry) {
    kit::fill(log_line, ' ', log_chars);
    pause_check();
    kbd_flush();
    if (dos::delete_file(entry.name)) {
        add_to(bytes_deleted[p], entry.size);
        add_to(bytes_deleted[0], entry.size);
        kit::copy_bytes(deleted_word, log_line, sizeof deleted_word - 1);
        kit::copy_bytes(entry.name, log_line + name_at, uint16_t(text_length(entry.name)));
        put_size(entry.size);
        scr_puts(log_line, log_attribute);
        add_to(files_deleted[p], 1);
        add_to(files_deleted[0], 1);
        click();
    } else {
        show_failure(cannot_delete, entry.name);
    }
    end_log_row();
}

// The drive refused the change, so the walk stays where it is; the line
// goes under this directory's header.
void show_unenterable(const char* path, const char* name, uint32_t sweep) {
    if (section_shown != sweep) print_header(path, sweep);
    show_failure(cannot_enter, name);
    end_log_row();
}

bool is_subdirectory(const dos::SearchRecord& entry) {
    return (entry.attribute & dos::attr_directory) && entry.name[0] != '.';
}

}  // namespace

void click() {
    kit::tone(click_low_hz);
    kit::wait_ms(click_half_ms);
    kit::tone(click_high_hz);
    kit::wait_ms(click_half_ms);
    kit::speaker_off();
}

char* full_cwd(char (&buffer)[path_chars]) {
    kit::copy_string(root_path, buffer);
    kit::current_directory(0, buffer + 2);
    if (!is_root(buffer)) txt_cut_last(buffer, '\\');
    return buffer;
}

void sweep_directory() {
    char path[path_chars];
    dos::SearchRecord record;
    int16_t matches = 0;  // patterns that found something here
    uint32_t sweep = ++sweeps_begun;

    full_cwd(path);
    for (int16_t p = 1; p <= pattern_count; ++p) {
        if (!dos::find_first(pattern_table[p], pattern_mask, record)) continue;
        if (matches == 0) print_header(path, sweep);
        ++matches;
        do zap_match(p, record);
        while (dos::find_next(record));
    }

    for (bool found = dos::find_first("*.*", subdirectory_mask, record); found; found = dos::find_next(record)) {
        if (!is_subdirectory(record)) continue;
        if (!is_root(path)) append(path, "\\");
        append(path, record.name);
        bool entered = kit::change_directory(path);
        if (entered) {
            sweep_directory();
            kit::change_directory("..");
        }
        full_cwd(path);
        if (!entered) show_unenterable(path, record.name, sweep);
    }
}

void decimal_text(uint64_t value, char (&text)[number_chars + 1]) {
    char reversed[number_chars];
    int n = 0;
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    text[n] = '\0';
}

// One comma before the last three digits and one before the last seven
// characters: never more than two, however long the number.
void group_digits(char (&text)[number_chars + 1]) {
    int n = text_length(text);
    if (n > 3) txt_insert(text, ',', uint16_t(n - 3), uint8_t(n + 1));
    n = text_length(text);
    if (n > 7) txt_insert(text, ',', uint16_t(n - 7), uint8_t(n + 1));
}
