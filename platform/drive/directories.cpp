#include "platform/drive/directories.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/drive/readahead.h"

namespace drive {

namespace {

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

int open_entry(const Directory& parent, NameTable::Id name) {
    return openat(parent.fd, parent.names.host_name(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

uint8_t mode_bits(mode_t mode) {
    if (S_ISDIR(mode)) return dos::attr_directory;
    if (S_ISREG(mode) || S_ISLNK(mode)) return dos::attr_archive;
    return dos::attr_system;
}

Directory::~Directory() {
    registry.forget(*this);
    if (shared) {
        registry.release(std::move(shared), std::move(names), cache.hand_over());
    } else {
        close(fd);
    }
}

bool Volume::holds(const struct statx& st) const {
    return makedev(st.stx_dev_major, st.stx_dev_minor) == dev && (st.stx_mask & STATX_MNT_ID) &&
           st.stx_mnt_id == mnt_id;
}

Directories::Directories(Clock& clock, const struct statx& root, bool entries_checked, ReadAhead mode)
    : clock_(clock),
      volume_{makedev(root.stx_dev_major, root.stx_dev_minor), root.stx_mnt_id, entries_checked},
      read_ahead_(std::make_unique<ReadingAhead>(volume_, mode.threads, clock)) {}

Directories::~Directories() { drop_ahead(); }

// One object per host directory, so every way into it sees the same names.
std::shared_ptr<Directory> Directories::directory(int fd, struct statx& st) {
    errno = 0;
    // A look that cannot tell the mount tells of no directory of C:'s.
    int error = !stat_open(fd, st)     ? (errno ? errno : EXDEV)
                : !on_volume(st)       ? EXDEV
                : S_ISDIR(st.stx_mode) ? 0
                                       : ENOTDIR;
    if (error) {
        close(fd);
        errno = error;
        return nullptr;
    }
    return known_or_new(fd, st, clock_.monotonic_ns(), nullptr);
}

std::shared_ptr<Directory> Directories::known_or_new(int fd, const struct statx& st, int64_t looked_ns,
                                                     std::shared_ptr<const Descriptor> shared) {
    Identity id{volume_.dev, st.stx_ino};
    auto known = std::find_if(known_.begin(), known_.end(), [&id](const Directory* d) { return d->id == id; });
    if (known != known_.end()) {
        if (auto dir = (*known)->weak_from_this().lock()) {
            if (!shared) close(fd);
            return dir;
        }
    }
    auto dir = std::make_shared<Directory>(*this, fd, id);
    dir->shared = std::move(shared);
    dir->cache.opened(st, looked_ns);
    known_.push_back(dir.get());
    return dir;
}

void Directories::forget(const Directory& dir) {
    auto known = std::find(known_.begin(), known_.end(), &dir);
    if (known == known_.end()) return;
    *known = known_.back();
    known_.pop_back();
}

void Directories::release(std::shared_ptr<const Descriptor> shared, NameTable&& names,
                          std::shared_ptr<Listing> listing) {
    read_ahead_->release(std::move(shared), std::move(names), std::move(listing));
}

std::shared_ptr<Directory> Directories::open_below(Directory& parent, NameTable::Id name, struct statx& st) {
    if (ahead_.dir && ahead_.parent.get() == &parent && ahead_.name == name) {
        st = ahead_.st;
        std::shared_ptr<Directory> dir = std::move(ahead_.dir);
        drop_ahead();
        return dir;
    }
    // What the drive holds as gone is not there to enter either.
    if (held_gone_ && held_gone_(parent, parent.names.host_name(name))) {
        errno = ENOENT;
        return nullptr;
    }
    return open_fresh(parent, name, st);
}

// The read-ahead's descriptor serves when the entry still names the very
// directory it opened, and its listing when that holds as a reading of its
// own would; else the directory is opened and read again, as without one.
std::shared_ptr<Directory> Directories::open_fresh(Directory& parent, NameTable::Id name, struct statx& st) {
    std::unique_ptr<ReadDirectory> read = read_ahead_->take(parent.id, name);
    const Descriptor* opened = read ? read->dir.get() : nullptr;
    std::shared_ptr<Directory> dir = read ? adopt(parent, name, *read, st) : nullptr;
    // Taken over, not shared: the threads wrote them last.
    bool adopted = dir && dir->names.empty() && dir->shared.get() == opened &&
                   dir->cache.take(std::move(read->listing), dir->fd, clock_);
    if (adopted) {
        dir->names = std::move(read->names);
        mark_held_gone(*dir, *dir->cache.listing());
        dir->read_ahead_from = true;
    }
    // What the drive holds as gone is not read ahead either: the trash, say.
    if (adopted && read->below && held_gone_) read_ahead_->pass_gone(*read, *dir->cache.listing());
    int error = 0;
    if (!dir) {
        int fd = open_entry(parent, name);
        dir = fd >= 0 ? directory(fd, st) : nullptr;
        error = errno;
    }
    read_ahead_->settle(std::move(read), adopted);
    errno = error;
    return dir;
}

// The read-ahead's directory, when it was opened within a look's hold, as
// if the walk had opened it then; else when a look at the entry now finds
// it there.
std::shared_ptr<Directory> Directories::adopt(Directory& parent, NameTable::Id name, ReadDirectory& read,
                                              struct statx& st) {
    int64_t looked_ns = read.taken_ns;
    if (read.taken_ns - read.opened_ns < look_holds_ns) {
        st = read.st;
        looked_ns = read.opened_ns;
    } else if (!stat_entry(parent.fd, parent.names.host_name(name), st) || !S_ISDIR(st.stx_mode) || !on_volume(st) ||
               identity_of(st) != read.id) {
        return nullptr;
    }
    const Descriptor* opened = read.dir.get();
    auto dir = known_or_new(opened->fd, st, looked_ns, std::move(read.dir));
    // Its entries have been read to the end: a further read starts again.
    if (dir->shared.get() == opened) dir->read = true;
    return dir;
}

bool Directories::reads_ahead() const { return read_ahead_->on(); }

void Directories::read_ahead_from(Directory& dir, std::span<const Identity> above) {
    if (dir.read_ahead_from || !dir.cache.listing()) return;
    dir.read_ahead_from = true;
    read_ahead_->listed(above, dir.id, dir.fd, *dir.cache.listing(), dir.names);
}

const std::shared_ptr<Listing>& Directories::list(Directory& dir, bool root) {
    if (dir.cache.holds(dir.fd, clock_)) return dir.cache.listing();
    bool whole;
    int64_t began_ns = read_ahead_->on() ? clock_.monotonic_ns() : 0;
    auto listing = listing_from_fd(dir, root, whole);
    if (read_ahead_->on()) read_ahead_->read_itself(clock_.monotonic_ns() - began_ns);
    const auto& kept = dir.cache.keep(std::move(listing), clock_);
    // A listing cut short is never trusted: the next search reads it again.
    if (!whole) kept->trusted = false;
    return kept;
}

// Other volumes' mount points are not C:'s. Only a directory needs a stat
// here, to tell them, and none when no other mount lies below the root; every
// other entry's type comes with its name. The stat of a directory serves its
// record.
int read_entries(int fd, const Volume& volume, NameTable& names, Growing<Found>& found, std::vector<Looked>& looked,
                 std::span<char> buffer, const std::atomic<bool>* stop) {
    // A first read's names are new to the table; one met twice, as a
    // directory that changes while it is read may show it, the listing drops.
    bool first_read = names.empty();
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return ECANCELED;
        ssize_t n = getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0) return n == 0 ? 0 : errno;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            uint8_t bits = type_bits(e->d_type);
            struct statx st;
            bool stat = e->d_type == DT_UNKNOWN || (e->d_type == DT_DIR && volume.entries_checked);
            if (stat) {
                if (!stat_entry(fd, name, st) || (S_ISDIR(st.stx_mode) && !volume.holds(st))) continue;
                bits = mode_bits(st.stx_mode);
            }
            if (name[0] == '.') bits |= dos::attr_hidden;
            NameTable::Id id = first_read ? names.append(name) : names.add(name);
            found.push_back({0, id, bits});
            if (stat && S_ISDIR(st.stx_mode)) looked.push_back({id, facts_of(st)});
        }
    }
}

// What a dry run let go stays gone when the directory is read again.
std::shared_ptr<Listing> Directories::listing_from_fd(Directory& dir, bool root, bool& whole) {
    Growing<Found> found;
    std::vector<Looked> looked;
    int error = dir.read && lseek(dir.fd, 0, SEEK_SET) != 0 ? errno : 0;
    dir.read = true;
    if (!error) error = read_entries(dir.fd, volume_, dir.names, found, looked, entries_buffer_);
    whole = error == 0;
    if (!whole && !dir.told_unreadable && read_failure_) read_failure_(dir, error);
    if (!whole) dir.told_unreadable = true;
    auto listing = listing_of(found, std::move(looked), dir.names, !root);
    mark_held_gone(dir, *listing);
    return listing;
}

void Directories::mark_held_gone(const Directory& dir, Listing& listing) const {
    if (!held_gone_) return;
    for (Item& item : listing.items)
        if (held_gone_(dir, dir.names.host_name(item.name))) item.attribute |= listed_gone;
}

NameTable::Id Directories::entry(Directory& dir, bool root, const Fields& dos) {
    NameTable::Id name = dir.names.find_dos(dos);
    if (name != NameTable::none) return name;
    list(dir, root);
    return dir.names.find_dos(dos);
}

// The directory's own entry is as the look that began the search saw it,
// ".." as the level above was last seen, and a directory as the stat that
// told its mount found it, else as it is opened; any other entry is looked at
// now.
bool Directories::facts(Directory& dir, const Listing& listing, uint32_t at, const Item* item, const Facts* above,
                        Facts& facts) {
    const struct statx* own = !item && at == 0 ? dir.cache.seen() : nullptr;
    if (own) {
        facts = facts_of(*own);
        return true;
    }
    if (!item && at == 1 && above) {
        facts = *above;
        return true;
    }
    if (item && (item->attribute & dos::attr_directory)) {
        if (const Facts* looked = looked_at(listing, item->name)) {
            facts = *looked;
            return true;
        }
        if (open_ahead(dir, item->name, facts)) return true;
    }
    struct statx st;
    if (!stat_entry(dir.fd, item ? dir.names.host_name(item->name) : at == 0 ? "." : "..", st)) return false;
    facts = facts_of(st);
    return true;
}

// A walk enters each directory as its search returns it: the directory is
// opened for its record, and the look the opening takes serves the change
// into it that follows.
bool Directories::open_ahead(Directory& parent, NameTable::Id name, Facts& facts) {
    drop_ahead();
    struct statx st;
    auto dir = open_fresh(parent, name, st);
    if (!dir) return false;
    facts = facts_of(st);
    ahead_ = {parent.shared_from_this(), name, std::move(dir), st};
    return true;
}

}  // namespace drive
