// The reading of one open directory's entries, as the walk's own reads and
// the read-ahead's share it.
#include <dirent.h>
#include <unistd.h>

#include "platform/drive/parts.h"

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

}  // namespace

uint8_t mode_bits(mode_t mode) {
    if (S_ISDIR(mode)) return dos::attr_directory;
    if (S_ISREG(mode) || S_ISLNK(mode)) return dos::attr_archive;
    return dos::attr_system;
}

bool Volume::holds(const struct statx& st) const {
    return makedev(st.stx_dev_major, st.stx_dev_minor) == dev && (st.stx_mask & STATX_MNT_ID) &&
           st.stx_mnt_id == mnt_id;
}

// Other volumes' mount points are not C:'s. Only a directory needs a stat
// here, to tell them, and none when no other mount lies below the root; every
// other entry's type comes with its name. The stat of a directory serves its
// record.
bool read_entries(int fd, const Volume& volume, NameTable& names, Growing<Found>& found, std::vector<Looked>& looked,
                  std::span<char> buffer, const std::atomic<bool>* stop) {
    // A first read's names are new to the table; one met twice, as a
    // directory that changes while it is read may show it, the listing drops.
    bool first_read = names.empty();
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        ssize_t n = getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0) return true;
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

}  // namespace drive
