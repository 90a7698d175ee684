// DOS's view of host names: each host name in a directory gets one 8.3 name,
// and a find-first pattern matches those names field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/cp437.h"
#include "platform/drive/growing.h"

namespace drive {

constexpr int name_field = 8, extension_field = 3, fields_chars = name_field + extension_field;
constexpr size_t dos_name_chars = fields_chars + 1;  // NAME.EXT

// DOS names are upper case, in code page 437 as DOS's table gives it: a to
// z become A to Z, 84h (a diaeresis) 8Eh, 85h (a grave) A.
constexpr char upper(char c) { return char(cp437::upper(uint8_t(c))); }
std::string upper(std::string_view text);

// A DOS name as a directory entry holds it: the name and extension fields,
// blank-padded ("README  TXT"). "." and ".." stand in the name field.
struct Fields {
    char c[fields_chars];
    bool operator==(const Fields& other) const { return std::memcmp(c, other.c, fields_chars) == 0; }
};

// The fields of a DOS name as written ("REPORT.BAK", upper case). False when
// it cannot be one: empty, a field too long, a second dot, a blank.
bool fields_of(std::string_view dos_name, Fields& fields);
// NAME.EXT, with no dot when there is no extension.
void dos_text(const Fields& fields, char (&text)[dos_name_chars + 1]);

// The DOS names of one directory. A name once given stays with its host
// name for as long as the table lives, whatever comes and goes. Host names
// lie back to back in one buffer; two open hash indexes find an entry by
// either name, each slot holding part of its name's hash beside the entry.
// The index of host names is made when it is first needed: a directory read
// once, as a walk reads most, never needs it. Nor does it need the names it
// generates indexed unless a file in it is asked for by its DOS name.
class NameTable {
public:
    using Id = uint32_t;
    static constexpr Id none = UINT32_MAX;

    // The host name's entry, added without a DOS name when it is new.
    Id add(std::string_view host_name);
    // A new entry for the host name, not looked for first: for names known
    // to be new. Of two entries with one name, the first one added is the
    // one found by it.
    Id append(std::string_view host_name);
    // On a table's first listing, before any name is given or looked for,
    // and for so many entries that they lie beyond the caches: the entries
    // laid out again in the listing's order, with their host names in the
    // same order, so that the passes over it stream through memory. Entries
    // not in the order are dropped. The order becomes the new ids, 0 up; so
    // do the ids in others, none for an entry dropped. False when the table
    // stays as it was.
    bool lay_out(std::span<Id> order, std::span<Id> others);
    // Names each entry of the byte-ordered list that has no name yet: plain
    // names first, then generated ones with the lowest free number.
    void name_all(std::span<const Id> sorted);

    Id find_host(std::string_view host_name) const;
    bool empty() const { return entries_.empty(); }
    Id find_dos(const Fields& dos_name) const;  // none for a name not given
    bool named(Id id) const { return entries_[id].dos.c[0] != '\0'; }
    const char* host_name(Id id) const { return text_.data() + entries_[id].host; }
    // The host name with its length, told by where the next one begins.
    std::string_view host_text(Id id) const {
        size_t end = id + 1 < entries_.size() ? entries_[id + 1].host : text_.size();
        return {text_.data() + entries_[id].host, end - 1 - entries_[id].host};
    }
    const Fields& dos_name(Id id) const { return entries_[id].dos; }
    // Sends for the entry from memory, some turns before it is needed.
    void fetch(Id id) const { __builtin_prefetch(&entries_[id]); }
    // Sends for the table's first entries and names.
    void fetch_all() const {
        __builtin_prefetch(entries_.data());
        __builtin_prefetch(text_.data());
    }

private:
    struct Entry {
        uint32_t host;  // offset of the NUL-terminated host name in text_
        Fields dos;     // all NUL while unnamed
    };

    struct Counters;  // the next number to try for each generated stem
    // Open addressing: the hash's high half and id + 1 in each used slot, 0
    // in a free one; at most half of them used.
    using Index = std::vector<uint64_t>;

    Id probe_host(std::string_view host_name, uint64_t hash) const;
    Id probe_dos(const Fields& dos_name, uint64_t hash) const;
    void index_hosts() const;
    void index_dos() const;
    void give(Id id, const Fields& dos, uint64_t hash);
    void generate(Id id, Counters& next, bool looked_up);
    bool take_number(Id id, Fields& candidate, const Fields& key, size_t tail, int digits, Counters& counters,
                     bool looked_up);
    void foresee(const Fields& candidate) const;
    void fetch_name(Id id) const;
    static void place(Index& index, uint64_t hash, Id id);
    static void grow(Index& index, size_t used);

    Growing<char> text_;
    Growing<Entry> entries_;
    mutable Index by_host_;
    mutable size_t hosts_indexed_ = 0;  // the first entries, in the index
    mutable Index by_dos_;
    mutable bool dos_unindexed_ = false;  // some names given are not in by_dos_
    size_t named_ = 0;
};

// A find-first pattern as the characters of the fields that it fixes, each
// '*' spread as '?' to its field's end and '?' fixing none, ready to be tried
// on many names eight bytes at a time.
struct Pattern {
    uint64_t name_chars, name_fixed;
    uint32_t extension_chars, extension_fixed;
};
// False when the pattern matches nothing (no characters, more than one dot).
bool pattern_of(const char* pattern, Pattern& fields);

inline bool matches(const Pattern& pattern, const Fields& name) {
    uint64_t head;
    uint32_t tail = 0;
    std::memcpy(&head, name.c, name_field);
    std::memcpy(&tail, name.c + name_field, extension_field);
    return ((head ^ pattern.name_chars) & pattern.name_fixed) == 0 &&
           ((tail ^ pattern.extension_chars) & pattern.extension_fixed) == 0;
}

}  // namespace drive
