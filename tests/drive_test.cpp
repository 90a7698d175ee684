// Drive C: on a fixture directory: names, attributes, searches, delete and
// change directory as the DOS file services give them.
#include "platform/drive/drive.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive/names.h"
#include "tests/namespaces.h"
#include "tests/tree.h"

namespace {

// The tree as drive C:, DOS's current directory starting at a host path
// below its root, or at the root.
std::unique_ptr<pc::Drive> drive_of(const Tree& t, const std::string& start = "", bool dry_run = false) {
    std::string why;
    auto d = drive::open_at(t.root(), start.empty() ? t.root() : t.path(start), why, nullptr, dry_run);
    EXPECT_TRUE(d) << why;
    return d;
}

std::vector<std::string> found(pc::Drive& drive, const char* pattern, uint8_t mask) {
    std::vector<std::string> names;
    dos::SearchRecord record;
    for (bool ok = drive.find_first(pattern, mask, record); ok; ok = drive.find_next(record))
        names.push_back(record.name);
    return names;
}

dos::SearchRecord first(pc::Drive& drive, const char* pattern, uint8_t mask = 0x16) {
    dos::SearchRecord record{};
    EXPECT_TRUE(drive.find_first(pattern, mask, record)) << pattern;
    return record;
}

std::string cwd(pc::Drive& drive) {
    char path[dos::dir_path_chars + 1];
    drive.current_dir(path);
    return path;
}

using Names = std::vector<std::string>;

// ---- names ----

// One directory's host names named as one listing names them, in byte order.
class Named {
public:
    explicit Named(std::vector<std::string> hosts) { add(std::move(hosts)); }
    // A later listing that finds these as well.
    void add(std::vector<std::string> hosts) {
        std::sort(hosts.begin(), hosts.end());
        std::vector<drive::NameTable::Id> ids;
        for (const std::string& h : hosts) ids.push_back(table_.add(h));
        table_.name_all(ids);
    }
    std::string dos(const std::string& host) const {
        drive::NameTable::Id id = table_.find_host(host);
        if (id == drive::NameTable::none || !table_.named(id)) return "(none)";
        char text[drive::dos_name_chars + 1];
        drive::dos_text(table_.dos_name(id), text);
        return text;
    }
    std::string host(const std::string& dos) const {
        drive::Fields fields;
        if (!drive::fields_of(dos, fields)) return "(not a name)";
        drive::NameTable::Id id = table_.find_dos(fields);
        return id == drive::NameTable::none ? "(none)" : table_.host_name(id);
    }

private:
    drive::NameTable table_;
};

TEST(Names, EachHostNameAloneGetsItsDosName) {
    struct Case {
        const char* host;
        const char* dos;
    };
    for (auto c :
         {Case{"readme.txt", "README.TXT"}, Case{"Makefile", "MAKEFILE"}, Case{"CMakeLists.txt", "CMAKEL~1.TXT"},
          Case{"archive.tar.gz", "ARCHIV~1.GZ"}, Case{"my file.bak", "MYFILE~1.BAK"},
          Case{"notes.bakup", "NOTES~1.BA~"}, Case{".bashrc", "BASHRC~1"}, Case{"a+b.txt", "A_B~1.TXT"},
          Case{"\xC3\x9Cn\xC3\xAF"
               "code.txt",
               "_N_COD~1.TXT"},
          Case{"foo.", "FOO~1"}, Case{"....", "_~1"}, Case{"x.TxT", "X.TXT"}, Case{"{a}~b.c-d", "{A}~B.C-D"},
          Case{"abcdefghi", "ABCDEF~1"}, Case{"a.bcde", "A~1.BC~"}, Case{"a b", "AB~1"}}) {
        Named named({c.host});
        EXPECT_EQ(named.dos(c.host), c.dos) << c.host;
        EXPECT_EQ(named.host(c.dos), c.host) << c.host;
    }
}

TEST(Names, CollisionsTakeTheNextNumberInByteOrder) {
    std::vector<std::string> hosts{"README.TXT", "readme.txt"};
    for (int i = 1; i <= 12; ++i) hosts.push_back("longfilename" + std::to_string(100 + i) + ".txt");
    Named named(hosts);
    EXPECT_EQ(named.dos("README.TXT"), "README.TXT");
    EXPECT_EQ(named.dos("readme.txt"), "README~1.TXT");
    EXPECT_EQ(named.dos("longfilename101.txt"), "LONGFI~1.TXT");
    EXPECT_EQ(named.dos("longfilename109.txt"), "LONGFI~9.TXT");
    EXPECT_EQ(named.dos("longfilename110.txt"), "LONGF~10.TXT");
    EXPECT_EQ(named.dos("longfilename112.txt"), "LONGF~12.TXT");
}

// A later listing's names step around those an earlier one generated, even
// when no name was looked up in between; and each name is found by its DOS
// name after.
TEST(Names, ALaterListingStepsAroundNamesGeneratedBefore) {
    Named named({"longfilename1.txt", "longfilename2.txt", "short.txt"});
    named.add({"longfilename0.txt", "longfilename3.txt", "short.txt"});
    for (auto [host, dos] : {std::pair{"longfilename1.txt", "LONGFI~1.TXT"},
                             {"longfilename2.txt", "LONGFI~2.TXT"},
                             {"longfilename0.txt", "LONGFI~3.TXT"},
                             {"longfilename3.txt", "LONGFI~4.TXT"},
                             {"short.txt", "SHORT.TXT"}}) {
        EXPECT_EQ(named.dos(host), dos);
        EXPECT_EQ(named.host(dos), host);
    }
}

// A plain name may look generated; the generated names step around it.
TEST(Names, PlainNamesAreTakenBeforeGeneratedOnes) {
    Named named({"longnames.txt", "longna~1.txt"});
    EXPECT_EQ(named.dos("longna~1.txt"), "LONGNA~1.TXT");
    EXPECT_EQ(named.dos("longnames.txt"), "LONGNA~2.TXT");
}

// A name appended twice, as a directory read while it changes may show it,
// is found as the entry first added, by a lookup or by adding it again.
TEST(Names, OfTwoEntriesWithOneNameTheFirstIsFound) {
    drive::NameTable table;
    drive::NameTable::Id a = table.append("a.txt");
    drive::NameTable::Id b = table.append("b.txt");
    table.append("a.txt");
    EXPECT_EQ(table.find_host("a.txt"), a);
    EXPECT_EQ(table.add("a.txt"), a);
    EXPECT_EQ(table.find_host("b.txt"), b);
    drive::NameTable::Id c = table.add("c.txt");
    EXPECT_EQ(table.find_host("c.txt"), c);
    EXPECT_EQ(table.find_host("d.txt"), drive::NameTable::none);
}

// Many names on a stem: each number once as the digits grow and cut the
// stem, around the numbers plain names hold; a later listing's new names go
// on from the lowest number still free, a shorter stem's from its own.
TEST(Names, ManyNamesOnOneStemTakeEveryFreeNumberOnce) {
    auto img = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "img_%05d.jpeg", i);
        return std::string(name);
    };
    std::vector<std::string> hosts{"img_00~3.jp~", "img_0~42.jp~"};
    for (int i = 1; i <= 1100; ++i) hosts.push_back(img(i));
    Named named(hosts);
    EXPECT_EQ(named.dos("img_00~3.jp~"), "IMG_00~3.JP~");
    EXPECT_EQ(named.dos(img(1)), "IMG_00~1.JP~");
    EXPECT_EQ(named.dos(img(3)), "IMG_00~4.JP~");
    EXPECT_EQ(named.dos(img(8)), "IMG_00~9.JP~");
    EXPECT_EQ(named.dos(img(9)), "IMG_0~10.JP~");
    EXPECT_EQ(named.dos(img(41)), "IMG_0~43.JP~");
    EXPECT_EQ(named.dos(img(97)), "IMG_0~99.JP~");
    EXPECT_EQ(named.dos(img(98)), "IMG_~100.JP~");
    EXPECT_EQ(named.dos(img(997)), "IMG_~999.JP~");
    EXPECT_EQ(named.dos(img(998)), "IMG~1000.JP~");
    EXPECT_EQ(named.dos(img(1000)), "IMG_01~1.JP~");  // a stem of its own
    EXPECT_EQ(named.dos(img(1009)), "IMG~1002.JP~");
    EXPECT_EQ(named.dos(img(1100)), "IMG~1093.JP~");

    named.add({img(1101), "img_0.jpeg", "img_0.jpe"});
    EXPECT_EQ(named.dos(img(1101)), "IMG~1094.JP~");
    EXPECT_EQ(named.dos("img_0.jpeg"), "IMG_0~1.JP~");
    EXPECT_EQ(named.dos("img_0.jpe"), "IMG_0.JPE");
    EXPECT_EQ(named.dos(img(1)), "IMG_00~1.JP~");
}

// ---- find first and find next ----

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
    t.file("big.dat", off_t(5) << 30);
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    struct tm when {};
    when.tm_year = 2024 - 1900, when.tm_mon = 6 - 1, when.tm_mday = 15, when.tm_hour = 13, when.tm_min = 45,
    when.tm_sec = 30, when.tm_isdst = -1;
    times[1].tv_sec = mktime(&when);
    ASSERT_EQ(utimensat(AT_FDCWD, t.path("big.dat").c_str(), times, 0), 0);
    auto drive = drive_of(t);
    dos::SearchRecord r = first(*drive, "BIG.DAT", 0x2F);
    EXPECT_EQ(r.size, uint64_t(5) << 30);
    EXPECT_EQ(r.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(r.date, ((2024 - 1980) << 9) | (6 << 5) | 15);
}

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

// Byte order over whole names, however long the part they share, bytes
// from 80h up after ASCII; the generated numbers follow that order.
TEST(Drive, EntriesComeInTheByteOrderOfTheirHostNames) {
    Tree t;
    for (const char* name :
         {"Long Document Name 9.markdown", "abc", "Long Documents", "\xC3\xA9t\xC3\xA9",
          "Long Document Name 10.markdown", "Long Doc", "Long Document", "Long Document Name 1.markdown"})
        t.file(name);
    auto drive = drive_of(t);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"LONGDO~1", "LONGDO~2", "LONGDO~1.MA~", "LONGDO~2.MA~", "LONGDO~3.MA~",
                                                 "LONGDO~3", "ABC", "_T_~1"}));
}

// So do thousands of names, many of them sharing their first eight bytes,
// and thousands no longer than seven.
TEST(Drive, ThousandsOfEntriesComeInByteOrder) {
    Tree t;
    std::mt19937 random(21);
    auto part = [&random](int most) {
        std::string text(std::uniform_int_distribution<int>(1, most)(random), ' ');
        for (char& c : text) c = "AB0_"[random() % 4];
        return text;
    };
    std::set<std::string> long_names, short_names;
    while (long_names.size() < 6000) long_names.insert(random() % 4 ? part(8) + "." + part(3) : part(8));
    while (short_names.size() < 6000) short_names.insert(part(7));
    for (const std::string& name : long_names) t.file("LONG/" + name);
    for (const std::string& name : short_names) t.file("SHORT/" + name);
    auto drive = drive_of(t);
    for (const auto& [dir, names] : {std::pair{"C:\\LONG", &long_names}, std::pair{"C:\\SHORT", &short_names}}) {
        ASSERT_TRUE(drive->change_dir(dir));
        EXPECT_EQ(found(*drive, "*.*", 0x2F), Names(names->begin(), names->end())) << dir;
    }
}

// Each search goes on from its own record, whatever ran in between.
TEST_F(Fixture, ASearchResumesAfterOtherSearchesChangesAndDeletions) {
    t.file("sub/x.bak");
    t.file("sub/y.bak");
    auto drive = drive_of(t);
    dos::SearchRecord outer;
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, outer));
    EXPECT_STREQ(outer.name, "REPORT.BAK");
    ASSERT_TRUE(drive->remove("REPORT.BAK"));
    ASSERT_TRUE(drive->change_dir("C:\\SUB"));
    dos::SearchRecord inner;
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, inner));
    EXPECT_STREQ(inner.name, "X.BAK");
    EXPECT_EQ(found(*drive, "*.*", 0x21), (Names{"X.BAK", "Y.BAK"}));
    ASSERT_TRUE(drive->find_next(outer));
    EXPECT_STREQ(outer.name, "LINK.BAK");
    ASSERT_TRUE(drive->change_dir(".."));
    ASSERT_TRUE(drive->find_next(inner));
    EXPECT_STREQ(inner.name, "Y.BAK");
    ASSERT_TRUE(drive->find_next(outer));
    EXPECT_STREQ(outer.name, "RO.BAK");
    EXPECT_FALSE(drive->find_next(outer));
    EXPECT_FALSE(drive->find_next(inner));
    EXPECT_FALSE(drive->find_next(outer));
}

// A file deleted behind a search's back is passed over, not returned.
TEST_F(Fixture, AnEntryGoneSinceTheListingIsPassedOver) {
    auto drive = drive_of(t);
    dos::SearchRecord r;
    ASSERT_TRUE(drive->find_first("*.BAK", 0x21, r));
    ASSERT_EQ(unlink(t.path("link.bak").c_str()), 0);
    ASSERT_TRUE(drive->find_next(r));
    EXPECT_STREQ(r.name, "RO.BAK");
}

// While a directory is current its names hold, as files go and come.
TEST(Drive, NamesHoldWhileTheDirectoryIsCurrent) {
    Tree t;
    t.file("longfilename1.txt");
    t.file("longfilename2.txt");
    auto drive = drive_of(t);
    EXPECT_EQ(found(*drive, "*.TXT", 0x2F), (Names{"LONGFI~1.TXT", "LONGFI~2.TXT"}));
    ASSERT_TRUE(drive->remove("LONGFI~1.TXT"));
    t.file("longfilename0.txt");
    t.file("a.txt");
    Names now = found(*drive, "*.TXT", 0x2F);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0], "A.TXT");
    EXPECT_EQ(now[2], "LONGFI~2.TXT");
    EXPECT_NE(now[1], "LONGFI~2.TXT");
    ASSERT_TRUE(drive->remove("LONGFI~2.TXT"));
    EXPECT_FALSE(t.exists("longfilename2.txt"));
    EXPECT_TRUE(t.exists("longfilename0.txt"));
}

// A listing older than the file system's clock step is kept across the
// drive's own deletions, the deleted entry marked; what others change is
// still seen by the next search.
TEST(Drive, AfterADeletionTheListingGoesOnAndOthersChangesStillShow) {
    Tree t;
    t.file("a.bak");
    t.file("b.bak");
    t.file("c.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto drive = drive_of(t);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"A.BAK", "B.BAK", "C.TXT"}));
    dos::SearchRecord r = first(*drive, "*.BAK", 0x2F);
    ASSERT_TRUE(drive->remove(r.name));
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "C.TXT"}));
    ASSERT_TRUE(drive->find_next(r));
    EXPECT_STREQ(r.name, "B.BAK");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.file("d.bak");
    ASSERT_EQ(unlink(t.path("c.txt").c_str()), 0);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "D.BAK"}));
    EXPECT_FALSE(t.exists("a.bak"));
}

// A search that is never finished gives its place up at last; the others go on.
TEST_F(Fixture, AbandonedSearchesDoNotStopNewOnes) {
    auto drive = drive_of(t);
    dos::SearchRecord walk;
    ASSERT_TRUE(drive->find_first("*.*", 0x16, walk));
    std::vector<dos::SearchRecord> abandoned(1000);
    int walked = 1;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(drive->find_first("*.BAK", 0x21, abandoned[i]));
        if (i % 50 == 0 && walked < 15) {
            EXPECT_TRUE(drive->find_next(walk)) << i;
            ++walked;
        }
    }
    EXPECT_FALSE(drive->find_next(walk));
    EXPECT_EQ(found(*drive, "*.BAK", 0x21), (Names{"REPORT.BAK", "LINK.BAK", "RO.BAK"}));
}

// ---- delete ----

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

// What a run's log is told: every file the drive is asked to delete, deleted
// or kept, with its size (a link's own), its DOS path and its host path; a
// directory, or a name the directory never had, is no file. The observer's
// own file stays, under every name it has.
class Recorder : public drive::Observer {
public:
    bool is_own(dev_t dev, ino_t ino) const override { return dev == own.st_dev && ino == own.st_ino; }
    // Counts the attempts under way: each report comes while its own is.
    struct Counted : Hold {
        explicit Counted(int& n) : attempts(n) { ++attempts; }
        ~Counted() override { --attempts; }
        int& attempts;
    };
    std::unique_ptr<Hold> removing() override { return std::make_unique<Counted>(pending); }
    void removal(drive::Outcome outcome, uint64_t size, const std::string& dos, const std::string& host) override {
        EXPECT_EQ(pending, 1) << "a report outside its attempt";
        const char* word = outcome == drive::Outcome::deleted        ? "deleted "
                           : outcome == drive::Outcome::would_delete ? "would-delete "
                                                                     : "kept ";
        lines.push_back(word + std::to_string(size) + " " + dos + " " + host);
    }
    struct stat own {};
    int pending = 0;
    Names lines;
};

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
    EXPECT_EQ(r.pending, 0);
    EXPECT_TRUE(t.exists("log.txt"));
    EXPECT_TRUE(t.exists("Sub Dir/log.bak"));
    EXPECT_EQ(t.exists("Sub Dir/Report.bak"), dry_run);
    EXPECT_EQ(t.exists("Sub Dir/link.bak"), dry_run);
}

INSTANTIATE_TEST_SUITE_P(Drive, Reported, testing::Bool(),
                         [](const auto& p) { return p.param ? "DryRun" : "Deleting"; });

// A file a dry run would delete is gone from its directory's listing
// alone: later searches pass it over, as after a deletion, while it stays
// on the host; so do listings read again, after others changed the
// directory or while its change time is too fresh to trust (as here, made
// just now); a second attempt finds nothing to delete.
TEST(Drive, ADryRunMarksTheFileGoneInTheListingAlone) {
    Tree t;
    t.file("a.bak");
    t.file("b.bak");
    t.file("c.txt");
    auto drive = drive_of(t, "", true);
    dos::SearchRecord r = first(*drive, "*.BAK", 0x2F);
    ASSERT_TRUE(drive->remove(r.name));
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "C.TXT"}));
    EXPECT_EQ(found(*drive, "A.*", 0x2F), Names{});
    ASSERT_TRUE(drive->find_next(r));
    EXPECT_STREQ(r.name, "B.BAK");
    t.file("d.bak");
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{"B.BAK", "C.TXT", "D.BAK"}));
    EXPECT_FALSE(drive->remove("A.BAK"));
    EXPECT_TRUE(t.exists("a.bak"));
}

// A directory moved while the walk is inside it, between two deletions:
// from the first level no longer found by its name, nothing more goes and
// every search ends; the walk goes on from the level above, where the
// next directory is swept as before.
struct Move {
    const char* name;
    const char* from;   // from the drive's root
    std::string to;     // from the drive's root, outside it by "../"
    const char* moved;  // where b is then, in the tree
    bool a_lost;        // the move took b's parent a too
};

void PrintTo(const Move& m, std::ostream* out) { *out << m.name; }

class MovedMidWalk : public ::testing::TestWithParam<Move> {};

TEST_P(MovedMidWalk, NothingMoreGoesThereOrBelowAndTheWalkGoesOnAbove) {
    const Move& m = GetParam();
    Tree t;
    t.files({"in/a/f.bak", "in/a/b/g1.bak", "in/a/b/g2.bak", "in/a/b/deep/h.bak", "in/c/k.bak"});
    t.dir("out");
    Recorder r;
    std::string why;
    auto drive = drive::open_at(t.path("in"), t.path("in"), why, &r);  // the drive is the tree's "in"
    ASSERT_TRUE(drive) << why;

    dos::SearchRecord dirs = first(*drive, "*.*");
    ASSERT_STREQ(dirs.name, "A");
    ASSERT_TRUE(drive->change_dir("C:\\A"));
    dos::SearchRecord in_a = first(*drive, "*.*");  // A's own subdirectory search, under way
    ASSERT_TRUE(drive->change_dir("C:\\A\\B"));
    dos::SearchRecord files = first(*drive, "*.BAK", 0x2F);
    ASSERT_STREQ(files.name, "G1.BAK");
    EXPECT_TRUE(drive->remove(files.name));
    ASSERT_TRUE(drive->find_next(files));
    ASSERT_EQ(rename(t.path(std::string("in/") + m.from).c_str(), t.path("in/" + m.to).c_str()), 0);

    EXPECT_FALSE(drive->remove(files.name));
    EXPECT_FALSE(drive->find_next(files));
    dos::SearchRecord any{};
    EXPECT_FALSE(drive->find_first("*.*", 0x16, any));
    ASSERT_TRUE(drive->change_dir("DEEP"));
    EXPECT_FALSE(drive->remove("H.BAK"));
    ASSERT_TRUE(drive->change_dir("C:\\A\\B"));
    ASSERT_TRUE(drive->change_dir("C:\\A"));
    EXPECT_EQ(drive->find_next(in_a), !m.a_lost);
    EXPECT_EQ(drive->remove("F.BAK"), !m.a_lost);
    ASSERT_TRUE(drive->change_dir("C:\\"));
    ASSERT_TRUE(drive->find_next(dirs));
    ASSERT_STREQ(dirs.name, "C");
    ASSERT_TRUE(drive->change_dir("C:\\C"));
    EXPECT_TRUE(drive->remove("K.BAK"));

    for (const char* f : {"g2.bak", "deep/h.bak"}) EXPECT_TRUE(t.exists(std::string(m.moved) + "/" + f)) << f;
    EXPECT_EQ(t.exists(m.a_lost ? std::string(m.moved) + "/../f.bak" : "in/a/f.bak"), m.a_lost);
    const std::string h = t.path("in");
    Names expected{"deleted 1 C:\\A\\B\\G1.BAK " + h + "/a/b/g1.bak", "kept 1 C:\\A\\B\\G2.BAK " + h + "/a/b/g2.bak",
                   "kept 1 C:\\A\\B\\DEEP\\H.BAK " + h + "/a/b/deep/h.bak"};
    expected.push_back((m.a_lost ? "kept 1 C:\\A\\F.BAK " : "deleted 1 C:\\A\\F.BAK ") + h + "/a/f.bak");
    expected.push_back("deleted 1 C:\\C\\K.BAK " + h + "/c/k.bak");
    EXPECT_EQ(r.lines, expected);
}

const Move moves[] = {
    {"OutOfTheDrive", "a/b", "../out/b", "out/b", false},
    {"ItsParentOutOfTheDrive", "a", "../out/a", "out/a/b", true},
    {"RenamedInItsParent", "a/b", "a/x", "in/a/x", false},
    {"ItsParentWithinTheDrive", "a", "c/a", "in/c/a/b", true},
};

INSTANTIATE_TEST_SUITE_P(Drive, MovedMidWalk, testing::ValuesIn(moves),
                         [](const auto& p) { return std::string(p.param.name); });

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

INSTANTIATE_TEST_SUITE_P(Drive, Permissions, testing::Bool(),
                         [](const auto& p) { return p.param ? "DryRun" : "Deleting"; });

// ---- change directory and the current directory ----

TEST_F(Fixture, ChangeDirectoryTakesEveryFormOfPath) {
    t.dir("sub/deep");
    t.dir("sub/deep/er");
    auto drive = drive_of(t);
    struct Case {
        const char* path;
        bool ok;
        const char* after;
    };
    const Case cases[] = {
        {"C:\\SUB\\DEEP", true, "SUB\\DEEP"},
        {"..", true, "SUB"},
        {"DEEP\\ER", true, "SUB\\DEEP\\ER"},
        {"\\", true, ""},
        {"sub", true, "SUB"},
        {".", true, "SUB"},
        {"c:\\sub\\deep\\..\\deep", true, "SUB\\DEEP"},
        {"C:\\", true, ""},
        {"..", false, ""},
        {"D:\\SUB", false, ""},
        {"NOSUCH", false, ""},
        {"REPORT.BAK", false, ""},
        {"LINK.BAK", false, ""},
        {"SUB\\NOSUCH", false, ""},
        {"", false, ""},
        {"SUB\\\\DEEP", false, ""},
        {"SU?", false, ""},
        {"GIT~1", true, "GIT~1"},
        {"\\SUB.BAK", true, "SUB.BAK"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drive->change_dir(c.path), c.ok) << c.path;
        EXPECT_EQ(cwd(*drive), c.after) << c.path;
    }
}

TEST_F(Fixture, ALinkToADirectoryIsNeverEntered) {
    t.link("sublink", "sub");
    t.file("sub/x.bak");
    auto drive = drive_of(t);
    dos::SearchRecord r = first(*drive, "SUBLINK");
    EXPECT_EQ(r.attribute, 0x20);
    EXPECT_FALSE(drive->change_dir("SUBLINK"));
    EXPECT_EQ(cwd(*drive), "");
    EXPECT_TRUE(drive->remove("SUBLINK"));
    EXPECT_TRUE(t.exists("sub/x.bak"));
}

// The directory found by the search is swapped for a link to the outside
// before the change into it: the change fails and nothing outside is touched.
TEST(Drive, ADirectorySwappedForALinkLeadsNowhere) {
    Tree outside, t;
    outside.file("victim.bak", 5);
    t.dir("sub");
    auto drive = drive_of(t);
    dos::SearchRecord r = first(*drive, "SUB");
    ASSERT_EQ(r.attribute, 0x10);
    ASSERT_EQ(rename(t.path("sub").c_str(), t.path("old").c_str()), 0);
    t.link("sub", outside.root());
    EXPECT_FALSE(drive->change_dir("C:\\SUB"));
    EXPECT_FALSE(drive->change_dir("SUB"));
    EXPECT_EQ(cwd(*drive), "");
    EXPECT_FALSE(drive->remove("VICTIM.BAK"));
    EXPECT_TRUE(drive->remove("SUB"));
    EXPECT_TRUE(outside.exists("victim.bak"));
}

// ---- read ahead ----

// A directory read ahead of the walk, then changed before the walk comes to
// it: with the read-ahead off and on, the change into it and what it is
// found to hold are the same, as a reading made when the walk enters.
struct LateChange {
    const char* name;
    void (*change)(const Tree& t, const Tree& outside);
    bool enters;
    Names found;  // in B once entered
};

void PrintTo(const LateChange& c, std::ostream* out) { *out << c.name; }

class ChangedAfterItsReadAhead : public testing::TestWithParam<std::tuple<LateChange, unsigned>> {};

// A listing is kept, its own or one read ahead, once the directory's change
// time lies 50 ms back; a reading ahead takes a few milliseconds.
constexpr auto kept_after = std::chrono::milliseconds(60);
constexpr auto read_ahead_done = std::chrono::milliseconds(30);
// A look at a directory holds for what is begun within a millisecond of it.
constexpr auto look_holds = std::chrono::milliseconds(2);

TEST_P(ChangedAfterItsReadAhead, IsReadAgainOrRefusedAsWithout) {
    const auto& [c, threads] = GetParam();
    Tree t, outside;
    t.files({"a/first.txt", "b/Long Name 1.txt", "b/keep.txt", "c/last.txt"});
    outside.files({"victim.bak", "other/other.txt"});
    std::this_thread::sleep_for(kept_after);
    std::string why;
    auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, {threads, true});
    ASSERT_TRUE(drive) << why;
    ASSERT_EQ(found(*drive, "*.*", 0x10), (Names{"A", "B", "C"}));
    std::this_thread::sleep_for(read_ahead_done);
    c.change(t, outside);

    EXPECT_EQ(drive->change_dir("B"), c.enters);
    EXPECT_EQ(cwd(*drive), c.enters ? "B" : "");
    if (c.enters) {
        EXPECT_EQ(found(*drive, "*.*", 0x16), c.found);
        // Changed again while the walk is inside: read once more.
        t.file("b/zz.txt");
        std::this_thread::sleep_for(look_holds);
        Names now = c.found;
        now.push_back("ZZ.TXT");
        EXPECT_EQ(found(*drive, "*.*", 0x16), now);
    }
    EXPECT_FALSE(drive->remove("VICTIM.BAK"));
    EXPECT_TRUE(outside.exists("victim.bak"));
    ASSERT_TRUE(drive->change_dir("C:\\C"));
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "LAST.TXT"}));
}

void moved_out(const Tree& t, const Tree& outside) {
    ASSERT_EQ(rename(t.path("b").c_str(), outside.path("b").c_str()), 0);
}

const LateChange late_changes[] = {
    {"Unchanged", [](const Tree&, const Tree&) {}, true, {".", "..", "LONGNA~1.TXT", "KEEP.TXT"}},
    // The new name comes first in byte order, and takes the first number.
    {"AnEntryAdded",
     [](const Tree& t, const Tree&) { t.file("b/Long Name 0.txt"); },
     true,
     {".", "..", "LONGNA~1.TXT", "LONGNA~2.TXT", "KEEP.TXT"}},
    {"MovedOutOfTheDrive", moved_out, false, {}},
    {"AnotherMovedIntoItsPlace",
     [](const Tree& t, const Tree& outside) {
         moved_out(t, outside);
         ASSERT_EQ(rename(outside.path("other").c_str(), t.path("b").c_str()), 0);
     },
     true,
     {".", "..", "OTHER.TXT"}},
    {"SwappedForALink",
     [](const Tree& t, const Tree& outside) {
         moved_out(t, outside);
         t.link("b", outside.root());
     },
     false,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Drive, ChangedAfterItsReadAhead,
                         testing::Combine(testing::ValuesIn(late_changes), testing::Values(0u, 4u)), [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "ReadAhead" : "OneAtATime");
                         });

// The read-ahead goes deeper than a walk's first levels: a tree of many
// directories, walked as the deleter walks it, gives the same names in the
// same order with the read-ahead off and on.
TEST(Drive, AWalkFindsTheSameWithTheReadAheadOffAndOn) {
    Tree t;
    for (int top = 0; top < 12; ++top)
        for (int sub = 0; sub < 30; ++sub) {
            std::string dir = "top " + std::to_string(top) + "/Sub Directory " + std::to_string(sub);
            t.files({dir + "/Long File Name.txt", dir + "/Long File Name 2.txt", dir + "/x.bak"});
        }
    std::this_thread::sleep_for(kept_after);
    auto walk = [&t](unsigned threads) {
        std::string why;
        auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, {threads, true});
        Names seen;
        if (!drive) return seen;
        std::vector<std::string> path;
        auto sweep = [&](auto& self) -> void {
            for (const std::string& f : found(*drive, "*.*", 0x06)) seen.push_back(cwd(*drive) + "\\" + f);
            for (const std::string& d : found(*drive, "*.*", 0x16)) {
                if (d == "." || d == ".." || d.find('.') != std::string::npos) continue;
                if (!drive->change_dir(d.c_str())) continue;
                self(self);
                drive->change_dir("..");
            }
        };
        sweep(sweep);
        return seen;
    };
    Names one_at_a_time = walk(0);
    EXPECT_EQ(one_at_a_time.size(), 12u * 30u * 3u);
    EXPECT_EQ(walk(4), one_at_a_time);
}

// The walk's own moves, a full path one level down or up, go from the
// directory open here: they hold after the host renames a directory above,
// where any other full path is looked up from the root again.
TEST(Drive, AFullPathOneLevelAwayGoesOnFromTheDirectoryOpenHere) {
    Tree t;
    t.dir("a");
    t.dir("a/b");
    t.dir("a/b/c");
    auto drive = drive_of(t);
    ASSERT_TRUE(drive->change_dir("C:\\A\\B"));
    ASSERT_EQ(rename(t.path("a").c_str(), t.path("x").c_str()), 0);
    EXPECT_FALSE(drive->change_dir("C:\\A\\B"));
    EXPECT_EQ(cwd(*drive), "A\\B");
    EXPECT_TRUE(drive->change_dir("C:\\A\\B\\C"));
    EXPECT_EQ(cwd(*drive), "A\\B\\C");
    EXPECT_FALSE(drive->change_dir("C:\\A\\B\\C\\D"));
    EXPECT_FALSE(drive->change_dir("C:\\A\\B\\C\\.."));
    EXPECT_TRUE(drive->change_dir("C:\\A\\B"));
    EXPECT_TRUE(drive->change_dir("\\A"));
    EXPECT_EQ(cwd(*drive), "A");
    EXPECT_FALSE(drive->change_dir("\\A\\B\\C"));
    EXPECT_TRUE(drive->change_dir("C:\\"));
    EXPECT_EQ(cwd(*drive), "");
}

TEST(Drive, ThePathNeverPassesSixtyThreeCharacters) {
    Tree t;
    std::string host;
    for (char c = 'a'; c <= 'h'; ++c) {  // seven levels give 62 characters, the eighth 71
        host += std::string(8, c);
        t.dir(host);
        host += '/';
    }
    auto drive = drive_of(t);
    std::string dos;
    for (char c = 'A'; c <= 'G'; ++c) dos += (dos.empty() ? "" : "\\") + std::string(8, c);
    ASSERT_TRUE(drive->change_dir(dos.c_str()));
    EXPECT_EQ(cwd(*drive).size(), 62u);
    EXPECT_FALSE(drive->change_dir("HHHHHHHH"));
    EXPECT_FALSE(drive->change_dir(("\\" + dos + "\\HHHHHHHH").c_str()));
    EXPECT_EQ(cwd(*drive), dos);

    auto deep = drive_of(t, host);  // starts at the deepest directory DOS can name
    EXPECT_EQ(cwd(*deep), dos);
}

TEST(Drive, StartsInTheGivenDirectoryByItsDosNames) {
    Tree t;
    t.dir("Long Directory");
    t.dir("Long Directory/src");
    auto drive = drive_of(t, "Long Directory/src");
    EXPECT_EQ(cwd(*drive), "LONGDI~1\\SRC");
    EXPECT_TRUE(drive->change_dir("..\\.."));
    EXPECT_EQ(cwd(*drive), "");
}

// DOS starts below the root only where the start lies below it.
TEST(Drive, AStartOutsideTheRootStartsAtTheRoot) {
    Tree t;
    t.dir("c");
    t.dir("c/sub");
    t.dir("elsewhere");
    std::string why;
    auto outside = drive::open_at(t.path("c"), t.path("elsewhere"), why);
    ASSERT_TRUE(outside) << why;
    EXPECT_EQ(cwd(*outside), "");
    auto above = drive::open_at(t.path("c/sub"), t.root(), why);
    ASSERT_TRUE(above) << why;
    EXPECT_EQ(cwd(*above), "");
    EXPECT_FALSE(drive::open_at(t.path("missing"), t.root(), why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

// In a death test's child: mounts of its own, none of them seen outside,
// and a tmpfs on dir.
bool own_tmpfs_on(const std::string& dir) {
    return !namespaces::enter_own_mounts() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0;
}

// Another volume mounted below C:\ is another drive: it is neither listed
// nor entered.
TEST(Drive, AMountBelowTheRootIsNotPartOfTheDrive) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t;
    t.dir("mnt");
    t.dir("plain");
    EXPECT_EXIT(
        {
            if (!own_tmpfs_on(t.path("mnt"))) std::_Exit(3);
            int fd = ::open((t.path("mnt") + "/x.bak").c_str(), O_CREAT | O_WRONLY, 0644);
            close(fd);
            auto drive = drive_of(t);
            EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{"PLAIN"}));
            EXPECT_FALSE(drive->change_dir("MNT"));
            EXPECT_FALSE(drive->change_dir("C:\\MNT"));
            EXPECT_EQ(cwd(*drive), "");
            std::string why;
            auto from_mnt = drive::open_at(t.path("mnt"), t.path("mnt"), why);
            EXPECT_EQ(found(*from_mnt, "*.*", 0x16), (Names{"X.BAK"}));
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A volume mounted below C:\ after the drive was opened, on a root with
// nothing mounted below it then, is never entered either, nor are its files
// deleted.
TEST(Drive, AMountThatAppearsLaterIsNeverEntered) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t;
    t.dir("vol");
    EXPECT_EXIT(
        {
            std::string vol = t.path("vol");
            if (!own_tmpfs_on(vol) || mkdir((vol + "/mnt").c_str(), 0755) != 0 ||
                mkdir((vol + "/plain").c_str(), 0755) != 0)
                std::_Exit(3);
            std::string why;
            auto drive = drive::open_at(vol, vol, why);
            if (!drive || mount("tmpfs", (vol + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0) std::_Exit(4);
            int fd = ::open((vol + "/mnt/x.bak").c_str(), O_CREAT | O_WRONLY, 0644);
            close(fd);
            EXPECT_FALSE(drive->change_dir("MNT"));
            EXPECT_FALSE(drive->change_dir("C:\\MNT"));
            EXPECT_EQ(cwd(*drive), "");
            EXPECT_TRUE(drive->change_dir("PLAIN"));
            EXPECT_FALSE(drive->change_dir("C:\\MNT"));
            EXPECT_EQ(cwd(*drive), "PLAIN");
            EXPECT_FALSE(drive->remove("X.BAK"));
            EXPECT_EQ(access((vol + "/mnt/x.bak").c_str(), F_OK), 0);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// On a root with nothing mounted below it, a directory a search returns is
// opened for its record, and the change into it that follows at once enters
// that very directory. Swapped for a link to the outside between the two:
// entered then, it gives up nothing; entered later, the link is never
// followed.
TEST(Drive, ADirectoryOpenedForItsRecordGivesUpNothingOnceSwapped) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t, outside;
    t.dir("vol");
    outside.file("victim.bak", 5);
    EXPECT_EXIT(
        {
            std::string vol = t.path("vol");
            if (!own_tmpfs_on(vol)) std::_Exit(3);
            for (const char* dir : {"/now", "/later"}) {
                if (mkdir((vol + dir).c_str(), 0755) != 0) std::_Exit(4);
                close(::open((vol + dir + "/own.bak").c_str(), O_CREAT | O_WRONLY, 0644));
            }
            std::string why;
            auto drive = drive::open_at(vol, vol, why);
            if (!drive) std::_Exit(5);
            auto swap = [&](const char* dir) {
                return rename((vol + "/" + dir).c_str(), (vol + "/old" + dir).c_str()) == 0 &&
                       symlink(outside.root().c_str(), (vol + "/" + dir).c_str()) == 0;
            };

            dos::SearchRecord now = first(*drive, "NOW");
            EXPECT_EQ(now.attribute, 0x10);
            ASSERT_TRUE(swap("now"));
            if (drive->change_dir("NOW")) {
                EXPECT_FALSE(drive->remove("OWN.BAK"));
                EXPECT_FALSE(drive->remove("VICTIM.BAK"));
                ASSERT_TRUE(drive->change_dir(".."));
            }

            dos::SearchRecord later = first(*drive, "LATER");
            EXPECT_EQ(later.attribute, 0x10);
            ASSERT_TRUE(swap("later"));
            usleep(2000);
            EXPECT_FALSE(drive->change_dir("LATER"));
            EXPECT_EQ(cwd(*drive), "");

            EXPECT_EQ(access((vol + "/oldnow/own.bak").c_str(), F_OK), 0);
            EXPECT_EQ(access((vol + "/oldlater/own.bak").c_str(), F_OK), 0);
            EXPECT_TRUE(outside.exists("victim.bak"));
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// C: of a process is the volume of its working directory: the mount with
// the longest mount point above it, a bind mount too.
TEST(Drive, TheWorkingDirectorysVolumeIsTheDrive) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t;
    t.dir("outer");
    t.file("outer/outside.bak");
    t.dir("outer/my vol");
    t.dir("outer/my vol/Work Dir");
    t.dir("outer/my vol/Work Dir/src");
    EXPECT_EXIT(
        {
            std::string vol = t.path("outer/my vol");
            if (namespaces::enter_own_mounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(vol.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                chdir((vol + "/Work Dir/src").c_str()) != 0)
                std::_Exit(3);
            std::string why;
            auto drive = drive::open_working(why);
            EXPECT_EQ(cwd(*drive), "WORKDI~1\\SRC");
            EXPECT_TRUE(drive->change_dir("\\"));
            EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{"WORKDI~1"}));
            EXPECT_FALSE(drive->change_dir(".."));
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
