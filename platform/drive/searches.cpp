#include "platform/drive/searches.h"

#include <time.h>

#include <algorithm>
#include <span>

namespace drive {

namespace {

constexpr uint8_t state_magic = 0xD5;
constexpr Fields dot_fields{{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
constexpr Fields dot_dot_fields{{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

// The search state inside a record: which live search, and how far it got.
struct RecordState {
    uint8_t magic, slot;
    uint32_t generation, position;
};
static_assert(sizeof(RecordState) <= sizeof(dos::SearchRecord::state));

// The attributes a search passes over unless its mask has them.
uint8_t refused_by(uint8_t mask) {
    constexpr uint8_t searched = dos::attr_hidden | dos::attr_system | dos::attr_directory;
    return searched & ~mask;
}

bool in_mask(uint8_t attribute, uint8_t mask) { return (attribute & refused_by(mask)) == 0; }

ItemTest item_test(const Pattern& pattern, uint8_t mask) {
    uint8_t chars[4], fixed[4];
    std::memcpy(chars, &pattern.extension_chars, sizeof chars);
    std::memcpy(fixed, &pattern.extension_fixed, sizeof fixed);
    chars[extension_field] = 0;
    fixed[extension_field] = refused_by(mask) | listed_gone;
    ItemTest test{pattern.name_chars, pattern.name_fixed, 0, 0};
    std::memcpy(&test.tail_chars, chars, sizeof chars);
    std::memcpy(&test.tail_fixed, fixed, sizeof fixed);
    return test;
}

bool passes(const ItemTest& test, const Item& item) {
    const char* bytes = reinterpret_cast<const char*>(&item);
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, bytes, sizeof head);
    std::memcpy(&tail, bytes + name_field, sizeof tail);
    return (((head ^ test.name_chars) & test.name_fixed) | ((tail ^ test.tail_chars) & test.tail_fixed)) == 0;
}

Search* live(std::span<Search> searches, const dos::SearchRecord& record) {
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    if (s.magic != state_magic || s.slot >= searches.size()) return nullptr;
    Search& search = searches[s.slot];
    return search.dir && search.generation == s.generation ? &search : nullptr;
}

// A free slot, else the one left longest unused. The record is the
// caller's to fill: what it held before is never read, so a record left
// over from another search cannot take that search over.
Search& take_slot(std::span<Search> searches, uint32_t& generations, dos::SearchRecord& record) {
    Search* search = &searches[0];
    for (Search& s : searches) {
        if (!s.dir) {
            search = &s;
            break;
        }
        if (s.last_used < search->last_used) search = &s;
    }
    search->generation = ++generations;
    // Field by field, at position 0: a whole state built on the stack would
    // be read back for the copy before its narrow stores had landed.
    std::memset(record.state, 0, sizeof record.state);
    record.state[offsetof(RecordState, magic)] = state_magic;
    record.state[offsetof(RecordState, slot)] = uint8_t(search - searches.data());
    std::memcpy(record.state + offsetof(RecordState, generation), &search->generation, sizeof search->generation);
    return *search;
}

// The first entry from at on that the listing says may pass the search: the
// walk tries some patterns over every entry of every directory, most of
// them passing none.
uint32_t next_candidate(const Search& search, const Listing& listing, uint32_t at) {
    uint32_t first_item = listing.dots ? 2 : 0;
    if (at < first_item) return at;
    const Item* item = listing.items.data() + (at - first_item);
    const Item* end = listing.items.data() + listing.items.size();
    while (item != end && !passes(search.test, *item)) ++item;
    return uint32_t(item - listing.items.data()) + first_item;
}

// Fills the record from the listing's entry at, when that passes the
// search's mask and pattern and is still there; false when it is not.
bool found_at(Directories& dirs, DosTimes& times, const Search& search, Directory& dir, const Listing& listing,
              uint32_t at, dos::SearchRecord& record) {
    uint32_t first_item = listing.dots ? 2 : 0;
    bool dot = at < first_item;
    const Item* item = dot ? nullptr : &listing.items[at - first_item];
    if (item && (item->attribute & listed_gone)) return false;
    uint8_t attribute = dot ? dos::attr_directory : item->attribute;
    const Fields& dos = dot ? (at == 0 ? dot_fields : dot_dot_fields) : item->dos;
    if (!in_mask(attribute, search.mask) || !matches(search.pattern, dos)) return false;
    record.time = record.date = 0;
    record.size = 0;
    bool as_listed = !(attribute & dos::attr_directory) && (search.mask & dos::attr_directory);
    if (!as_listed) {
        Facts facts;
        if (!dirs.facts(dir, listing, at, item, search.above_seen ? &search.above : nullptr, facts)) return false;
        attribute = (attribute & dos::attr_hidden) | (dot ? dos::attr_directory : mode_bits(facts.mode));
        if (!(facts.mode & S_IWUSR)) attribute |= dos::attr_read_only;
        if (!in_mask(attribute, search.mask)) return false;
        times.of(facts.mtime_sec, record.time, record.date);
        if (!(attribute & dos::attr_directory)) record.size = facts.size;
    }
    record.attribute = attribute;
    dos_text(dos, record.name);
    return true;
}

}  // namespace

void dos_time(int64_t sec, uint16_t& time, uint16_t& date) {
    time_t t = sec;
    tm local{};
    localtime_r(&t, &local);
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    if (year != local.tm_year + 1900) {  // DOS's dates run from 1980 to 2107
        local = tm{};
        local.tm_mday = 1;
    }
    time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    date = uint16_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

void Searches::end_search(Search& search) {
    search.dir.reset();
    search.listing.reset();
}

void Searches::end_all() {
    for (Search& s : searches_) end_search(s);
}

bool Searches::find_first(const std::shared_ptr<Directory>& dir, bool root, const Directory* above, const char* pattern,
                          uint8_t mask, dos::SearchRecord& record) {
    // Most of a walk's searches find nothing: the slot holds the directory
    // and its listing only once one finds something.
    Search& search = take_slot(searches_, generations_, record);
    end_search(search);
    if (!patterns_.of(pattern, search.pattern)) return false;
    search.mask = mask;
    search.test = item_test(search.pattern, mask);
    const struct statx* above_seen = above ? above->cache.seen() : nullptr;
    search.above_seen = above_seen != nullptr;
    if (above_seen) search.above = facts_of(*above_seen);
    const std::shared_ptr<Listing>& listing = dirs_.list(*dir, root);
    if (!next_match(search, *dir, *listing, record)) return false;
    search.dir = dir;
    search.listing = listing;
    return true;
}

bool Searches::find_next(dos::SearchRecord& record) {
    Search* search = live(searches_, record);
    return search && next_match(*search, *search->dir, *search->listing, record);
}

// The mask and the pattern are tried on the listing; only an entry that
// passes both is looked at afresh: one gone since the listing is passed
// over, one that changed is returned as it is now. A search that asks for
// directories returns its files as the listing saw them, by name and type,
// with no size, time or read-only bit: a stat of each would cost more than
// the rest of the search.
bool Searches::next_match(Search& search, Directory& dir, const Listing& listing, dos::SearchRecord& record) {
    search.last_used = ++uses_;
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    while (!dir.lost && s.position < listing.size()) {
        s.position = next_candidate(search, listing, s.position);
        if (s.position == listing.size() || !found_at(dirs_, times_, search, dir, listing, s.position++, record))
            continue;
        std::memcpy(record.state, &s, sizeof s);
        return true;
    }
    end_search(search);
    return false;
}

}  // namespace drive
