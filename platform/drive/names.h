// DOS's view of host names: each host name in a directory gets one 8.3 name,
// and a find-first pattern matches those names field by field.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drive {

// True when the host name is a DOS name once a-z are upper-cased.
bool is_plain(std::string_view host_name);

// The generated name for a host name with tail number n: "LONGFI~1.TXT".
std::string generated_name(std::string_view host_name, unsigned n);

// The DOS names of one directory. A name once given stays with its host
// name for as long as the table lives, whatever comes and goes.
class NameTable {
public:
    // Names each host name of the byte-ordered list that has no name yet:
    // plain names first, then generated ones with the lowest free number.
    void name_all(const std::vector<std::string>& sorted_host_names);
    const std::string* dos_name(const std::string& host_name) const;
    const std::string* host_name(const std::string& dos_name) const;

private:
    void give(const std::string& host_name, const std::string& dos_name);

    std::unordered_map<std::string, std::string> dos_of_host_, host_of_dos_;
};

// A find-first pattern in the blank-padded 8 + 3 form, each '*' spread as
// '?' to its field's end. False when the pattern matches nothing (no
// characters, more than one dot).
constexpr int name_field = 8, extension_field = 3, fields_chars = name_field + extension_field;
constexpr size_t dos_name_chars = fields_chars + 1;  // NAME.EXT
bool pattern_fields(const char* pattern, char (&fields)[fields_chars]);

// Whether a DOS name ("." and ".." included) matches pattern fields.
bool fields_match(const char (&fields)[fields_chars], std::string_view dos_name);

}  // namespace drive
