// The drive's directories: each host name's DOS name in its directory's
// table, listings in byte order and when they are read again, the directory
// opened ahead for its record, and the mounts a listing leaves out.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/codepage/cp437.h"
#include "platform/drive/names.h"
#include "tests/drive/support.h"
#include "tests/namespaces.h"
#include "tests/tree.h"

namespace drive_test {

namespace {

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
          Case{"foo.", "FOO~1"}, Case{"....", "_~1"}, Case{"x.TxT", "X.TXT"}, Case{"{a}~b.c-d", "{A}~B.C-D"},
          Case{"abcdefghi", "ABCDEF~1"}, Case{"a.bcde", "A~1.BC~"}, Case{"a b", "AB~1"}}) {
        Named named({c.host});
        EXPECT_EQ(named.dos(c.host), c.dos) << c.host;
        EXPECT_EQ(named.host(c.dos), c.host) << c.host;
    }
}

// DOS names in code page 437, written here as its glyphs in UTF-8.
std::string glyphs(const std::string& dos) { return cp437::to_utf8(dos); }
std::string in_code_page(std::string_view glyphs) {
    std::string bytes(glyphs.size(), '\0');
    size_t length = 0;
    std::string_view bad;
    EXPECT_TRUE(cp437::from_utf8(glyphs, bytes.data(), length, bad)) << glyphs;
    bytes.resize(length);
    return bytes;
}

TEST(Names, ACharacterOfTheCodePageIsItsByteUpperCased) {
    struct Case {
        const char* host;
        const char* dos;
    };
    for (auto c : {
             Case{"Übung.bak", "ÜBUNG.BAK"},
             Case{"Ünïcode.txt", "ÜNICODE.TXT"},  // no capital i diaeresis: I
             Case{"Łódź.txt", "_OD_~1.TXT"},      // no L stroke, no z acute
             Case{"café.txt", "CAFÉ.TXT"},
             Case{"äéüöåæçñ", "ÄÉÜÖÅÆÇÑ"},
             Case{"ÄÉÜÖÅÆÇÑ", "ÄÉÜÖÅÆÇÑ"},
             Case{"àâá.èêë", "AAA.EEE"},
             Case{"ìîïí.òôó", "IIII.OOO"},
             Case{"ùûúÿ", "UUUY"},
             Case{"straße.£", "STRAßE.£"},  // neither has a capital
             Case{"Übungsaufgabe.text", "ÜBUNGS~1.TE~"},
             Case{"αβ.txt", "α_~1.TXT"},      // the code page's E1h is sharp s, not beta
             Case{"€uro.txt", "_URO~1.TXT"},  // one stand-in for the three bytes
             Case{"日本.txt", "__~1.TXT"},
             Case{"☺.txt", "_~1.TXT"},            // 01h is a control code, not a name character
             Case{"a\xC2\x85", "A_~1"},           // a C1 control
             Case{"a\xFF\xFE.txt", "A__~1.TXT"},  // invalid UTF-8: a stand-in a byte
             Case{"x\xC3\xA4\xA4", "XÄ_~1"},      // a stray continuation
             Case{"\xC3.txt", "_~1.TXT"},         // cut short
             Case{"\xC0\xAF", "__~1"},            // an overlong slash
             Case{"\xED\xA0\x80", "___~1"},       // a surrogate
         }) {
        Named named({c.host});
        EXPECT_EQ(glyphs(named.dos(c.host)), c.dos) << c.host;
        EXPECT_EQ(named.host(in_code_page(c.dos)), c.host) << c.host;
    }
}

// Equal only once the code page's table has upper-cased them: the first in
// byte order keeps the plain name.
TEST(Names, NamesEqualOnceUpperCasedTakeTurnsInByteOrder) {
    Named named({"Ä.TXT", "ä.txt", "A.TXT", "à.txt", "é.txt", "É.TXT"});
    for (auto [host, dos] : {std::pair{"Ä.TXT", "Ä.TXT"},
                             {"ä.txt", "Ä~1.TXT"},
                             {"A.TXT", "A.TXT"},
                             {"à.txt", "A~1.TXT"},
                             {"É.TXT", "É.TXT"},
                             {"é.txt", "É~1.TXT"}}) {
        EXPECT_EQ(glyphs(named.dos(host)), dos) << host;
        EXPECT_EQ(named.host(in_code_page(dos)), host) << host;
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

// A large table read out of order is laid out again in the listing's
// order: the ids become the places in it, the others given follow, an
// entry left out is dropped; a table read nearly in order stays as it is.
TEST(Names, ALargeTableReadOutOfOrderIsLaidOutInTheListingsOrder) {
    constexpr int count = 300'000;
    std::vector<std::string> hosts;
    for (int i = 0; i < count; ++i) hosts.push_back("file " + std::to_string(i) + ".txt");
    std::shuffle(hosts.begin(), hosts.end(), std::mt19937(7));
    drive::NameTable table;
    for (const std::string& h : hosts) table.append(h);
    drive::NameTable::Id twice = table.append(hosts[5]);
    std::vector<drive::NameTable::Id> order(count);
    for (int i = 0; i < count; ++i) order[i] = drive::NameTable::Id(i);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return hosts[a] < hosts[b]; });
    size_t place_of_5 = size_t(std::find(order.begin(), order.end(), 5u) - order.begin());
    std::vector<drive::NameTable::Id> others{5, twice};
    ASSERT_TRUE(table.lay_out(order, others));
    std::vector<std::string> sorted = hosts;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(order[i], drive::NameTable::Id(i));
        ASSERT_EQ(table.host_text(drive::NameTable::Id(i)), sorted[i]);
    }
    EXPECT_EQ(others, (std::vector<drive::NameTable::Id>{drive::NameTable::Id(place_of_5), drive::NameTable::none}));
    EXPECT_EQ(table.find_host(hosts[5]), place_of_5);
    table.name_all(order);
    EXPECT_EQ(table.find_dos(table.dos_name(7)), 7u);

    drive::NameTable in_order;
    for (const std::string& h : sorted) in_order.append(h);
    EXPECT_FALSE(in_order.lay_out(order, others));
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
                                                 "LONGDO~3", "ABC", "\x90T\x90"}));  // ÉTÉ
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

// Patterns, paths and names for deletion in small letters of the code page
// are upper-cased by its table, as the names are; the names are the same
// on every listing of the directory, whichever drive makes it.
TEST(Drive, TheCodePagesSmallLettersFindItsCapitals) {
    Tree t;
    t.files({"Übung.bak", "übung2.bak", "Äpfel.txt", "ä.txt", "Łódź.txt", "Ärger/x.txt"});
    std::vector<Names> listings;
    for (int i = 0; i < 2; ++i) {
        auto drive = drive_of(t);
        Names names;
        for (const std::string& n : found(*drive, "*.*", 0x16)) names.push_back(glyphs(n));
        listings.push_back(names);
    }
    EXPECT_EQ(listings[0], (Names{"ÄPFEL.TXT", "ÄRGER", "ÜBUNG.BAK", "Ä.TXT", "ÜBUNG2.BAK", "_OD_~1.TXT"}));
    EXPECT_EQ(listings[1], listings[0]);

    auto drive = drive_of(t);
    struct Case {
        const char* pattern;
        Names names;
    };
    for (const Case& c : {Case{"übung*.bak", {"ÜBUNG.BAK", "ÜBUNG2.BAK"}}, Case{"ä*.txt", {"ÄPFEL.TXT", "Ä.TXT"}},
                          Case{"Ä.BAK", {}}, Case{"?pfel.*", {"ÄPFEL.TXT"}}, Case{"?ODZ.TXT", {}}}) {
        Names names;
        for (const std::string& n : found(*drive, in_code_page(c.pattern).c_str(), 0x16)) names.push_back(glyphs(n));
        EXPECT_EQ(names, c.names) << c.pattern;
    }
    ASSERT_TRUE(drive->change_dir(in_code_page("c:\\ärger").c_str()));
    EXPECT_EQ(glyphs(cwd(*drive)), "ÄRGER");
    ASSERT_TRUE(drive->change_dir(".."));
    EXPECT_TRUE(drive->remove(in_code_page("äpfel.txt").c_str()));
    EXPECT_FALSE(t.exists("Äpfel.txt"));
    EXPECT_TRUE(t.exists("ä.txt"));
}

// While a directory is current its names hold, as files go and come.
TEST(Drive, NamesHoldWhileTheDirectoryIsCurrent) {
    Tree t;
    t.file("longfilename1.txt");
    t.file("longfilename2.txt");
    TestClock clock;
    auto drive = drive_of(t, "", false, clock);
    EXPECT_EQ(found(*drive, "*.TXT", 0x2F), (Names{"LONGFI~1.TXT", "LONGFI~2.TXT"}));
    ASSERT_TRUE(drive->remove("LONGFI~1.TXT"));
    int64_t deleted_at = change_time(t.root());
    t.file("longfilename0.txt");
    t.file("a.txt");
    changed_since(t.root(), deleted_at);
    clock.advance(look_ns);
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
// drive's own deletions, the deleted entry marked, and read no more; what
// others change is seen by the next search begun once the last look is past.
TEST(Drive, AfterADeletionTheListingGoesOnAndOthersChangesStillShow) {
    Tree t;
    t.file("a.bak");
    t.file("b.bak");
    t.file("c.txt");
    TestClock clock;
    auto drive = drive_of(t, "", false, clock);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"A.BAK", "B.BAK", "C.TXT"}));
    dos::SearchRecord r = first(*drive, "*.BAK", 0x2F);
    ASSERT_TRUE(drive->remove(r.name));
    int64_t deleted_at = change_time(t.root());
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "C.TXT"}));
    ASSERT_TRUE(drive->find_next(r));
    EXPECT_STREQ(r.name, "B.BAK");
    t.file("d.bak");
    ASSERT_EQ(unlink(t.path("c.txt").c_str()), 0);
    changed_since(t.root(), deleted_at);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), Names{"B.BAK"});  // the listing still, C.TXT looked at
    clock.advance(look_ns);
    EXPECT_EQ(found(*drive, "*.*", 0x2F), (Names{"B.BAK", "D.BAK"}));
    EXPECT_FALSE(t.exists("a.bak"));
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

// Over a million names that share their first ten characters: past the
// numbers of their stem, each keeps a name of its own that begins with its
// host name's first character, the same at every listing, and none passes
// for an editor's lock file.
TEST(Drive, AMillionNamesThatBeginAlikeKeepTheirFirstCharacter) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    constexpr int count = 1'100'000, numbered = 999'999;
    Tree t;
    t.dir("vol");
    EXPECT_EXIT(
        {
            std::string vol = t.path("vol");
            if (!own_tmpfs_on(vol)) std::_Exit(3);
            // Made in a random order, which a tmpfs reads back as a large
            // directory of another file system reads in its hash order.
            std::vector<int> numbers(count);
            for (int i = 0; i < count; ++i) numbers[i] = i + 1;
            std::shuffle(numbers.begin(), numbers.end(), std::mt19937(32));
            int dir = ::open(vol.c_str(), O_RDONLY | O_DIRECTORY);
            for (int i : numbers) {
                std::string name = "Long Document Name " + std::to_string(i) + ".markdown";
                if (mknodat(dir, name.c_str(), S_IFREG | 0644, 0) != 0) std::_Exit(4);
            }
            close(dir);
            std::string why;
            auto drive = drive::open_at(vol, vol, why);
            Names names = found(*drive, "*.*", 0x16);
            ASSERT_EQ(names.size(), size_t(count));
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
            auto numbered_name = [](const std::string& name) {
                size_t tail = name.find('~');
                return tail >= 1 && tail <= 6 && std::string_view("LONGDO").starts_with(name.substr(0, tail));
            };
            EXPECT_EQ(std::count_if(names.begin(), names.end(), numbered_name), numbered);
            for (const std::string& name : names) {
                ASSERT_EQ(name[0], 'L') << name;
                ASSERT_TRUE(name.ends_with(".MA~")) << name;
            }
            EXPECT_EQ(found(*drive, "~*.*", 0x16), Names{});
            auto again = drive::open_at(vol, vol, why);
            EXPECT_EQ(found(*again, "*.*", 0x16), names);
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
// opened for its record, and the change into it that comes as the next call
// enters that very directory; any other call between lets it go. Swapped
// for a link to the outside between the search and the change: entered then,
// it gives up nothing; entered after another call, the link is never
// followed.
TEST(Drive, ADirectoryOpenedForItsRecordGivesUpNothingOnceSwapped) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    if (!kernel_lists_mounts()) GTEST_SKIP() << "the kernel cannot tell that nothing is mounted below (listmount)";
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
            ASSERT_TRUE(drive->change_dir("NOW"));
            EXPECT_FALSE(drive->remove("OWN.BAK"));
            EXPECT_FALSE(drive->remove("VICTIM.BAK"));
            ASSERT_TRUE(drive->change_dir(".."));

            dos::SearchRecord later = first(*drive, "LATER");
            EXPECT_EQ(later.attribute, 0x10);
            ASSERT_TRUE(swap("later"));
            EXPECT_EQ(cwd(*drive), "");
            EXPECT_FALSE(drive->change_dir("LATER"));
            EXPECT_EQ(cwd(*drive), "");

            EXPECT_EQ(access((vol + "/oldnow/own.bak").c_str(), F_OK), 0);
            EXPECT_EQ(access((vol + "/oldlater/own.bak").c_str(), F_OK), 0);
            EXPECT_TRUE(outside.exists("victim.bak"));
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A directory whose entries cannot be read to their end is told of, once,
// with the host's reason; what was read before is searched, and the next
// search reads the directory again rather than trust what was cut short.
TEST(Drive, ADirectoryNotReadToItsEndIsToldOf) {
    Tree t;
    t.dir("big");
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back("big/file-with-a-long-name-" + std::to_string(10000 + i) + ".txt");
    t.files(many);
    Recorder r;
    auto drive = drive_of(t, "", false, still_clock(), &r);
    ASSERT_TRUE(drive->change_dir("BIG"));
    entry_reads() = {0, 1, EIO};
    size_t cut = found(*drive, "*.*", 0x16).size();
    EXPECT_GT(cut, 2u);
    EXPECT_LT(cut, 3002u);
    EXPECT_EQ(r.lines, Names{"unreadable C:\\BIG " + t.path("big") + " Input/output error"});
    EXPECT_EQ(found(*drive, "*.*", 0x16).size(), 3002u);
    EXPECT_EQ(r.lines.size(), 1u);

    // Read on the way of a change of directory, before it is current.
    Recorder on_the_way;
    auto again = drive_of(t, "", false, still_clock(), &on_the_way);
    entry_reads() = {0, 3, EIO};  // C:\\ read whole first, then BIG's first read alone
    EXPECT_FALSE(again->change_dir("C:\\BIG\\NONE"));
    EXPECT_EQ(on_the_way.lines, Names{"unreadable C:\\BIG " + t.path("big") + " Input/output error"});
}

// A directory that cannot be entered, here for the descriptors the process
// may hold (ulimit -n) all taken, is told of with the host's reason; the
// walk goes on where it stands.
TEST(Drive, ADirectoryNotEnteredIsToldOf) {
    Tree t;
    t.files({"a/b/c/d/e/f/x.bak"});
    EXPECT_EXIT(
        {
            Recorder r;
            auto drive = drive_of(t, "", false, still_clock(), &r);
            // Before the descriptors run short: a sanitizer checks the first
            // call through each type with a pipe.
            EXPECT_EQ(cwd(*drive), "");
            EXPECT_FALSE(static_cast<drive::Observer&>(r).is_own(1, 1));
            // The process's descriptors all taken but two, under a small
            // limit where the host lets the limit be lowered.
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64;
            setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<int> held;
            for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
            if (errno != EMFILE || held.size() < 2) std::_Exit(3);
            close(held[0]);
            close(held[1]);
            std::string path;
            for (const char* level : {"A", "B", "C", "D", "E", "F"}) {
                if (!drive->change_dir(level)) break;
                path += std::string("\\") + level;
            }
            EXPECT_EQ(cwd(*drive), path.substr(1));
            ASSERT_EQ(r.lines.size(), 1u);
            EXPECT_EQ(r.lines[0].rfind("unreadable C:", 0), 0u) << r.lines[0];
            EXPECT_NE(r.lines[0].find(" Too many open files"), std::string::npos) << r.lines[0];
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- read ahead ----

// A directory read ahead of the walk, then changed before the walk comes to
// it: with the read-ahead off and on, the search's record of it, the change
// into it and what it is found to hold are the same, as a reading made when
// the walk comes.
struct LateChange {
    const char* name;
    void (*change)(const Tree& t, const Tree& outside);
    bool enters;
    Names found;  // in B once entered
};

// The records of a search begun, after its first.
Names rest_of(pc::Drive& drive, dos::SearchRecord& record) {
    Names names;
    while (drive.find_next(record)) names.push_back(record.name);
    return names;
}

void PrintTo(const LateChange& c, std::ostream* out) { *out << c.name; }

class ChangedAfterItsReadAhead : public testing::TestWithParam<LateChange> {};

// The read-ahead holds each directory it reads open until the walk takes
// it: the change waits until B's is, so that it comes after the read-ahead
// began on it. Whether its reading had ended by then or not, the walk must
// find what a reading of its own would.
bool held_open(const std::string& path) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
    return false;
}

void wait_until_held_open(const std::string& path) {
    for (int tries = 0; tries < 100'000 && !held_open(path); ++tries) std::this_thread::yield();
    ASSERT_TRUE(held_open(path)) << "the read-ahead never opened " << path;
}

// Whether the record of B comes from the listing or from a look now
// depends on whether the host's mounts have the listing look at its
// directories: with the read-ahead on, the records are those it gives off.
TEST_P(ChangedAfterItsReadAhead, IsReadAgainOrRefusedAsWithout) {
    const LateChange& c = GetParam();
    auto walk = [&c](unsigned threads) {
        Tree t, outside;
        t.files({"a/first.txt", "b/Long Name 1.txt", "b/keep.txt", "c/last.txt"});
        outside.files({"victim.bak", "other/other.txt"});
        TestClock clock;
        std::string why;
        auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, clock, nullptr, {threads});
        Names rest;
        EXPECT_TRUE(drive) << why;
        if (!drive) return rest;
        // The walk comes to B as the search for directories returns it.
        dos::SearchRecord record;
        EXPECT_TRUE(drive->find_first("*.*", 0x10, record));
        EXPECT_STREQ(record.name, "A");
        if (threads) wait_until_held_open(t.path("b"));
        c.change(t, outside);
        clock.advance(look_ns);
        rest = rest_of(*drive, record);

        EXPECT_EQ(drive->change_dir("B"), c.enters) << threads << " threads";
        EXPECT_EQ(cwd(*drive), c.enters ? "B" : "");
        if (c.enters) {
            EXPECT_EQ(found(*drive, "*.*", 0x16), c.found) << threads << " threads";
            // Changed again while the walk is inside: read once more.
            t.file("b/zz.txt");
            clock.advance(look_ns);
            Names now = c.found;
            now.push_back("ZZ.TXT");
            EXPECT_EQ(found(*drive, "*.*", 0x16), now) << threads << " threads";
        }
        EXPECT_FALSE(drive->remove("VICTIM.BAK"));
        EXPECT_TRUE(outside.exists("victim.bak"));
        EXPECT_TRUE(drive->change_dir("C:\\C"));
        EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "LAST.TXT"}));
        return rest;
    };
    Names one_at_a_time = walk(0);
    EXPECT_EQ(one_at_a_time.back(), "C");
    EXPECT_EQ(walk(4), one_at_a_time);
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

INSTANTIATE_TEST_SUITE_P(Drive, ChangedAfterItsReadAhead, testing::ValuesIn(late_changes),
                         [](const auto& p) { return std::string(p.param.name); });

// The walk enters a directory's first subdirectory as soon as it has
// searched it: the read-ahead reads down such a chain before the walk is
// there, not only the subdirectories of what the walk has listed, and the
// walk then finds each level as a reading of its own would.
TEST(Drive, TheReadAheadGoesDownAChainAheadOfTheWalk) {
    Tree t;
    t.files({"0/first.txt", "a/b/c/d/e/deep.txt", "a/b/c/d/e/f/last.txt", "a/side.txt", "z/other.txt"});
    std::string why;
    auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, still_clock(), nullptr, {2});
    ASSERT_TRUE(drive) << why;
    // The first record's directory the walk may well read itself, ahead of
    // the threads; the next one's is theirs.
    dos::SearchRecord record;
    ASSERT_TRUE(drive->find_first("*.*", 0x10, record));
    ASSERT_STREQ(record.name, "0");
    wait_until_held_open(t.path("a/b/c/d/e/f"));
    for (const char* level : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(drive->change_dir(level)) << level;
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "DEEP.TXT", "F"}));
    ASSERT_TRUE(drive->change_dir("F"));
    EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "LAST.TXT"}));
}

// The walk takes a reading within a look's hold of its opening without a
// look of its own, as if it had opened the directory then: a directory moved
// out of C:\ in that moment may still be entered, and its way down then
// fails the check before a deletion, so nothing outside goes.
TEST(Drive, ADirectoryMovedOutWithinTheHoldLosesNothingOutside) {
    for (unsigned threads : {0u, 4u}) {
        Tree t, outside;
        t.files({"a/first.txt", "b/victim.bak", "c/last.txt"});
        std::string why;
        auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, still_clock(), nullptr, {threads});
        ASSERT_TRUE(drive) << why;
        dos::SearchRecord record;
        ASSERT_TRUE(drive->find_first("*.*", 0x10, record));
        ASSERT_STREQ(record.name, "A");
        if (threads) wait_until_held_open(t.path("b"));
        moved_out(t, outside);
        // Read ahead, B is entered where it now is; else it is not there.
        bool entered = drive->change_dir("B");
        EXPECT_EQ(entered, threads != 0);
        if (entered) {
            EXPECT_FALSE(drive->remove("VICTIM.BAK"));
        }
        EXPECT_TRUE(outside.exists("b/victim.bak")) << threads << " threads";
        ASSERT_TRUE(drive->change_dir("C:\\C"));
        EXPECT_EQ(found(*drive, "*.*", 0x16), (Names{".", "..", "LAST.TXT"}));
    }
}

int open_descriptors() {
    int count = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) ++count;
    return count;
}

// However many directories wait below, the read-ahead holds a few hundred
// open at most, and lets them all go with the drive.
TEST(Drive, TheReadAheadHoldsAFewHundredDirectoriesAtMost) {
    Tree t;
    std::vector<std::string> files;
    for (int i = 0; i < 1500; ++i) files.push_back("wide/dir " + std::to_string(i) + "/below/file.txt");
    t.files(files);
    int before = open_descriptors();
    std::string why;
    auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, still_clock(), nullptr, {4});
    ASSERT_TRUE(drive) << why;
    ASSERT_TRUE(drive->change_dir("WIDE"));
    dos::SearchRecord record;
    ASSERT_TRUE(drive->find_first("*.*", 0x10, record));
    ASSERT_STREQ(record.name, ".");
    // Which of the 3,000 directories the threads come to first is theirs to
    // race for; how many they hold is not.
    for (int tries = 0; tries < 100'000 && open_descriptors() - before < 64; ++tries) std::this_thread::yield();
    int most = 0;
    for (int i = 0; i < 3000; ++i) {
        most = std::max(most, open_descriptors() - before);
        std::this_thread::yield();
    }
    // 256 held, a few taken together by each of the 4 threads, the walk's own.
    EXPECT_LE(most, 256 + 4 * 4 + 8);
    EXPECT_GE(most, 64);
    drive.reset();
    EXPECT_EQ(open_descriptors(), before);
}

// Every file of the drive, walked as the deleter walks it.
Names walked(pc::Drive& drive) {
    Names seen;
    auto sweep = [&](auto& self) -> void {
        for (const std::string& f : found(drive, "*.*", 0x06)) seen.push_back(cwd(drive) + "\\" + f);
        for (const std::string& d : found(drive, "*.*", 0x16)) {
            if (d == "." || d == ".." || d.find('.') != std::string::npos) continue;
            if (!drive.change_dir(d.c_str())) continue;
            self(self);
            drive.change_dir("..");
        }
    };
    sweep(sweep);
    return seen;
}

// Every file of C:, walked on so many threads.
Names walked(const Tree& t, unsigned threads, drive::Clock& clock = still_clock()) {
    std::string why;
    auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, clock, nullptr, {threads});
    return drive ? walked(*drive) : Names{};
}

// How large the kernel has grown the process's table of descriptors.
int descriptor_table_size() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("FDSize:")) return std::stoi(line.substr(7));
    return -1;
}

// The table of descriptors grows as more are open, and while threads share
// it each growth waits for every CPU to pass a quiet point, milliseconds
// for the walk: the read-ahead holding a few hundred never makes it grow.
// Under a lower limit (ulimit -n) it holds fewer, down to none, and the
// walk still finds every file.
TEST(Drive, TheReadAheadNeverGrowsTheTableOfDescriptorsNorRunsOutOfThem) {
    Tree t;
    std::vector<std::string> files;
    for (int i = 0; i < 1500; ++i) files.push_back("wide/dir " + std::to_string(i) + "/below/file.txt");
    t.files(files);
    // The host's limit; the least that still reads ahead; one that does not.
    for (rlim_t limit : {rlim_t(0), rlim_t(256), rlim_t(200)}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        // In a child, whose table is only as large as the descriptors it holds.
        EXPECT_EXIT(
            {
                rlimit lowered;
                getrlimit(RLIMIT_NOFILE, &lowered);
                lowered.rlim_cur = limit ? limit : lowered.rlim_cur;
                if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::_Exit(3);
                std::string why;
                auto drive = drive::open_at(t.root(), t.root(), why, nullptr, false, still_clock(), nullptr, {4});
                if (!drive) std::_Exit(2);
                int before = descriptor_table_size();
                EXPECT_EQ(walked(*drive).size(), 1500u);
                EXPECT_EQ(descriptor_table_size(), before);
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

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
    Names one_at_a_time = walked(t, 0);
    EXPECT_EQ(one_at_a_time.size(), 12u * 30u * 3u);
    EXPECT_EQ(walked(t, 4), one_at_a_time);
}

// A clock that moves a microsecond each time it is asked: the walk's own
// readings take a few microseconds by it, and any wait for a thread's
// reading soon outlasts them.
class TickingClock : public TestClock {
public:
    int64_t monotonic_ns() override {
        advance(1000);
        return TestClock::monotonic_ns();
    }
};

// The walk comes to a large directory a thread is still reading and reads
// it itself rather than wait: it finds every name, as a reading of its own
// would, and what the thread read is let go with the drive.
TEST(Drive, TheWalkReadsItselfADirectoryAThreadIsSlowOver) {
    Tree t;
    std::vector<std::string> files;
    // A few small ones first, which the threads are soon past.
    for (int i = 0; i < 8; ++i) files.push_back("a " + std::to_string(i) + "/x.bak");
    for (int i = 0; i < 20000; ++i) files.push_back("big/file " + std::to_string(i) + ".txt");
    for (int i = 0; i < 8; ++i) files.push_back("small " + std::to_string(i) + "/x.bak");
    t.files(files);
    int before = open_descriptors();
    TickingClock clock;
    Names one_at_a_time = walked(t, 0, clock);
    EXPECT_EQ(one_at_a_time.size(), 20000u + 16u);
    EXPECT_EQ(walked(t, 4, clock), one_at_a_time);
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace

}  // namespace drive_test
