// The drive's removal: what goes, what stays and why, as the observer is
// told of it, in a deleting run and a dry run.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/drive/names.h"
#include "tests/drive/support.h"
#include "tests/namespaces.h"
#include "tests/tree.h"

namespace drive_test {

namespace {

TEST_F(Fixture, DeleteRefusesAndLeavesTheFileSystemAsItWas) {
    auto drive = drive_of(t);
    for (const char* name : {"RO.BAK", "SUB", "SUB.BAK", "NOTHERE.BAK", "*.BAK", "", "..", "C:\\REPORT.BAK"})
        EXPECT_FALSE(drive->remove(name)) << name;
    for (const char* host : {"ro.bak", "sub", "sub.bak", "REPORT.BAK"}) EXPECT_TRUE(t.exists(host)) << host;

    dos::SearchRecord r = first(*drive, "NOTES~1.BA~");
    ASSERT_EQ(unlink(t.path("notes.bakup").c_str()), 0);
    EXPECT_FALSE(drive->remove(r.name));
}

TEST_F(Fixture, DeleteRemovesALinkAndLeavesItsTarget) {
    auto drive = drive_of(t);
    EXPECT_TRUE(drive->remove("link.bak"));
    EXPECT_FALSE(t.exists("link.bak"));
    EXPECT_TRUE(t.exists("REPORT.BAK"));
    EXPECT_TRUE(drive->remove("NOTES~1.BA~"));
    EXPECT_FALSE(t.exists("notes.bakup"));
    EXPECT_FALSE(drive->remove("NOTES~1.BA~"));
}

// A dry run is told the same, each file that would go as would-delete, and
// leaves every file where it was.
class Reported : public testing::TestWithParam<bool> {};

TEST_P(Reported, EachDeletionIsReportedAndTheObserversOwnFileStays) {
    bool dry_run = GetParam();
    Tree t;
    t.dir("Sub Dir");
    t.file("Sub Dir/Report.bak", 12345);
    t.file("Sub Dir/ro.bak", 7, 0444);
    t.file("Sub Dir/gone.bak", 5);
    t.file("log.txt", 3);
    ASSERT_EQ(link(t.path("log.txt").c_str(), t.path("Sub Dir/log.bak").c_str()), 0);
    t.link("Sub Dir/link.bak", "../log.txt");
    Recorder r;
    ASSERT_EQ(stat(t.path("log.txt").c_str(), &r.own), 0);
    std::string why;
    auto drive = drive::open_at(t.root(), t.root(), why, &r, dry_run);
    ASSERT_TRUE(drive) << why;

    ASSERT_TRUE(drive->change_dir("SUBDIR~1"));
    first(*drive, "*.*");
    ASSERT_EQ(::remove(t.path("Sub Dir/gone.bak").c_str()), 0);  // behind the drive's back
    EXPECT_TRUE(drive->remove("REPORT.BAK"));
    EXPECT_FALSE(drive->remove("RO.BAK"));
    EXPECT_FALSE(drive->remove("LOG.BAK"));
    EXPECT_TRUE(drive->remove("LINK.BAK"));
    EXPECT_FALSE(drive->remove("GONE.BAK"));
    EXPECT_FALSE(drive->remove("NOSUCH.BAK"));
    EXPECT_FALSE(drive->remove(".."));
    ASSERT_TRUE(drive->change_dir(".."));
    EXPECT_FALSE(drive->remove("LOG.TXT"));
    EXPECT_FALSE(drive->remove("SUBDIR~1"));

    const std::string& h = t.root();
    std::string gone = dry_run ? "would-delete " : "deleted ";
    EXPECT_EQ(r.lines, (Names{gone + "12345 C:\\SUBDIR~1\\REPORT.BAK " + h + "/Sub Dir/Report.bak",
                              "kept 7 C:\\SUBDIR~1\\RO.BAK " + h + "/Sub Dir/ro.bak",
                              "kept 3 C:\\SUBDIR~1\\LOG.BAK " + h + "/Sub Dir/log.bak",
                              gone + "10 C:\\SUBDIR~1\\LINK.BAK " + h + "/Sub Dir/link.bak",
                              "kept 0 C:\\SUBDIR~1\\GONE.BAK " + h + "/Sub Dir/gone.bak",
                              "kept 3 C:\\LOG.TXT " + h + "/log.txt"}));
    EXPECT_EQ(r.reasons, (Names{"read-only", "the log", "not found", "the log"}));
    Names ahead{"deleting 12345 C:\\SUBDIR~1\\REPORT.BAK " + h + "/Sub Dir/Report.bak",
                "deleting 10 C:\\SUBDIR~1\\LINK.BAK " + h + "/Sub Dir/link.bak"};
    EXPECT_EQ(r.ahead, dry_run ? Names{} : ahead);
    EXPECT_EQ(r.pending, 0);
    EXPECT_TRUE(t.exists("log.txt"));
    EXPECT_TRUE(t.exists("Sub Dir/log.bak"));
    EXPECT_EQ(t.exists("Sub Dir/Report.bak"), dry_run);
    EXPECT_EQ(t.exists("Sub Dir/link.bak"), dry_run);
}

INSTANTIATE_TEST_SUITE_P(Drive, Reported, testing::Bool(),
                         [](const auto& p) { return p.param ? "DryRun" : "Deleting"; });

// A name the directory's listing gave a file that is a directory by the time
// it is to go is kept, and said to be one; a directory listed as one is no
// file at all.
TEST(Drive, AFileThatBecameADirectoryIsKeptAsOne) {
    Tree t;
    t.file("became.bak");
    t.dir("was.bak");
    Recorder r;
    auto drive = drive_of(t, "", false, still_clock(), &r);
    first(*drive, "*.BAK", 0x2F);
    ASSERT_EQ(unlink(t.path("became.bak").c_str()), 0);
    ASSERT_EQ(mkdir(t.path("became.bak").c_str(), 0755), 0);
    EXPECT_FALSE(drive->remove("BECAME.BAK"));
    EXPECT_FALSE(drive->remove("WAS.BAK"));
    EXPECT_EQ(r.reasons, Names{"a directory"});
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_TRUE(t.exists("became.bak"));
}

// The only window a check leaves: a level above moved out of C:\ after the
// way down was confirmed and before the unlink (here, as the observer writes
// its line ahead). The file goes, outside C:\ by then, and is never reported
// as an ordinary deletion; nothing more goes there.
TEST(Drive, AFileThatWentAsItsDirectoryLeftIsReportedAsGoneOutside) {
    Tree t;
    t.files({"in/a/b/f.bak", "in/a/b/g.bak"});
    t.dir("out");
    Recorder r;
    r.on_removing = [&] {
        r.on_removing = nullptr;
        ASSERT_EQ(rename(t.path("in/a").c_str(), t.path("out/a").c_str()), 0);
    };
    std::string why;
    auto drive = drive::open_at(t.path("in"), t.path("in"), why, &r, false, still_clock());
    ASSERT_TRUE(drive) << why;
    ASSERT_TRUE(drive->change_dir("C:\\A\\B"));
    EXPECT_TRUE(drive->remove("F.BAK"));
    EXPECT_FALSE(drive->remove("G.BAK"));
    const std::string h = t.path("in");
    EXPECT_EQ(r.ahead, Names{"deleting 1 C:\\A\\B\\F.BAK " + h + "/a/b/f.bak"});
    EXPECT_EQ(r.lines, (Names{"deleted-outside 1 C:\\A\\B\\F.BAK " + h + "/a/b/f.bak",
                              "kept 1 C:\\A\\B\\G.BAK " + h + "/a/b/g.bak"}));
    EXPECT_EQ(r.reasons, Names{"moved out of the drive"});
    EXPECT_FALSE(t.exists("out/a/b/f.bak"));
    EXPECT_TRUE(t.exists("out/a/b/g.bak"));
}

// A file a dry run would delete is gone from its directory's listing
// alone: later searches pass it over, as after a deletion, while it stays
// on the host; so do listings read again, after others changed the
// directory or while its change time is too fresh to trust (as here, made
// just now on the drive's clock); a second attempt finds nothing to delete.
TEST(Drive, ADryRunMarksTheFileGoneInTheListingAlone) {
    Tree t;
    t.file("a.bak");
    t.file("b.bak");
    t.file("c.txt");
    TestClock fresh(-aged_ns);
    auto drive = drive_of(t, "", true, fresh);
    dos::SearchRecord r = first(*drive, "*.BAK", 0x2F);
    ASSERT_TRUE(drive->remove(r.name));
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "C.TXT"}));
    EXPECT_EQ(found(*drive, "A.*", 0x2F), Names{});
    ASSERT_TRUE(drive->find_next(r));
    EXPECT_STREQ(r.name, "B.BAK");
    t.file("d.bak");
    fresh.advance(look_ns);
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{"B.BAK", "C.TXT", "D.BAK"}));
    EXPECT_FALSE(drive->remove("A.BAK"));
    EXPECT_TRUE(t.exists("a.bak"));
}

// A dry run confirms the way down too: what it would delete in a directory
// moved out of the drive is kept, not reported as would-delete.
TEST(Drive, ADryRunKeepsWhatAMovedDirectoryHolds) {
    Tree t;
    t.files({"in/a/f1.bak", "in/a/f2.bak"});
    t.dir("out");
    Recorder r;
    std::string why;
    auto drive = drive::open_at(t.path("in"), t.path("in"), why, &r, true);
    ASSERT_TRUE(drive) << why;
    ASSERT_TRUE(drive->change_dir("C:\\A"));
    EXPECT_TRUE(drive->remove("F1.BAK"));
    ASSERT_EQ(rename(t.path("in/a").c_str(), t.path("out/a").c_str()), 0);
    EXPECT_FALSE(drive->remove("F2.BAK"));
    const std::string h = t.path("in");
    EXPECT_EQ(r.lines,
              (Names{"would-delete 1 C:\\A\\F1.BAK " + h + "/a/f1.bak", "kept 1 C:\\A\\F2.BAK " + h + "/a/f2.bak"}));
    EXPECT_TRUE(t.exists("out/a/f1.bak"));
    EXPECT_TRUE(t.exists("out/a/f2.bak"));
}

// Permissions bind only a user who is not root, so root's run drops to
// nobody; the tree's root is closed to both.
void as_bound_user(const Tree& t, void (*check)(const Tree&)) {
    chmod(t.root().c_str(), 0555);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                std::_Exit(3);
            check(t);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void permissions_hold(pc::Drive& drive) {
    EXPECT_FALSE(drive.remove("OPEN.BAK"));  // the root is not writable
    ASSERT_TRUE(drive.change_dir("LOCKED"));
    EXPECT_FALSE(drive.remove("A.BAK"));
    ASSERT_TRUE(drive.change_dir(".."));
    EXPECT_FALSE(drive.change_dir("CLOSED"));
    EXPECT_EQ(cwd(drive), "");
}

void host_words_hold(const Tree& t, bool dry_run) {
    Recorder r;
    auto drive = drive_of(t, "locked", dry_run, still_clock(), &r);
    EXPECT_FALSE(drive->remove("A.BAK"));
    EXPECT_EQ(r.reasons, Names{"Permission denied"});
}

// A dry run is refused what a deletion would be: it asks the host whether
// the directory may be written to.
class Permissions : public testing::TestWithParam<bool> {};

TEST_P(Permissions, OfTheHostHold) {
    Tree t;
    t.dir("locked");
    t.file("locked/a.bak");
    t.dir("closed", 0644);
    t.file("open.bak");
    chmod(t.path("locked").c_str(), 0555);
    if (GetParam()) {
        as_bound_user(t, [](const Tree& tree) { permissions_hold(*drive_of(tree, "", true)); });
    } else {
        as_bound_user(t, [](const Tree& tree) { permissions_hold(*drive_of(tree)); });
    }
    EXPECT_TRUE(t.exists("locked/a.bak"));
    EXPECT_TRUE(t.exists("open.bak"));
}

// What the host refuses is kept with the host's own words, in a deleting run
// and a dry run alike.
TEST_P(Permissions, RefusedAreKeptWithTheHostsWords) {
    Tree t;
    t.dir("locked");
    t.file("locked/a.bak");
    chmod(t.path("locked").c_str(), 0555);
    if (GetParam()) {
        as_bound_user(t, [](const Tree& tree) { host_words_hold(tree, true); });
    } else {
        as_bound_user(t, [](const Tree& tree) { host_words_hold(tree, false); });
    }
    EXPECT_TRUE(t.exists("locked/a.bak"));
}

INSTANTIATE_TEST_SUITE_P(Drive, Permissions, testing::Bool(),
                         [](const auto& p) { return p.param ? "DryRun" : "Deleting"; });

}  // namespace

}  // namespace drive_test
