// A pattern split into drive, directory, name and extension, the test for a
// pattern that may match every file on the disk, and what find first makes
// of a pattern that does not mean what it looks like.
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
// The final component's name and extension before cutting, the dot left out.
int typed_name_chars, typed_extension_chars;
const char* typed_extension;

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

// The blank field of a name without extension: '?', '*' and blanks match it.
bool field_matches_blanks(const char* field, int width) {
    for (int i = 0; i < width && field[i]; ++i) {
        if (field[i] == '*') return true;
        if (field[i] != '?' && field[i] != ' ') return false;
    }
    return true;
}

// Whatever its spelling, a pattern that matches every DOS name is as
// dangerous as *.*, and so is one that matches every name without an
// extension: on this host that is most files. With two dots it matches
// nothing.
bool matches_every_name_without_extension() {
    const char* extension = extension_part[0] == '.' ? extension_part + 1 : extension_part;
    return txt_count(name_part, '.') == 0 && field_matches_all(name_part, name_field) &&
           field_matches_blanks(extension, extension_field);
}

bool has_chars_after_star(const char* part) {
    while (*part && *part != '*') ++part;
    return *part && part[1];
}

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; }

// Appends a part as find first reads it: upper case, up to its first '*'.
char* read_part(char* to, const char* from, int length) {
    for (int i = 0; i < length && from[i]; ++i) {
        *to++ = upper(from[i]);
        if (from[i] == '*') break;
    }
    *to = '\0';
    return to;
}

// A stand-in is offered only when it would itself be taken and could match
// a name: every DOS name has a name part.
bool would_pass(const char* pattern) {
    split_pattern(pattern);
    return !has_drive_or_directory() && name_part[0] && !is_suspicious(pattern) && misreading() == Misreading::none;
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
    typed_name_chars = dot - component;
    typed_extension_chars = dot < length ? length - dot - 1 : 0;
    typed_extension = pattern + dot + (dot < length);
}

bool has_drive_or_directory() { return drive_part[0] || directory_part[0]; }

bool is_suspicious(const char* pattern) {
    // *.* and its kin: a star, any one character, a star
    bool stars_around_one = pattern[0] == '*' && pattern[1] && pattern[2] == '*';
    return stars_around_one || txt_count(pattern, '*') >= stars_that_cover_all ||
           wildcards(name_part) + wildcards(extension_part) == wildcards_in_every_place ||
           matches_every_name_without_extension();
}

Misreading misreading() {
    if (txt_count(name_part, '.')) return Misreading::several_dots;
    if (has_chars_after_star(name_part) || has_chars_after_star(extension_part)) return Misreading::after_star;
    if (typed_extension_chars > extension_field) return Misreading::long_extension;
    if (typed_name_chars > name_field) return Misreading::long_name;
    return Misreading::none;
}

void read_as(char (&text)[pattern_chars]) {
    char* end = read_part(text, name_part, name_chars);
    read_part(end, extension_part, extension_chars);
}

void stand_in(Misreading why, char (&text)[pattern_chars]) {
    text[0] = '\0';
    char* end = text;
    if (why == Misreading::long_extension) {
        end = read_part(text, name_part, name_chars);
    } else if (why == Misreading::several_dots && name_part[0] == '*') {
        end = read_part(text, "*", 1);
    } else {
        return;
    }
    // A longer extension's generated one: its first two characters and '~'.
    const char* extension = typed_extension;
    bool cut = typed_extension_chars > extension_field;
    *end++ = '.';
    end = read_part(end, extension, cut ? extension_field - 1 : typed_extension_chars);
    if (cut && end[-1] != '*') {
        *end++ = '~';
        *end = '\0';
    }
    if (!would_pass(text)) text[0] = '\0';
}

void store_pattern(char (&slot)[pattern_chars]) {
    char* to = slot;
    for (const char* from = name_part; *from;) *to++ = *from++;
    for (const char* from = extension_part; *from;) *to++ = *from++;
    *to = '\0';
}
