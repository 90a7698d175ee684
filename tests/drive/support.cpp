/*
 * Opens drives on test trees, turns searches into lists of names, and records what a drive tells
 * its observer. Directory reads pass through the getdents64 defined at the end, which shares one
 * set of counters with the tests through entry_reads(). For a deletion the recorder expects
 * removing() first, then removal() while the returned hold is still alive. The rest reads or moves
 * on a directory's change time and sets up private mounts.
 */
#include "tests/drive/support.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>

#include "platform/posix/posix.h"
#include "tests/namespaces.h"

namespace drive_test {

// One instance lasts for the whole process, so calls keeps growing from test to test unless it is
// reset.
EntryReads& entry_reads() {
    static EntryReads reads;
    return reads;
}

// Adding now_ns_ makes advance() move the wall along with the monotonic clock. An age of 1000 ms
// makes a new tree look a second old; a negative one puts its change time in the wall's future.
int64_t TestClock::wall_ns() { return posix::realtime_ns() + age_ns_ + now_ns_; }

TestClock& still_clock() {
    static TestClock clock;
    return clock;
}

// A failed open is recorded as a test failure with its reason, and the null pointer is still
// returned.
std::unique_ptr<pc::Drive> drive_of(const Tree& t, const std::string& start, bool dry_run, drive::Clock& clock,
                                    drive::Observer* observer) {
    std::string why;
    // The drive's own readings alone, as the tests count and fail them.
    auto d =
        drive::open_at(t.root(), start.empty() ? t.root() : t.path(start), why, observer, dry_run, clock, nullptr, {0});
    EXPECT_TRUE(d) << why;
    return d;
}

Names found(pc::Drive& drive, const char* pattern, uint8_t mask) {
    Names names;
    dos::SearchRecord record;
    for (bool ok = drive.find_first(pattern, mask, record); ok; ok = drive.find_next(record))
        names.push_back(record.name);
    return names;
}

// A miss fails the test but does not end it, so the record starts zeroed.
dos::SearchRecord first(pc::Drive& drive, const char* pattern, uint8_t mask) {
    dos::SearchRecord record{};
    EXPECT_TRUE(drive.find_first(pattern, mask, record)) << pattern;
    return record;
}

std::string cwd(pc::Drive& drive) {
    char path[dos::dir_path_chars + 1];
    drive.current_dir(path);
    return path;
}

// The hold raises pending before the hook runs and lowers it when the caller lets it go.
std::unique_ptr<drive::Observer::Hold> Recorder::removing(uint64_t size, const std::string& dos,
                                                          const std::string& host) {
    ahead.push_back("deleting " + std::to_string(size) + " " + dos + " " + host);
    under_way = true;
    auto hold = std::make_unique<Counted>(pending);
    if (on_removing) on_removing();
    return hold;
}

void Recorder::removal(const drive::Removal& r) {
    // After removing(), pending must be 1; a file kept or only marked by a dry run without that
    // call must find it 0.
    EXPECT_EQ(pending, under_way ? 1 : 0) << "a deletion reported outside its hold";
    EXPECT_TRUE(under_way || r.outcome == drive::Outcome::kept || r.outcome == drive::Outcome::would_delete)
        << "a file went with no line ahead";
    under_way = false;
    const char* word = r.outcome == drive::Outcome::deleted           ? "deleted "
                       : r.outcome == drive::Outcome::would_delete    ? "would-delete "
                       : r.outcome == drive::Outcome::deleted_outside ? "deleted-outside "
                                                                      : "kept ";
    lines.push_back(word + std::to_string(r.size) + " " + r.dos_path + " " + r.host_path);
    if (r.outcome == drive::Outcome::kept) reasons.push_back(r.detail);
}

void Recorder::unreadable(const std::string& dos, const std::string& host, const std::string& reason) {
    lines.push_back("unreadable " + dos + " " + host + " " + reason);
}

void Recorder::root_lost(const std::string& reason) {
    std::fprintf(stderr, "root lost after %zu deletions: %s\n", ahead.size(), reason.c_str());
    std::fflush(stderr);
    // The distinct exit code lets a parent process recognise this ending; _Exit runs no
    // destructors or exit handlers.
    std::_Exit(7);
}

int64_t change_time(const std::string& dir) {
    struct stat st {};
    EXPECT_EQ(stat(dir.c_str(), &st), 0) << dir;
    return st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
}

void changed_since(const std::string& dir, int64_t deleted_at) {
    struct stat st {};
    // Setting the mode it already has changes nothing but the change time. The mask drops the file
    // type bits, which chmod does not take.
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    while (change_time(dir) == deleted_at) ASSERT_EQ(chmod(dir.c_str(), st.st_mode & 07777), 0) << dir;
}

bool kernel_lists_mounts() {
#ifdef SYS_listmount
    constexpr long listmount_call = SYS_listmount;
#else
    // Headers may be older than the running kernel, so the number is given here and the call
    // itself decides: any error but ENOSYS means the kernel knows it.
    constexpr long listmount_call = 458;
#endif
    errno = 0;
    return syscall(listmount_call, nullptr, nullptr, 0, 0) == 0 || errno != ENOSYS;
}

bool own_tmpfs_on(const std::string& dir) {
    // The order matters: propagation is cut for every mount before the tmpfs goes on, so it cannot
    // spread outside, and a failed step stops those after it.
    return !namespaces::enter_own_mounts() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0;
}

}  // namespace drive_test

// The drive's read-ahead reads on threads of its own.
extern "C" ssize_t getdents64(int fd, void* buffer, size_t bytes) noexcept {
    static std::mutex counting;
    {
        std::lock_guard lock(counting);
        drive_test::EntryReads& reads = drive_test::entry_reads();
        ++reads.calls;
        // With fail_after at 2, two reads pass and the third fails, leaving -1, so later reads
        // work again.
        if (reads.fail_after >= 0 && reads.fail_after-- == 0) {
            errno = reads.error;
            return -1;
        }
    }
    // The system call is made directly, since calling getdents64 by name would come back here, and
    // outside the lock, so threads do not wait on each other's reads.
    return syscall(SYS_getdents64, fd, buffer, bytes);
}
