// What the drive's suites share: drive C: on a fixture tree, on a clock the
// test drives; searches as lists of names; an observer that records what it
// is told; a tmpfs of a death test's own.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/drive/drive.h"
#include "tests/tree.h"

namespace drive_test {

using Names = std::vector<std::string>;

constexpr int64_t ms = 1'000'000;
// Older than the file system's clock step by far: a tree made just now is as
// trusted as one of a user's.
constexpr int64_t aged_ns = 1000 * ms;
// Past the time a look at a directory holds for: a search begun later looks again.
constexpr int64_t look_ns = 2 * ms;

// The drive's clock: a look at a directory holds until the test moves the
// clock on; the wall stands as far ahead of the host's as the tree's age
// (behind it for a tree that is to be too fresh to trust).
class TestClock : public drive::Clock {
public:
    explicit TestClock(int64_t age_ns = aged_ns) : age_ns_(age_ns) {}
    int64_t monotonic_ns() override { return now_ns_; }
    int64_t wall_ns() override;
    void advance(int64_t ns) { now_ns_ += ns; }

private:
    int64_t age_ns_;
    int64_t now_ns_ = 0;
};

// The clock of a test that never moves it, its trees aged.
TestClock& still_clock();

// The tree as drive C:, DOS's current directory starting at a host path
// below its root, or at the root.
std::unique_ptr<pc::Drive> drive_of(const Tree& t, const std::string& start = "", bool dry_run = false,
                                    drive::Clock& clock = still_clock(), drive::Observer* observer = nullptr);

Names found(pc::Drive& drive, const char* pattern, uint8_t mask);
dos::SearchRecord first(pc::Drive& drive, const char* pattern, uint8_t mask = 0x16);
std::string cwd(pc::Drive& drive);

// What a run's log is told: every file the drive is asked to delete, deleted
// or kept, with its size (a link's own), its DOS path and its host path (the
// reason of a file kept in reasons); every directory it could not read. The
// observer's own file stays, under every name it has.
class Recorder : public drive::Observer {
public:
    bool is_own(dev_t dev, ino_t ino) const override { return dev == own.st_dev && ino == own.st_ino; }
    // Counts the deletions under way: each report of one comes while it is.
    struct Counted : Hold {
        explicit Counted(int& n) : attempts(n) { ++attempts; }
        ~Counted() override { --attempts; }
        int& attempts;
    };
    std::unique_ptr<Hold> removing(uint64_t size, const std::string& dos, const std::string& host) override;
    void removal(const drive::Removal& r) override;
    void unreadable(const std::string& dos, const std::string& host, const std::string& reason) override;
    [[noreturn]] void root_lost(const std::string& reason) override;

    struct stat own {};
    int pending = 0;
    bool under_way = false;  // told of a removal ahead, not yet of its outcome
    Names lines, reasons, ahead;
    // Run as each removal is about to go, after every check.
    std::function<void()> on_removing;
};

// A directory of every kind of entry: plain and generated names, hidden
// ones, a read-only file, directories, a link and a FIFO.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        t.file("REPORT.BAK", 12345);
        t.file("notes.bakup", 7);
        t.file("README.TXT");
        t.file("readme.txt");
        t.file("Makefile");
        t.file("CMakeLists.txt");
        t.file(".hidden.bak", 3);
        t.file("archive.tar.gz");
        t.file("noext");
        t.file("ro.bak", 1, 0444);
        t.dir("sub");
        t.dir("sub.bak");
        t.dir(".git");
        t.link("link.bak", "REPORT.BAK");
        ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0644), 0);
    }
    Tree t;
};

// The drive's reads of directory entries go to the kernel through this
// binary's own getdents64, which counts them and fails one when asked: the
// read after `fail_after` more fails with `error`.
struct EntryReads {
    int calls = 0;
    int fail_after = -1;
    int error = 0;
};
EntryReads& entry_reads();

// The directory's change time, in nanoseconds.
int64_t change_time(const std::string& dir);
// Others' change to the directory, made after the time deleted_at, shows in
// its change time: where the file system's clock steps coarsely (before
// Linux 6.13), its time is stamped again until it has moved on.
void changed_since(const std::string& dir, int64_t deleted_at);

// Whether the kernel lists the mounts on a mount (from Linux 6.8), by which
// the drive knows that nothing is mounted below its root.
bool kernel_lists_mounts();

// In a death test's child: mounts of its own, none of them seen outside,
// and a tmpfs on dir.
bool own_tmpfs_on(const std::string& dir);

}  // namespace drive_test
