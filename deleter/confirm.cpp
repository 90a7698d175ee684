// The question before anything is deleted, and on YES the run: the walk from
// the root, the way back to the start directory, the tune and the totals.
#include "console/console.h"
#include "deleter/deleter.h"
#include "platform/pc.h"

namespace {

constexpr uint8_t question_attribute = 0x4F, pattern_attribute = 0x0E, drive_attribute = 0x4E;
constexpr uint8_t field_attribute = 0x1F, error_attribute = 0xCF;
constexpr uint8_t title_attribute = 0x1F, number_attribute = 0x0B, pattern_words_attribute = 0x0A;
constexpr uint8_t total_words_attribute = 0x0E, notice_attribute = 0x2F;
constexpr uint8_t answer_length = 3;
constexpr uint8_t capitals = 0x55;
constexpr uint8_t field_offset = 2;  // the field's last cell, right of the cursor
constexpr uint8_t last_column = 80;
// Right of the field as the console shows it, the question's last row being
// 45 characters long; the same column when redirected line breaks leave the
// cursor where the text ends.
constexpr uint8_t error_column = 49;
constexpr uint8_t done_code = 0;

constexpr uint16_t tune_low_hz = 1200, tune_high_hz = 1500, tune_note_ms = 55;
constexpr int tune_repeats = 5;

constexpr char question[] = "Do you really want me to delete: ";
constexpr char from_the_entire[] = "file(s) from the entire ";
constexpr char drive_question[] = " drive? (Yes or No)";
constexpr char yes[] = "YES";
constexpr char no[] = "NO";
constexpr char error_mark[] = "*** error ***";
constexpr char run_title[] = "ZAPTREE - a global delete file(s) program";
constexpr char finished[] = "Finished deleting files . . . . . . . . .";
constexpr char bytes_in[] = " total bytes deleted in ";
constexpr char occurences[] = " occurences of file(s) ";
constexpr char files_word[] = " file(s)";
constexpr char notice[] = "ZAPTREE  Copyright (c) 2026 the zaptree authors. All rights reserved.";

char answer_text[answer_length + 1];

// The question with the patterns in stored form; the answer goes into
// answer_text. Gives the question's row.
uint8_t ask() {
    scr_puts(question, question_attribute);
    for (int16_t i = 1; i <= pattern_count; ++i) {
        crt::line_break();
        scr_puts(pattern_table[i], pattern_attribute);
    }
    crt::line_break();
    scr_puts(from_the_entire, question_attribute);
    scr_puts(drive_text, drive_attribute);
    scr_puts(drive_question, question_attribute);
    // With standard output redirected the question runs on along its row,
    // and the field must still fit on it.
    uint8_t field_end = uint8_t(kit::cursor_column() + field_offset);
    if (field_end > last_column) field_end = last_column;
    uint8_t row = kit::cursor_row();
    scr_input(field_end, row, field_attribute, answer_length, capitals, answer_text, InputForm::right_aligned);
    return row;
}

void put_number(uint64_t count, bool grouped) {
    char text[number_chars + 1];
    decimal_text(count, text);
    if (grouped) group_digits(text);
    scr_puts(text, number_attribute);
}

void print_totals() {
    for (int16_t i = 1; i <= pattern_count; ++i) {
        put_number(bytes_deleted[i], true);
        scr_puts(bytes_in, pattern_words_attribute);
        put_number(files_deleted[i], true);
        scr_puts(occurences, pattern_words_attribute);
        scr_puts(pattern_args[i], number_attribute);
        crt::line_break();
    }
    put_number(bytes_deleted[0], true);
    scr_puts(bytes_in, total_words_attribute);
    put_number(files_deleted[0], false);
    scr_puts(files_word, total_words_attribute);
    crt::line_break();
}

int run() {
    crt::line_break();
    scr_puts(run_title, title_attribute);
    crt::line_break();
    root_path[0] = char('A' + dos::default_drive());
    root_path[1] = ':';
    root_path[2] = '\\';
    root_path[3] = '\0';
    full_cwd(start_dir);
    kit::change_directory(root_path);
    sweep_directory();
    kit::change_directory(start_dir);
    play_tune();
    scr_puts(finished, title_attribute);
    crt::line_break();
    print_totals();
    scr_puts(notice, notice_attribute);
    return done_code;
}

}  // namespace

void play_tune() {
    for (int i = 0; i < tune_repeats; ++i) {
        kit::tone(tune_low_hz);
        kit::wait_ms(tune_note_ms);
        kit::tone(tune_high_hz);
        kit::wait_ms(tune_note_ms);
    }
    kit::speaker_off();
}

int confirm_and_run() {
    for (;;) {
        uint8_t row = ask();
        if (txt_equal(answer_text, yes)) return run();
        if (txt_equal(answer_text, no)) {
            crt::line_break();
            scr_puts(aborting_text, aborting_attribute);
            return done_code;
        }
        scr_goto(error_column, row);
        scr_puts(error_mark, error_attribute);
        crt::line_break();
    }
}
