// zaptree --trash on a volume of its own, read back as a user would: with
// trash-cli's trash-list and trash-restore, which read the trash as every
// file manager does. What could lead the files astray is refused before the
// question, or keeps the file where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/terminal/terminal.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{20000};
// A click for each of a thousand deletions.
constexpr milliseconds thousand_limit{90000};

std::string root_of(const Drive& drive) {
    std::string root = drive.shell("pwd");
    root.pop_back();
    return root;
}

// The files of a small tree, each with its own bytes, and one trashed
// before the run by trash-put.
constexpr const char* tree =
    "mkdir -p a/b 'c d' && printf hello > a/x.bak && printf two > a/b/x.bak && "
    "printf 'three\\n' > 'c d/my file.bak' && printf keep > k.txt && printf earlier > e.bak";

struct Place {
    const char* name;
    std::string scene;  // made before the tree
    std::string env;    // for zaptree and trash-cli alike: NAME=value, or empty
    std::string trash;  // where the files go, from the drive's root
};

void PrintTo(const Place& p, std::ostream* out) { *out << p.name; }

const Place places[] = {
    {"TheVolumesOwnTrash", "true", "", ".Trash-$(id -u)"},
    {"TheHomeTrashOnTheVolume", "mkdir -p home/share", "XDG_DATA_HOME=$PWD/home/share", "home/share/Trash"},
    {"ASharedTrashWithoutItsStickyBit", "mkdir -m 0777 .Trash", "", ".Trash-$(id -u)"},
    {"ASharedTrashWithItsStickyBit", "mkdir -m 1777 .Trash", "", ".Trash/$(id -u)"},
};

class ZaptreeTrash : public Confined<testing::TestWithParam<Place>> {
protected:
    void SetUp() override {
        Confined::SetUp();
        if (IsSkipped()) return;
        if (system("command -v trash-list >/dev/null && command -v trash-restore >/dev/null") != 0)
            GTEST_SKIP() << "needs trash-cli (Debian's trash-cli) to read the trash back";
    }
};

// Every file trashed is listed with its original path and the time of the
// run, one is restored byte for byte where it was, and what trash-put left
// there before stays listed and untouched; the trash, inside C:\, is never
// walked.
TEST_P(ZaptreeTrash, EveryFileIsListedAndPutBackByTrashCli) {
    const Place& p = GetParam();
    Drive drive;
    std::string root = root_of(drive);
    std::string env = p.env.empty() ? "" : "export " + p.env + " && ";
    drive.shell(env + p.scene + " && " + tree + " && trash-put e.bak");
    std::string trash = drive.shell("echo -n " + p.trash);
    std::string before = drive.shell("date +'%F %T'");

    Command run = zaptree_on(drive, {"--trash", "--log", "LOG", "*.BAK"});
    if (!p.env.empty()) run.env.push_back(drive.shell("echo -n " + p.env));
    auto r = run_detached(run, "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    std::string after = drive.shell("date +'%F %T'");

    Names screen = error_lines(r.err, "zaptree").screen;
    for (const std::string& line : screen) EXPECT_EQ(line.find("TRASH"), std::string::npos) << line;
    Names left = drive.left();
    for (const char* gone : {"a/x.bak", "a/b/x.bak", "c d/my file.bak"})
        EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone;
    EXPECT_EQ(std::count(left.begin(), left.end(), "k.txt"), 1);

    Names listed = lines_of(drive.shell(env + "trash-list | sort -k3"));
    std::vector<std::pair<std::string, std::string>> paths;  // path, time
    std::regex line("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)");
    for (const std::string& l : listed) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        paths.push_back({m[2], m[1]});
    }
    ASSERT_EQ(paths.size(), 4u) << drive.shell("cat LOG");
    EXPECT_EQ(paths[0].first, root + "/a/b/x.bak");
    EXPECT_EQ(paths[1].first, root + "/a/x.bak");
    EXPECT_EQ(paths[2].first, root + "/c d/my file.bak");
    EXPECT_EQ(paths[3].first, root + "/e.bak");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(paths[i].second + "\n", before) << paths[i].first;
        EXPECT_LE(paths[i].second + "\n", after) << paths[i].first;
    }
    EXPECT_EQ(drive.shell("cat " + trash + "/files/e.bak"), "earlier");

    drive.shell(env + "cd 'c d' && echo 0 | trash-restore \"$PWD/my file.bak\" >/dev/null");
    EXPECT_EQ(drive.shell("cat 'c d/my file.bak'"), "three\n");
    EXPECT_EQ(lines_of(drive.shell(env + "trash-list")).size(), 3u);
    EXPECT_EQ(drive.shell("ls " + trash + "/files | sort"), "e.bak\nx.2.bak\nx.bak\n");

    // Each written ahead, then said trashed with its name in the trash.
    Names log = lines_of(drive.shell("cat LOG"));
    EXPECT_EQ(log, (Names{"deleting\t5\tC:\\A\\X.BAK\t" + root + "/a/x.bak",
                          "trashed\t5\tC:\\A\\X.BAK\t" + root + "/a/x.bak\tx.bak",
                          "deleting\t3\tC:\\A\\B\\X.BAK\t" + root + "/a/b/x.bak",
                          "trashed\t3\tC:\\A\\B\\X.BAK\t" + root + "/a/b/x.bak\tx.2.bak",
                          "deleting\t6\tC:\\CD~1\\MYFILE~1.BAK\t" + root + "/c d/my file.bak",
                          "trashed\t6\tC:\\CD~1\\MYFILE~1.BAK\t" + root + "/c d/my file.bak\tmy file.bak"}));
}

INSTANTIATE_TEST_SUITE_P(Places, ZaptreeTrash, testing::ValuesIn(places),
                         [](const auto& p) { return std::string(p.param.name); });

// A thousand files of one name from a thousand directories: each has a name
// of its own in the trash, and each is listed with its own path.
TEST_F(ZaptreeTrash, AThousandFilesOfOneNameEachGetANameOfTheirOwn) {
    Drive drive;
    std::string root = root_of(drive);
    drive.shell("for i in $(seq 1000); do mkdir d$i && echo $i > d$i/x.bak; done");
    auto r = run_detached(zaptree_on(drive, {"-t", "*.BAK"}), "YES\r", thousand_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    std::string trash = ".Trash-" + drive.shell("echo -n $(id -u)");
    EXPECT_EQ(drive.shell("ls " + trash + "/files | sort -u | wc -l"), "1000\n");
    EXPECT_EQ(drive.shell("ls " + trash + "/info | wc -l"), "1000\n");
    EXPECT_EQ(drive.shell("trash-list | cut -d' ' -f3 | sort -u | wc -l"), "1000\n");
    EXPECT_EQ(drive.shell("for f in " + trash + "/files/*; do cat \"$f\"; done | sort -n | uniq | wc -l"), "1000\n");
    EXPECT_EQ(drive.shell("find . -path ./" + trash + " -prune -o -name x.bak -print | wc -l"), "0\n");
}

// A dry run with the trash names where each file would go and moves none.
TEST_F(ZaptreeTrash, ADryRunMovesNothing) {
    Drive drive;
    drive.shell("printf a > x.bak && mkdir d && printf b > d/x.bak");
    auto r = run_detached(zaptree_on(drive, {"-nt", "--log", "LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.shell("cut -f1-3 LOG"), "would-trash\t1\tC:\\X.BAK\nwould-trash\t1\tC:\\D\\X.BAK\n");
    EXPECT_EQ(drive.shell("cat x.bak d/x.bak"), "ab");
    EXPECT_EQ(drive.shell("find .Trash-$(id -u) -type f | wc -l"), "0\n");
}

struct Refusal {
    const char* name;
    std::string scene;  // ends in the directory that is C:\\ for the run
    std::string says;   // in the one line on standard error
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

const Refusal refusals[] = {
    {"ItsTrashALink", "mkdir elsewhere && ln -s elsewhere .Trash-$(id -u)", " is a symbolic link"},
    {"ItsFilesALink", "mkdir -p elsewhere .Trash-$(id -u)/info && ln -s ../elsewhere .Trash-$(id -u)/files",
     "/files is a symbolic link"},
    {"AReadOnlyVolume", "mkdir ro && mount -t tmpfs -o ro ro ro && cd ro", "no trash can be made in "},
    {"ItsDriveInsideTheTrash",
     "mkdir -p .Trash-$(id -u)/files/old .Trash-$(id -u)/info && cd .Trash-$(id -u)/files/old",
     "drive C: lies inside the trash "},
};

class ZaptreeTrashRefused : public Confined<testing::TestWithParam<Refusal>> {};

// One line on standard error and exit code 2, before anything is shown.
TEST_P(ZaptreeTrashRefused, BeforeTheQuestion) {
    const Refusal& c = GetParam();
    Drive drive;
    drive.shell("printf x > x.bak");
    Names before = drive.left();
    auto r = run_detached({"/bin/bash",
                           {"-ec", c.scene + "; exec " + std::string(zaptree_path) + " --trash --drive . '*.BAK'"},
                           true,
                           &drive},
                          "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("zaptree: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    Names left = drive.left();
    EXPECT_EQ(std::count(left.begin(), left.end(), "x.bak"), 1);
    EXPECT_EQ(drive.shell("ls -A elsewhere 2>/dev/null || true"), "");
}

INSTANTIATE_TEST_SUITE_P(Trashes, ZaptreeTrashRefused, testing::ValuesIn(refusals),
                         [](const auto& p) { return std::string(p.param.name); });

// A volume full once the information file is made: the file stays where it
// was, the information file goes again, and the log keeps the file with the
// host's reason.
TEST_F(ZaptreeTrash, AFullVolumeKeepsTheFileAndLeavesNoInformation) {
    Drive drive;
    drive.shell(
        "mkdir small && mount -t tmpfs -o size=256k small small && cd small && "
        "mkdir -p .Trash-$(id -u)/files .Trash-$(id -u)/info && printf full > y.bak && "
        "{ dd if=/dev/zero of=filler bs=4k 2>/dev/null || true; }");
    auto r = run_detached({"/bin/bash",
                           {"-ec", "cd small; exec " + std::string(zaptree_path) + " -t --log ../LOG '*.BAK'"},
                           true,
                           &drive},
                          "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.shell("cat small/y.bak"), "full");
    EXPECT_EQ(drive.shell("find small/.Trash-$(id -u) -type f | wc -l"), "0\n");
    EXPECT_EQ(drive.shell("cut -f1-3 LOG"), "deleting\t4\tC:\\Y.BAK\nkept\t4\tC:\\Y.BAK\n");
    Names screen = error_lines(r.err, "zaptree").screen;
    EXPECT_TRUE(std::any_of(screen.begin(), screen.end(), [](const std::string& l) {
        return l.find("Unable to delete Y") != std::string::npos;
    })) << r.err;
}

}  // namespace
