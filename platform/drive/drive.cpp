#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/drive/parts.h"
#include "platform/drive/readahead.h"
#include "platform/posix/posix.h"

namespace drive {

namespace {

constexpr uint8_t state_magic = 0xD5;
// The walk holds one live search a level: the root's and up to 32 below it,
// as a 63-character path of one-letter names has. Twice as many are kept,
// the least recently used taken first, so that searches a program leaves
// unfinished make room long before one the walk still needs.
constexpr int live_searches = 64;
constexpr char separator = '\\';
// One read of a directory's entries takes in some hundreds of names.
constexpr size_t entries_buffer_bytes = 32 * 1024;
constexpr Fields dot_fields{{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
constexpr Fields dot_dot_fields{{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

// The attributes a search passes over unless its mask has them.
uint8_t refused_by(uint8_t mask) {
    constexpr uint8_t searched = dos::attr_hidden | dos::attr_system | dos::attr_directory;
    return searched & ~mask;
}

bool in_mask(uint8_t attribute, uint8_t mask) { return (attribute & refused_by(mask)) == 0; }

// A search's pattern and mask as one test of an item's fields and attribute,
// which also passes over an item gone since it was listed.
struct ItemTest {
    uint64_t name_chars, name_fixed;
    uint32_t tail_chars, tail_fixed;  // the extension, then the attribute
};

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

class HostDrive;

// An open host directory. Its DOS names live as long as it does: while it is
// current, an ancestor of the current one, or under search.
struct Directory {
    Directory(HostDrive& d, int dir_fd, Identity i) : drive(d), fd(dir_fd), id(i) {}
    ~Directory();
    HostDrive& drive;
    int fd;
    Identity id;
    NameTable names;
    ListingCache cache;
    bool read = false;             // a further read of its entries starts from the top again
    bool read_ahead_from = false;  // its subdirectories have been handed to the read-ahead
    // No longer where the walk found it: nothing more goes here, and its
    // searches find nothing more.
    bool lost = false;
};

struct Level {
    std::shared_ptr<Directory> dir;
    std::string dos, host;  // empty for the root
};

using Chain = std::vector<Level>;

struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    std::shared_ptr<Directory> dir;  // null while free
    std::shared_ptr<Listing> listing;
    Pattern pattern;
    uint8_t mask;
    ItemTest test;
    // "..", as the last look at the level above found it.
    bool above_seen;
    Facts above;
};

// The search state inside a record: which live search, and how far it got.
struct RecordState {
    uint8_t magic, slot;
    uint32_t generation, position;
};
static_assert(sizeof(RecordState) <= sizeof(dos::SearchRecord::state));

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

// The patterns last asked for, each parsed once: a walk asks for the same
// few in every directory.
class Patterns {
public:
    bool of(const char* text, Pattern& pattern) {
        size_t n = strnlen(text, kept_chars + 1);
        if (n == 0 || n > kept_chars) return pattern_of(text, pattern);
        Key key{};
        std::memcpy(key.data(), text, n);
        // They come in the same order in every directory: the one after the
        // last is looked at first.
        for (size_t i = 0; i < kept_patterns; ++i) {
            Kept& k = kept_[(last_ + 1 + i) % kept_patterns];
            if (k.key == key) {
                last_ = size_t(&k - kept_);
                pattern = k.pattern;
                return k.valid;
            }
        }
        last_ = next_++ % kept_patterns;
        Kept& k = kept_[last_];
        k.key = key;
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

class HostDrive : public pc::Drive {
public:
    explicit HostDrive(char letter) : letter_(letter), euid_(geteuid()) {}
    // C:\ is the directory top (any descriptor of it); DOS starts as far
    // down the descent as it can reach. The observer, when there is one, is
    // told of every deletion; a dry run deletes nothing.
    bool open(int top, const Descent& start, Observer* observer, bool dry_run, ReadAhead read_ahead, std::string& why);
    // Directories leave the registry as they close, so they go first.
    ~HostDrive() override {
        for (Search& s : searches_) end_search(s);
        ahead_ = {};
        chain_.clear();
    }

    bool find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) override;
    bool find_next(dos::SearchRecord& record) override;
    bool remove(const char* name) override;
    bool change_dir(const char* path) override;
    void current_dir(char (&path)[dos::dir_path_chars + 1]) override;

    void forget(const Directory& dir) { directories_.erase(dir.id); }

private:
    std::shared_ptr<Directory> directory(int fd, struct statx& st);
    bool searchable(int fd, const struct statx& st) const;
    bool on_volume(const struct statx& st) const;
    std::shared_ptr<Listing> list(Directory& dir, bool root);
    void mark_dry_gone(const Directory& dir, Listing& listing) const;
    void read_ahead_from(Directory& dir, const Chain& chain);
    std::shared_ptr<Directory> open_below(Directory& parent, NameTable::Id name, struct statx& st);
    void read_entries(Directory& dir, Growing<Found>& found, std::vector<Looked>& looked);
    bool facts_at(const Search& search, uint32_t at, const Item* item, Facts& facts);
    bool open_ahead(const Search& search, NameTable::Id name, Facts& facts);
    NameTable::Id entry(Directory& dir, bool root, const std::string& dos);
    bool enter(Chain& chain, const std::string& dos);
    bool step(Chain& chain, const std::string& component);
    size_t past_levels(std::string_view path, size_t levels) const;
    size_t one_below_here(std::string_view path) const;
    bool enter_here(const std::string& dos);
    size_t path_length(const Chain& chain) const;
    Search* live(const dos::SearchRecord& record);
    Search& take_slot(dos::SearchRecord& record);
    bool next_match(Search& search, dos::SearchRecord& record);
    uint32_t next_candidate(const Search& search, uint32_t at) const;
    bool found_at(const Search& search, uint32_t at, dos::SearchRecord& record);
    void end_search(Search& search);
    void start_at(const Descent& start);
    bool kept_for_observer(const struct statx& st) const;
    bool still_in_place();
    bool found_under(const Level& above, const Level& level) const;
    bool dry_gone(const Directory& dir, const char* host) const;
    bool unlink_allowed(const Directory& dir, const struct statx& st) const;
    void report(Outcome outcome, uint64_t size, const std::string& dos, const std::string& host) const;

    char letter_;
    uid_t euid_;
    Patterns patterns_;
    mutable DosTimes times_;
    Volume volume_;
    std::unique_ptr<ReadingAhead> read_ahead_;
    Chain chain_;  // the root first, the current directory last
    // The directory a search last returned, opened for its record, until
    // it is entered.
    struct Ahead {
        std::shared_ptr<Directory> parent;
        NameTable::Id name;
        std::shared_ptr<Directory> dir;
        struct statx st;
        int64_t opened_ns;
    } ahead_;
    std::map<Identity, std::weak_ptr<Directory>> directories_;
    Search searches_[live_searches];
    uint32_t generations_ = 0;
    uint64_t uses_ = 0;
    Observer* observer_ = nullptr;
    bool dry_run_ = false;
    // What a dry run would have deleted, by directory: gone from every
    // listing of it, however often it is read again.
    std::map<Identity, std::set<std::string>> dry_gone_;
    std::string root_host_;  // the root's host path, for the observer
    alignas(struct dirent64) char entries_buffer_[entries_buffer_bytes];
};

Directory::~Directory() {
    drive.forget(*this);
    close(fd);
}

// ---- directories and their listings ----

bool HostDrive::on_volume(const struct statx& st) const { return volume_.holds(st); }

// One object per host directory, so every way into it sees the same names.
// Takes fd over; st is the look at it.
std::shared_ptr<Directory> HostDrive::directory(int fd, struct statx& st) {
    if (!stat_open(fd, st) || !on_volume(st) || !S_ISDIR(st.stx_mode)) {
        close(fd);
        return nullptr;
    }
    Identity id{volume_.dev, st.stx_ino};
    auto known = directories_.find(id);
    if (known != directories_.end()) {
        if (auto dir = known->second.lock()) {
            close(fd);
            return dir;
        }
    }
    auto dir = std::make_shared<Directory>(*this, fd, id);
    dir->cache.opened(st);
    directories_[id] = dir;
    return dir;
}

// The listing is read again only when the directory has changed since.
std::shared_ptr<Listing> HostDrive::list(Directory& dir, bool root) {
    if (dir.cache.holds(dir.fd)) return dir.cache.listing();
    Growing<Found> found;
    std::vector<Looked> looked;
    read_entries(dir, found, looked);
    auto listing = listing_of(found, std::move(looked), dir.names, !root);
    mark_dry_gone(dir, *listing);
    return dir.cache.keep(std::move(listing));
}

// What a dry run let go stays gone when the directory is read again.
void HostDrive::mark_dry_gone(const Directory& dir, Listing& listing) const {
    if (!dry_run_) return;
    for (Item& item : listing.items)
        if (dry_gone(dir, dir.names.host_name(item.name))) item.attribute |= listed_gone;
}

void HostDrive::read_entries(Directory& dir, Growing<Found>& found, std::vector<Looked>& looked) {
    if (dir.read && lseek(dir.fd, 0, SEEK_SET) != 0) return;
    dir.read = true;
    int64_t began = posix::monotonic_ns();
    drive::read_entries(dir.fd, volume_, dir.names, found, looked, entries_buffer_);
    read_ahead_->walk_read(posix::monotonic_ns() - began, found.size());
}

// The subdirectories of the directory at the chain's end, as its first
// listing has them, go to the read-ahead.
void HostDrive::read_ahead_from(Directory& dir, const Chain& chain) {
    if (dir.read_ahead_from || !dir.cache.listing()) return;
    dir.read_ahead_from = true;
    std::vector<Identity> above;
    for (size_t i = 0; i + 1 < chain.size(); ++i) above.push_back(chain[i].dir->id);
    read_ahead_->listed(above, dir.id, dir.fd, *dir.cache.listing(), dir.names);
}

// The subdirectory name of parent, opened never through a link; st is the
// look at it. The read-ahead's descriptor serves when the entry still names
// the very directory it opened, and its listing when that holds as a reading
// of its own would; else the directory is opened and read again, as without
// one.
std::shared_ptr<Directory> HostDrive::open_below(Directory& parent, NameTable::Id name, struct statx& st) {
    const char* host = parent.names.host_name(name);
    std::unique_ptr<ReadDirectory> read = read_ahead_->take(parent.id, name);
    int fd = -1;
    if (read && stat_entry(parent.fd, host, st) && S_ISDIR(st.stx_mode) && on_volume(st) && identity_of(st) == read->id)
        fd = std::exchange(read->fd, -1);
    bool taken_over = fd >= 0;
    if (fd < 0) fd = openat(parent.fd, host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto dir = directory(fd, st);
    // Its entries have been read to the end: a further read starts again.
    if (dir && taken_over) dir->read = true;
    if (!dir || !read || read->id != dir->id || !dir->names.empty() || !dir->cache.take(read->listing, dir->fd))
        return dir;
    dir->names = std::move(read->names);
    mark_dry_gone(*dir, *dir->cache.listing());
    return dir;
}

// A name given since the directory was last read is looked for afresh.
NameTable::Id HostDrive::entry(Directory& dir, bool root, const std::string& dos) {
    Fields fields;
    if (!fields_of(dos, fields)) return NameTable::none;
    NameTable::Id name = dir.names.find_dos(fields);
    if (name != NameTable::none) return name;
    list(dir, root);
    return dir.names.find_dos(fields);
}

// ---- the current directory ----

size_t HostDrive::path_length(const Chain& chain) const {
    size_t n = 0;
    for (size_t i = 1; i < chain.size(); ++i) n += chain[i].dos.size() + (i > 1);
    return n;
}

// Goes one level down by a DOS name of the directory at the chain's end:
// only into a real directory of this volume, never through a link. False
// when it cannot; false too, with the level pushed all the same, when the
// DOS path has grown past its longest, so a caller works on a copy.
bool HostDrive::enter(Chain& chain, const std::string& dos) {
    Directory& parent = *chain.back().dir;
    NameTable::Id name = entry(parent, chain.size() == 1, dos);
    if (name == NameTable::none) return false;
    struct statx st;
    std::shared_ptr<Directory> dir;
    if (ahead_.dir && ahead_.parent.get() == &parent && ahead_.name == name &&
        posix::monotonic_ns() - ahead_.opened_ns < look_holds_ns) {
        dir = std::move(ahead_.dir);
        st = ahead_.st;
        ahead_ = {};
    } else {
        dir = open_below(parent, name, st);
    }
    if (!dir || !searchable(dir->fd, st)) return false;
    chain.push_back({dir, dos, parent.names.host_name(name)});
    return path_length(chain) <= size_t(dos::dir_path_chars);
}

// The owner's search bit, when set, decides for the owner; else the kernel
// is asked, for root or a group or others may still search it.
bool HostDrive::searchable(int fd, const struct statx& st) const {
    return (st.stx_uid == euid_ && (st.stx_mode & S_IXUSR)) || faccessat(fd, ".", X_OK, AT_EACCESS) == 0;
}

bool HostDrive::step(Chain& chain, const std::string& component) {
    if (component == ".") return true;
    if (component == "..") {
        if (chain.size() == 1) return false;
        chain.pop_back();
        return true;
    }
    if (component.empty() || component.size() > dos_name_chars) return false;
    return enter(chain, component);
}

// Where a full path goes on past the DOS path of the current directory's
// first levels; npos when it does not begin with that path.
size_t HostDrive::past_levels(std::string_view p, size_t levels) const {
    if (p.empty() || p[0] != separator) return std::string_view::npos;
    size_t at = 1;
    for (size_t i = 1; i < levels; ++i) {
        if (i > 1 && (at >= p.size() || p[at++] != separator)) return std::string_view::npos;
        const std::string& name = chain_[i].dos;
        if (p.compare(at, name.size(), name) != 0) return std::string_view::npos;
        at += name.size();
    }
    return at;
}

// Where the name begins in a full path one level below the current
// directory; 0 when the path is not one.
size_t HostDrive::one_below_here(std::string_view p) const {
    size_t at = past_levels(p, chain_.size());
    if (at == std::string_view::npos || (chain_.size() > 1 && (at >= p.size() || p[at++] != separator))) return 0;
    std::string_view name = p.substr(std::min(at, p.size()));
    if (name.empty() || name.find(separator) != std::string_view::npos || name == "." || name == "..") return 0;
    return at;
}

// One level down from the current directory, from the directory open here.
bool HostDrive::enter_here(const std::string& dos) {
    if (dos.size() > dos_name_chars) return false;
    size_t levels = chain_.size();
    if (enter(chain_, dos)) return true;
    while (chain_.size() > levels) chain_.pop_back();
    return false;
}

bool HostDrive::change_dir(const char* path) {
    std::string p = upper(path);
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != letter_) return false;
        p.erase(0, 2);
    }
    if (p.empty()) return false;
    // The walk's own moves go from where it stands: ".." or a full path one
    // level up opens nothing, one level down opens that level alone, from
    // the directory open here and with the checks of every step.
    if (p == ".." || (p[0] == separator && chain_.size() > 1 && past_levels(p, chain_.size() - 1) == p.size())) {
        if (chain_.size() == 1) return false;
        chain_.pop_back();
        return true;
    }
    size_t at = one_below_here(p);
    if (at != 0) return enter_here(p.substr(at));
    Chain chain = p[0] == separator ? Chain(chain_.begin(), chain_.begin() + 1) : chain_;
    at = p[0] == separator ? 1 : 0;
    while (at < p.size()) {
        size_t end = p.find(separator, at);
        if (end == std::string::npos) end = p.size();
        if (!step(chain, p.substr(at, end - at))) return false;
        at = end + 1;
    }
    chain_ = std::move(chain);
    return true;
}

// The chain's DOS path always fits: a level that would pass it is never kept.
void HostDrive::current_dir(char (&path)[dos::dir_path_chars + 1]) {
    size_t n = 0;
    for (size_t i = 1; i < chain_.size(); ++i) {
        if (i > 1 && n < size_t(dos::dir_path_chars)) path[n++] = separator;
        size_t take = std::min(chain_[i].dos.size(), size_t(dos::dir_path_chars) - n);
        std::memcpy(path + n, chain_[i].dos.data(), take);
        n += take;
    }
    path[n] = '\0';
}

// ---- searches ----

Search* HostDrive::live(const dos::SearchRecord& record) {
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    if (s.magic != state_magic || s.slot >= live_searches) return nullptr;
    Search& search = searches_[s.slot];
    return search.dir && search.generation == s.generation ? &search : nullptr;
}

// A free slot, else the one left longest unused. The record is the
// caller's to fill: what it held before is never read, so a record left
// over from another search cannot take that search over.
Search& HostDrive::take_slot(dos::SearchRecord& record) {
    Search* search = &searches_[0];
    for (Search& s : searches_) {
        if (!s.dir) {
            search = &s;
            break;
        }
        if (s.last_used < search->last_used) search = &s;
    }
    search->generation = ++generations_;
    RecordState s{state_magic, uint8_t(search - searches_), search->generation, 0};
    std::memset(record.state, 0, sizeof record.state);
    std::memcpy(record.state, &s, sizeof s);
    return *search;
}

void HostDrive::end_search(Search& search) {
    if (ahead_.parent == search.dir) ahead_ = {};
    search.dir.reset();
    search.listing.reset();
}

bool HostDrive::find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) {
    Search& search = take_slot(record);
    if (!patterns_.of(pattern, search.pattern)) {
        end_search(search);
        return false;
    }
    search.mask = mask;
    search.test = item_test(search.pattern, mask);
    search.dir = chain_.back().dir;
    const struct statx* above = chain_.size() > 1 ? chain_[chain_.size() - 2].dir->cache.seen() : nullptr;
    search.above_seen = above != nullptr;
    if (above) search.above = facts_of(*above);
    search.listing = list(*search.dir, chain_.size() == 1);
    read_ahead_from(*search.dir, chain_);
    return next_match(search, record);
}

bool HostDrive::find_next(dos::SearchRecord& record) {
    Search* search = live(record);
    return search && next_match(*search, record);
}

// The mask and the pattern are tried on the listing; only an entry that
// passes both is looked at afresh: one gone since the listing is passed
// over, one that changed is returned as it is now. A search that asks for
// directories returns its files as the listing saw them, by name and type,
// with no size, time or read-only bit: a stat of each would cost more than
// the rest of the search.
bool HostDrive::next_match(Search& search, dos::SearchRecord& record) {
    search.last_used = ++uses_;
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    while (!search.dir->lost && s.position < search.listing->size()) {
        s.position = next_candidate(search, s.position);
        if (s.position == search.listing->size() || !found_at(search, s.position++, record)) continue;
        std::memcpy(record.state, &s, sizeof s);
        return true;
    }
    end_search(search);
    return false;
}

// The first entry from at on that the listing says may pass the search: the
// walk tries some patterns over every entry of every directory, most of
// them passing none.
uint32_t HostDrive::next_candidate(const Search& search, uint32_t at) const {
    const Listing& listing = *search.listing;
    uint32_t first_item = listing.dots ? 2 : 0;
    if (at < first_item) return at;
    const Item* item = listing.items.data() + (at - first_item);
    const Item* end = listing.items.data() + listing.items.size();
    while (item != end && !passes(search.test, *item)) ++item;
    return uint32_t(item - listing.items.data()) + first_item;
}

// Fills the record from the listing's entry at, when that passes the
// search's mask and pattern and is still there; false when it is not.
bool HostDrive::found_at(const Search& search, uint32_t at, dos::SearchRecord& record) {
    const Listing& listing = *search.listing;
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
        if (!facts_at(search, at, item, facts)) return false;
        attribute = (attribute & dos::attr_hidden) | (dot ? dos::attr_directory : mode_bits(facts.mode));
        if (!(facts.mode & S_IWUSR)) attribute |= dos::attr_read_only;
        if (!in_mask(attribute, search.mask)) return false;
        times_.of(facts.mtime_sec, record.time, record.date);
        if (!(attribute & dos::attr_directory)) record.size = facts.size;
    }
    record.attribute = attribute;
    dos_text(dos, record.name);
    return true;
}

// The directory's own entry is as the look that began the search saw it,
// ".." as the level above was last seen, and a directory as the stat that
// told its mount found it, else as it is opened; any other entry is looked at
// now.
bool HostDrive::facts_at(const Search& search, uint32_t at, const Item* item, Facts& facts) {
    const Directory& dir = *search.dir;
    const struct statx* own = !item && at == 0 ? dir.cache.seen() : nullptr;
    if (own) {
        facts = facts_of(*own);
        return true;
    }
    if (!item && at == 1 && search.above_seen) {
        facts = search.above;
        return true;
    }
    if (item && (item->attribute & dos::attr_directory)) {
        if (const Facts* looked = looked_at(*search.listing, item->name)) {
            facts = *looked;
            return true;
        }
        if (open_ahead(search, item->name, facts)) return true;
    }
    struct statx st;
    if (!stat_entry(dir.fd, item ? dir.names.host_name(item->name) : at == 0 ? "." : "..", st)) return false;
    facts = facts_of(st);
    return true;
}

// A walk enters each directory as its search returns it: the directory is
// opened for its record, and the look the opening takes serves the change
// into it that follows.
bool HostDrive::open_ahead(const Search& search, NameTable::Id name, Facts& facts) {
    ahead_ = {};
    struct statx st;
    auto dir = open_below(*search.dir, name, st);
    if (!dir) return false;
    ahead_ = {search.dir, name, std::move(dir), st, posix::monotonic_ns()};
    facts = facts_of(st);
    return true;
}

// ---- delete ----

// By the bare name, through the directory already open: no path is resolved
// again, so nothing outside it can be reached. A file that is there, or
// was when it was named, is reported whether it goes or stays.
bool HostDrive::remove(const char* name) {
    Directory& dir = *chain_.back().dir;
    std::string dos = upper(name);
    NameTable::Id entry_name = entry(dir, chain_.size() == 1, dos);
    if (entry_name == NameTable::none) return false;
    const char* host = dir.names.host_name(entry_name);
    if (dry_gone(dir, host)) return false;
    struct statx st;
    bool there = stat_entry(dir.fd, host, st);
    if (there && S_ISDIR(st.stx_mode)) return false;
    std::unique_ptr<Observer::Hold> hold = observer_ ? observer_->removing() : nullptr;
    bool deletable = there && (st.stx_mode & S_IWUSR) && !kept_for_observer(st);
    bool current = deletable && dir.cache.current(dir.fd);
    bool gone = deletable && still_in_place() && (dry_run_ ? unlink_allowed(dir, st) : unlinkat(dir.fd, host, 0) == 0);
    if (gone) dir.cache.mark_gone(dir.fd, dir.names, entry_name, current);
    if (gone && dry_run_) dry_gone_[dir.id].insert(host);
    Outcome outcome = !gone ? Outcome::kept : dry_run_ ? Outcome::would_delete : Outcome::deleted;
    report(outcome, there ? st.stx_size : 0, dos, host);
    return gone;
}

bool HostDrive::dry_gone(const Directory& dir, const char* host) const {
    auto in_dir = dry_gone_.find(dir.id);
    return in_dir != dry_gone_.end() && in_dir->second.count(host);
}

// What the host would refuse a deletion for, asked without deleting: a
// directory the process may not write to or search, an immutable or
// append-only file or directory.
bool HostDrive::unlink_allowed(const Directory& dir, const struct statx& st) const {
    constexpr uint64_t fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    const struct statx* seen = dir.cache.seen();
    if ((st.stx_attributes & fixed) || (seen && (seen->stx_attributes & fixed))) return false;
    return faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// An open directory follows its directory wherever it is moved, out of the
// drive as well. So before a file goes, each level of the way down is confirmed
// to be still the entry of the level above by the name the walk took. From
// the first level that is not, every level is lost: the walk goes on above.
bool HostDrive::still_in_place() {
    for (size_t i = 1; i < chain_.size(); ++i) {
        if (!chain_[i].dir->lost && found_under(chain_[i - 1], chain_[i])) continue;
        for (size_t j = i; j < chain_.size(); ++j) chain_[j].dir->lost = true;
        return false;
    }
    return true;
}

// One lookup of one name in the open directory above: a directory moved
// away, renamed, or covered by a mount is no longer found there.
bool HostDrive::found_under(const Level& above, const Level& level) const {
    struct statx st;
    return stat_entry(above.dir->fd, level.host.c_str(), st) && S_ISDIR(st.stx_mode) && on_volume(st) &&
           st.stx_ino == level.dir->id.ino;
}

bool HostDrive::kept_for_observer(const struct statx& st) const {
    return observer_ && observer_->is_own(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
}

void HostDrive::report(Outcome outcome, uint64_t size, const std::string& dos, const std::string& host) const {
    if (!observer_) return;
    std::string dos_path = std::string(1, letter_) + ":";
    std::string host_path = root_host_ == "/" ? "" : root_host_;
    for (size_t i = 1; i < chain_.size(); ++i) {
        dos_path += separator + chain_[i].dos;
        host_path += "/" + chain_[i].host;
    }
    observer_->removal(outcome, size, dos_path + separator + dos, host_path + "/" + host);
}

// ---- opening ----

void HostDrive::start_at(const Descent& start) {
    for (size_t i = 0; i < start.names.size(); ++i) {
        Chain chain = chain_;
        Directory& parent = *chain.back().dir;
        list(parent, chain.size() == 1);
        NameTable::Id name = parent.names.find_host(start.names[i]);
        if (name == NameTable::none || !parent.names.named(name)) return;
        char dos[dos_name_chars + 1];
        dos_text(parent.names.dos_name(name), dos);
        // enter() has pushed the level even when the DOS path grew too long.
        if (!enter(chain, dos) || chain.back().dir->id != start.ids[i]) return;
        chain_ = std::move(chain);
    }
}

// The path the kernel gives the directory: the host path of a root found
// by descriptors, for the observer's record alone. A directory the process's
// root cannot reach (on a volume already detached, outside a changed root)
// is still given a path, one that leads elsewhere or nowhere: the path is
// taken only when it leads back to this very directory on its own mount.
bool host_path_of(int fd, const struct statx& st, std::string& path) {
    char link[32], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || n == ssize_t(sizeof target) || target[0] != '/') return false;
    path.assign(target, size_t(n));
    struct statx back;
    return statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &back) == 0 &&
           (back.stx_mask & STATX_MNT_ID) && back.stx_mnt_id == st.stx_mnt_id && back.stx_ino == st.stx_ino &&
           back.stx_dev_major == st.stx_dev_major && back.stx_dev_minor == st.stx_dev_minor;
}

bool HostDrive::open(int top, const Descent& start, Observer* observer, bool dry_run, ReadAhead read_ahead,
                     std::string& why) {
    int fd = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (fd < 0 || !stat_open(fd, st)) {
        why = std::string("its root directory cannot be read: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (observer && !host_path_of(fd, st, root_host_)) {
        why = "its root directory cannot be named by a path from the root of this process";
        close(fd);
        return false;
    }
    observer_ = observer;
    dry_run_ = dry_run;
    volume_ = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_mnt_id, !nothing_mounted_below(fd)};
    read_ahead_ = std::make_unique<ReadingAhead>(volume_, read_ahead);
    auto dir = directory(fd, st);
    if (!dir) {
        why = "its root directory changed while it was opened";
        return false;
    }
    chain_.push_back({dir, "", ""});
    start_at(start);
    return true;
}

}  // namespace

std::unique_ptr<pc::Drive> open_from(int top, const Descent& start, char letter, Observer* observer, bool dry_run,
                                     ReadAhead read_ahead, std::string& why) {
    auto drive = std::make_unique<HostDrive>(letter);
    bool opened = drive->open(top, start, observer, dry_run, read_ahead, why);
    close(top);
    if (!opened) return nullptr;
    return drive;
}

}  // namespace drive
