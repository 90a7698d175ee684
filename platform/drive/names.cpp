#include "platform/drive/names.h"

#include <cstring>

namespace drive {

namespace {

constexpr char generated_tail = '~';
constexpr char stand_in = '_';

bool is_name_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("`!#$%&'()-@^_{}~", c) != nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = upper(c);
    return s;
}

// Valid characters upper-cased, blanks and dots dropped, anything else one
// stand-in per UTF-8 character (continuation bytes add none).
std::string dos_part(std::string_view part) {
    std::string s;
    bool in_multibyte = false;
    for (unsigned char c : part) {
        bool continuation = in_multibyte && (c & 0xC0) == 0x80;
        in_multibyte = c >= 0x80;
        if (c == ' ' || c == '.' || continuation) continue;
        s += is_name_char(c) ? upper(char(c)) : stand_in;
    }
    return s;
}

}  // namespace

bool is_plain(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > name_field) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > extension_field)) return false;
    for (unsigned char c : base)
        if (!is_name_char(c)) return false;
    for (unsigned char c : ext)
        if (!is_name_char(c)) return false;
    return true;
}

std::string generated_name(std::string_view host_name, unsigned n) {
    while (!host_name.empty() && host_name.front() == '.') host_name.remove_prefix(1);
    size_t dot = host_name.rfind('.');
    std::string base = dos_part(host_name.substr(0, dot));
    std::string ext = dot == std::string_view::npos ? std::string{} : dos_part(host_name.substr(dot + 1));
    if (base.empty()) base = std::string(1, stand_in);
    std::string tail = generated_tail + std::to_string(n);
    base = base.substr(0, name_field > tail.size() ? name_field - tail.size() : 0) + tail;
    // A longer host extension must never pass for an exact one: BAKUP is BA~.
    if (ext.size() > extension_field) ext = ext.substr(0, extension_field - 1) + generated_tail;
    return ext.empty() ? base : base + '.' + ext;
}

void NameTable::name_all(const std::vector<std::string>& sorted) {
    std::vector<const std::string*> unnamed;
    for (const std::string& host : sorted) {
        if (dos_of_host_.count(host)) continue;
        std::string dos = upper(host);
        if (is_plain(host) && !host_of_dos_.count(dos)) {
            give(host, dos);
        } else {
            unnamed.push_back(&host);
        }
    }
    for (const std::string* host : unnamed) {
        unsigned n = 1;
        std::string dos = generated_name(*host, n);
        while (host_of_dos_.count(dos)) dos = generated_name(*host, ++n);
        give(*host, dos);
    }
}

void NameTable::give(const std::string& host, const std::string& dos) {
    dos_of_host_.emplace(host, dos);
    host_of_dos_.emplace(dos, host);
}

const std::string* NameTable::dos_name(const std::string& host) const {
    auto it = dos_of_host_.find(host);
    return it == dos_of_host_.end() ? nullptr : &it->second;
}

const std::string* NameTable::host_name(const std::string& dos) const {
    auto it = host_of_dos_.find(dos);
    return it == host_of_dos_.end() ? nullptr : &it->second;
}

namespace {

// One field of a pattern: characters upper-cased, '*' as '?' to the end,
// blanks after; characters past the field's width do not count.
void fill_field(std::string_view part, char* field, int width) {
    int i = 0;
    for (char c : part) {
        if (i == width) break;
        if (c == '*') {
            while (i < width) field[i++] = '?';
            break;
        }
        field[i++] = upper(c);
    }
    while (i < width) field[i++] = ' ';
}

// "." and ".." stand in the name field, as in a DOS directory.
void name_fields(std::string_view dos_name, char (&fields)[fields_chars]) {
    size_t dot = dos_name == "." || dos_name == ".." ? std::string_view::npos : dos_name.find('.');
    std::string_view base = dos_name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : dos_name.substr(dot + 1);
    for (int i = 0; i < name_field; ++i) fields[i] = i < int(base.size()) ? base[i] : ' ';
    for (int i = 0; i < extension_field; ++i) fields[name_field + i] = i < int(ext.size()) ? ext[i] : ' ';
}

}  // namespace

bool pattern_fields(const char* pattern, char (&fields)[fields_chars]) {
    std::string_view p(pattern);
    size_t dot = p.find('.');
    if (p.empty() || (dot != std::string_view::npos && p.find('.', dot + 1) != std::string_view::npos)) return false;
    fill_field(p.substr(0, dot), fields, name_field);
    fill_field(dot == std::string_view::npos ? std::string_view{} : p.substr(dot + 1), fields + name_field,
               extension_field);
    return true;
}

bool fields_match(const char (&pattern)[fields_chars], std::string_view dos_name) {
    char name[fields_chars];
    name_fields(dos_name, name);
    for (int i = 0; i < fields_chars; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

}  // namespace drive
