// The drive's search table: find first and find next as DOS gives them, each
// search on its own record, whatever else runs between.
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

// Expected lists are compared in order as well as content. They follow the host names byte by
// byte: names with a leading dot first, then capitals, then lower case, so REPORT.BAK comes before
// archive.tar.gz (ARCHIV~1.GZ). Hidden, system and directory entries show only when the mask has
// their bit (0x02, 0x04, 0x10), while the read-only RO.BAK shows even under mask 0x00.
TEST_F(Fixture, FindFirstCases) {
    struct Case {
        const char* pattern;
        uint8_t mask;
        Names names;
    };
    const Case cases[] = {
        {"*.BAK", 0x2F, {"HIDDEN~1.BAK", "REPORT.BAK", "LINK.BAK", "RO.BAK"}},
        {"*.bak", 0x2F, {"HIDDEN~1.BAK", "REPORT.BAK", "LINK.BAK", "RO.BAK"}},
        {"*.BAK", 0x21, {"REPORT.BAK", "LINK.BAK", "RO.BAK"}},
        {"*.BA?", 0x2F, {"HIDDEN~1.BAK", "REPORT.BAK", "LINK.BAK", "NOTES~1.BA~", "RO.BAK"}},
        {"*.BAK", 0x16, {"HIDDEN~1.BAK", "REPORT.BAK", "LINK.BAK", "RO.BAK", "SUB.BAK"}},
        {"*", 0x2F, {"MAKEFILE", "FIFO", "NOEXT"}},
        {"*.", 0x2F, {"MAKEFILE", "FIFO", "NOEXT"}},
        {"*.", 0x21, {"MAKEFILE", "NOEXT"}},
        {"*.*",
         0x00,
         {"CMAKEL~1.TXT", "MAKEFILE", "README.TXT", "REPORT.BAK", "ARCHIV~1.GZ", "LINK.BAK", "NOEXT", "NOTES~1.BA~",
          "README~1.TXT", "RO.BAK"}},
        {"*.*",
         0x10,
         {"CMAKEL~1.TXT", "MAKEFILE", "README.TXT", "REPORT.BAK", "ARCHIV~1.GZ", "LINK.BAK", "NOEXT", "NOTES~1.BA~",
          "README~1.TXT", "RO.BAK", "SUB", "SUB.BAK"}},
        {"*.*",
         0x16,
         {"GIT~1", "HIDDEN~1.BAK", "CMAKEL~1.TXT", "MAKEFILE", "README.TXT", "REPORT.BAK", "ARCHIV~1.GZ", "FIFO",
          "LINK.BAK", "NOEXT", "NOTES~1.BA~", "README~1.TXT", "RO.BAK", "SUB", "SUB.BAK"}},
        {"README?.TXT", 0x2F, {"README.TXT"}},
        {"README??.TXT", 0x2F, {"README.TXT", "README~1.TXT"}},
        {"?EPORT.BAK", 0x2F, {"REPORT.BAK"}},
        {"?REPORT.BAK", 0x2F, {}},
        {"R?.B?K", 0x2F, {"RO.BAK"}},
        {"REPORT.B", 0x2F, {}},
        {"REPORT.B??", 0x2F, {"REPORT.BAK"}},
        {"REPORTXYZ.BAK", 0x2F, {}},
        {"", 0x2F, {}},
        {"A.B.C", 0x2F, {}},
        {"*.*.*", 0x16, {}},
        {"SUB", 0x2F, {}},
    };
    auto drive = drive_of(t);
    // The mask is cast because a uint8_t would print as a character.
    for (const Case& c : cases) EXPECT_EQ(found(*drive, c.pattern, c.mask), c.names) << c.pattern << " " << int(c.mask);
}

// A search for files gives each one's size and read-only bit; a search for
// directories gives its files by name and type alone.
TEST_F(Fixture, TheRecordCarriesAttributeSizeAndName) {
    struct Case {
        const char* name;
        uint8_t mask, attribute;
        uint64_t size;
    };
    auto drive = drive_of(t);
    // The link's size is 10, the length of its target's name REPORT.BAK, not the 12345 bytes
    // behind it. RO.BAK loses bit 0x01 and its size under mask 0x16, while HIDDEN~1.BAK keeps 0x02
    // there, since that bit comes from the dot in its host name. GIT~1 is both hidden and a
    // directory: 0x02 + 0x10 = 0x12.
    for (auto c :
         {Case{"REPORT.BAK", 0x2F, 0x20, 12345}, Case{"RO.BAK", 0x2F, 0x21, 1}, Case{"HIDDEN~1.BAK", 0x2F, 0x22, 3},
          Case{"LINK.BAK", 0x2F, 0x20, 10}, Case{"FIFO", 0x2F, 0x04, 0}, Case{"SUB", 0x16, 0x10, 0},
          Case{"GIT~1", 0x16, 0x12, 0}, Case{"RO.BAK", 0x16, 0x20, 0}, Case{"HIDDEN~1.BAK", 0x16, 0x22, 0}}) {
        dos::SearchRecord r = first(*drive, c.name, c.mask);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.attribute, c.attribute) << c.name << " mask " << int(c.mask);
        EXPECT_EQ(r.size, c.size) << c.name << " mask " << int(c.mask);
    }
}

TEST(Drive, SizesAreSixtyFourBitAndTimesAreDos) {
    Tree t;
    // 5 GiB is 5368709120 bytes, more than 32 bits hold, so a size cut short on the way would
    // show.
    t.file("big.dat", off_t(5) << 30);
    // The first entry is the access time, which is left alone; only the modification time is set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    struct tm when {};
    // With tm_isdst at -1, mktime works out daylight saving itself, so the file's time is 13:45:30
    // local time in whatever zone the test runs.
    when.tm_year = 2024 - 1900, when.tm_mon = 6 - 1, when.tm_mday = 15, when.tm_hour = 13, when.tm_min = 45,
    when.tm_sec = 30, when.tm_isdst = -1;
    times[1].tv_sec = mktime(&when);
    ASSERT_EQ(utimensat(AT_FDCWD, t.path("big.dat").c_str(), times, 0), 0);
    auto drive = drive_of(t);
    dos::SearchRecord r = first(*drive, "BIG.DAT", 0x2F);
    EXPECT_EQ(r.size, uint64_t(5) << 30);
    // DOS keeps seconds in steps of two, so 30 is stored as 15, and years count from 1980, so 2024
    // is stored as 44. The packed words are 0x6DAF for the time and 0x58CF for the date.
    EXPECT_EQ(r.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(r.date, ((2024 - 1980) << 9) | (6 << 5) | 15);
}

// b.bak is made before a.bak, so the expected order cannot come from the order of creation. The
// dot entries are directories and vanish under 0x2F, which lacks bit 0x10.
TEST_F(Fixture, BelowTheRootDotAndDotDotComeFirst) {
    t.file("sub/b.bak");
    t.file("sub/a.bak");
    auto drive = drive_of(t);
    ASSERT_TRUE(drive->change_dir("SUB"));
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "A.BAK", "B.BAK"}));
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"A.BAK", "B.BAK"}));
    dos::SearchRecord dot = first(*drive, "*.*");
    EXPECT_EQ(dot.attribute, 0x10);
}

// Each search goes on from its own record, whatever ran in between.
TEST_F(Fixture, ASearchResumesAfterOtherSearchesChangesAndDeletions) {
    t.file("sub/x.bak");
    t.file("sub/y.bak");
    auto drive = drive_of(t);
    dos::SearchRecord outer;
    // Mask 0x21 leaves out the hidden file and the directory SUB.BAK, so this search has three
    // names to give: REPORT.BAK, LINK.BAK and RO.BAK.
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, outer));
    EXPECT_STREQ(outer.name, "REPORT.BAK");
    // The file removed is the one the outer record stands on; the search must still find its way
    // to the next name.
    ASSERT_TRUE(drive->remove("REPORT.BAK"));
    ASSERT_TRUE(drive->change_dir("C:\\SUB"));
    dos::SearchRecord inner;
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, inner));
    EXPECT_STREQ(inner.name, "X.BAK");
    EXPECT_EQ(found(*drive, "*.*", 0x21), (Names{"X.BAK", "Y.BAK"}));
    // The outer search began in the root and goes on there, though the current directory is now
    // SUB. The inner one is later resumed from the root in the same way.
    ASSERT_TRUE(drive->find_next(outer));
    EXPECT_STREQ(outer.name, "LINK.BAK");
    ASSERT_TRUE(drive->change_dir(".."));
    ASSERT_TRUE(drive->find_next(inner));
    EXPECT_STREQ(inner.name, "Y.BAK");
    ASSERT_TRUE(drive->find_next(outer));
    EXPECT_STREQ(outer.name, "RO.BAK");
    EXPECT_FALSE(drive->find_next(outer));
    EXPECT_FALSE(drive->find_next(inner));
    // A search that has run out stays so, also when asked again after another search has ended.
    EXPECT_FALSE(drive->find_next(outer));
}

// A record handed to a new search belongs to it, found something or not: the
// search it held before never goes on through it, and other records' do.
TEST_F(Fixture, ARecordGivenToASearchThatFindsNothingEndsThere) {
    auto drive = drive_of(t);
    dos::SearchRecord record, other;
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, record));
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, other));
    // The failed search takes the record away from the one still open on it, so the next call must
    // not give LINK.BAK.
    EXPECT_FALSE(drive->find_first("*.ZZZ", 0x21, record));
    EXPECT_FALSE(drive->find_next(record));
    EXPECT_FALSE(drive->find_first("", 0x21, record));
    EXPECT_FALSE(drive->find_next(record));
    ASSERT_TRUE(drive->find_next(other));
    EXPECT_STREQ(other.name, "LINK.BAK");
    // A record whose search failed can be used again and starts from the first name.
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, record));
    EXPECT_STREQ(record.name, "REPORT.BAK");
}

// A search that is never finished gives its place up at last; the others go on.
TEST_F(Fixture, AbandonedSearchesDoNotStopNewOnes) {
    auto drive = drive_of(t);
    dos::SearchRecord walk;
    // The pattern and mask match 15 names in the fixture's root, the first of them given here,
    // which is why walked starts at 1 and stops at 15.
    ASSERT_TRUE(drive->find_first("*.*", 0x16, walk));
    std::vector<dos::SearchRecord> abandoned(1000);
    int walked = 1;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(drive->find_first("*.BAK", 0x21, abandoned[i]));
        // One step every fifty new searches keeps the walk in use among the abandoned ones. Its 14
        // remaining steps fall at i = 0, 50 and so on up to 650.
        if (i % 50 == 0 && walked < 15) {
            EXPECT_TRUE(drive->find_next(walk)) << i;
            ++walked;
        }
    }
    // All 15 names have been given, so nothing is left.
    EXPECT_FALSE(drive->find_next(walk));
    EXPECT_EQ(found(*drive, "*.BAK", 0x21), (Names{"REPORT.BAK", "LINK.BAK", "RO.BAK"}));
}

}  // namespace

}  // namespace drive_test
