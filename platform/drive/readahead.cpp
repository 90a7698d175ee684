#include "platform/drive/readahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/drive/directories.h"

namespace drive {

namespace {

constexpr unsigned most_threads = 8;
// What the read-ahead holds at most: a few hundred directories open, read
// ahead or let go by the walk, however many wait below, never more than a
// quarter of the descriptors the process may have. They keep every thread
// reading on a disk, down many chains of single subdirectories at once; on
// a warm cache the walk comes to the last after a look's hold, and a look of
// its own costs it less than a wait.
constexpr size_t most_held = 256;
constexpr size_t share_of_descriptors = 4;
// The threads are woken for so much work at once, not for each directory,
// and take a few directories of one level together.
constexpr size_t woken_for = 64;
constexpr size_t taken_together = 4;
// Emptied lots of what the walk lets go kept for it to fill again.
constexpr size_t kept_emptied = 4;
// The walk waits for a reading begun on its CPU, not yielding it: a yield
// hands the CPU to whatever else waits for it there, for as long as the
// scheduler grants that, milliseconds beside a busy process. Most readings
// end within a few microseconds. One that takes over twice as long as the
// walk's own has a thread the host has stopped, and the walk reads the
// directory itself; one still going after the walk spun so long is on a
// disk as slow, and the walk sleeps until it ends.
constexpr int64_t patience = 2;
constexpr int64_t spun_at_most_ns = 100'000;
// How much a reading of the walk's own weighs against those before.
constexpr int64_t own_reads_smoothed = 8;
// What the walk's next readings are sent for by.
constexpr size_t cache_line_bytes = 64;

// Opening a descriptor may grow the process's table of them, and while
// threads share the table each growth waits for an RCU grace period:
// milliseconds, for the walk and for every thread that opens one meanwhile.
// The table is grown once, before the threads begin, for all the read-ahead
// may hold and as many again for the walk's own.
void reserve_descriptors(size_t held) {
    int probe = open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return;
    int last = fcntl(probe, F_DUPFD_CLOEXEC, int(2 * held));
    if (last >= 0) close(last);
    close(probe);
}

}  // namespace

unsigned read_ahead_threads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
    unsigned n = unsigned(CPU_COUNT(&cpus));
    return n <= 1 ? 0 : std::min(n, most_threads);
}

Descriptor::Descriptor(int dir_fd, std::atomic<size_t>& count) : fd(dir_fd), open(count) {
    open.fetch_add(1, std::memory_order_relaxed);
}

Descriptor::~Descriptor() {
    close(fd);
    open.fetch_sub(1, std::memory_order_relaxed);
}

// One subdirectory's reading. A thread takes a few queued ones under the
// lock and begins each in turn; the walk may take back one taken and not
// begun, and read it itself rather than wait. The thread that reads one
// hands it over as read, unless the walk has passed it meanwhile: whichever
// of the two changes a slot first decides. A slot read is the walk's alone.
struct Reading {
    // As wide as the futex the walk may sleep on, so that telling it costs
    // nothing while it does not.
    enum class State : uint32_t { queued, taken, reading, read, passed };
    std::atomic<State> state = State::queued;
    // While it is read: the walk no longer wants it, its reader gives up.
    std::atomic<bool> dropped = false;
    std::unique_ptr<ReadDirectory> read;  // null when it could not be had
};

}  // namespace drive

// The subdirectories of one directory, in its listing's order, and their
// readings. Where the walk comes to them is their place: the index of each
// level's subdirectory on the way down to them.
struct drive::Subdirectories : std::enable_shared_from_this<Subdirectories> {
    Identity id;
    std::shared_ptr<const Descriptor> dir;  // each is opened from it
    std::vector<uint32_t> place;
    uint64_t serial;
    // The wall clock before any of them was opened: a listing is trusted by
    // how old its change time was then.
    int64_t wall_ns;
    std::vector<NameTable::Id> names;  // in the table of the listing they come from
    std::string hosts;                 // their host names, each ended by its NUL
    std::vector<uint32_t> host_at;
    std::unique_ptr<Reading[]> slots;
    size_t next = 0;       // the first not handed to a thread yet (under the lock)
    bool dropped = false;  // (under the lock)
    // The walk's alone: the one it entered last, and those before it that
    // it has passed.
    size_t entered = 0;
    size_t passed = 0;
};

namespace drive {

// The walk comes to a directory's subdirectories before the rest of the
// directory above, and to one level's in their order.
bool ReadingAhead::Sooner::operator()(const Subdirectories* a, const Subdirectories* b) const {
    auto [in_a, in_b] = std::mismatch(a->place.begin(), a->place.end(), b->place.begin(), b->place.end());
    if (in_a != a->place.end() && in_b != b->place.end()) return *in_a < *in_b;
    if (a->place.size() != b->place.size()) return a->place.size() > b->place.size();
    return a->serial < b->serial;
}

ReadingAhead::ReadingAhead(const Volume& volume, unsigned threads, Clock& clock)
    : volume_(volume), threads_wanted_(threads), clock_(clock), most_held_(most_held) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most_held_ = std::min(most_held_, size_t(limit.rlim_cur / share_of_descriptors));
    if (most_held_ < woken_for) threads_wanted_ = 0;
    if (threads_wanted_) reserve_descriptors(most_held_);
}

ReadingAhead::~ReadingAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// The threads begin with the first directory read ahead. They take no
// signal: the host's are all the walk's, held off and taken where it
// chooses. A thread the system will not give is one fewer: the walk reads
// what none takes itself.
void ReadingAhead::start_threads() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        for (unsigned i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threads_.empty()) threads_wanted_ = 0;
}

std::shared_ptr<Subdirectories> ReadingAhead::subdirectories_of(const Identity& id,
                                                                std::shared_ptr<const Descriptor> dir,
                                                                std::vector<uint32_t> place, int64_t wall_ns,
                                                                const Listing& listing, const NameTable& names) {
    auto below = std::make_shared<Subdirectories>();
    for (const Item& item : listing.items) {
        if (!(item.attribute & dos::attr_directory) || (item.attribute & listed_gone)) continue;
        below->names.push_back(item.name);
        below->host_at.push_back(uint32_t(below->hosts.size()));
        below->hosts.append(names.host_text(item.name)).push_back('\0');
    }
    if (below->names.empty()) return nullptr;
    below->id = id;
    below->dir = std::move(dir);
    below->place = std::move(place);
    below->serial = serials_.fetch_add(1, std::memory_order_relaxed);
    below->wall_ns = wall_ns;
    below->slots = std::make_unique<Reading[]>(below->names.size());
    return below;
}

void ReadingAhead::listed(std::span<const Identity> above, const Identity& id, int fd, const Listing& listing,
                          const NameTable& names) {
    if (!on()) return;
    size_t depth = way_.size();
    while (depth && std::find(above.begin(), above.end(), way_[depth - 1]->id) == above.end()) --depth;
    std::vector<uint32_t> place;
    if (depth) {
        place = way_[depth - 1]->place;
        place.push_back(uint32_t(way_[depth - 1]->entered));
    }
    tell_time();
    int64_t wall_ns = wall_ns_.load(std::memory_order_relaxed);
    std::shared_ptr<Subdirectories> below;
    bool has_subdirectories = std::any_of(listing.items.begin(), listing.items.end(), [](const Item& item) {
        return (item.attribute & dos::attr_directory) && !(item.attribute & listed_gone);
    });
    // A descriptor of its own, not the walk's: the walk closes its one
    // when it leaves.
    int own = has_subdirectories ? openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (own >= 0)
        below = subdirectories_of(id, std::make_shared<const Descriptor>(own, open_), std::move(place), wall_ns,
                                  listing, names);
    std::unique_lock lock(mutex_);
    leave_below(depth);
    if (!below) {
        hand_on(lock);
        return;
    }
    pending_.insert(below.get());
    way_.push_back(std::move(below));
    if (threads_.empty() && !started_) {
        started_ = true;
        lock.unlock();
        start_threads();
        return;
    }
    hand_on(lock);
}

// A reading already begun on the top of the way down, with nothing before
// it to pass, is taken without the lock.
std::unique_ptr<ReadDirectory> ReadingAhead::take(const Identity& parent, NameTable::Id name) {
    auto at = std::find_if(way_.rbegin(), way_.rend(), [&parent](const auto& below) { return below->id == parent; });
    if (at == way_.rend()) return nullptr;
    Subdirectories& below = **at;
    size_t count = below.names.size();
    size_t index = below.entered;
    while (index < count && below.names[index] != name) ++index;
    if (index == count) index = size_t(std::find(below.names.begin(), below.names.end(), name) - below.names.begin());
    // A reading not ready as the walk comes to it wants another thread.
    bool behind = index == count || below.slots[index].state.load(std::memory_order_acquire) != Reading::State::read;
    if (at != way_.rbegin() || index != below.passed || behind) {
        std::unique_lock lock(mutex_);
        leave_below(way_.size() - size_t(at - way_.rbegin()));
        if (index == count) {
            hand_on(lock);
            tell_time();
            return nullptr;
        }
        for (; below.passed < index; ++below.passed) pass(below.slots[below.passed]);
        if (index >= below.next) {
            // Not begun: the walk reads it itself, sooner than a thread could.
            below.next = index + 1;
            if (below.next == count) pending_.erase(&below);
            below.slots[index].state.store(Reading::State::passed, std::memory_order_relaxed);
        }
        hand_on(lock, behind);
    }
    below.entered = index;
    below.passed = std::max(below.passed, index + 1);
    std::unique_ptr<ReadDirectory> read = taken(below.slots[index]);
    fetch_reading(below, index + 2);
    fetch_what_it_holds(below, index + 1);
    int64_t now_ns = tell_time();
    if (read) read->taken_ns = now_ns;
    return read;
}

// The readings the walk comes to next are in the caches of the CPUs that
// made them: each is sent for in two steps, the reading itself two
// directories ahead, what it points to one ahead, so that neither step
// waits on memory.
const ReadDirectory* ReadingAhead::ready_at(const Subdirectories& below, size_t index) const {
    if (index >= below.names.size()) return nullptr;
    const Reading& slot = below.slots[index];
    return slot.state.load(std::memory_order_acquire) == Reading::State::read ? slot.read.get() : nullptr;
}

void ReadingAhead::fetch_reading(const Subdirectories& below, size_t index) const {
    const auto* read = reinterpret_cast<const char*>(ready_at(below, index));
    if (!read) return;
    for (size_t at = 0; at < sizeof(ReadDirectory); at += cache_line_bytes) __builtin_prefetch(read + at);
}

void ReadingAhead::fetch_what_it_holds(const Subdirectories& below, size_t index) const {
    const ReadDirectory* read = ready_at(below, index);
    if (!read) return;
    __builtin_prefetch(read->listing.get());
    __builtin_prefetch(read->listing->items.data());
    __builtin_prefetch(read->dir.get());
    read->names.fetch_all();
}

// Under the lock.
size_t ReadingAhead::ahead() const {
    size_t ended = ended_.load(std::memory_order_relaxed);
    return begun_ > ended ? begun_ - ended : 0;
}

// On the walk's thread alone: a store, not a read-modify-write of a line the
// threads write too.
void ReadingAhead::end_reading() {
    ended_.store(ended_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Under the lock.
bool ReadingAhead::room() const { return ahead() < most_held_ && open_.load(std::memory_order_relaxed) < most_held_; }

// The reading of a slot the walk enters, once it is read; null for one
// not begun, or one a thread is slow over, which the walk reads itself.
std::unique_ptr<ReadDirectory> ReadingAhead::taken(Reading& slot) {
    Reading::State state = slot.state.load(std::memory_order_acquire);
    if (state == Reading::State::taken &&
        slot.state.compare_exchange_strong(state, Reading::State::passed, std::memory_order_acquire)) {
        end_reading();
        return nullptr;
    }
    int64_t began_ns = state == Reading::State::reading ? clock_.monotonic_ns() : 0;
    for (; state == Reading::State::reading; state = slot.state.load(std::memory_order_acquire)) {
        int64_t waited_ns = clock_.monotonic_ns() - began_ns;
        if (own_read_ns_ && waited_ns > patience * own_read_ns_ &&
            slot.state.compare_exchange_strong(state, Reading::State::passed, std::memory_order_acquire)) {
            slot.dropped.store(true, std::memory_order_relaxed);
            end_reading();
            return nullptr;
        }
        if (!own_read_ns_ || waited_ns > spun_at_most_ns)
            slot.state.wait(Reading::State::reading, std::memory_order_acquire);
    }
    if (state != Reading::State::read) return nullptr;
    slot.state.store(Reading::State::passed, std::memory_order_relaxed);
    end_reading();
    return std::move(slot.read);
}

// The wall clock is asked again once a hold has passed: a reading of it a
// little old only makes a listing read ahead trusted a little later.
int64_t ReadingAhead::tell_time() {
    int64_t now_ns = clock_.monotonic_ns();
    monotonic_ns_.store(now_ns, std::memory_order_relaxed);
    if (now_ns - wall_asked_ns_ >= look_holds_ns || !wall_asked_ns_) {
        wall_ns_.store(clock_.wall_ns(), std::memory_order_relaxed);
        wall_asked_ns_ = now_ns;
    }
    return now_ns;
}

void ReadingAhead::read_itself(int64_t took_ns) {
    own_read_ns_ = own_read_ns_ ? own_read_ns_ + (took_ns - own_read_ns_) / own_reads_smoothed : took_ns;
}

void ReadingAhead::settle(std::unique_ptr<ReadDirectory> read, bool adopted) {
    if (!read) return;
    if (read->below && adopted) {
        way_.push_back(std::move(read->below));
    } else if (read->below) {
        std::lock_guard lock(mutex_);
        drop(*read->below);
    }
    let_go_.reads.push_back(std::move(read));
    let_go();
}

void ReadingAhead::pass_gone(ReadDirectory& read, const Listing& listing) {
    Subdirectories& below = *read.below;
    std::lock_guard lock(mutex_);
    size_t index = 0;
    for (const Item& item : listing.items) {
        if (!(item.attribute & dos::attr_directory)) continue;
        while (index < below.names.size() && below.names[index] != item.name) ++index;
        if (index == below.names.size()) return;
        if (!(item.attribute & listed_gone)) continue;
        pass(below.slots[index]);
    }
}

void ReadingAhead::release(std::shared_ptr<const Descriptor> dir, NameTable&& names, std::shared_ptr<Listing> listing) {
    if (threads_.empty()) return;
    let_go_.descriptors.push_back(std::move(dir));
    let_go_.names.push_back(std::move(names));
    let_go_.listings.push_back(std::move(listing));
    let_go();
}

void ReadingAhead::let_go() {
    if (let_go_.size() < woken_for) return;
    std::unique_lock lock(mutex_);
    let_go_together_.push_back(std::move(let_go_));
    let_go_ = {};
    if (!emptied_.empty()) {
        let_go_ = std::move(emptied_.back());
        emptied_.pop_back();
    }
    hand_on(lock);
}

void ReadingAhead::Garbage::clear() {
    reads.clear();
    below.clear();
    descriptors.clear();
    names.clear();
    listings.clear();
}

// Under the lock, which it lets go while it frees.
void ReadingAhead::free_garbage(std::unique_lock<std::mutex>& lock) {
    Garbage freed = std::exchange(garbage_, {});
    std::vector<Garbage> together = std::exchange(let_go_together_, {});
    lock.unlock();
    freed = {};
    for (Garbage& g : together) g.clear();
    lock.lock();
    for (Garbage& g : together)
        if (emptied_.size() < kept_emptied) emptied_.push_back(std::move(g));
}

// The walk has left every directory of its way down from depth on: what was
// read below them is dropped. Under the lock.
void ReadingAhead::leave_below(size_t depth) {
    while (way_.size() > depth) {
        drop(*way_.back());
        garbage_.below.push_back(std::move(way_.back()));
        way_.pop_back();
    }
}

// A reading the walk will not take: on its thread, under the lock.
void ReadingAhead::pass(Reading& slot) {
    Reading::State state = slot.state.load(std::memory_order_acquire);
    if ((state == Reading::State::taken || state == Reading::State::reading) &&
        slot.state.compare_exchange_strong(state, Reading::State::passed, std::memory_order_acquire)) {
        slot.dropped.store(true, std::memory_order_relaxed);
        end_reading();
        return;
    }
    if (state == Reading::State::read) {
        end_reading();
        if (slot.read && slot.read->below) drop(*slot.read->below);
        if (slot.read) garbage_.reads.push_back(std::move(slot.read));
    }
    slot.state.store(Reading::State::passed, std::memory_order_relaxed);
}

void ReadingAhead::drop(Subdirectories& below) {
    below.dropped = true;
    pending_.erase(&below);
    for (; below.passed < below.names.size(); ++below.passed) pass(below.slots[below.passed]);
}

// Without threads the walk frees what it lets go itself.
void ReadingAhead::hand_on(std::unique_lock<std::mutex>& lock, bool behind) {
    if (threads_.empty()) {
        free_garbage(lock);
        return;
    }
    wake_if_worth_it(behind);
}

// As few threads are up as keep the readings ahead of the walk: one more is
// wanted when the walk comes to a reading not ready while there is room to
// read much, and one is woken when none is up for what there is to read or
// free. A thread up wakes the one wanted as it takes its next readings: a
// wake costs about what the walk spends on a directory. On a cache that
// holds the tree one or two keep ahead, and more would only contend for the
// kernel's locks; on a disk all are soon up. Under the lock.
void ReadingAhead::wake_if_worth_it(bool behind) {
    if (idle_ <= waking_) return;
    bool none_up = threads_.size() == idle_ - waking_;
    bool much_room = !pending_.empty() && ahead() <= most_held_ / 2 &&
                     open_.load(std::memory_order_relaxed) + woken_for <= most_held_;
    bool litter = garbage_.size() >= woken_for || !let_go_together_.empty();
    if (!none_up) {
        if (much_room && behind) wanted_ = true;
        return;
    }
    if (much_room || litter) {
        // The one woken is the one wanted, should the walk have wanted one.
        wanted_ = false;
        ++waking_;
        work_.notify_one();
    }
}

void ReadingAhead::work() {
    pthread_setname_np(pthread_self(), "read-ahead");
    std::vector<size_t> taken;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (garbage_.size() || !let_go_together_.empty()) {
            free_garbage(lock);
            continue;
        }
        if (pending_.empty() || !room()) {
            ++idle_;
            work_.wait(lock);
            --idle_;
            if (waking_) --waking_;
            continue;
        }
        // Held while they are read: the walk may drop them meanwhile.
        std::shared_ptr<Subdirectories> from = (*pending_.begin())->shared_from_this();
        while (taken.size() < taken_together && from->next < from->names.size() && room()) {
            size_t index = from->next++;
            // One the walk holds as gone is passed already.
            if (from->slots[index].state.load(std::memory_order_relaxed) == Reading::State::passed) continue;
            from->slots[index].state.store(Reading::State::taken, std::memory_order_relaxed);
            ++begun_;
            taken.push_back(index);
        }
        if (from->next == from->names.size()) pending_.erase(from.get());
        bool wake = wanted_ && idle_ > waking_;
        if (wake) {
            wanted_ = false;
            ++waking_;
        }
        lock.unlock();
        if (wake) work_.notify_one();
        for (size_t index : taken) {
            Reading::State state = Reading::State::taken;
            if (from->slots[index].state.compare_exchange_strong(state, Reading::State::reading,
                                                                 std::memory_order_relaxed))
                hand_over(from->slots[index], read_directory(*from, index));
        }
        taken.clear();
        lock.lock();
    }
}

// A reading the walk passed while it was read is let go; the directories
// below one handed over are read ahead in turn.
void ReadingAhead::hand_over(Reading& slot, std::unique_ptr<ReadDirectory> read) {
    std::shared_ptr<Subdirectories> below = read ? read->below : nullptr;
    slot.read = std::move(read);
    Reading::State reading = Reading::State::reading;
    if (slot.state.compare_exchange_strong(reading, Reading::State::read, std::memory_order_acq_rel)) {
        slot.state.notify_one();
        if (!below) return;
        std::lock_guard lock(mutex_);
        if (!below->dropped) pending_.insert(below.get());
        return;
    }
    // The readings below it were never handed on, so none was begun: the
    // walk alone ends readings.
    read = std::move(slot.read);
    std::lock_guard lock(mutex_);
    garbage_.reads.push_back(std::move(read));
}

// The same opening as the walk's own, never through a link, and the same
// reading; null when the directory cannot be had as one of the volume's.
std::unique_ptr<ReadDirectory> ReadingAhead::read_directory(const Subdirectories& from, size_t index) {
    const Reading& slot = from.slots[index];
    if (slot.dropped.load(std::memory_order_relaxed)) return nullptr;
    const char* name = from.hosts.c_str() + from.host_at[index];
    int64_t before_ns = monotonic_ns_.load(std::memory_order_relaxed);
    int fd = openat(from.dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto dir = std::make_shared<const Descriptor>(fd, open_);
    auto read = std::make_unique<ReadDirectory>();
    struct statx& st = read->st;
    if (!stat_open(fd, st) || !volume_.holds(st) || !S_ISDIR(st.stx_mode)) return nullptr;
    read->dir = dir;
    read->opened_ns = before_ns;
    read->id = identity_of(st);
    Growing<Found> found;
    std::vector<Looked> looked;
    alignas(struct dirent64) char buffer[entries_buffer_bytes];
    if (read_entries(fd, volume_, read->names, found, looked, buffer, &slot.dropped) != 0) return nullptr;
    read->listing = listing_of(found, std::move(looked), read->names, true);
    stamp(*read->listing, &st, from.wall_ns);
    std::vector<uint32_t> place = from.place;
    place.push_back(uint32_t(index));
    read->below = subdirectories_of(read->id, std::move(dir), std::move(place),
                                    wall_ns_.load(std::memory_order_relaxed), *read->listing, read->names);
    return read;
}

}  // namespace drive
