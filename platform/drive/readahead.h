// The walk's directories read ahead of it on a few threads. The walk goes
// down one directory at a time, in DOS's order; what can go on beside it is
// the reading of the directories it is about to enter. As the walk lists a
// directory, its subdirectories are opened, read, sorted and named on the
// read-ahead's threads, each into a table and listing of its own; the walk
// takes a reading as it enters the directory, and keeps it only under the
// rules that make any listing trusted. The read-ahead never deletes, never
// moves the current directory, and holds a few hundred directories at most.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive/directories.h"

namespace drive {

// A directory as the read-ahead opened and read it: open still, its
// identity at the opening, its names and its listing, stamped with the look
// taken before the read.
struct ReadDirectory {
    explicit ReadDirectory(int dir_fd) : fd(dir_fd) {}
    ~ReadDirectory();
    ReadDirectory(const ReadDirectory&) = delete;
    ReadDirectory& operator=(const ReadDirectory&) = delete;
    int fd;  // -1 once taken
    Identity id;
    NameTable names;
    std::shared_ptr<Listing> listing;
};

class ReadingAhead {
public:
    // Nothing is read ahead on no threads, and by default only while
    // readings wait for the disk. The drive's clock is asked on the walk's
    // thread alone.
    ReadingAhead(const Volume& volume, ReadAhead mode, Clock& clock);
    ~ReadingAhead();
    ReadingAhead(const ReadingAhead&) = delete;
    ReadingAhead& operator=(const ReadingAhead&) = delete;

    // The first listing of the directory id, open as fd, below the
    // directories above (the root first): its subdirectories are read ahead
    // in the listing's order, those of the directory listed last first.
    // Whatever was read below a directory the walk has left is dropped.
    void listed(std::span<const Identity> above, const Identity& id, int fd, const Listing& listing,
                const NameTable& names);
    // The walk enters the subdirectory name of the directory parent: its
    // reading, waiting for one a thread has begun; null when none was made
    // or begun. Those of parent's subdirectories before it are dropped: the
    // walk has passed them.
    std::unique_ptr<ReadDirectory> take(const Identity& parent, NameTable::Id name);
    // Whether the walk's own readings are timed, and the listings it
    // reads wanted: not with no threads.
    bool timing() const { return mode_.threads && !mode_.always; }
    bool takes_listings() const {
        return !threads_.empty() && (engaged_.load(std::memory_order_relaxed) || !sources_.empty());
    }
    // The walk read a directory of so many entries itself, in so long.
    void walk_read(int64_t ns, size_t entries);

private:
    struct Parent;
    // A directory whose subdirectories are read ahead, by its listing.
    struct Source {
        Identity id;
        uint64_t serial;
        std::shared_ptr<const Parent> parent;
        std::vector<NameTable::Id> dirs;
        std::string hosts;  // their host names, each ended by its NUL
        std::vector<size_t> host_at;
        size_t next = 0;  // the first not handed to a thread yet
    };
    // A subdirectory's reading: which source, and where in its order.
    struct Key {
        uint64_t serial;
        size_t index;
        auto operator<=>(const Key&) const = default;
    };
    // The deepest source's first.
    struct First {
        bool operator()(const Key& a, const Key& b) const {
            return a.serial != b.serial ? a.serial > b.serial : a.index < b.index;
        }
    };
    enum class State { queued, reading, read };
    struct Job {
        std::shared_ptr<const Parent> parent;
        std::string name;
        State state = State::queued;
        // The wall clock when it was handed, before its reading: a listing
        // is trusted by how old its change time was then.
        int64_t handed_wall_ns = 0;
        // While it is read: the walk no longer wants it, its reader gives up.
        std::atomic<bool> dropped = false;
        std::unique_ptr<ReadDirectory> read;
    };

    void engage();
    static bool waited(int64_t ns, size_t entries, long& blocks_read);
    void thread_read(int64_t ns, size_t entries, long& blocks_read);
    void work();
    std::unique_ptr<ReadDirectory> read_directory(const Job& job, long& blocks_read);
    void warm(int parent, const char* name, int levels, std::span<char> buffer) const;
    size_t fill();
    void wake(size_t threads);
    void drop(uint64_t serial, size_t below);

    Volume volume_;
    ReadAhead mode_;
    Clock& clock_;
    size_t most_held_;
    // Whether directories are handed to the threads now, and the readings
    // in a row that did not wait.
    std::atomic<bool> engaged_ = false;
    std::atomic<size_t> quiet_reads_ = 0;
    long walk_blocks_read_ = 0;  // the walk's thread's, when it last asked
    std::mutex mutex_;
    std::condition_variable queued_or_stopping_, read_;
    Key awaited_{};  // the one the walk waits for, if any
    bool stopping_ = false;
    unsigned idle_ = 0;
    uint64_t serials_ = 0;
    std::vector<Source> sources_;  // the root's side first
    std::map<Key, Job> jobs_;
    std::set<Key, First> queued_;
    std::vector<std::thread> threads_;
};

}  // namespace drive
