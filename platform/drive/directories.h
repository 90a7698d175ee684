// The drive's open directories: one object per host directory of the volume,
// its listing and when that is trusted, and how the facts of one of its
// entries are had. Everything here stays on C:'s volume and mount.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/drive/parts.h"

namespace drive {

class Directories;
class ReadingAhead;
struct Descriptor;
struct ReadDirectory;

// One read of a directory's entries takes in some hundreds of names.
constexpr size_t entries_buffer_bytes = 32 * 1024;

// An open host directory. Its DOS names live as long as it does: while it is
// current, an ancestor of the current one, or under search.
struct Directory : std::enable_shared_from_this<Directory> {
    Directory(Directories& d, int dir_fd, Identity i) : registry(d), fd(dir_fd), id(i) {}
    ~Directory();
    Directories& registry;
    int fd;
    std::shared_ptr<const Descriptor> shared;  // fd, when the read-ahead opened it
    Identity id;
    NameTable names;
    ListingCache cache;
    bool read = false;  // a further read of its entries starts from the top again
    // No longer where the walk found it: nothing more goes here, and its
    // searches find nothing more.
    bool lost = false;
    bool told_unreadable = false;  // a read that failed was reported once
    bool read_ahead_from = false;  // its subdirectories have been handed to the read-ahead
};

// Told when a directory's entries could not be read to their end, with the
// host's reason.
using ReadFailure = std::function<void(const Directory& dir, int error)>;
// Whether an entry of a listing is one the drive holds as gone though the
// host still has it (what a dry run let go).
using HeldGone = std::function<bool(const Directory& dir, const char* host)>;

class Directories {
public:
    // The volume is the root's, told by its look; a look at a directory
    // holds, and a listing is trusted, by the clock.
    // The walk's directories are read ahead as mode says.
    Directories(Clock& clock, const struct statx& root, bool entries_checked, ReadAhead mode);
    ~Directories();
    void on_read_failure(ReadFailure failure) { read_failure_ = std::move(failure); }
    void on_held_gone(HeldGone held) { held_gone_ = std::move(held); }

    bool on_volume(const struct statx& st) const { return volume_.holds(st); }
    // The one object for the host directory open at fd (taken over); st is
    // the look at it. Null when it is not a directory of the volume.
    std::shared_ptr<Directory> directory(int fd, struct statx& st);
    // The directory parent holds under name, opened from parent: the one
    // opened ahead for its record when that is it, else opened now. Null,
    // with errno, when it cannot be.
    std::shared_ptr<Directory> open_below(Directory& parent, NameTable::Id name, struct statx& st);
    // Every drive call but the change into the directory opened ahead
    // lets it go.
    void drop_ahead() {
        if (!ahead_.parent) return;
        ahead_.dir.reset();
        ahead_.parent.reset();
    }

    // The directory's listing, read again only when it has changed since;
    // the directory's own, until it is read again.
    const std::shared_ptr<Listing>& list(Directory& dir, bool root);
    // The listing of the directory open at dir.fd, read now, its names in
    // dir's table; whole is false when it could not be read to its end
    // (told once), and it holds what was read before.
    std::shared_ptr<Listing> listing_from_fd(Directory& dir, bool root, bool& whole);
    // The entry a DOS name gives; a name given since the directory was last
    // read is looked for afresh.
    NameTable::Id entry(Directory& dir, bool root, const Fields& dos);
    // The facts of the listing's entry at (item null for "." and ".."):
    // from the listing, from the directory opened ahead, or looked at now.
    // ".." is as above says, when that is known. False when it is gone.
    bool facts(Directory& dir, const Listing& listing, uint32_t at, const Item* item, const Facts* above, Facts& facts);

    // The first listing of the directory at the end of a way down (the
    // root's identity first) goes to the read-ahead.
    void read_ahead_from(Directory& dir, std::span<const Identity> above);
    // Whether the read-ahead takes listings now.
    bool reads_ahead() const;

    void forget(const Directory& dir);
    // What a directory the read-ahead opened held, let go.
    void release(std::shared_ptr<const Descriptor> shared, NameTable&& names, std::shared_ptr<Listing> listing);
    Clock& clock() { return clock_; }

private:
    bool open_ahead(Directory& parent, NameTable::Id name, Facts& facts);
    std::shared_ptr<Directory> open_fresh(Directory& parent, NameTable::Id name, struct statx& st);
    std::shared_ptr<Directory> adopt(Directory& parent, NameTable::Id name, ReadDirectory& read, struct statx& st);
    std::shared_ptr<Directory> known_or_new(int fd, const struct statx& st, int64_t looked_ns,
                                            std::shared_ptr<const Descriptor> shared);
    void mark_held_gone(const Directory& dir, Listing& listing) const;

    Clock& clock_;
    Volume volume_;
    std::unique_ptr<ReadingAhead> read_ahead_;
    ReadFailure read_failure_;
    HeldGone held_gone_;
    // Every directory open, each until it closes: those of the way down and
    // of the searches under way, a hundred or so at most.
    std::vector<Directory*> known_;
    // The directory a search last returned, opened for its record, until
    // the next drive call.
    struct Ahead {
        std::shared_ptr<Directory> parent;
        NameTable::Id name;
        std::shared_ptr<Directory> dir;
        struct statx st;
    } ahead_;
    alignas(struct dirent64) char entries_buffer_[entries_buffer_bytes];
};

// The attributes a host file's type gives.
uint8_t mode_bits(mode_t mode);
// The entries of the open directory fd from where its reading stands, those
// on the volume, named in names; the directories among them with the looks
// that told their mounts. The buffer takes one read of entries. 0 once read
// to the end, else the host's error; ECANCELED when stop was set first.
int read_entries(int fd, const Volume& volume, NameTable& names, Growing<Found>& found, std::vector<Looked>& looked,
                 std::span<char> buffer, const std::atomic<bool>* stop = nullptr);

}  // namespace drive
