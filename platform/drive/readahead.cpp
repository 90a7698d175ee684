#include "platform/drive/readahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/posix/posix.h"

namespace drive {

namespace {

constexpr unsigned most_threads = 8;
// What the read-ahead holds at most, queued, being read and read: a few
// hundred directories, however many wait below, each open, and never more
// than a quarter of the descriptors the process may have.
constexpr size_t most_held = 256;
constexpr size_t share_of_descriptors = 4;
// A reading from a disk waits longer than this, and this for each entry;
// after so many in a row that do not, the cache holds the tree.
constexpr int64_t waited_ns = 100'000;
constexpr int64_t waited_ns_per_entry = 5'000;
constexpr size_t quiet_for = 1024;
// Threads are handed so many directories at once, not one at a time.
constexpr size_t handed_together = 64;
constexpr size_t entries_buffer_bytes = 32 * 1024;
constexpr int warmed_levels = 4;

}  // namespace

unsigned read_ahead_threads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
    unsigned n = unsigned(CPU_COUNT(&cpus));
    return n <= 1 ? 0 : std::min(n, most_threads);
}

// A directory whose subdirectories are read ahead, open for as long as one
// of them may still be opened from it: its own descriptor, for the walk
// closes its one when it leaves.
struct ReadingAhead::Parent {
    explicit Parent(int dir_fd) : fd(dir_fd) {}
    ~Parent() { close(fd); }
    int fd;
};

ReadDirectory::~ReadDirectory() {
    if (fd >= 0) close(fd);
}

ReadingAhead::ReadingAhead(const Volume& volume, ReadAhead mode, Clock& clock)
    : volume_(volume), mode_(mode), clock_(clock), most_held_(most_held) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most_held_ = std::min(most_held_, size_t(limit.rlim_cur / share_of_descriptors));
    if (most_held_ < handed_together) mode_.threads = 0;
    if (mode_.always) engage();
}

// The threads begin with the first directory read ahead. They take no
// signal: the host's are all the walk's, held off and taken where it
// chooses.
void ReadingAhead::engage() {
    engaged_.store(true, std::memory_order_relaxed);
    if (!threads_.empty()) return;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A thread the system will not give is one fewer: the walk reads what
    // none takes itself.
    try {
        for (unsigned i = 0; i < mode_.threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A reading waited for the disk when it took far longer than one from
// memory would (more than a tenth of a millisecond, and more than a few
// microseconds an entry) and its thread has read from a block device since
// it last asked: a thread that was only kept from its CPU has not.
// blocks_read is that thread's count when it last asked.
bool ReadingAhead::waited(int64_t ns, size_t entries, long& blocks_read) {
    if (ns <= waited_ns || ns <= int64_t(entries) * waited_ns_per_entry) return false;
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return false;
    return std::exchange(blocks_read, usage.ru_inblock) != usage.ru_inblock;
}

void ReadingAhead::walk_read(int64_t ns, size_t entries) {
    if (waited(ns, entries, walk_blocks_read_)) {
        quiet_reads_.store(0, std::memory_order_relaxed);
        if (!engaged_.load(std::memory_order_relaxed)) engage();
    } else if (quiet_reads_.fetch_add(1, std::memory_order_relaxed) + 1 >= quiet_for) {
        engaged_.store(false, std::memory_order_relaxed);
    }
}

// The threads' readings tell the same: the disk keeps them waiting, or the
// cache has come to hold the tree.
void ReadingAhead::thread_read(int64_t ns, size_t entries, long& blocks_read) {
    if (mode_.always) return;
    if (waited(ns, entries, blocks_read)) {
        quiet_reads_.store(0, std::memory_order_relaxed);
        engaged_.store(true, std::memory_order_relaxed);
    } else if (quiet_reads_.fetch_add(1, std::memory_order_relaxed) + 1 >= quiet_for) {
        engaged_.store(false, std::memory_order_relaxed);
    }
}

ReadingAhead::~ReadingAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_or_stopping_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ReadingAhead::listed(std::span<const Identity> above, const Identity& id, int fd, const Listing& listing,
                          const NameTable& names) {
    // Only the walk's thread ever changes the sources: an idle read-ahead
    // costs the walk no lock.
    if (!takes_listings()) return;
    bool engaged = engaged_.load(std::memory_order_relaxed);
    Source source{id, 0, nullptr, {}, {}, {}};
    for (const Item& item : listing.items) {
        if (!(item.attribute & dos::attr_directory) || (item.attribute & listed_gone)) continue;
        source.dirs.push_back(item.name);
        source.host_at.push_back(source.hosts.size());
        source.hosts.append(names.host_text(item.name)).push_back('\0');
    }
    // A descriptor of its own, not a copy of the walk's: the threads then
    // never share the walk's open directory.
    int own = !engaged || source.dirs.empty() ? -1 : openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_lock lock(mutex_);
    while (!sources_.empty() && std::find(above.begin(), above.end(), sources_.back().id) == above.end()) {
        drop(sources_.back().serial, SIZE_MAX);
        sources_.pop_back();
    }
    if (own < 0) return;
    source.serial = ++serials_;
    source.parent = std::make_shared<const Parent>(own);
    sources_.push_back(std::move(source));
    size_t woken = fill();
    lock.unlock();
    wake(woken);
}

std::unique_ptr<ReadDirectory> ReadingAhead::take(const Identity& parent, NameTable::Id name) {
    if (sources_.empty()) return nullptr;
    std::unique_lock lock(mutex_);
    auto source =
        std::find_if(sources_.rbegin(), sources_.rend(), [&parent](const Source& s) { return s.id == parent; });
    if (source == sources_.rend()) return nullptr;
    auto at = std::find(source->dirs.begin(), source->dirs.end(), name);
    if (at == source->dirs.end()) return nullptr;
    Key key{source->serial, size_t(at - source->dirs.begin())};
    source->next = std::max(source->next, key.index + 1);
    auto job = jobs_.find(key);
    std::unique_ptr<ReadDirectory> read;
    // One a thread is reading the walk waits for, as it would for the disk
    // itself; one not begun yet it reads itself.
    // One given up on is no longer awaited: its thread drops it unannounced.
    if (job != jobs_.end() && job->second.dropped.load(std::memory_order_relaxed)) job = jobs_.end();
    if (job != jobs_.end() && job->second.state == State::reading) {
        awaited_ = key;
        read_.wait(lock, [&job] { return job->second.state != State::reading; });
        awaited_ = {};
    }
    if (job != jobs_.end() && job->second.state == State::read) read = std::move(job->second.read);
    drop(key.serial, key.index + 1);
    size_t woken = fill();
    lock.unlock();
    wake(woken);
    return read;
}

// The jobs of the source serial before index below: those queued and read
// go now, one being read once it is.
void ReadingAhead::drop(uint64_t serial, size_t below) {
    for (auto job = jobs_.lower_bound({serial, 0}); job != jobs_.end() && job->first.serial == serial;) {
        if (job->first.index >= below) break;
        if (job->second.state == State::reading) {
            job->second.dropped.store(true, std::memory_order_relaxed);
            ++job;
            continue;
        }
        queued_.erase(job->first);
        job = jobs_.erase(job);
    }
}

// Hands the deepest source's next subdirectories to the threads once there
// is room for a few; how many idle threads are to be woken for them.
size_t ReadingAhead::fill() {
    if (!engaged_.load(std::memory_order_relaxed) || jobs_.size() + handed_together > most_held_) return 0;
    size_t handed = 0;
    for (auto source = sources_.rbegin(); source != sources_.rend() && jobs_.size() < most_held_;) {
        if (source->next == source->dirs.size()) {
            ++source;
            continue;
        }
        Key key{source->serial, source->next};
        Job& job = jobs_[key];
        job.handed_wall_ns = clock_.wall_ns();
        job.parent = source->parent;
        job.name = source->hosts.c_str() + source->host_at[source->next];
        queued_.insert(key);
        ++source->next;
        ++handed;
    }
    return std::min(handed, size_t(idle_));
}

// Outside the lock, which the threads woken then take at once.
void ReadingAhead::wake(size_t threads) {
    for (size_t i = 0; i < threads; ++i) queued_or_stopping_.notify_one();
}

void ReadingAhead::work() {
    pthread_setname_np(pthread_self(), "read-ahead");
    long blocks_read = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_or_stopping_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        --idle_;
        if (stopping_) return;
        Key key = *queued_.begin();
        queued_.erase(queued_.begin());
        Job& job = jobs_.at(key);
        job.state = State::reading;
        lock.unlock();
        std::unique_ptr<ReadDirectory> read = read_directory(job, blocks_read);
        lock.lock();
        if (job.dropped.load(std::memory_order_relaxed)) {
            jobs_.erase(key);
            continue;
        }
        job.read = std::move(read);
        job.state = State::read;
        job.parent.reset();
        if (key == awaited_) read_.notify_one();
    }
}

// The same opening as the walk's own, never through a link, and the same
// reading; null when the directory cannot be had as one of the volume's.
std::unique_ptr<ReadDirectory> ReadingAhead::read_directory(const Job& job, long& blocks_read) {
    int64_t began = posix::monotonic_ns();
    int fd = openat(job.parent->fd, job.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct statx st;
    if (!stat_open(fd, st) || !volume_.holds(st) || !S_ISDIR(st.stx_mode)) {
        close(fd);
        return nullptr;
    }
    auto read = std::make_unique<ReadDirectory>(fd);
    read->id = identity_of(st);
    Growing<Found> found;
    std::vector<Looked> looked;
    alignas(struct dirent64) char buffer[entries_buffer_bytes];
    if (read_entries(fd, volume_, read->names, found, looked, buffer, &job.dropped) != 0) return nullptr;
    thread_read(posix::monotonic_ns() - began, found.size(), blocks_read);
    read->listing = listing_of(found, std::move(looked), read->names, true);
    stamp(*read->listing, &st, job.handed_wall_ns);
    for (const Item& item : read->listing->items) {
        if (!(item.attribute & dos::attr_directory)) continue;
        warm(fd, read->names.host_name(item.name), warmed_levels, buffer);
        break;
    }
    return read;
}

// The walk enters the first subdirectory of a directory as soon as it has
// searched it, and the first below that: down such a chain it would wait for
// one reading at a time. The chain below a directory read here is read too,
// so far down, for the blocks that the walk's own readings then find in
// memory. Nothing of it is kept.
void ReadingAhead::warm(int parent, const char* name, int levels, std::span<char> buffer) const {
    // Looked at first, as the walk looks: opening a mount point that is not
    // there yet would mount it.
    struct statx look;
    if (!stat_entry(parent, name, look) || !S_ISDIR(look.stx_mode) || !volume_.holds(look)) return;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct statx st;
    std::string first;
    if (stat_open(fd, st) && volume_.holds(st)) {
        for (ssize_t n; (n = getdents64(fd, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
                at += e->d_reclen;
                const char* entry = e->d_name;
                if (e->d_type != DT_DIR || (entry[0] == '.' && (!entry[1] || (entry[1] == '.' && !entry[2])))) continue;
                if (first.empty() || std::strcmp(entry, first.c_str()) < 0) first = entry;
            }
        }
    }
    if (levels > 1 && !first.empty()) warm(fd, first.c_str(), levels - 1, buffer);
    close(fd);
}

}  // namespace drive
