// The real programs with no controlling terminal: keys come from standard
// input, and standard output is the console, whose rows go to standard
// error as lines of text, one row a line, as a terminal would have shown
// them.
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

// Standard output apart and joined to standard error (2>&1): either way
// standard output gets nothing, and no line holds a CR.
constexpr Errors both_ways[] = {Errors::apart, Errors::joined};

const char* named(Errors errors) { return errors == Errors::joined ? "2>&1" : "standard output apart"; }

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
    std::vector<std::string> shown;  // on standard error
};

void PrintTo(const Piped& p, std::ostream* out) { *out << p.name; }

using texts::yesno::no_message, texts::yesno::yes_message;

const Piped piped[] = {
    {"Yes", "yes\r", 0, {question + " yes", yes_message}},
    {"NoEndedByLineFeed", "no\n", 1, {question + " no", no_message}},
    // The refusal's line break takes the question to a row of its own.
    {"RefusedThenYes", "ye\ryes\r", 0, {question + " ye error", question + " yes", yes_message}},
};

class YesnoPiped : public testing::TestWithParam<Piped> {};

TEST_P(YesnoPiped, AnswersFromStandardInputAndShowsEachRowOnALineOfItsOwn) {
    const Piped& p = GetParam();
    for (Errors errors : both_ways) {
        SCOPED_TRACE(named(errors));
        auto r = run_detached(yesno(), p.input, limit, errors);
        EXPECT_TRUE(exited_with(r.status, p.code)) << describe_status(r.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err), p.shown) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    }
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

// A refusal's rows each on a line of their own, as the terminal shows them:
// no word is broken where a row of 80 columns ends.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shown;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

using texts::zaptree::banner, texts::zaptree::has_directory, texts::zaptree::no_pattern, texts::zaptree::too_many;
using texts::zaptree::usage_1, texts::zaptree::usage_2, texts::zaptree::usage_3;

const Refusal refusals[] = {
    {"NoPattern", {}, {banner, no_pattern, usage_1, usage_2, usage_3}},
    {"NinePatterns", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {banner, too_many, usage_1, usage_2, usage_3}},
    {"PatternWithDirectory", {"SUB\\*.BAK"}, {banner, has_directory + "SUB\\*.BAK", usage_1, usage_2, usage_3}},
    {"PatternWithDrive", {"C:*.BAK"}, {banner, has_directory + "C:*.BAK", usage_1, usage_2, usage_3}},
    {"LongPattern", {"LONGFILENAME.BAK"}, {banner, texts::zaptree::too_long + "LONGFILENAME.BAK"}},
    {"SuspiciousPattern",
     {"*.*"},
     {banner, texts::zaptree::suspicious + "*.*" + texts::zaptree::may_delete_all, texts::zaptree::not_allowed}},
};

class ZaptreeRefusalWithoutTerminal : public Confined<testing::TestWithParam<Refusal>> {};

TEST_P(ZaptreeRefusalWithoutTerminal, ShowsEachRowOnALineOfItsOwn) {
    const Refusal& z = GetParam();
    for (Errors errors : both_ways) {
        SCOPED_TRACE(named(errors));
        auto r = run_detached(zaptree(z.args), "", limit, errors);
        EXPECT_TRUE(exited_with(r.status, 1)) << describe_status(r.status);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> expected = z.shown;
        expected.insert(expected.begin(), drive_line(r.root));
        EXPECT_EQ(lines_of(r.err), expected) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, ZaptreeRefusalWithoutTerminal, testing::ValuesIn(refusals),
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
