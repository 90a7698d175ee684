// The deleter's entry: console set-up, banner, and the command line's checks
// up to a complete pattern table, then the question. Every refusal ends the
// run before anything on the drive is touched.
#include "console/console.h"
#include "deleter/deleter.h"
#include "platform/pc.h"

CONSOLE_STATE;

namespace {

constexpr uint8_t ega_info_request = 0x10;  // BL comes back unchanged without an EGA
constexpr int longest_pattern = 12;
constexpr uint8_t refused_code = 1;

constexpr uint8_t banner_attribute = 0x2F, refusal_attribute = 0x4F, usage_attribute = 0x5F;
constexpr uint8_t directory_arg_attribute = 0xCE, refused_arg_attribute = 0xCB;

constexpr char banner[] = "ZAPTREE deletes all the file(s) you specify from the entire default drive.";
constexpr char usage_line_1[] = "ZAPTREE <filename> will delete up to 8 filenames from your drive.";
constexpr char usage_line_2[] = "EXAMPLE: ZAPTREE *.BAK  will delete all occurances *.BAK";
constexpr char usage_line_3[] = "         ZAPTREE *.BAK GGG.DIF *.DAT QQQ.KIT will delete 4 files";
constexpr char no_pattern[] = "no filename specified.....aborting";
constexpr char too_many[] = "a maximum of 8 files allowed to be globally deleted.....aborting";
constexpr char has_directory[] = "drive and directory not allowed in filename: ";
constexpr char too_long[] = "illegal filename ";
constexpr char suspicious[] = "suspicious filename ";
constexpr char may_delete_all[] = " may delete all files on disk.";
constexpr char not_allowed[] = "This program won't allow that .....aborting";
constexpr char misread[] = "filename ";

// What a misread pattern would mean, on the first line after the pattern
// (with the reading in it, where it shows one), and what to type instead on
// the second: the stand-in between use and use_end where one exists.
struct MisreadText {
    const char* means;
    bool shows_reading = true;
    const char* means_end = "";
    const char* instead;
    const char* use = nullptr;
    const char* use_end = nullptr;
};

constexpr MisreadText several_dots_text{.means = " matches nothing, ",
                                        .shows_reading = false,
                                        .instead = "names with more dots have ~ names",
                                        .use = "use ",
                                        .use_end = " for names with more dots"};
constexpr MisreadText after_star_text{.means = " means ", .means_end = " : ", .instead = "nothing after a * counts"};
constexpr MisreadText long_extension_text{.means = " is cut to ",
                                          .means_end = ", ",
                                          .instead = "longer extensions have ~ names",
                                          .use = "use ",
                                          .use_end = " for longer extensions"};
constexpr MisreadText long_name_text{.means = " is cut to ", .means_end = ", ", .instead = "longer names have ~ names"};

const MisreadText& text_of(Misreading why) {
    switch (why) {
    case Misreading::several_dots:
        return several_dots_text;
    case Misreading::after_star:
        return after_star_text;
    case Misreading::long_extension:
        return long_extension_text;
    case Misreading::long_name:
    case Misreading::none:
        break;
    }
    return long_name_text;
}

// Counts no further than needed, whatever the argument's length.
bool longer_than(const char* text, int limit) {
    for (int i = 0; i <= limit; ++i)
        if (!text[i]) return false;
    return true;
}

[[noreturn]] void usage() {
    scr_puts(usage_line_1, usage_attribute);
    crt::line_break();
    crt::bell();
    scr_puts(usage_line_2, usage_attribute);
    crt::line_break();
    scr_puts(usage_line_3, usage_attribute);
    crt::exit(refused_code);
}

[[noreturn]] void refuse_count(const char* reason) {
    scr_puts(reason, refusal_attribute);
    crt::line_break();
    usage();
}

[[noreturn]] void refuse_directory(const char* pattern) {
    scr_puts(has_directory, refusal_attribute);
    scr_puts(pattern, directory_arg_attribute);
    crt::line_break();
    usage();
}

[[noreturn]] void refuse_length(const char* pattern) {
    scr_puts(too_long, refusal_attribute);
    scr_puts(pattern, refused_arg_attribute);
    crt::exit(refused_code);
}

[[noreturn]] void refuse_suspicious(const char* pattern) {
    scr_puts(suspicious, refusal_attribute);
    scr_puts(pattern, refused_arg_attribute);
    scr_puts(may_delete_all, refusal_attribute);
    crt::line_break();
    scr_puts(not_allowed, refusal_attribute);
    crt::exit(refused_code);
}

// In the suspicious pattern's colours and lines: a pattern that would not
// do what it looks like is as unsafe as one that does too much.
[[noreturn]] void refuse_misread(const char* pattern, Misreading why) {
    const MisreadText& text = text_of(why);
    char reading[pattern_chars], instead[pattern_chars];
    read_as(reading);
    stand_in(why, instead);
    scr_puts(misread, refusal_attribute);
    scr_puts(pattern, refused_arg_attribute);
    scr_puts(text.means, refusal_attribute);
    if (text.shows_reading) scr_puts(reading, refusal_attribute);
    scr_puts(text.means_end, refusal_attribute);
    crt::line_break();
    if (instead[0] && text.use) {
        scr_puts(text.use, refusal_attribute);
        scr_puts(instead, refusal_attribute);
        scr_puts(text.use_end, refusal_attribute);
    } else {
        scr_puts(text.instead, refusal_attribute);
    }
    crt::exit(refused_code);
}

// Refuses a count of patterns outside 1 to 8; else starts the table: the
// drive's letter, the count, the grand totals at zero.
void start_table(int argc) {
    if (argc < 2) refuse_count(no_pattern);
    if (argc > max_patterns + 1) refuse_count(too_many);
    drive_text[0] = char('A' + dos::default_drive());
    pattern_count = int16_t(argc - 1);
    bytes_deleted[0] = 0;
    files_deleted[0] = 0;
}

void take_pattern(int16_t i) {
    const char* pattern = pattern_args[i];
    bytes_deleted[i] = 0;
    files_deleted[i] = 0;
    split_pattern(pattern);
    if (has_drive_or_directory()) refuse_directory(pattern);
    if (longer_than(pattern, longest_pattern)) refuse_length(pattern);
    if (is_suspicious(pattern)) refuse_suspicious(pattern);
    if (Misreading why = misreading(); why != Misreading::none) refuse_misread(pattern, why);
    store_pattern(pattern_table[i]);
}

// The console state for the display in its text mode: a monochrome one's
// memory, or a CGA's retrace wait.
void set_up_console(uint8_t mode) {
    if (mode == scr_mono_mode) {
        scr_segment = bios::mono_segment;
        return;
    }
    if (bios::ega_info(0, ega_info_request).bl == ega_info_request) scr_snow = 1;
}

}  // namespace

void take_patterns(int argc, char** argv) {
    pattern_args = argv;
    start_table(argc);
    for (int16_t i = 1; i <= pattern_count; ++i) take_pattern(i);
}

int zaptree_main(int argc, char** argv) {
    set_up_console(scr_text_mode());
    scr_puts(banner, banner_attribute);
    crt::line_break();
    take_patterns(argc, argv);
    return confirm_and_run();
}
