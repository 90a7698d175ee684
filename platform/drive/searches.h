// The drive's live searches: a table of slots, each named in its search
// record by slot and generation, so that a record left over from another
// search never takes a live one over; the patterns a walk asks for, each
// parsed once; and how a listing's entries pass a search and fill its record.
#pragma once

#include <array>
#include <cstring>
#include <memory>

#include "platform/drive/directories.h"

namespace drive {

// A search's pattern and mask as one test of an item's fields and attribute,
// which also passes over an item gone since it was listed.
struct ItemTest {
    uint64_t name_chars, name_fixed;
    uint32_t tail_chars, tail_fixed;  // the extension, then the attribute
};

struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    // Held once it has found something: null while free.
    std::shared_ptr<Directory> dir;
    std::shared_ptr<Listing> listing;
    Pattern pattern;
    uint8_t mask;
    ItemTest test;
    // "..", as the last look at the level above found it.
    bool above_seen;
    Facts above;
};

// The patterns last asked for, each parsed once: a walk asks for the same
// few in every directory.
class Patterns {
public:
    bool of(const char* text, Pattern& pattern) {
        size_t n = strnlen(text, kept_chars + 1);
        if (n == 0 || n > kept_chars) return pattern_of(text, pattern);
        // They come in the same order in every directory: the one after the
        // last is looked at first.
        for (size_t i = 0; i < kept_patterns; ++i) {
            Kept& k = kept_[(last_ + 1 + i) % kept_patterns];
            if (k.key[n] == '\0' && std::memcmp(k.key.data(), text, n) == 0) {
                last_ = size_t(&k - kept_);
                pattern = k.pattern;
                return k.valid;
            }
        }
        last_ = next_++ % kept_patterns;
        Kept& k = kept_[last_];
        k.key = {};
        std::memcpy(k.key.data(), text, n);
        k.valid = pattern_of(text, k.pattern);
        pattern = k.pattern;
        return k.valid;
    }

private:
    // The deleter's eight and its search for directories, with room to spare.
    static constexpr size_t kept_patterns = 16;
    static constexpr size_t kept_chars = 12;  // the longest pattern the deleter takes
    using Key = std::array<char, 16>;         // the text, NUL-padded; all NUL while unused
    struct Kept {
        Key key{};
        Pattern pattern;
        bool valid;
    };
    Kept kept_[kept_patterns];
    size_t next_ = 0, last_ = 0;
};

// A host time as DOS's time and date, local time from 1980 to 2107.
void dos_time(int64_t sec, uint16_t& time, uint16_t& date);

// The time and date of the last host time asked for, kept: the entries of
// one tree often share their second.
class DosTimes {
public:
    void of(int64_t sec, uint16_t& time, uint16_t& date) {
        if (!known_ || sec != sec_) dos_time(sec, time_, date_);
        known_ = true;
        sec_ = sec;
        time = time_;
        date = date_;
    }

private:
    bool known_ = false;
    int64_t sec_ = 0;
    uint16_t time_ = 0, date_ = 0;
};

class Searches {
public:
    explicit Searches(Directories& dirs) : dirs_(dirs) {}
    // Searches dir (the root when root is set; above, the level over it,
    // when known) from its first entry, in a slot the record names.
    bool find_first(const std::shared_ptr<Directory>& dir, bool root, const Directory* above, const char* pattern,
                    uint8_t mask, dos::SearchRecord& record);
    bool find_next(dos::SearchRecord& record);
    // Directories leave the registry as they close, so they go first.
    void end_all();

private:
    // The walk holds one live search a level: the root's and up to 32 below
    // it, as a 63-character path of one-letter names has. Twice as many are
    // kept, the least recently used taken first, so that searches a program
    // leaves unfinished make room long before one the walk still needs.
    static constexpr int live_searches = 64;

    bool next_match(Search& search, Directory& dir, const Listing& listing, dos::SearchRecord& record);
    void end_search(Search& search);

    Directories& dirs_;
    Patterns patterns_;
    DosTimes times_;
    Search searches_[live_searches];
    uint32_t generations_ = 0;
    uint64_t uses_ = 0;
};

}  // namespace drive
