// The drive's way down: change directory and the current directory, where
// DOS starts, and the check that each level is still where the walk found it.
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

// C:\ is followed wherever it is moved: what is told after the move names
// it where it is now.
TEST(Drive, TheRootIsNamedWhereItNowIs) {
    Tree t;
    t.files({"in/a.bak", "in/sub/b.bak", "in/sub/c.bak"});
    Recorder r;
    std::string why;
    auto drive = drive::open_at(t.path("in"), t.path("in"), why, &r, false, still_clock());
    ASSERT_TRUE(drive) << why;
    ASSERT_TRUE(drive->remove("A.BAK"));
    ASSERT_EQ(rename(t.path("in").c_str(), t.path("moved").c_str()), 0);
    t.files({"in/sub/b.bak"});  // a decoy where C:\ was
    ASSERT_TRUE(drive->change_dir("SUB"));
    ASSERT_TRUE(drive->remove("B.BAK"));
    EXPECT_FALSE(drive->remove("NONE.BAK"));
    ASSERT_EQ(rename(t.path("moved").c_str(), t.path("again").c_str()), 0);
    ASSERT_TRUE(drive->remove("C.BAK"));
    EXPECT_EQ(r.lines, (Names{"deleted 1 C:\\A.BAK " + t.path("in/a.bak"),
                              "deleted 1 C:\\SUB\\B.BAK " + t.path("moved/sub/b.bak"),
                              "deleted 1 C:\\SUB\\C.BAK " + t.path("again/sub/c.bak")}));
    EXPECT_TRUE(t.exists("in/sub/b.bak"));
}

// Once C:\ can no longer be named from the process's root (its volume
// detached), the observer ends the run before the next deletion.
TEST(Drive, ARootThatCanNoLongerBeNamedEndsTheRun) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t;
    t.dir("vol");
    EXPECT_EXIT(
        {
            std::string vol = t.path("vol");
            if (!own_tmpfs_on(vol)) std::_Exit(3);
            close(::open((vol + "/x.bak").c_str(), O_CREAT | O_WRONLY, 0644));
            Recorder r;
            std::string why;
            auto drive = drive::open_at(vol, vol, why, &r, false, still_clock());
            if (!drive || umount2(vol.c_str(), MNT_DETACH) != 0) std::_Exit(4);
            drive->remove("X.BAK");
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(7), "root lost after 0 deletions: its root directory cannot be named");
}

}  // namespace

}  // namespace drive_test
