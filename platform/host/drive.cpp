#include "platform/host/drive.h"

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
#include <vector>

#include "platform/host/names.h"

namespace host {

namespace {

constexpr uint8_t state_magic = 0xD5;
// The walk holds one live search a level: the root's and up to 32 below it.
constexpr int live_searches = 64;
// A listing is trusted while the directory's change time stands, once that
// time lies further back than the file system's coarsest clock step.
constexpr int64_t change_time_grain_ns = 50'000'000;
constexpr char separator = '\\';

struct Identity {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Identity&) const = default;
};

int64_t ns_of(const statx_timestamp& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

int64_t realtime_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// One entry as its directory was read: the attribute bits a name and a type
// give; the read-only bit and the size come from a stat when it is returned.
struct Entry {
    std::string host, dos;
    uint8_t attribute;
};

struct Listing {
    std::vector<Entry> entries;
    int64_t change_ns;
    bool trusted;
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
    std::shared_ptr<const Listing> listing;
};

struct Level {
    std::shared_ptr<Directory> dir;
    std::string dos;  // empty for the root
};

using Chain = std::vector<Level>;

struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    std::shared_ptr<Directory> dir;  // null while free
    std::shared_ptr<const Listing> listing;
    char fields[fields_chars];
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
    case DT_DIR: return dos::attr_directory;
    case DT_REG:
    case DT_LNK: return dos::attr_archive;
    default: return dos::attr_system;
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

std::string upper(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool statx_at(int dir_fd, const char* name, int flags, struct statx& st) {
    return statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID,
                 &st) == 0;
}

class HostDrive : public pc::Drive {
public:
    bool open(const std::string& root, const std::string& start);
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
    bool same_volume(int fd, struct statx& st) const;
    std::shared_ptr<const Listing> list(Directory& dir, bool root);
    std::shared_ptr<const Listing> fresh_listing(Directory& dir, bool root);
    const std::string* host_name(Directory& dir, bool root, const std::string& dos);
    bool enter(Chain& chain, const std::string& dos);
    bool step(Chain& chain, const std::string& component);
    size_t path_length(const Chain& chain) const;
    Search* live(const dos::SearchRecord& record);
    Search& take_slot(dos::SearchRecord& record);
    bool next_match(Search& search, dos::SearchRecord& record);
    void end_search(Search& search);
    void start_at(const std::string& root, const std::string& start);

    uint64_t mnt_id_ = 0;
    bool has_mnt_id_ = false;
    dev_t dev_ = 0;
    Chain chain_;  // the root first, the current directory last
    std::map<Identity, std::weak_ptr<Directory>> directories_;
    Search searches_[live_searches];
    uint32_t generations_ = 0;
    uint64_t uses_ = 0;
};

Directory::~Directory() {
    drive.forget(*this);
    close(fd);
}

// ---- directories and their listings ----

bool HostDrive::same_volume(int fd, struct statx& st) const {
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) return false;
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != dev_) return false;
    return !has_mnt_id_ || !(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id == mnt_id_;
}

// One object per host directory, so every way into it sees the same names.
// Takes fd over.
std::shared_ptr<Directory> HostDrive::directory(int fd) {
    struct statx st;
    if (!same_volume(fd, st) || !S_ISDIR(st.stx_mode)) {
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
    directories_[id] = dir;
    return dir;
}

std::shared_ptr<const Listing> HostDrive::list(Directory& dir, bool root) {
    struct statx st;
    if (dir.listing && dir.listing->trusted && statx(dir.fd, "", AT_EMPTY_PATH, STATX_CTIME, &st) == 0 &&
        ns_of(st.stx_ctime) == dir.listing->change_ns)
        return dir.listing;
    dir.listing = fresh_listing(dir, root);
    return dir.listing;
}

// Entries in the byte order of their host names, "." and ".." first below
// the root; other volumes' mount points are not C:'s.
std::shared_ptr<const Listing> HostDrive::fresh_listing(Directory& dir, bool root) {
    auto listing = std::make_shared<Listing>();
    struct statx before, after;
    int64_t now = realtime_ns();
    bool timed = statx(dir.fd, "", AT_EMPTY_PATH, STATX_CTIME, &before) == 0;

    std::vector<std::pair<std::string, uint8_t>> found;
    int fd = dup(dir.fd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d && fd >= 0) close(fd);
    if (d) {
        rewinddir(d);
        while (dirent* e = readdir(d)) {
            const char* name = e->d_name;
            if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN || type == DT_DIR) {
                struct statx st;
                if (!statx_at(dir.fd, name, 0, st)) continue;
                if (S_ISDIR(st.stx_mode) &&
                    (makedev(st.stx_dev_major, st.stx_dev_minor) != dev_ ||
                     (has_mnt_id_ && (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id != mnt_id_)))
                    continue;
                found.emplace_back(name, mode_bits(st.stx_mode));
            } else {
                found.emplace_back(name, type_bits(type));
            }
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());

    std::vector<std::string> hosts;
    hosts.reserve(found.size());
    for (auto& f : found) hosts.push_back(f.first);
    dir.names.name_all(hosts);

    if (!root) {
        listing->entries.push_back({".", ".", dos::attr_directory});
        listing->entries.push_back({"..", "..", dos::attr_directory});
    }
    for (auto& [host, bits] : found) {
        uint8_t hidden = host[0] == '.' ? dos::attr_hidden : 0;
        listing->entries.push_back({host, *dir.names.dos_name(host), uint8_t(bits | hidden)});
    }
    bool settled = timed && statx(dir.fd, "", AT_EMPTY_PATH, STATX_CTIME, &after) == 0 &&
                   ns_of(after.stx_ctime) == ns_of(before.stx_ctime);
    listing->change_ns = settled ? ns_of(before.stx_ctime) : 0;
    listing->trusted = settled && now - ns_of(before.stx_ctime) > change_time_grain_ns;
    return listing;
}

// A name given since the directory was last read is looked for afresh.
const std::string* HostDrive::host_name(Directory& dir, bool root, const std::string& dos) {
    if (const std::string* host = dir.names.host_name(dos)) return host;
    list(dir, root);
    return dir.names.host_name(dos);
}

// ---- the current directory ----

size_t HostDrive::path_length(const Chain& chain) const {
    size_t n = 0;
    for (size_t i = 1; i < chain.size(); ++i) n += chain[i].dos.size() + (i > 1);
    return n;
}

// Goes one level down by a DOS name of the directory at the chain's end:
// only into a real directory of this volume, never through a link.
bool HostDrive::enter(Chain& chain, const std::string& dos) {
    Directory& parent = *chain.back().dir;
    const std::string* host = host_name(parent, chain.size() == 1, dos);
    if (!host) return false;
    int fd = openat(parent.fd, host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        close(fd);
        return false;
    }
    auto dir = directory(fd);
    if (!dir) return false;
    chain.push_back({dir, dos});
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

bool HostDrive::change_dir(const char* path) {
    std::string p = upper(path);
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != char('A' + dos::default_drive())) return false;
        p.erase(0, 2);
    }
    if (p.empty()) return false;
    Chain chain = chain_;
    size_t at = 0;
    if (p[0] == separator) {
        chain.resize(1);
        at = 1;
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
    std::string p;
    for (size_t i = 1; i < chain_.size(); ++i) p += (i > 1 ? "\\" : "") + chain_[i].dos;
    std::snprintf(path, sizeof path, "%s", p.c_str());
}

// ---- searches ----

Search* HostDrive::live(const dos::SearchRecord& record) {
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    if (s.magic != state_magic || s.slot >= live_searches) return nullptr;
    Search& search = searches_[s.slot];
    return search.dir && search.generation == s.generation ? &search : nullptr;
}

// A record's own search is taken over; else a free slot, else the one left
// longest unused.
Search& HostDrive::take_slot(dos::SearchRecord& record) {
    Search* search = live(record);
    if (!search) {
        search = &searches_[0];
        for (Search& s : searches_) {
            if (!s.dir) {
                search = &s;
                break;
            }
            if (s.last_used < search->last_used) search = &s;
        }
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
    if (!pattern_fields(pattern, search.fields)) {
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

// Each entry is looked at afresh when it is returned: one gone since the
// listing is passed over, one that changed is returned as it is now.
bool HostDrive::next_match(Search& search, dos::SearchRecord& record) {
    search.last_used = ++uses_;
    RecordState s;
    std::memcpy(&s, record.state, sizeof s);
    const auto& entries = search.listing->entries;
    while (s.position < entries.size()) {
        const Entry& e = entries[s.position++];
        if (!in_mask(e.attribute, search.mask) || !fields_match(search.fields, e.dos)) continue;
        struct statx st;
        if (!statx_at(search.dir->fd, e.host.c_str(), 0, st)) continue;
        uint8_t attribute = e.attribute & dos::attr_hidden;
        attribute |= e.dos[0] == '.' ? dos::attr_directory : mode_bits(st.stx_mode);
        if (!(st.stx_mode & S_IWUSR)) attribute |= dos::attr_read_only;
        if (!in_mask(attribute, search.mask)) continue;
        record.attribute = attribute;
        dos_time(st.stx_mtime.tv_sec, record.time, record.date);
        record.size = attribute & dos::attr_directory ? 0 : st.stx_size;
        std::snprintf(record.name, sizeof record.name, "%s", e.dos.c_str());
        std::memcpy(record.state, &s, sizeof s);
        return true;
    }
    end_search(search);
    return false;
}

// ---- delete ----

// By the bare name, through the directory already open: no path is resolved
// again, so nothing outside it can be reached.
bool HostDrive::remove(const char* name) {
    Directory& dir = *chain_.back().dir;
    const std::string* host = host_name(dir, chain_.size() == 1, upper(name));
    if (!host) return false;
    struct statx st;
    if (!statx_at(dir.fd, host->c_str(), 0, st) || S_ISDIR(st.stx_mode) || !(st.stx_mode & S_IWUSR)) return false;
    if (unlinkat(dir.fd, host->c_str(), 0) != 0) return false;
    dir.listing.reset();
    return true;
}

// ---- opening ----

// DOS starts in the host directory start, or at the deepest ancestor of it
// that it can reach below root.
void HostDrive::start_at(const std::string& root, const std::string& start) {
    char real_root[PATH_MAX], real_start[PATH_MAX];
    if (!realpath(root.c_str(), real_root) || !realpath(start.c_str(), real_start)) return;
    std::string r = real_root, s = real_start;
    if (r != "/") r += '/';
    if (s.compare(0, r.size(), r) != 0) return;
    s.erase(0, r.size());
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('/', at);
        if (end == std::string::npos) end = s.size();
        std::string host = s.substr(at, end - at);
        Chain chain = chain_;
        Directory& parent = *chain.back().dir;
        list(parent, chain.size() == 1);
        const std::string* dos = parent.names.dos_name(host);
        if (!dos || !enter(chain, *dos)) return;
        chain_ = std::move(chain);
        at = end + 1;
    }
}

bool HostDrive::open(const std::string& root, const std::string& start) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) {
        close(fd);
        return false;
    }
    dev_ = makedev(st.stx_dev_major, st.stx_dev_minor);
    has_mnt_id_ = st.stx_mask & STATX_MNT_ID;
    mnt_id_ = st.stx_mnt_id;
    auto dir = directory(fd);
    if (!dir) return false;
    chain_.push_back({dir, ""});
    start_at(root, start);
    return true;
}

// The mount point of the working directory's volume: the longest mount
// point that is a leading part of it; a later mount hides an earlier one.
std::string working_volume(const std::string& cwd) {
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return "/";
    std::string best = "/";
    char line[8192];
    while (std::fgets(line, sizeof line, f)) {
        char raw[4096];
        if (std::sscanf(line, "%*s %*s %*s %*s %4095s", raw) != 1) continue;
        std::string point;
        for (const char* p = raw; *p; ++p) {  // octal escapes such as \040
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] && p[3]) {
                point += char((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
                p += 3;
            } else {
                point += *p;
            }
        }
        bool under = point == "/" || cwd == point || cwd.compare(0, point.size() + 1, point + "/") == 0;
        if (under && point.size() >= best.size()) best = point;
    }
    std::fclose(f);
    return best;
}

}  // namespace

std::unique_ptr<pc::Drive> open_drive(const std::string& root, const std::string& start) {
    auto drive = std::make_unique<HostDrive>();
    if (!drive->open(root, start)) return nullptr;
    return drive;
}

std::unique_ptr<pc::Drive> open_working_drive() {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    return open_drive(working_volume(cwd), cwd);
}

}  // namespace host
