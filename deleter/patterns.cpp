// A pattern split into drive, directory, name and extension, and the test
// for a pattern that may match every file on the disk.
#include "console/console.h"
#include "deleter/deleter.h"

namespace {

constexpr int considered_chars = 80;
constexpr int drive_chars = 2, directory_chars = 65, name_chars = 8, extension_chars = 4;
constexpr int name_field = 8, extension_field = 3;  // as find first pads them
constexpr uint16_t wildcards_in_every_place = name_field + extension_field;
constexpr uint16_t stars_that_cover_all = 3;

char drive_part[drive_chars + 1];
char directory_part[directory_chars + 1];
char name_part[name_chars + 1];
char extension_part[extension_chars + 1];

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// Copies length characters, cut to what the buffer holds.
template <int N>
void copy_cut(char (&to)[N], const char* from, int length) {
    if (length > N - 1) length = N - 1;
    for (int i = 0; i < length; ++i) to[i] = from[i];
    to[length] = '\0';
}

bool is_dot_or_dot_dot(const char* component, int length) {
    return (length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.');
}

uint16_t wildcards(const char* text) { return txt_count(text, '?') + txt_count(text, '*'); }

// Find first pads a field with blanks; a '*' stands for '?' up to the
// field's end, and only '?' matches every character, the blank included.
bool field_matches_all(const char* field, int width) {
    for (int i = 0; i < width; ++i) {
        if (field[i] == '*') return true;
        if (field[i] != '?') return false;
    }
    return true;
}

// Whatever its spelling, a pattern that matches every DOS name is as
// dangerous as *.*. Without a dot it matches only names without extension;
// with two it matches nothing.
bool matches_every_name() {
    return extension_part[0] == '.' && txt_count(name_part, '.') == 0 && field_matches_all(name_part, name_field) &&
           field_matches_all(extension_part + 1, extension_field);
}

}  // namespace

void split_pattern(const char* pattern) {
    while (*pattern == ' ') ++pattern;
    int length = 0;
    while (length < considered_chars && pattern[length]) ++length;

    int drive = length >= drive_chars && pattern[1] == ':' ? drive_chars : 0;
    int component = drive;  // start of the final component
    for (int i = drive; i < length; ++i)
        if (is_separator(pattern[i])) component = i + 1;
    if (is_dot_or_dot_dot(pattern + component, length - component)) component = length;
    int dot = length;
    for (int i = length; i-- > component;) {
        if (pattern[i] == '.') {
            dot = i;
            break;
        }
    }

    copy_cut(drive_part, pattern, drive);
    copy_cut(directory_part, pattern + drive, component - drive);
    copy_cut(name_part, pattern + component, dot - component);
    copy_cut(extension_part, pattern + dot, length - dot);
}

bool has_drive_or_directory() { return drive_part[0] || directory_part[0]; }

bool is_suspicious(const char* pattern) {
    // *.* and its kin: a star, any one character, a star
    bool stars_around_one = pattern[0] == '*' && pattern[1] && pattern[2] == '*';
    return stars_around_one || txt_count(pattern, '*') >= stars_that_cover_all ||
           wildcards(name_part) + wildcards(extension_part) == wildcards_in_every_place || matches_every_name();
}

void store_pattern(char (&slot)[pattern_chars]) {
    char* to = slot;
    for (const char* from = name_part; *from;) *to++ = *from++;
    for (const char* from = extension_part; *from;) *to++ = *from++;
    *to = '\0';
}
