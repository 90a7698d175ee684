#include "platform/drive/names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace drive {

namespace {

constexpr char generated_tail = '~';
constexpr char stand_in = '_';
constexpr char digit_mark = '#';
constexpr int most_digits = name_field - 2;  // one character of the stem stays
constexpr size_t fewest_slots = 16;
// From so many entries on, with their names, a table outgrows the caches;
// below, it is not worth a second copy of its names.
constexpr size_t laid_out_from = size_t(1) << 18;
// Entries this far apart lie on different pages. A listing in which fewer
// than one neighbour in so many lies that far from the one before is read
// nearly in order, or in runs, and is walked as it lies: laid out, it would
// gain little and hold a second copy of its names for a while.
constexpr NameTable::Id near_ids = 256;
constexpr size_t scattered_one_in = 2;
constexpr uint32_t generated_ahead = 8;  // numbers on, as far as a slot takes to come

// The bytes that stand in a DOS name as they are, a to z once upper-cased.
constexpr std::array<bool, 256> name_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (const char* c = "`!#$%&'()-@^_{}~"; *c; ++c) table[uint8_t(*c)] = true;
    return table;
}();
// The same in the code page's bytes, where all of 80h-FFh stand too: for a
// host name beyond ASCII once it is in the code page, never for its UTF-8.
constexpr std::array<bool, 256> code_page_name_chars = [] {
    std::array<bool, 256> table = name_chars;
    for (int c = 0x80; c < 256; ++c) table[size_t(c)] = true;
    return table;
}();
// A host name of more bytes is more than twelve characters of the code page.
constexpr size_t longest_plain_host = dos_name_chars * cp437::glyph_max;

// What each byte below 80h stands as in a generated name: itself
// upper-cased when it is valid, nothing for a blank or a dot, else the
// stand-in.
constexpr std::array<char, 128> ascii_dos_chars = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[size_t(c)] = name_chars[size_t(c)] ? upper(char(c)) : c == ' ' || c == '.' ? '\0' : stand_in;
    return table;
}();

// Valid characters upper-cased, blanks and dots dropped, anything else one
// stand-in: a character beyond ASCII is its byte in the code page, and one
// stand-in when the code page lacks it or has it below 80h (the glyphs of
// the control codes); each byte of invalid UTF-8 is one too.
// Writes the first limit characters, or all when there are fewer; gives how
// many.
size_t dos_part(std::string_view part, char* out, size_t limit) {
    size_t n = 0;
    for (size_t at = 0; at < part.size() && n < limit;) {
        auto c = uint8_t(part[at]);
        if (c < 0x80) {
            ++at;
            if (char d = ascii_dos_chars[c]) out[n++] = d;
            continue;
        }
        cp437::Character in_page = cp437::character_at(part.substr(at));
        at += in_page.length;
        out[n++] = in_page.byte >= 0x80 ? upper(char(in_page.byte)) : stand_in;
    }
    return n;
}

void put_field(std::string_view text, char* field, int width) {
    for (int i = 0; i < width; ++i) field[i] = i < int(text.size()) ? text[i] : ' ';
}

// The fields of a name that is a DOS name once upper-cased, its characters
// valid by the table.
bool fields_if_plain(std::string_view name, Fields& fields, const std::array<bool, 256>& valid) {
    if (name.size() > dos_name_chars) return false;
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > name_field) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > extension_field)) return false;
    for (unsigned char c : base)
        if (!valid[c]) return false;
    for (unsigned char c : ext)
        if (!valid[c]) return false;
    put_field(base, fields.c, name_field);
    put_field(ext, fields.c + name_field, extension_field);
    for (char& c : fields.c) c = upper(c);
    return true;
}

// A word at a time: most names looked at here are long ones in ASCII.
bool beyond_ascii(std::string_view name) {
    constexpr uint64_t high_bits = 0x8080808080808080ULL;
    const char* p = name.data();
    size_t n = name.size();
    uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        seen |= w;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return ((seen | w) & high_bits) != 0;
}

// The fields of a host name that is a DOS name once in the code page and
// upper-cased. Names in ASCII alone are told without a look beyond it.
bool plain_fields(std::string_view name, Fields& fields) {
    if (fields_if_plain(name, fields, name_chars)) return true;
    if (name.size() > longest_plain_host || !beyond_ascii(name)) return false;
    char bytes[longest_plain_host];
    size_t length;
    std::string_view lacking;
    return cp437::from_utf8(name, bytes, length, lacking) &&
           fields_if_plain({bytes, length}, fields, code_page_name_chars);
}

// Eight bytes at a time, then mixed into the high half that the slots use.
uint64_t hash_bytes(const char* p, size_t n) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ULL;
    uint64_t h = n * k;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 31);
}

uint64_t hash_of(const Fields& f) { return hash_bytes(f.c, fields_chars); }

// A slot holds the high half of its name's hash, which also places it, and
// the entry's id + 1.
uint64_t tag_of(uint64_t hash) { return hash & 0xFFFFFFFF00000000ULL; }
size_t home_of(uint64_t hash, size_t mask) { return size_t(hash >> 32) & mask; }
NameTable::Id id_in(uint64_t slot) { return NameTable::Id(slot) - 1; }

struct FieldsHash {
    size_t operator()(const Fields& f) const { return hash_of(f); }
};

// The candidate's name field for a number of so many digits: as much of the
// stem (blank-padded to the field's width) as leaves room, then "~"; key is
// the candidate with the digits marked. Gives where the "~" stands.
size_t with_stem(Fields& candidate, Fields& key, const char (&stem)[name_field], size_t stem_chars, int digits) {
    size_t at = std::min(stem_chars, size_t(name_field - 1 - digits));
    // Each made from the stem, not key from candidate: a load of the bytes
    // just stored would wait for the stores to land.
    for (Fields* f : {&candidate, &key}) {
        std::memcpy(f->c, stem, name_field);
        f->c[at] = generated_tail;
    }
    std::memcpy(key.c + name_field, candidate.c + name_field, extension_field);
    std::fill(key.c + at + 1, key.c + at + 1 + digits, digit_mark);
    return at;
}

constexpr char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354"
    "555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

void put_number(char* at, int digits, uint32_t n) {
    int i = digits;
    for (; i >= 2; i -= 2, n /= 100) std::memcpy(at + i - 2, two_digits + 2 * (n % 100), 2);
    if (i) at[0] = char('0' + n % 10);
}

// The hash a hashed stem shows, of the whole host name byte by byte, so
// that it is the same on any machine: FNV-1a, whose last bytes stay in the
// low bits until a final mix spreads them over the high ones that are shown.
uint64_t name_hash(std::string_view host) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char c : host) h = (h ^ c) * 0x100000001B3ULL;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

// The hashed stems, tried in turn while the numbers of the one before are
// taken: the name part's first two characters and four hexadecimal digits
// of the hash for one digit of number (LO3F2A~1); then
// the first character alone and as many digits of the hash as leave room
// for two digits of number, three, ... five (L3F2A~10, L3F2~100); last,
// five digits of the hash and one of number (L3F2A9~1), whose stems are
// so many that they are counted on from only when all else is taken.
struct HashedForm {
    bool second_char;
    int hash_digits;
};
constexpr HashedForm hashed_forms[] = {{true, 4}, {false, 4}, {false, 3}, {false, 2}, {false, 1}, {false, 5}};

// The digits of number that a stem of the form leaves room for.
int digits_after(HashedForm form) { return name_field - 2 - int(form.second_char) - form.hash_digits; }

// A hashed stem of the form; gives its length.
size_t hashed_stem(const char (&base)[name_field], size_t base_chars, uint64_t hash, HashedForm form,
                   char (&stem)[name_field]) {
    std::fill_n(stem, name_field, ' ');
    size_t n = 0;
    stem[n++] = base[0];
    if (form.second_char && base_chars > 1) stem[n++] = base[1];
    for (int i = 0; i < form.hash_digits; ++i) stem[n++] = "0123456789ABCDEF"[(hash >> (60 - 4 * i)) & 0xF];
    return n;
}

uint32_t power_of_ten(int n) {
    uint32_t p = 1;
    while (n--) p *= 10;
    return p;
}

}  // namespace

std::string upper(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = upper(c);
    return s;
}

// Keyed by a stem's fields with its digits marked, so that every host name
// whose candidates are the same strings counts on from the same number.
// Names in byte order mostly share the stems of the name before them, so
// the last one of each length of number is at hand. The stem with one digit
// decides the others; by it is kept the fewest digits that may still have a
// number left.
struct NameTable::Counters {
    uint32_t& next(const Fields& key, int digits, uint32_t first) { return at(counts, lasts[digits], key, first); }
    uint32_t& fewest_digits(const Fields& one_digit_key) { return at(fewest, last_fewest, one_digit_key, 1); }

    using Map = std::unordered_map<Fields, uint32_t, FieldsHash>;
    static uint32_t& at(Map& map, Map::value_type*& last, const Fields& key, uint32_t first) {
        if (!last || !(last->first == key)) last = &*map.try_emplace(key, first).first;
        return last->second;
    }
    Map counts, fewest;
    Map::value_type* lasts[most_digits + 1] = {};
    Map::value_type* last_fewest = nullptr;
};

bool fields_of(std::string_view name, Fields& fields) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > name_field || ext.size() > extension_field) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.find('.') != std::string_view::npos)) return false;
    if (name.find(' ') != std::string_view::npos) return false;
    put_field(base, fields.c, name_field);
    put_field(ext, fields.c + name_field, extension_field);
    return true;
}

void dos_text(const Fields& fields, char (&text)[dos_name_chars + 1]) {
    const void* blank = std::memchr(fields.c, ' ', name_field);
    size_t n = blank ? size_t(static_cast<const char*>(blank) - fields.c) : size_t(name_field);
    std::memcpy(text, fields.c, name_field);
    if (fields.c[name_field] != ' ') {
        text[n++] = '.';
        for (int i = name_field; i < fields_chars && fields.c[i] != ' '; ++i) text[n++] = fields.c[i];
    }
    text[n] = '\0';
}

NameTable::Id NameTable::add(std::string_view host) {
    index_hosts();
    uint64_t hash = hash_bytes(host.data(), host.size());
    Id known = probe_host(host, hash);
    if (known != none) return known;
    Id id = append(host);
    grow(by_host_, entries_.size());
    place(by_host_, hash, id);
    hosts_indexed_ = entries_.size();
    return id;
}

NameTable::Id NameTable::append(std::string_view host) {
    Id id = Id(entries_.size());
    entries_.push_back({uint32_t(text_.size()), {}});
    char* text = text_.extend(host.size() + 1);
    std::memcpy(text, host.data(), host.size());
    text[host.size()] = '\0';
    return id;
}

// The entries appended since the index was last made, in the order they
// came; one whose name is there already stays out.
void NameTable::index_hosts() const {
    grow(by_host_, entries_.size());
    for (; hosts_indexed_ < entries_.size(); ++hosts_indexed_) {
        Id id = Id(hosts_indexed_);
        std::string_view host = host_text(id);
        uint64_t hash = hash_bytes(host.data(), host.size());
        if (probe_host(host, hash) == none) place(by_host_, hash, id);
    }
}

// Two passes, the second in place. The first copies the names in their
// new order; it reads only the entries' offsets, so each entry's DOS name
// field, empty before any name is given, keeps what the second needs: the
// new offset of the name that comes to stand at its place, and its own new
// id + 1.
bool NameTable::lay_out(std::span<Id> order, std::span<Id> others) {
    if (order.size() < laid_out_from || named_ != 0 || hosts_indexed_ != 0) return false;
    size_t apart = 0;
    for (size_t i = 1; i < order.size(); ++i) apart += order[i] - order[i - 1] + near_ids > 2 * near_ids;
    if (apart * scattered_one_in < order.size()) return false;
    constexpr int new_offset = 0, new_id = 4;
    auto keep = [this](size_t id, int at, uint32_t value) { std::memcpy(entries_[id].dos.c + at, &value, 4); };
    auto kept = [this](size_t id, int at) {
        uint32_t value;
        std::memcpy(&value, entries_[id].dos.c + at, 4);
        return value;
    };
    Growing<char> text;
    char* to = text.extend(text_.size());
    constexpr size_t ahead = 16;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 2 * ahead < order.size()) fetch(order[i + 2 * ahead]);
        if (i + ahead < order.size()) fetch_name(order[i + ahead]);
        std::string_view host = host_text(order[i]);
        keep(i, new_offset, uint32_t(to - text.data()));
        std::memcpy(to, host.data(), host.size() + 1);
        to += host.size() + 1;
        keep(order[i], new_id, uint32_t(i + 1));
    }
    text.shrink_to(size_t(to - text.data()));
    for (Id& id : others) id = id < entries_.size() && kept(id, new_id) ? kept(id, new_id) - 1 : none;
    for (size_t i = 0; i < order.size(); ++i) {
        entries_[i] = {kept(i, new_offset), {}};
        order[i] = Id(i);
    }
    entries_.shrink_to(order.size());
    text_ = std::move(text);
    return true;
}

// Generated names never meet each other: each candidate belongs to one
// stem's counter. On a table's first round they can meet only a plain name
// with "~" in its name field; with none, they are neither looked up nor
// indexed until a DOS name is first asked for, which a walk that finds
// nothing in a directory never does.
void NameTable::name_all(std::span<const Id> sorted) {
    bool first_round = named_ == 0;
    index_dos();
    if (!first_round) grow(by_dos_, named_ + sorted.size());  // once, not at every doubling
    // The plain names are told some entries ahead of their turn, so that
    // the index's slots they will look at are on their way from memory.
    struct Ahead {
        bool plain;
        Fields fields;
        uint64_t hash;
    };
    constexpr size_t ahead = 8;
    Ahead window[ahead];
    auto tell = [&](size_t i) {
        Ahead& a = window[i % ahead];
        a.plain = i < sorted.size() && !named(sorted[i]) && plain_fields(host_text(sorted[i]), a.fields);
        if (!a.plain) return;
        a.hash = hash_of(a.fields);
        if (!by_dos_.empty()) __builtin_prefetch(&by_dos_[home_of(a.hash, by_dos_.size() - 1)]);
    };
    // Further ahead still, their entries and then their names are sent for:
    // in a directory read in hash order they lie anywhere.
    auto send_for = [&](std::span<const Id> ids, size_t i) {
        if (i + 8 * ahead < ids.size()) fetch(ids[i + 8 * ahead]);
        if (i + 4 * ahead < ids.size()) fetch_name(ids[i + 4 * ahead]);
    };
    for (size_t i = 0; i < ahead; ++i) tell(i);
    std::vector<Id> unnamed;
    bool tilde_given = false;
    for (size_t i = 0; i < sorted.size(); ++i) {
        Id id = sorted[i];
        Ahead a = window[i % ahead];
        send_for(sorted, i);
        tell(i + ahead);
        if (named(id)) continue;
        if (a.plain && probe_dos(a.fields, a.hash) == none) {
            give(id, a.fields, a.hash);
            tilde_given = tilde_given || std::memchr(a.fields.c, generated_tail, name_field);
        } else {
            unnamed.push_back(id);
        }
    }
    Counters counters;
    for (size_t i = 0; i < unnamed.size(); ++i) {
        send_for(unnamed, i);
        generate(unnamed[i], counters, !first_round || tilde_given);
    }
}

// The first characters of the name part, "~" and the lowest number that is
// free, cut to fit the name field and always keeping one character of the
// stem. When a stem's numbers run out, the same with a hashed stem instead.
// Numbers already passed for the same stem are never tried again: names are
// never taken back, so they stay taken. A host name for which no number is
// left keeps no name.
void NameTable::generate(Id id, Counters& counters, bool looked_up) {
    std::string_view host = host_text(id);
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    // A word at a time: long names are most of what is generated for.
    const void* last_dot = memrchr(host.data(), '.', host.size());
    size_t dot = last_dot ? size_t(static_cast<const char*>(last_dot) - host.data()) : std::string_view::npos;
    char base[name_field], ext[extension_field + 1];
    std::fill_n(base, name_field, ' ');
    size_t base_chars = dos_part(host.substr(0, dot), base, name_field);
    size_t ext_chars = dot == std::string_view::npos ? 0 : dos_part(host.substr(dot + 1), ext, extension_field + 1);
    if (base_chars == 0) base[base_chars++] = stand_in;
    // A longer host extension must never pass for an exact one: BAKUP is BA~.
    if (ext_chars > size_t(extension_field)) ext[extension_field - 1] = generated_tail;
    Fields candidate;
    put_field({ext, std::min(ext_chars, size_t(extension_field))}, candidate.c + name_field, extension_field);

    Fields key;
    with_stem(candidate, key, base, base_chars, 1);
    uint32_t& fewest = counters.fewest_digits(key);
    for (int digits = int(fewest); digits <= most_digits; ++digits) {
        size_t tail = with_stem(candidate, key, base, base_chars, digits);
        if (take_number(id, candidate, key, tail, digits, counters, looked_up)) return;
        fewest = uint32_t(digits + 1);
    }
    uint64_t hash = name_hash(host_text(id));
    char stem[name_field];
    for (HashedForm form : hashed_forms) {
        int digits = digits_after(form);
        size_t tail = with_stem(candidate, key, stem, hashed_stem(base, base_chars, hash, form, stem), digits);
        if (take_number(id, candidate, key, tail, digits, counters, looked_up)) return;
    }
}

// The lowest free number of so many digits after the "~" at tail, from the
// key's counter on; true once the entry has it.
bool NameTable::take_number(Id id, Fields& candidate, const Fields& key, size_t tail, int digits, Counters& counters,
                            bool looked_up) {
    char* number = candidate.c + tail + 1;
    uint32_t end = power_of_ten(digits);
    uint32_t& next = counters.next(key, digits, end / 10);
    for (; next < end; ++next) {
        put_number(number, digits, next);
        if (!looked_up) {
            entries_[id].dos = candidate;
            ++named_;
            dos_unindexed_ = true;
            ++next;
            return true;
        }
        uint64_t hash = hash_of(candidate);
        if (probe_dos(candidate, hash) == none) {
            give(id, candidate, hash);
            ++next;
            if (next + generated_ahead < end) {
                put_number(number, digits, next + generated_ahead);
                foresee(candidate);
            }
            return true;
        }
    }
    return false;
}

// Names in byte order mostly take the next numbers of the same stem: the
// index's slot of one some numbers on is sent for from memory now.
void NameTable::foresee(const Fields& candidate) const {
    __builtin_prefetch(&by_dos_[home_of(hash_of(candidate), by_dos_.size() - 1)]);
}

void NameTable::fetch_name(Id id) const {
    const char* name = text_.data() + entries_[id].host;
    __builtin_prefetch(name);
    __builtin_prefetch(name + 32);
}

void NameTable::give(Id id, const Fields& dos, uint64_t hash) {
    entries_[id].dos = dos;
    grow(by_dos_, ++named_);
    place(by_dos_, hash, id);
}

NameTable::Id NameTable::find_host(std::string_view host) const {
    index_hosts();
    return probe_host(host, hash_bytes(host.data(), host.size()));
}

NameTable::Id NameTable::probe_host(std::string_view host, uint64_t hash) const {
    if (by_host_.empty()) return none;
    size_t mask = by_host_.size() - 1;
    for (size_t at = home_of(hash, mask); by_host_[at]; at = (at + 1) & mask)
        if (tag_of(by_host_[at]) == tag_of(hash) && host_text(id_in(by_host_[at])) == host) return id_in(by_host_[at]);
    return none;
}

NameTable::Id NameTable::find_dos(const Fields& dos) const {
    index_dos();
    return probe_dos(dos, hash_of(dos));
}

// Every name given, placed in a fresh index, once some were given without.
void NameTable::index_dos() const {
    if (!dos_unindexed_) return;
    by_dos_.clear();
    grow(by_dos_, named_);
    for (Id id = 0; id < entries_.size(); ++id)
        if (named(id)) place(by_dos_, hash_of(entries_[id].dos), id);
    dos_unindexed_ = false;
}

NameTable::Id NameTable::probe_dos(const Fields& dos, uint64_t hash) const {
    if (by_dos_.empty()) return none;
    size_t mask = by_dos_.size() - 1;
    for (size_t at = home_of(hash, mask); by_dos_[at]; at = (at + 1) & mask)
        if (tag_of(by_dos_[at]) == tag_of(hash) && entries_[id_in(by_dos_[at])].dos == dos) return id_in(by_dos_[at]);
    return none;
}

// The tags place the entries again without their names.
void NameTable::grow(Index& index, size_t used) {
    if (used * 2 <= index.size()) return;
    size_t slots = std::max(fewest_slots, index.size() * 2);
    while (used * 2 > slots) slots *= 2;
    Index old = std::move(index);
    index.assign(slots, 0);
    for (uint64_t slot : old)
        if (slot) place(index, tag_of(slot), id_in(slot));
}

void NameTable::place(Index& index, uint64_t hash, Id id) {
    size_t mask = index.size() - 1;
    size_t at = home_of(hash, mask);
    while (index[at]) at = (at + 1) & mask;
    index[at] = tag_of(hash) | (uint64_t(id) + 1);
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

}  // namespace

bool pattern_of(const char* text, Pattern& pattern) {
    std::string_view p(text);
    size_t dot = p.find('.');
    if (p.empty() || (dot != std::string_view::npos && p.find('.', dot + 1) != std::string_view::npos)) return false;
    Fields fields;
    fill_field(p.substr(0, dot), fields.c, name_field);
    fill_field(dot == std::string_view::npos ? std::string_view{} : p.substr(dot + 1), fields.c + name_field,
               extension_field);
    unsigned char chars[12] = {}, fixed[12] = {};
    for (int i = 0; i < fields_chars; ++i) {
        if (fields.c[i] == '?') continue;
        chars[i] = uint8_t(fields.c[i]);
        fixed[i] = 0xFF;
    }
    std::memcpy(&pattern.name_chars, chars, name_field);
    std::memcpy(&pattern.name_fixed, fixed, name_field);
    std::memcpy(&pattern.extension_chars, chars + name_field, 4);
    std::memcpy(&pattern.extension_fixed, fixed + name_field, 4);
    return true;
}

}  // namespace drive
