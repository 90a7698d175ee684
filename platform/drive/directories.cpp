#include "platform/drive/directories.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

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
    close(fd);
}

bool Directories::on_volume(const struct statx& st) const {
    return makedev(st.stx_dev_major, st.stx_dev_minor) == dev_ && (st.stx_mask & STATX_MNT_ID) &&
           st.stx_mnt_id == mnt_id_;
}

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
    Identity id{dev_, st.stx_ino};
    auto known = known_.find(id);
    if (known != known_.end()) {
        if (auto dir = known->second.lock()) {
            close(fd);
            return dir;
        }
    }
    auto dir = std::make_shared<Directory>(*this, fd, id);
    dir->cache.opened(st, clock_);
    known_[id] = dir;
    return dir;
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
    int fd = open_entry(parent, name);
    if (fd < 0) return nullptr;
    return directory(fd, st);
}

std::shared_ptr<Listing> Directories::list(Directory& dir, bool root) {
    if (dir.cache.holds(dir.fd, clock_)) return dir.cache.listing();
    bool whole;
    const auto& kept = dir.cache.keep(listing_from_fd(dir, root, whole), clock_);
    // A listing cut short is never trusted: the next search reads it again.
    if (!whole) kept->trusted = false;
    return kept;
}

// Other volumes' mount points are not C:'s. Only a directory needs a stat
// here, to tell them, and none when no other mount lies below the root; every
// other entry's type comes with its name. The stat of a directory serves its
// record. What a dry run let go stays gone when the directory is read again.
std::shared_ptr<Listing> Directories::listing_from_fd(Directory& dir, bool root, bool& whole) {
    Growing<Found> found;
    std::vector<Looked> looked;
    ssize_t n = dir.read && lseek(dir.fd, 0, SEEK_SET) != 0 ? -1 : 0;
    dir.read = true;
    // A first read's names are new to the table; one met twice, as a
    // directory that changes while it is read may show it, the listing drops.
    bool first_read = dir.names.empty();
    while (n == 0 && (n = getdents64(dir.fd, entries_buffer_, sizeof entries_buffer_)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries_buffer_ + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            uint8_t bits = type_bits(e->d_type);
            struct statx st;
            bool stat = e->d_type == DT_UNKNOWN || (e->d_type == DT_DIR && entries_checked_);
            if (stat) {
                if (!stat_entry(dir.fd, name, st) || (S_ISDIR(st.stx_mode) && !on_volume(st))) continue;
                bits = mode_bits(st.stx_mode);
            }
            if (name[0] == '.') bits |= dos::attr_hidden;
            NameTable::Id id = first_read ? dir.names.append(name) : dir.names.add(name);
            found.push_back({0, id, bits});
            if (stat && S_ISDIR(st.stx_mode)) looked.push_back({id, facts_of(st)});
        }
        n = 0;
    }
    whole = n == 0;
    if (!whole && !dir.told_unreadable && read_failure_) read_failure_(dir, errno);
    if (!whole) dir.told_unreadable = true;
    auto listing = listing_of(found, std::move(looked), dir.names, !root);
    if (held_gone_) {
        for (Item& item : listing->items)
            if (held_gone_(dir, dir.names.host_name(item.name))) item.attribute |= listed_gone;
    }
    return listing;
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
    int fd = open_entry(parent, name);
    if (fd < 0) return false;
    struct statx st;
    auto dir = directory(fd, st);
    if (!dir) return false;
    facts = facts_of(st);
    ahead_ = {parent.shared_from_this(), name, std::move(dir), st};
    return true;
}

}  // namespace drive
