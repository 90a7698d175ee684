// The real zaptree on a drive laid out as a Linux home and system would be,
// with patterns a user with Linux habits types: those that would delete
// every file without an extension, or would not mean what they look like,
// are refused before anything is asked; the others still run.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/launch.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{10000};

constexpr const char* home =
    "mkdir -p etc .ssh bin work && echo root > etc/passwd && echo box > etc/hostname && echo rc > .bashrc && "
    "echo key > .ssh/id_ed25519 && echo keys > .ssh/authorized_keys && echo all: > Makefile && echo r > README && "
    "echo l > LICENSE && echo x > bin/tool && chmod +x bin/tool && echo c > work/main.c~ && "
    "echo p > work/patch.orig && echo j > work/photo.jpeg && echo g > work/archive.tar.gz && "
    "echo o > work/OLD.BAK && echo t > work/A1B.TXT && echo t > work/notes.txt";

struct Refused {
    std::string pattern;
    std::string says;  // the start of the refusal's first row
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.pattern; }

const Refused refused[] = {
    {"*~", texts::zaptree::suspicious + "*~"},       {"*bak", texts::zaptree::suspicious + "*bak"},
    {"*rc", texts::zaptree::suspicious + "*rc"},     {"*.", texts::zaptree::suspicious + "*."},
    {"*", texts::zaptree::suspicious + "*"},         {"**", texts::zaptree::suspicious + "**"},
    {"?*", texts::zaptree::suspicious + "?*"},       {"????????", texts::zaptree::suspicious + "????????"},
    {"A*B.TXT", "filename A*B.TXT means A*.TXT : "}, {"*.orig", "filename *.orig is cut to *.ORI, "},
    {"*.jpeg", "filename *.jpeg is cut to *.JPE, "}, {"*.tar.gz", "filename *.tar.gz matches nothing, "},
};

using ZaptreeRefusedPattern = Confined<testing::TestWithParam<Refused>>;

// Answered YES on standard input, the run would delete at once: it ends
// with exit code 1 before the question, and every file is still there.
TEST_P(ZaptreeRefusedPattern, AsksNothingAndLeavesEveryFile) {
    const Refused& k = GetParam();
    Drive drive;
    drive.shell(home);
    Names before = drive.left();
    auto r = run_detached(zaptree_on(drive, {k.pattern}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 1)) << describe_status(r.status);
    // Each row on a line of its own, its trailing blanks dropped.
    std::string screen;
    for (const std::string& row : error_lines(r.err, "zaptree").screen) screen += row;
    std::string says = k.says.substr(0, k.says.find_last_not_of(' ') + 1);
    EXPECT_NE(screen.find(texts::zaptree::banner + says), std::string::npos) << r.err;
    EXPECT_EQ(screen.find("Do you really want me to delete"), std::string::npos) << r.err;
    EXPECT_EQ(drive.left(), before);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ZaptreeRefusedPattern, testing::ValuesIn(refused),
                         [](const testing::TestParamInfo<Refused>& p) { return "Case" + std::to_string(p.index); });

struct Taken {
    std::string pattern;
    Names gone;
};

void PrintTo(const Taken& t, std::ostream* out) { *out << t.pattern; }

// The DOS names: OLD.BAK, A1B.TXT, PATCH~1.OR~, PHOTO~1.JP~, ARCHIV~1.GZ, MAIN.C~.
const Taken taken[] = {
    {"*.BAK", {"work/OLD.BAK"}},    {"*.B?K", {"work/OLD.BAK"}},    {"A*.TXT", {"work/A1B.TXT"}},
    {"*.OR~", {"work/patch.orig"}}, {"*.JP~", {"work/photo.jpeg"}}, {"*.GZ", {"work/archive.tar.gz"}},
    {"*.C~", {"work/main.c~"}},
};

using ZaptreeTakenPattern = Confined<testing::TestWithParam<Taken>>;

TEST_P(ZaptreeTakenPattern, DeletesWhatItMatchesAndNothingElse) {
    const Taken& k = GetParam();
    Drive drive;
    drive.shell(home);
    Names expected = drive.left();
    for (const std::string& file : k.gone) expected.erase(std::find(expected.begin(), expected.end(), file));
    auto r = run_detached(zaptree_on(drive, {k.pattern}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ZaptreeTakenPattern, testing::ValuesIn(taken),
                         [](const testing::TestParamInfo<Taken>& p) { return "Case" + std::to_string(p.index); });

}  // namespace
