#include "platform/drive/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/drive/names.h"

namespace drive {

namespace {

constexpr uint8_t state_magic = 0xD5;
// The walk holds one live search a level: the root's and up to 32 below it.
constexpr int live_searches = 64;
// A listing is trusted while the directory's change time stands, once that
// time lies further back than the file system's coarsest clock step.
constexpr int64_t change_time_grain_ns = 50'000'000;
// A look at a directory's change time holds for the searches begun within a
// millisecond of it, as if they had all begun at the look: a walk's searches
// of one directory follow each other closely.
constexpr int64_t look_holds_ns = 1'000'000;
constexpr char separator = '\\';
// One read of a directory's entries takes in some hundreds of names.
constexpr size_t entries_buffer_bytes = 32 * 1024;
constexpr Fields dot_fields{{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
constexpr Fields dot_dot_fields{{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

struct Identity {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Identity&) const = default;
};

// When a directory last changed: the time a listing is trusted by.
int64_t changed_at(const struct statx& st) { return st.stx_ctime.tv_sec * 1'000'000'000LL + st.stx_ctime.tv_nsec; }

int64_t clock_ns(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// One entry as its directory was read: its name in the directory's table,
// its DOS name again so that a search runs through the listing alone, and
// the attribute bits its type and name give; the read-only bit and the size
// come from a stat when it is returned.
struct Item {
    NameTable::Id name;
    Fields dos;
    uint8_t attribute;
    bool gone;  // deleted through the drive since it was read
};

// A directory as it was read, shared by the searches that run over it.
struct Listing {
    std::vector<Item> items;  // in the byte order of the host names
    bool dots;                // "." and ".." come first, below the root
    int64_t change_ns;
    bool trusted;

    uint32_t size() const { return uint32_t(items.size()) + (dots ? 2 : 0); }
};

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
    std::shared_ptr<Listing> listing;
    bool read = false;  // a further read of its entries starts from the top again
    // The last look at the directory itself, on the monotonic clock.
    struct statx seen;
    bool looked = false;
    int64_t looked_ns = 0;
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
};

// The search state inside a record: which live search, and how far it got.
struct RecordState {
    uint8_t magic, slot;
    uint32_t generation, position;
};
static_assert(sizeof(RecordState) <= sizeof(dos::SearchRecord::state));

uint8_t mode_bits(mode_t mode) {
    if (S_ISDIR(mode)) return dos::attr_directory;
    if (S_ISREG(mode) || S_ISLNK(mode)) return dos::attr_archive;
    return dos::attr_system;
}

uint8_t type_bits(unsigned char d_type) {
    switch (d_type) {
    case DT_DIR:
        return dos::attr_directory;
    case DT_REG:
    case DT_LNK:
        return dos::attr_archive;
    default:
        return dos::attr_system;
    }
}

bool in_mask(uint8_t attribute, uint8_t mask) {
    constexpr uint8_t searched = dos::attr_hidden | dos::attr_system | dos::attr_directory;
    return (attribute & searched & ~mask) == 0;
}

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

bool statx_at(int dir_fd, const char* name, int flags, struct statx& st) {
    return statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &st) ==
           0;
}

bool look(Directory& dir) {
    dir.looked = statx(dir.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &dir.seen) == 0;
    dir.looked_ns = clock_ns(CLOCK_MONOTONIC);
    return dir.looked;
}

// An entry on its way into a listing: its first eight bytes as a number
// sort it, in byte order, as far as they go.
struct Found {
    uint64_t head;
    NameTable::Id name;
    uint8_t attribute;
};

uint64_t head_of(const char* name) {
    uint64_t head = 0;
    for (int i = 0; i < 8 && name[i]; ++i) head |= uint64_t(uint8_t(name[i])) << (56 - 8 * i);
    return head;
}

// Into the byte order of the names, eight bytes at a time: entries whose
// names tie on the bytes so far go on by their next eight, while their
// names go on.
void sort_by_name(std::vector<Found>::iterator first, std::vector<Found>::iterator last, const NameTable& names,
                  size_t offset) {
    std::sort(first, last, [](const Found& a, const Found& b) { return a.head < b.head; });
    while (first != last) {
        auto tie_end = std::find_if(first + 1, last, [&first](const Found& f) { return f.head != first->head; });
        if (tie_end - first > 1 && (first->head & 0xFF)) {
            for (auto f = first; f != tie_end; ++f) f->head = head_of(names.host_name(f->name) + offset + 8);
            sort_by_name(first, tie_end, names, offset + 8);
        }
        first = tie_end;
    }
}

// The way down from a directory to one below it on the same volume: the
// host name and identity of each level, the upper level first.
struct Descent {
    std::vector<std::string> names;
    std::vector<Identity> ids;
};

class HostDrive : public pc::Drive {
public:
    // C:\ is the directory top (any descriptor of it); DOS starts as far
    // down the descent as it can reach. The observer, when there is one, is
    // told of every deletion; a dry run deletes nothing.
    bool open(int top, const Descent& start, Observer* observer, bool dry_run, std::string& why);
    // Directories leave the registry as they close, so they go first.
    ~HostDrive() override {
        for (Search& s : searches_) end_search(s);
        chain_.clear();
    }

    bool find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) override;
    bool find_next(dos::SearchRecord& record) override;
    bool remove(const char* name) override;
    bool change_dir(const char* path) override;
    void current_dir(char (&path)[dos::dir_path_chars + 1]) override;

    void forget(const Directory& dir) { directories_.erase(dir.id); }

private:
    std::shared_ptr<Directory> directory(int fd);
    bool on_volume(const struct statx& st) const;
    std::shared_ptr<Listing> list(Directory& dir, bool root);
    std::shared_ptr<Listing> fresh_listing(Directory& dir, bool root, bool timed, int64_t change_ns);
    void read_entries(Directory& dir, std::vector<Found>& found);
    NameTable::Id entry(Directory& dir, bool root, const std::string& dos);
    void mark_gone(Directory& dir, NameTable::Id name, bool listing_was_current);
    bool enter(Chain& chain, const std::string& dos);
    bool step(Chain& chain, const std::string& component);
    size_t one_below_here(const std::string& path) const;
    std::string path_of(const Chain& chain, size_t levels) const;
    size_t path_length(const Chain& chain) const;
    Search* live(const dos::SearchRecord& record);
    Search& take_slot(dos::SearchRecord& record);
    bool next_match(Search& search, dos::SearchRecord& record);
    bool found_at(const Search& search, uint32_t at, dos::SearchRecord& record) const;
    void end_search(Search& search);
    void start_at(const Descent& start);
    bool kept_for_observer(const struct statx& st) const;
    bool still_in_place();
    bool found_under(const Level& above, const Level& level) const;
    bool dry_gone(const Directory& dir, const char* host) const;
    bool unlink_allowed(const Directory& dir, const struct statx& st) const;
    void report(Outcome outcome, uint64_t size, const std::string& dos, const std::string& host) const;

    uint64_t mnt_id_ = 0;
    dev_t dev_ = 0;
    Chain chain_;  // the root first, the current directory last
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

bool HostDrive::on_volume(const struct statx& st) const {
    return makedev(st.stx_dev_major, st.stx_dev_minor) == dev_ && (st.stx_mask & STATX_MNT_ID) &&
           st.stx_mnt_id == mnt_id_;
}

// One object per host directory, so every way into it sees the same names.
// Takes fd over.
std::shared_ptr<Directory> HostDrive::directory(int fd) {
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0 || !on_volume(st) ||
        !S_ISDIR(st.stx_mode)) {
        close(fd);
        return nullptr;
    }
    Identity id{dev_, st.stx_ino};
    auto known = directories_.find(id);
    if (known != directories_.end()) {
        if (auto dir = known->second.lock()) {
            close(fd);
            return dir;
        }
    }
    auto dir = std::make_shared<Directory>(*this, fd, id);
    dir->seen = st;
    dir->looked = true;
    dir->looked_ns = clock_ns(CLOCK_MONOTONIC);
    directories_[id] = dir;
    return dir;
}

// Whether the last look at the directory found it as its listing was read.
bool unchanged_since_listed(const Directory& dir) {
    return dir.looked && dir.listing && dir.listing->trusted && changed_at(dir.seen) == dir.listing->change_ns;
}

// The listing is read again only when the directory has changed since.
std::shared_ptr<Listing> HostDrive::list(Directory& dir, bool root) {
    if (!dir.looked || clock_ns(CLOCK_MONOTONIC) - dir.looked_ns >= look_holds_ns) look(dir);
    if (unchanged_since_listed(dir)) return dir.listing;
    dir.listing = fresh_listing(dir, root, dir.looked, dir.looked ? changed_at(dir.seen) : 0);
    return dir.listing;
}

// Entries in the byte order of their host names, "." and ".." first below
// the root. The change time was taken before the entries are read: a change
// made while they are read shows at the next look.
std::shared_ptr<Listing> HostDrive::fresh_listing(Directory& dir, bool root, bool timed, int64_t change_ns) {
    auto listing = std::make_shared<Listing>();
    listing->dots = !root;
    listing->change_ns = change_ns;
    listing->trusted = timed && clock_ns(CLOCK_REALTIME) - change_ns > change_time_grain_ns;

    std::vector<Found> found;
    read_entries(dir, found);
    sort_by_name(found.begin(), found.end(), dir.names, 0);
    // A directory that changes while it is read may show an entry twice.
    found.erase(
        std::unique(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name == b.name; }),
        found.end());

    std::vector<NameTable::Id> sorted(found.size());
    for (size_t i = 0; i < found.size(); ++i) sorted[i] = found[i].name;
    dir.names.name_all(sorted);
    listing->items.reserve(found.size());
    for (const Found& f : found) {
        if (!dir.names.named(f.name)) continue;
        bool gone = dry_gone(dir, dir.names.host_name(f.name));
        listing->items.push_back({f.name, dir.names.dos_name(f.name), f.attribute, gone});
    }
    return listing;
}

// Other volumes' mount points are not C:'s. Only a directory needs a stat
// here, to tell them; every other entry's type comes with its name.
void HostDrive::read_entries(Directory& dir, std::vector<Found>& found) {
    if (dir.read && lseek(dir.fd, 0, SEEK_SET) != 0) return;
    dir.read = true;
    for (;;) {
        ssize_t n = getdents64(dir.fd, entries_buffer_, sizeof entries_buffer_);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries_buffer_ + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            uint8_t bits;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_DIR) {
                struct statx st;
                if (!statx_at(dir.fd, name, 0, st) || (S_ISDIR(st.stx_mode) && !on_volume(st))) continue;
                bits = mode_bits(st.stx_mode);
            } else {
                bits = type_bits(e->d_type);
            }
            if (name[0] == '.') bits |= dos::attr_hidden;
            found.push_back({head_of(name), dir.names.add(name), bits});
        }
    }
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

// A deleted entry is marked in the listing rather than the directory read
// again. When nothing else had changed the directory since it was read, the
// listing stays current: a change another process makes in the very moment
// of the deletion may then go unseen here, as if made just after.
void HostDrive::mark_gone(Directory& dir, NameTable::Id name, bool listing_was_current) {
    Listing* listing = dir.listing.get();
    if (!listing) return;
    const NameTable& names = dir.names;
    const char* host = names.host_name(name);
    auto at = std::lower_bound(
        listing->items.begin(), listing->items.end(), host,
        [&names](const Item& item, const char* h) { return std::strcmp(names.host_name(item.name), h) < 0; });
    if (at != listing->items.end() && at->name == name) at->gone = true;
    if (listing_was_current && look(dir)) {
        listing->change_ns = changed_at(dir.seen);
    } else {
        listing->trusted = false;
    }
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
    int fd = openat(parent.fd, parent.names.host_name(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        close(fd);
        return false;
    }
    auto dir = directory(fd);
    if (!dir) return false;
    chain.push_back({dir, dos, parent.names.host_name(name)});
    return path_length(chain) <= size_t(dos::dir_path_chars);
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

// The path from the root of the chain's first levels: "\" for the root alone.
std::string HostDrive::path_of(const Chain& chain, size_t levels) const {
    std::string p(1, separator);
    for (size_t i = 1; i < levels; ++i) p += (i > 1 ? std::string(1, separator) : "") + chain[i].dos;
    return p;
}

// Where the name begins in a full path one level below the current
// directory; 0 when the path is not one.
size_t HostDrive::one_below_here(const std::string& p) const {
    std::string here = path_of(chain_, chain_.size());
    if (chain_.size() > 1) here += separator;
    if (p.size() <= here.size() || p.compare(0, here.size(), here) != 0) return 0;
    std::string_view name = std::string_view(p).substr(here.size());
    if (name.find(separator) != std::string_view::npos || name == "." || name == "..") return 0;
    return here.size();
}

bool HostDrive::change_dir(const char* path) {
    std::string p = upper(path);
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != char('A' + dos::default_drive())) return false;
        p.erase(0, 2);
    }
    if (p.empty()) return false;
    Chain chain = chain_;
    size_t at = 0;
    // The walk's own moves go from where it stands: a full path one level up
    // opens nothing, one level down opens that level alone, from the
    // directory open here and with the checks of every step.
    if (p[0] == separator) {
        if (chain_.size() > 1 && p == path_of(chain_, chain_.size() - 1)) {
            chain_.pop_back();
            return true;
        }
        at = one_below_here(p);
        if (at == 0) {
            chain.resize(1);
            at = 1;
        }
    }
    while (at < p.size()) {
        size_t end = p.find(separator, at);
        if (end == std::string::npos) end = p.size();
        if (!step(chain, p.substr(at, end - at))) return false;
        at = end + 1;
    }
    chain_ = std::move(chain);
    return true;
}

void HostDrive::current_dir(char (&path)[dos::dir_path_chars + 1]) {
    std::snprintf(path, sizeof path, "%s", path_of(chain_, chain_.size()).c_str() + 1);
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
    search.dir.reset();
    search.listing.reset();
}

bool HostDrive::find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) {
    Search& search = take_slot(record);
    if (!pattern_of(pattern, search.pattern)) {
        end_search(search);
        return false;
    }
    search.mask = mask;
    search.dir = chain_.back().dir;
    search.listing = list(*search.dir, chain_.size() == 1);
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
        if (!found_at(search, s.position++, record)) continue;
        std::memcpy(record.state, &s, sizeof s);
        return true;
    }
    end_search(search);
    return false;
}

// Fills the record from the listing's entry at, when that passes the
// search's mask and pattern and is still there; false when it is not.
bool HostDrive::found_at(const Search& search, uint32_t at, dos::SearchRecord& record) const {
    const Listing& listing = *search.listing;
    uint32_t first_item = listing.dots ? 2 : 0;
    bool dot = at < first_item;
    const Item* item = dot ? nullptr : &listing.items[at - first_item];
    if (item && item->gone) return false;
    uint8_t attribute = dot ? dos::attr_directory : item->attribute;
    const Fields& dos = dot ? (at == 0 ? dot_fields : dot_dot_fields) : item->dos;
    if (!in_mask(attribute, search.mask) || !matches(search.pattern, dos)) return false;
    record.time = record.date = 0;
    record.size = 0;
    bool as_listed = !(attribute & dos::attr_directory) && (search.mask & dos::attr_directory);
    if (!as_listed) {
        // The directory's own entry is as the look that began the search saw it.
        struct statx st;
        const Directory& dir = *search.dir;
        if (at == 0 && dot && dir.looked) {
            st = dir.seen;
        } else if (!statx_at(dir.fd, dot ? (at == 0 ? "." : "..") : dir.names.host_name(item->name), 0, st)) {
            return false;
        }
        attribute = (attribute & dos::attr_hidden) | (dot ? dos::attr_directory : mode_bits(st.stx_mode));
        if (!(st.stx_mode & S_IWUSR)) attribute |= dos::attr_read_only;
        if (!in_mask(attribute, search.mask)) return false;
        dos_time(st.stx_mtime.tv_sec, record.time, record.date);
        if (!(attribute & dos::attr_directory)) record.size = st.stx_size;
    }
    record.attribute = attribute;
    dos_text(dos, record.name);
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
    bool there = statx_at(dir.fd, host, 0, st);
    if (there && S_ISDIR(st.stx_mode)) return false;
    if (observer_) observer_->removing();
    bool deletable = there && (st.stx_mode & S_IWUSR) && !kept_for_observer(st);
    bool current = deletable && look(dir) && unchanged_since_listed(dir);
    bool gone = deletable && still_in_place() && (dry_run_ ? unlink_allowed(dir, st) : unlinkat(dir.fd, host, 0) == 0);
    if (gone) mark_gone(dir, entry_name, current);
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
    if ((st.stx_attributes & fixed) || (dir.looked && (dir.seen.stx_attributes & fixed))) return false;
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
    return statx_at(above.dir->fd, level.host.c_str(), 0, st) && S_ISDIR(st.stx_mode) && on_volume(st) &&
           st.stx_ino == level.dir->id.ino;
}

bool HostDrive::kept_for_observer(const struct statx& st) const {
    return observer_ && observer_->is_own(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
}

void HostDrive::report(Outcome outcome, uint64_t size, const std::string& dos, const std::string& host) const {
    if (!observer_) return;
    std::string dos_path = std::string(1, char('A' + dos::default_drive())) + ":";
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

bool HostDrive::open(int top, const Descent& start, Observer* observer, bool dry_run, std::string& why) {
    int fd = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) {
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
    dev_ = makedev(st.stx_dev_major, st.stx_dev_minor);
    mnt_id_ = st.stx_mnt_id;
    auto dir = directory(fd);
    if (!dir) {
        why = "its root directory changed while it was opened";
        return false;
    }
    chain_.push_back({dir, "", ""});
    start_at(start);
    return true;
}

Identity identity_of(const struct statx& st) { return {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino}; }

bool stat_of(int fd, struct statx& st) {
    return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID);
}

// The host name under which the directory parent holds the directory
// child, told by the child's identity, never by a path. Entries are first
// picked by the inode number they carry; where a file system gives other
// numbers there (an overlay), every directory entry is looked at.
bool name_in(int parent, const Identity& child, std::string& name) {
    int fd = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool found = false;
    for (bool by_number : {true, false}) {
        rewinddir(d);
        while (!found) {
            dirent* e = readdir(d);
            if (!e) break;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            if ((by_number && e->d_ino != child.ino) || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
            struct statx st;
            if (statx_at(fd, e->d_name, 0, st) && S_ISDIR(st.stx_mode) && identity_of(st) == child) {
                name = e->d_name;
                found = true;
            }
        }
        if (found) break;
    }
    closedir(d);
    return found;
}

// Goes up from the directory from (a descriptor, taken over, on the mount
// mnt) through ".." while ".." stays on that mount and is another
// directory (the process's root is its own ".."), and stops at
// the directory until when it meets it. Gives the topmost directory reached;
// the descent holds the way back down, cut short above any level whose
// parent does not show it.
int climb(int from, uint64_t mnt, const Identity* until, Descent& descent) {
    Descent up;  // the lower level first
    struct statx st;
    if (!stat_of(from, st) || st.stx_mnt_id != mnt) return from;
    Identity here = identity_of(st);
    while (!(until && here == *until)) {
        int parent = openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) break;
        if (!stat_of(parent, st) || st.stx_mnt_id != mnt || identity_of(st) == here) {
            close(parent);
            break;
        }
        std::string name;
        if (name_in(parent, here, name)) {
            up.names.push_back(name);
            up.ids.push_back(here);
        } else {
            up = {};
        }
        close(from);
        from = parent;
        here = identity_of(st);
    }
    descent.names.assign(up.names.rbegin(), up.names.rend());
    descent.ids.assign(up.ids.rbegin(), up.ids.rend());
    return from;
}

std::unique_ptr<pc::Drive> open_from(int top, const Descent& start, Observer* observer, bool dry_run,
                                     std::string& why) {
    auto drive = std::make_unique<HostDrive>();
    bool opened = drive->open(top, start, observer, dry_run, why);
    close(top);
    if (!opened) return nullptr;
    return drive;
}

int open_place(const std::string& path, struct statx& st, std::string& why) {
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!stat_of(fd, st)) {
        why = path + ": the mount it is on cannot be told";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<pc::Drive> open_at(const std::string& root, const std::string& start, std::string& why,
                                   Observer* observer, bool dry_run) {
    struct statx root_st, start_st;
    int top = open_place(root, root_st, why);
    if (top < 0) return nullptr;
    Descent descent;
    std::string ignored;
    int from = open_place(start, start_st, ignored);
    if (from >= 0) {
        Identity root_id = identity_of(root_st);
        int reached = climb(from, root_st.stx_mnt_id, &root_id, descent);
        if (!stat_of(reached, start_st) || identity_of(start_st) != root_id) descent = {};
        close(reached);
    }
    return open_from(top, descent, observer, dry_run, why);
}

std::unique_ptr<pc::Drive> open_working(std::string& why, Observer* observer, bool dry_run) {
    int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (here < 0) {
        why = std::string("the working directory cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    if (statx(here, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID)) {
        why = "the mount of the working directory cannot be told";
        close(here);
        return nullptr;
    }
    if (st.stx_nlink == 0) {
        why = "the working directory was removed";
        close(here);
        return nullptr;
    }
    Descent descent;
    int top = climb(here, st.stx_mnt_id, nullptr, descent);
    return open_from(top, descent, observer, dry_run, why);
}

}  // namespace drive
