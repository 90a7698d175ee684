// The walk's directories read ahead of it on a few threads. The walk goes
// down one directory at a time, in DOS's order; what can go on beside it is
// the reading of the directories it is about to enter. Each directory read,
// by the walk or by a thread, hands its subdirectories to the threads, which
// take them in the order the walk will come to them, the nearest first: what
// is held is the walk's next directories, down a chain of single
// subdirectories as well as across a wide one. A thread opens, reads, sorts
// and names a directory into a table and listing of its own; the walk takes
// a reading as it enters the directory, and keeps it only under the rules
// that make any listing trusted. The read-ahead never deletes, never moves
// the current directory, and holds a few hundred directories at most.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "platform/drive/parts.h"

namespace drive {

// An open directory the walk and the read-ahead may both hold, closed when
// the last lets it go; each counts among the read-ahead's descriptors.
struct Descriptor {
    Descriptor(int dir_fd, std::atomic<size_t>& open);
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
    std::atomic<size_t>& open;
};

struct Subdirectories;
struct Reading;

// A directory as the read-ahead opened and read it: open still, the look at
// it as opened and when, on the drive's clock, it was opened at the latest,
// its names and its listing stamped with that look, and the readings begun
// of its subdirectories.
struct ReadDirectory {
    std::shared_ptr<const Descriptor> dir;
    struct statx st;
    int64_t opened_ns;
    int64_t taken_ns = 0;  // when the walk took it
    Identity id;
    NameTable names;
    std::shared_ptr<Listing> listing;
    std::shared_ptr<Subdirectories> below;  // null without subdirectories
};

class ReadingAhead {
public:
    // Nothing is read ahead on no threads. The drive's clock is asked on
    // the walk's thread alone.
    ReadingAhead(const Volume& volume, unsigned threads, Clock& clock);
    ~ReadingAhead();
    ReadingAhead(const ReadingAhead&) = delete;
    ReadingAhead& operator=(const ReadingAhead&) = delete;

    bool on() const { return threads_wanted_ != 0; }
    // The walk read the directory id, open as fd, itself, below the
    // directories above (the root first): its subdirectories are read ahead.
    // Whatever was read below a directory the walk has left is dropped.
    void listed(std::span<const Identity> above, const Identity& id, int fd, const Listing& listing,
                const NameTable& names);
    // The walk enters the subdirectory name of the directory parent: its
    // reading, waiting for one a thread has begun; null when none was made
    // or begun, and the walk reads it itself. Those of parent's
    // subdirectories before it are dropped: the walk has passed them.
    std::unique_ptr<ReadDirectory> take(const Identity& parent, NameTable::Id name);
    // What the walk made of a reading it took: with its names adopted, the
    // readings below it go on as the walk's; else they are dropped. What is
    // left of it is let go on the threads.
    void settle(std::unique_ptr<ReadDirectory> read, bool adopted);
    // The subdirectories of a reading taken that its listing now marks gone
    // are not read ahead, or no longer.
    void pass_gone(ReadDirectory& read, const Listing& listing);
    // A directory the walk no longer holds, with its names and listing:
    // closed and freed on the threads, whose memory most of it is.
    void release(std::shared_ptr<const Descriptor> dir, NameTable&& names, std::shared_ptr<Listing> listing);
    // The walk read a directory itself in so long: it waits for a thread's
    // reading about as long, and no longer.
    void read_itself(int64_t took_ns);

private:
    struct Sooner {
        bool operator()(const Subdirectories* a, const Subdirectories* b) const;
    };
    // What the walk let go, freed on the threads: closing a directory costs
    // about what reading a small one does.
    struct Garbage {
        std::vector<std::unique_ptr<ReadDirectory>> reads;
        std::vector<std::shared_ptr<Subdirectories>> below;
        std::vector<std::shared_ptr<const Descriptor>> descriptors;
        std::vector<NameTable> names;
        std::vector<std::shared_ptr<Listing>> listings;
        size_t size() const { return reads.size() + below.size() + descriptors.size(); }  // about its directories
        // Frees all, keeping the room: emptied, it serves the walk again.
        void clear();
    };

    std::shared_ptr<Subdirectories> subdirectories_of(const Identity& id, std::shared_ptr<const Descriptor> dir,
                                                      std::vector<uint32_t> place, int64_t wall_ns,
                                                      const Listing& listing, const NameTable& names);
    void start_threads();
    void work();
    std::unique_ptr<ReadDirectory> read_directory(const Subdirectories& from, size_t index);
    void hand_over(Reading& slot, std::unique_ptr<ReadDirectory> read);
    std::unique_ptr<ReadDirectory> taken(Reading& slot);
    void leave_below(size_t depth);
    void pass(Reading& slot);
    void drop(Subdirectories& below);
    void hand_on(std::unique_lock<std::mutex>& lock, bool behind = false);
    void free_garbage(std::unique_lock<std::mutex>& lock);
    void wake_if_worth_it(bool behind);
    const ReadDirectory* ready_at(const Subdirectories& below, size_t index) const;
    void fetch_reading(const Subdirectories& below, size_t index) const;
    void fetch_what_it_holds(const Subdirectories& below, size_t index) const;
    bool room() const;
    size_t ahead() const;
    void end_reading();
    void let_go();
    int64_t tell_time();

    Volume volume_;
    unsigned threads_wanted_;
    Clock& clock_;
    size_t most_held_;
    std::atomic<size_t> open_ = 0;  // the read-ahead's descriptors
    // The readings begun and not yet taken or passed (those begun, counted
    // under the lock, less those the walk has ended, counted by it alone).
    size_t begun_ = 0;
    std::atomic<size_t> ended_ = 0;
    // The drive's clocks as the walk last asked them: no later than
    // anything a thread does after reading them.
    std::atomic<int64_t> monotonic_ns_ = 0, wall_ns_ = 0;
    int64_t wall_asked_ns_ = 0;
    int64_t own_read_ns_ = 0;  // how long the walk's readings take, smoothed
    // The subdirectories of each directory on the walk's way down, the
    // root's side first; only the walk changes it.
    std::vector<std::shared_ptr<Subdirectories>> way_;
    std::atomic<uint64_t> serials_ = 0;
    // What the walk let go, handed to the threads together: a lock taken
    // for each would cost the walk more than the freeing.
    Garbage let_go_;
    bool started_ = false;  // the threads, once

    std::mutex mutex_;
    std::condition_variable work_;
    std::set<Subdirectories*, Sooner> pending_;  // with subdirectories not handed yet
    Garbage garbage_;
    std::vector<Garbage> let_go_together_, emptied_;  // the walk's, whole
    unsigned idle_ = 0, waking_ = 0;                  // threads asleep, and woken but not yet up
    bool wanted_ = false;                             // another thread, woken by one up rather than by the walk
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace drive
