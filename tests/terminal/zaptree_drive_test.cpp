// Which volume the real zaptree sweeps: the one its working directory is
// on, whatever is mounted over it or hidden around it after the cd. Each
// run starts from a shell script inside a drive's private namespace, which
// sets the scene and then becomes zaptree, answered YES on standard input.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/launch.h"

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
