// The real programs with no controlling terminal: keys come from standard
// input, line breaks and bells go to a file.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/terminal/launch.h"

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

TEST(YesnoWithoutTerminal, EmptyInputEndsWithCodeTwoAndOneLinePromptly) {
    auto r = run_detached(yesno(), std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_line_naming(r.err, "yesno"));
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.took, prompt_end);
}

struct Piped {
    const char* name;
    std::string input;
    int code;
    std::string out;
};

void PrintTo(const Piped& p, std::ostream* out) { *out << p.name; }

const Piped piped[] = {
    {"Yes", "yes\r", 0, "\r\n"},
    {"NoEndedByLineFeed", "no\n", 1, "\r\n"},
    {"RefusedThenYes", "ye\ryes\r", 0, "\r\n\r\n"},
};

class YesnoPiped : public testing::TestWithParam<Piped> {};

TEST_P(YesnoPiped, AnswersFromStandardInput) {
    const Piped& p = GetParam();
    auto r = run_detached(yesno(), p.input, limit);
    EXPECT_TRUE(exited_with(r.status, p.code)) << describe_status(r.status);
    EXPECT_EQ(r.out, p.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, YesnoPiped, testing::ValuesIn(piped),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(YesnoWithoutTerminal, InputEndingInsideAnAnswerEndsWithCodeTwo) {
    auto r = run_detached(yesno(), "ye", limit);
    EXPECT_TRUE(exited_with(r.status, 2)) << describe_status(r.status);
    EXPECT_TRUE(one_line_naming(r.err, "yesno"));
    EXPECT_LT(r.took, prompt_end);
}

// Redirected, the refusal's line breaks and its bell are all that the file
// gets, each line break as CR LF.
struct Redirected {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const Redirected& r, std::ostream* out) { *out << r.name; }

const Redirected redirected[] = {
    {"NoPattern", {}, "\r\n\r\n\r\n\a\r\n"},
    {"PatternWithDirectory", {"SUB\\*.BAK"}, "\r\n\r\n\r\n\a\r\n"},
    {"SuspiciousPattern", {"*.*"}, "\r\n\r\n"},
    {"LongPattern", {"ABCDEFGHI.TXT"}, "\r\n"},
};

class ZaptreeRedirected : public Confined<testing::TestWithParam<Redirected>> {};

TEST_P(ZaptreeRedirected, WritesTheLineBreaksAndBellToTheFile) {
    const Redirected& z = GetParam();
    auto r = run_detached(zaptree(z.args), std::nullopt, limit);
    EXPECT_TRUE(exited_with(r.status, 1)) << describe_status(r.status);
    EXPECT_EQ(r.out, z.out);
    EXPECT_EQ(r.err, "");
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
