// What the drive's parts share: how the volume is found (volume.cpp), and a
// directory's listing and when it is trusted (listing.cpp). The parts over
// them: the directories (directories.h), the way down (way.h), the search
// table (searches.h) and removal (removal.h); DOS's services over those
// (drive.cpp).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive/drive.h"
#include "platform/drive/names.h"

namespace drive {

struct Identity {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Identity&) const = default;
};

inline Identity identity_of(const struct statx& st) {
    return {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

// The two looks the drive takes, each with the mount it is on: at an entry
// of an open directory (never through a link, never mounting anything), and
// at an open descriptor itself. False when the mount cannot be told.
bool stat_entry(int dir_fd, const char* name, struct statx& st);
bool stat_open(int fd, struct statx& st);
// The path the kernel gives the open directory fd (its look st), taken only
// when it leads back to that very directory on its own mount: a directory
// the process's root cannot reach is given one that leads elsewhere.
bool host_path_of(int fd, const struct statx& st, std::string& path);

// What a search record tells of an entry, as a look at it found it.
struct Facts {
    uint32_t mode;
    int64_t mtime_sec;
    uint64_t size;
};
inline Facts facts_of(const struct statx& st) { return {st.stx_mode, st.stx_mtime.tv_sec, st.stx_size}; }

// A look at a directory holds for what is begun within a millisecond of it,
// as if begun at the look: a walk's searches of one directory, and its change
// into a directory it has just found, follow closely.
constexpr int64_t look_holds_ns = 1'000'000;

// ---- the volume ----

// The way down from a directory to one below it on the same volume: the
// host name and identity of each level, the upper level first.
struct Descent {
    std::vector<std::string> names;
    std::vector<Identity> ids;
};

// Who is told of the drive's removals, whether it deletes, its clock, and
// where its files go when not unlinked, and how it reads the walk's
// directories ahead.
struct Setup {
    Observer* observer;
    bool dry_run;
    Clock* clock;
    TrashPlace* trash;
    ReadAhead read_ahead;
};

// The drive named letter, its root the directory top (any descriptor of it,
// taken over); DOS starts as far down the descent as it can reach. Null,
// with the reason in why, when it cannot be had.
std::unique_ptr<pc::Drive> open_from(int top, const Descent& start, char letter, const Setup& setup, std::string& why);

// Whether the kernel tells that no other mount lies anywhere below the
// mount of the open directory fd. False when it cannot tell.
bool nothing_mounted_below(int fd);

// The volume C: lies on: its root's device and mount.
struct Volume {
    dev_t dev = 0;
    uint64_t mnt_id = 0;
    // Each directory entry's mount is told as it is listed, unless the
    // kernel said that no other mount lies below the root's.
    bool entries_checked = true;
    bool holds(const struct statx& st) const;
};

// ---- listings ----

// One entry as its directory was read: its DOS name again so that a search
// runs through the listing alone, the attribute bits its type and name give
// (the read-only bit and the size come from a stat when it is returned), and
// its name in the directory's table. The fields and the attribute lead, so
// that a search tests them as one.
struct Item {
    Fields dos;
    uint8_t attribute;  // with listed_gone once gone
    NameTable::Id name;
};
static_assert(offsetof(Item, attribute) == fields_chars && sizeof(Item) == 16);
// No DOS attribute: the entry was deleted through the drive since it was read.
constexpr uint8_t listed_gone = 0x80;

// A directory entry as the stat that told its mount found it.
struct Looked {
    NameTable::Id name;
    Facts facts;
};

// A directory as it was read, shared by the searches that run over it.
struct Listing {
    std::vector<Item> items;     // in the byte order of the host names
    std::vector<Looked> looked;  // by name, the entries stat'd as they were read
    bool dots;                   // "." and ".." come first, below the root
    int64_t change_ns;
    bool trusted;

    uint32_t size() const { return uint32_t(items.size()) + (dots ? 2 : 0); }
};

// An entry on its way into a listing; head is eight bytes of its name as a
// number, in byte order, the ones the sort has come to.
struct Found {
    uint64_t head;
    NameTable::Id name;
    uint8_t attribute;
};
uint64_t head_of(std::string_view rest);

// The entries read into a listing: in the byte order of their host names,
// each once, those the table could name; with the looks taken as they were
// read.
std::shared_ptr<Listing> listing_of(Growing<Found>& found, std::vector<Looked>&& looked, NameTable& names, bool dots);
// The listing stamped with the look taken before it was read (null when none
// could be had), the wall clock standing at wall_ns then or before: the change
// time it is trusted by.
void stamp(Listing& listing, const struct statx* look, int64_t wall_ns);
// The listing's item of the entry name, if it has one.
Item* item_of(Listing& listing, const NameTable& names, NameTable::Id name);
// The look at the entry name taken as it was read, if one was.
const Facts* looked_at(const Listing& listing, NameTable::Id name);

// The listing of one open directory, and the rules by which it is trusted:
// by the directory's change time, as the last look at it saw it, on the
// drive's clock.
class ListingCache {
public:
    // The look the directory was opened with, taken at looked_ns on the
    // drive's clock.
    void opened(const struct statx& st, int64_t looked_ns);
    // Takes a look unless the last one still holds for a search begun now;
    // true when the listing may serve it.
    bool holds(int fd, Clock& clock);
    // A listing read after holds() said no, stamped with that look.
    const std::shared_ptr<Listing>& keep(std::shared_ptr<Listing> listing, Clock& clock);
    // A first listing read elsewhere, stamped there: kept when it holds as
    // one read here would.
    bool take(std::shared_ptr<Listing> listing, int fd, Clock& clock);
    const std::shared_ptr<Listing>& listing() const { return listing_; }
    // The listing, handed on as its directory closes.
    std::shared_ptr<Listing> hand_over() { return std::move(listing_); }
    // A fresh look; true when it finds the directory as its listing was read.
    bool current(int fd, Clock& clock);
    // The last look; null when none could be had.
    const struct statx* seen() const;
    // The drive deleted the entry name, the listing current just before.
    void mark_gone(int fd, const NameTable& names, NameTable::Id name, bool listing_was_current, Clock& clock);

private:
    bool look(int fd, Clock& clock);
    bool unchanged_since_listed() const;

    std::shared_ptr<Listing> listing_;
    struct statx seen_;
    bool looked_ = false;
    int64_t looked_ns_ = 0;
};

}  // namespace drive
