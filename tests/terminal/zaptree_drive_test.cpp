// Which volume the real zaptree sweeps: the one its working directory is
// on, whatever is mounted over it or hidden around it after the cd. Each
// run starts from a shell script inside a drive's private namespace, which
// sets the scene and then becomes zaptree, answered YES on standard input.
// A directory moved out of C:\ while the walk is inside it keeps its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/terminal/layout.h"
#include "tests/terminal/terminal.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{10000};

// The bash script runs in the drive's root (bash, whose cd goes on by
// relative steps where a full path is too long); its last step is
// "exec zaptree".
Command zaptree_after(const Drive& drive, const std::string& scene) {
    return {"/bin/bash", {"-ec", scene + "; exec " + zaptree_path + " '*.BAK'"}, true, &drive};
}

bool one_line_naming_zaptree(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n' && text.rfind("zaptree: ", 0) == 0;
}

struct Escape {
    const char* name;
    std::string tree;   // made before the run
    std::string scene;  // then this, ending in the working directory of the run
    Names left;         // what the drive's root lists afterwards
};

void PrintTo(const Escape& e, std::ostream* out) { *out << e.name; }

// vol is a volume of its own; seen is a second view of it, so that what the
// run left there can be listed once vol is covered.
const char* const volume = "mkdir vol seen && mount -t tmpfs lower vol && mount --bind vol seen";

const Escape escapes[] = {
    // Another volume mounted over the mount point after the cd: the one
    // below, where the working directory is, is swept; the one on top is not.
    {"AVolumeMountedOverTheWorkingVolume",
     std::string(volume) + " && echo x > vol/LOW.BAK && echo x > vol/LOW.TXT && echo x > OUT.BAK",
     "cd vol && mount -t tmpfs upper \"$OLDPWD/vol\" && echo x > \"$OLDPWD/vol/UP.BAK\"",
     {"OUT.BAK", "seen/", "seen/LOW.TXT", "vol/", "vol/UP.BAK"}},
    // An unrelated tree bind-mounted over the mount point after the cd.
    {"ATreeBoundOverTheWorkingVolume",
     std::string(volume) + " && echo x > vol/MINE.BAK && mkdir other && echo x > other/THEIRS.BAK",
     "cd vol && mount --bind \"$OLDPWD/other\" \"$OLDPWD/vol\"",
     {"other/", "other/THEIRS.BAK", "seen/", "vol/", "vol/THEIRS.BAK"}},
    // No /proc to read the mount table from: still the working volume alone.
    {"NoProcToRead",
     std::string(volume) + " && echo x > vol/IN.BAK && echo x > OUT.BAK",
     "mount -t tmpfs none /proc && ! [ -e /proc/self/mountinfo ] && cd vol",
     {"OUT.BAK", "seen/", "vol/"}},
};

class ZaptreeDrive : public Confined<testing::TestWithParam<Escape>> {};

TEST_P(ZaptreeDrive, SweepsTheWorkingDirectorysOwnVolumeAndNothingElse) {
    const Escape& e = GetParam();
    Drive drive;
    drive.shell(e.tree);
    auto r = run_detached(zaptree_after(drive, e.scene), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    // Without /proc the sanitizers' runtime has its own words to say.
    EXPECT_EQ(error_lines(r.err, "zaptree").messages, Names{}) << r.err;
    EXPECT_EQ(drive.left(), e.left);
}

INSTANTIATE_TEST_SUITE_P(Escapes, ZaptreeDrive, testing::ValuesIn(escapes),
                         [](const auto& p) { return std::string(p.param.name); });

// With its working directory gone there is no drive to sweep: zaptree says
// so and ends before it shows or asks anything.
using ZaptreeWorkingDirectory = Confined<>;

TEST_F(ZaptreeWorkingDirectory, RemovedEndsWithCodeTwoBeforeTheQuestion) {
    Drive drive;
    drive.shell("mkdir gone && echo x > KEEP.BAK");
    auto r = run_detached(zaptree_after(drive, "cd gone && rmdir ../gone"), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_line_naming_zaptree(r.err)) << r.err;
    EXPECT_NE(r.err.find("removed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(drive.left(), (Names{"KEEP.BAK"}));
}

// A working directory deeper than the host's longest path is still named
// by its parents' entries: the drive is its volume, and DOS starts at the
// deepest ancestor it can express (seven levels of eight-letter names).
TEST_F(ZaptreeWorkingDirectory, DeeperThanTheHostsLongestPathStillHasItsDrive) {
    Drive drive;
    const std::string down = "for i in $(seq 30); do cd -P " + std::string(200, 'd') + "; done";
    drive.shell("echo x > TOP.BAK && bash -ec 'for i in $(seq 30); do mkdir " + std::string(200, 'd') + "; cd -P " +
                std::string(200, 'd') + "; done; [ ${#PWD} -gt 4096 ]; echo x > DEEP.BAK'");
    auto r = run_detached(zaptree_after(drive, down), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(error_lines(r.err, "zaptree").messages, Names{}) << r.err;
    Names left = drive.left();
    EXPECT_EQ(std::count(left.begin(), left.end(), "TOP.BAK"), 0);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.ends_with("/DEEP.BAK"); }),
              1);
}

}  // namespace

namespace {

// ---- a directory moved out of C:\ while the walk is inside it ----

const std::string pause_prompt = "press any key to continue or F10 to abort";

struct MovedOut {
    const char* name;
    std::string tree;              // a/ with thirty matches and a/sub/ with three, below where C:\ will be
    std::string scene;             // ends in the working directory of the run
    std::string args;              // zaptree's, before the pattern
    std::string move;              // from the drive's root, made while the walk pauses in C:\A
    std::string was, is;           // where a/ was and is then, from the drive's root
    std::string named;             // the way the log names a/, from the drive's root
    std::string gone = "deleted";  // the log's word for a file that went
};

void PrintTo(const MovedOut& m, std::ostream* out) { *out << m.name; }

constexpr const char* thirty_and_three =
    "mkdir -p $A/sub && for i in $(seq 10 39); do printf abcd > $A/F$i.BAK; done && "
    "for i in 1 2 3; do printf ab > $A/sub/S$i.BAK; done";

std::string with_a(const std::string& a) { return "A=" + a + " && " + thirty_and_three; }

bool any_line_starts_with(const Terminal& t, const std::string& text) {
    Names lines = t.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
}

// The files below a directory of the drive, named from it.
Names files_below(const Names& left, const std::string& dir) {
    Names files;
    for (const std::string& name : left)
        if (name.rfind(dir + "/", 0) == 0 && name.back() != '/') files.push_back(name.substr(dir.size()));
    return files;
}

const MovedOut moved_out[] = {
    // C:\ is the directory named, and a/ goes next to it.
    {"FromTheDriveNamed", with_a("dir/a") + " && mkdir elsewhere", "true", "--drive dir --log LOG",
     "mv dir/a elsewhere/", "dir/a", "elsewhere/a", "dir/a"},
    // C:\ is a bind mount of under/sub, and a/ goes up a level through under/.
    {"FromABindMountThroughTheMountBelow", with_a("under/sub/a") + " && mkdir vol && mount --bind under/sub vol",
     "cd vol", "--log ../LOG", "mv under/sub/a under/", "under/sub/a", "under/a", "vol/a"},
    // Into the trash: what went is in the trash, what is left moved with a/.
    {"IntoTheTrash", with_a("dir/a") + " && mkdir elsewhere", "true", "--trash --drive dir --log LOG",
     "mv dir/a elsewhere/", "dir/a", "elsewhere/a", "dir/a", "trashed"},
};

class ZaptreeMovedOut : public Confined<testing::TestWithParam<MovedOut>> {};

// The file in hand when the walk goes on is kept, with its failure line and
// a kept line in the log; every file of the moved directory stays, and the
// log has a line for each file that went.
TEST_P(ZaptreeMovedOut, NothingOutsideCGoes) {
    const MovedOut& m = GetParam();
    Drive drive;
    drive.shell(m.tree);
    std::string root = drive.shell("pwd");
    root.pop_back();
    Terminal t(80, 70);
    t.place_cursor(1, 1);
    t.start({"/bin/bash", {"-ec", m.scene + "; exec " + zaptree_path + " " + m.args + " '*.BAK'"}, true, &drive});
    ASSERT_TRUE(t.wait_until([&] { return first_row_starting(t, "file(s) ") > 0; }));
    t.type("YES\r", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_line_starts_with(t, "deleted F10.BAK"); }, run_limit));
    t.type("x", milliseconds(0));
    ASSERT_TRUE(t.wait_until([&] { return any_line_starts_with(t, pause_prompt); }, run_limit));
    Names files_at_pause = files_below(drive.left(), m.was);
    drive.shell(m.move);
    t.type(" ", milliseconds(0));
    auto status = t.wait_exit(run_limit);
    EXPECT_TRUE(exited_with(status, 0)) << describe_status(status);

    Names files_now = files_below(drive.left(), m.is);
    EXPECT_EQ(files_now, files_at_pause);
    ASSERT_GT(files_at_pause.size(), 5u) << "the walk ended before the move";
    Names log = outcomes_of(drive.shell("cat LOG"));
    ASSERT_EQ(log.size(), 33 - files_at_pause.size() + 1) << "a line for every file gone, and the one kept";
    for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i].rfind(m.gone + "\t", 0), 0u) << log[i];
    EXPECT_EQ(log.back().rfind("kept\t4\tC:\\A\\F", 0), 0u) << log.back();
    EXPECT_NE(log.back().find("\t" + root + "/" + m.named + "/F"), std::string::npos) << log.back();
    EXPECT_TRUE(any_line_starts_with(t, "Unable to delete F"));
}

INSTANTIATE_TEST_SUITE_P(Moves, ZaptreeMovedOut, testing::ValuesIn(moved_out),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
