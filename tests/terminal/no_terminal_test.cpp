// The real programs with no controlling terminal: keys come from standard
// input, line breaks and bells go to a file, and the screen goes to
// standard error as lines of text.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/launch.h"
#include "tests/terminal/layout.h"
#include "tests/texts.h"

using namespace terminal;

namespace {

constexpr milliseconds limit{5000};
constexpr milliseconds prompt_end{2000};  // the rising tone takes 0.66 s of it

testing::AssertionResult one_line_naming(const std::string& text, const std::string& program) {
    if (text.empty() || text.back() != '\n' || std::count(text.begin(), text.end(), '\n') != 1)
        return testing::AssertionFailure() << "not exactly one line: \"" << text << "\"";
    if (text.find(program) == std::string::npos)
        return testing::AssertionFailure() << "does not name " << program << ": \"" << text << "\"";
    return testing::AssertionSuccess();
}

// The rows of a screen on which the texts ran on from row to row, as they
// do when standard output is redirected and line breaks leave the cursor
// where it is: 80 columns a row, trailing blanks dropped.
std::vector<std::string> run_on(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += t;
    std::vector<std::string> rows;
    for (size_t at = 0; at < all.size(); at += 80) {
        std::string row = all.substr(at, 80);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

using texts::yesno::question;

TEST(YesnoWithoutTerminal, EmptyInputEndsWithCodeTwoAndOneLinePromptly) {
    auto r = run_detached(yesno(), std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    ErrorLines e = error_lines(r.err, "yesno");
    EXPECT_EQ(e.screen, std::vector<std::string>{question});
    EXPECT_TRUE(one_line_naming(e.messages.empty() ? "" : e.messages.back() + "\n", "yesno")) << r.err;
    EXPECT_EQ(e.messages.size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.took, prompt_end);
}

struct Piped {
    const char* name;
    std::string input;
    int code;
    std::string out;
    std::vector<std::string> shown;  // on standard error
};

void PrintTo(const Piped& p, std::ostream* out) { *out << p.name; }

using texts::yesno::no_message, texts::yesno::yes_message;

const Piped piped[] = {
    {"Yes", "yes\r", 0, "\r\n", run_on({question, " yes", yes_message})},
    {"NoEndedByLineFeed", "no\n", 1, "\r\n", run_on({question, " no", no_message})},
    // The question comes again on the same row, right of the refusal's
    // mark, and its field at the same column: the answer and the message
    // behind it cover both.
    {"RefusedThenYes", "ye\ryes\r", 0, "\r\n\r\n", run_on({question, " yes", yes_message})},
};

class YesnoPiped : public testing::TestWithParam<Piped> {};

TEST_P(YesnoPiped, AnswersFromStandardInput) {
    const Piped& p = GetParam();
    auto r = run_detached(yesno(), p.input, limit);
    EXPECT_TRUE(exited_with(r.status, p.code)) << describe_status(r.status);
    EXPECT_EQ(r.out, p.out);
    EXPECT_EQ(lines_of(r.err), p.shown) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, YesnoPiped, testing::ValuesIn(piped),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(YesnoWithoutTerminal, InputEndingInsideAnAnswerEndsWithCodeTwo) {
    auto r = run_detached(yesno(), "ye", limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    ErrorLines e = error_lines(r.err, "yesno");
    EXPECT_EQ(e.screen, std::vector<std::string>{question + " ye"});
    EXPECT_EQ(e.messages.size(), 1u) << r.err;
    EXPECT_LT(r.took, prompt_end);
}

// Redirected, the refusal's line breaks and its bell are all that the file
// gets, each line break as CR LF; its texts are on standard error as the
// screen shows them, run on from the banner.
struct Redirected {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> texts;
};

void PrintTo(const Redirected& r, std::ostream* out) { *out << r.name; }

using texts::zaptree::banner, texts::zaptree::has_directory, texts::zaptree::no_pattern, texts::zaptree::too_many;
const std::string usage[] = {texts::zaptree::usage_1, texts::zaptree::usage_2, texts::zaptree::usage_3};
const std::string usage_out = "\r\n\r\n\r\n\a\r\n";

const Redirected redirected[] = {
    {"NoPattern", {}, usage_out, {banner, no_pattern, usage[0], usage[1], usage[2]}},
    {"NinePatterns",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
     usage_out,
     {banner, too_many, usage[0], usage[1], usage[2]}},
    {"PatternWithDirectory",
     {"SUB\\*.BAK"},
     usage_out,
     {banner, has_directory, "SUB\\*.BAK", usage[0], usage[1], usage[2]}},
    {"PatternWithDrive", {"C:*.BAK"}, usage_out, {banner, has_directory, "C:*.BAK", usage[0], usage[1], usage[2]}},
    {"LongPattern", {"LONGFILENAME.BAK"}, "\r\n", {banner, "illegal filename ", "LONGFILENAME.BAK"}},
    {"SuspiciousPattern",
     {"*.*"},
     "\r\n\r\n",
     {banner, "suspicious filename ", "*.*", " may delete all files on disk.",
      "This program won't allow that .....aborting"}},
};

class ZaptreeRedirected : public Confined<testing::TestWithParam<Redirected>> {};

TEST_P(ZaptreeRedirected, WritesTheLineBreaksAndBellToTheFile) {
    const Redirected& z = GetParam();
    auto r = run_detached(zaptree(z.args), std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 1)) << describe_status(r.status);
    EXPECT_EQ(r.out, z.out);
    std::vector<std::string> expected = run_on(z.texts);
    expected.insert(expected.begin(), drive_line(r.root));
    EXPECT_EQ(lines_of(r.err), expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ZaptreeRedirected, testing::ValuesIn(redirected),
                         [](const auto& p) { return std::string(p.param.name); });

// What every zaptree run gets: an empty tmpfs of its own as the working
// directory, seen by nobody else, on a root file system it cannot write
// (which an ordinary user could not anyway: the mount itself says so).
using Confinement = Confined<>;

TEST_F(Confinement, RunsOnAFreshTmpfsOfItsOwn) {
    Command probe = shell(
        "stat -f -c %T . && ls -A && grep -c \" $(pwd) tmpfs \" /proc/self/mounts && "
        "{ mkdir /zaptree-probe 2>/dev/null && rmdir /zaptree-probe && echo / writable || "
        "echo / read-only; } && "
        "awk '$5 == \"/\" { o = $6 } END { split(o, f, \",\"); print \"/ mounted \" f[1] }' "
        "/proc/self/mountinfo");
    probe.confined = true;
    auto r = run_detached(probe, std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(r.out, "tmpfs\n1\n/ read-only\n/ mounted ro\n");
}

}  // namespace
