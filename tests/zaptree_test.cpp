// zaptree's entry on the headless machine: the banner, the refusals of the
// command line in their order, the stored patterns, start-up on each adapter
// and mode, and standard output redirected to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "deleter/deleter.h"
#include "platform/headless/headless.h"
#include "tests/screen.h"
#include "tests/texts.h"

using namespace screen;
using headless::Config;
using headless::Result;
using pc::Adapter;
using pc::StdoutKind;
using Args = std::vector<std::string>;
using namespace texts::zaptree;

namespace {

// The arguments go in without the program's name, which has a field of its own. Fields not set
// here keep the Config defaults, so a test that needs another adapter, mode, cursor or standard
// output changes the returned Config before running it.
Config with_args(Args args) {
    Config c;
    c.program = "zaptree";
    c.args = std::move(args);
    return c;
}

Result zap(const Config& c) { return headless::run(zaptree_main, c); }
Result zap(Args args) { return zap(with_args(std::move(args))); }

// Patterns that all pass lead straight from the banner to the question,
// answered NO here, which touches nothing.
Result answered_no(Args args) {
    Config c = with_args(std::move(args));
    // The keys are the two letters and Enter, so the run finishes the question by itself. The
    // tests that use this expect exit code 0, which sets a declined question apart from a refused
    // command line with its code 1.
    c.keys = headless::typed("NO\r");
    return zap(c);
}

// The row a line break leads to after a text of length cells from column 1 of row.
int row_after(int row, size_t length) { return row + int(length) / pc::columns + 1; }

// The usage text from column 1 of a row, its bell after the first line, nothing after it.
void expect_usage(const Result& r, int row) {
    // The caller passes the row where the first line begins, as that depends on how far the
    // refusal above has wrapped. The cursor must rest right behind the third line, on the same
    // row: no line break follows it.
    expect_text(r, 1, row, usage_1, usage_attr);
    expect_text(r, 1, row + 1, usage_2, usage_attr);
    expect_text(r, 1, row + 2, usage_3, usage_attr);
    expect_cursor(r, int(usage_3.size()) + 1, row + 2);
    EXPECT_EQ(r.bells.size(), 1u);
    expect_blank_to_the_end(r, int(usage_3.size()) + 1, row + 2);
}

// The kinds differ in their texts and in how they end. The first three are followed by the usage
// and one bell; too_long and suspicious stop after their own message, silent and without usage.
enum class Refusal { no_pattern, too_many, drive_or_directory, too_long, suspicious };

// A refusal as the console shows it with the cursor starting in column 1 of row 1.
void expect_refused(const Result& r, Refusal kind, const std::string& arg) {
    // These three hold for every kind: exit code 1 and no signal mean the program left in order,
    // and nothing may reach standard error.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.stderr_text, "");
    expect_text(r, 1, 1, banner, banner_attr);
    // The count is what is left of the row behind the banner. It is computed in unsigned
    // arithmetic, so the banner must not be longer than a row, or the count would become huge.
    expect_blank(r, int(banner.size()) + 1, 1, pc::columns - banner.size());
    switch (kind) {
    case Refusal::no_pattern:
    case Refusal::too_many: {
        // Both count refusals have the same layout and differ in this one text. They name no
        // argument, so arg is not looked at here and callers pass an empty string.
        const std::string& reason = kind == Refusal::no_pattern ? no_pattern : too_many;
        expect_text(r, 1, 2, reason, refusal_attr);
        expect_blank(r, int(reason.size()) + 1, 2, pc::columns - reason.size());
        expect_usage(r, 3);
        break;
    }
    case Refusal::drive_or_directory:
        expect_text(r, 1, 2, has_directory, refusal_attr);
        expect_text(r, int(has_directory.size()) + 1, 2, arg, directory_arg_attr);
        // The usage begins one line break below the refusal, wherever that ends. With 79 cells
        // from row 2 the break leads to row 3; with 80 the full row has already carried the cursor
        // to row 3, and the break leads to row 4.
        expect_usage(r, row_after(2, has_directory.size() + arg.size()));
        break;
    case Refusal::too_long: {
        // end is the number of cells written from column 1 of row 2, and so also the offset of the
        // cell behind them. At 79 the cursor stands in column 80 of row 2; at 80 it has wrapped to
        // column 1 of row 3. Long arguments take several rows this way.
        int end = int(too_long.size() + arg.size());
        expect_text(r, 1, 2, too_long, refusal_attr);
        expect_text(r, int(too_long.size()) + 1, 2, arg, refused_arg_attr);
        expect_cursor(r, end % pc::columns + 1, 2 + end / pc::columns);
        expect_blank_to_the_end(r, end % pc::columns + 1, 2 + end / pc::columns);
        EXPECT_TRUE(r.bells.empty());
        break;
    }
    case Refusal::suspicious: {
        // The message comes in four pieces: three run on from row 2 with the argument in its own
        // colour, and the fourth starts on a new row. That row follows from the summed length of
        // the first three.
        int last_row = row_after(2, suspicious.size() + arg.size() + may_delete_all.size());
        expect_text(r, 1, 2, suspicious, refusal_attr);
        expect_text(r, int(suspicious.size()) + 1, 2, arg, refused_arg_attr);
        expect_text(r, int(suspicious.size() + arg.size()) + 1, 2, may_delete_all, refusal_attr);
        expect_text(r, 1, last_row, not_allowed, refusal_attr);
        expect_cursor(r, int(not_allowed.size()) + 1, last_row);
        expect_blank_to_the_end(r, int(not_allowed.size()) + 1, last_row);
        EXPECT_TRUE(r.bells.empty());
        break;
    }
    }
}

// shown is kept apart from args because the refused argument may be any of several. For the two
// count refusals it is left empty and not compared.
struct RefusalCase {
    Args args;
    Refusal kind;
    std::string shown;  // the refused argument as the refusal shows it
};

void run_refusals(const std::vector<RefusalCase>& cases) {
    for (const auto& k : cases) {
        std::string trace;
        // The trace names the case in a failure message. Each argument is cut to 40 characters so
        // that a long one does not bury the message.
        for (const auto& a : k.args) trace += "[" + a.substr(0, 40) + "]";
        SCOPED_TRACE(trace);
        expect_refused(zap(k.args), k.kind, k.shown);
    }
}

// A pattern that would not do what it looks like: in the suspicious one's
// colours, the pattern as typed, what it would mean, and on the next row what
// to type instead; nothing asked.
void expect_misread(const Result& r, const std::string& arg, const std::string& means, const std::string& instead) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.stderr_text, "");
    expect_text(r, 1, 1, banner, banner_attr);
    expect_text(r, 1, 2, misread, refusal_attr);
    expect_text(r, int(misread.size()) + 1, 2, arg, refused_arg_attr);
    // The three pieces stand side by side on row 2, so their summed length is the last column
    // used. Unlike expect_refused, this check does not follow a text that wraps.
    int end = int(misread.size() + arg.size() + means.size());
    // This must come before the blank check below: with end past the edge, the difference there
    // would be negative and turn into a huge size_t. An end of exactly 80 is fine and leaves 0
    // cells to check.
    ASSERT_LE(end, pc::columns) << "the first row holds it all";
    expect_text(r, int(misread.size() + arg.size()) + 1, 2, means, refusal_attr);
    expect_blank(r, end + 1, 2, size_t(pc::columns - end));
    expect_text(r, 1, 3, instead, refusal_attr);
    expect_cursor(r, int(instead.size()) + 1, 3);
    expect_blank_to_the_end(r, int(instead.size()) + 1, 3);
    EXPECT_TRUE(r.bells.empty());
    // Two line breaks and nothing more: one after the banner and one before the advice on row 3.
    // The advice ends without a break, which is why the cursor is expected right behind it.
    EXPECT_EQ(r.stdout_bytes(), "\r\n\r\n");
}

// The values must differ from one another and from the attribute of untouched cells, because
// shown_in finds the end of a text by the change of attribute and not by its characters.
constexpr uint8_t stored_attr = 0x70, kept_attr = 0x71, drive_text_attr = 0x72;
constexpr int kept_column = 41;

// Builds the table from the command line, then shows on row i the stored form
// of slot i and, from column 41, argument i as kept; the drive text on row 25.
// Their attributes tell where each ends, whatever bytes they hold.
Result stored(const Args& args) {
    // Runs a function of the test's own on the headless machine in place of zaptree_main, so that
    // take_patterns can be tried without the banner and the question. The tables are shown on the
    // screen, and the test reads them back from the Result.
    return headless::run(
        [&] {
            // The program's name fills index 0 as in a real argument vector, so the typed
            // arguments start at 1, as the slots do. The strings are copies because argv needs
            // pointers to writable characters.
            std::vector<std::string> texts{"zaptree"};
            texts.insert(texts.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers are taken once texts is complete. Adding a string later could make the
            // vector move its strings and leave these pointers dangling.
            for (auto& t : texts) argv.push_back(t.data());
            argv.push_back(nullptr);
            take_patterns(int(texts.size()), argv.data());
            // Slots count from 1, so the slot number serves directly as the row. With at most
            // eight patterns the rows used end far above the bottom one, which is kept for the
            // drive text.
            for (int16_t i = 1; i <= pattern_count; ++i) {
                scr_goto(1, uint8_t(i));
                scr_puts(pattern_table[i], stored_attr);
                scr_goto(kept_column, uint8_t(i));
                scr_puts(pattern_args[i], kept_attr);
            }
            scr_goto(1, pc::rows);
            scr_puts(drive_text, drive_text_attr);
        },
        with_args(args));
}

// Collects cells until the attribute changes or the row ends. An empty text gives an empty string,
// since its first cell already has another attribute. Blanks and control bytes inside a text are
// kept, as the characters themselves are not tested.
std::string shown_in(const Result& r, int column, int row, uint8_t attr) {
    std::string text;
    for (; column <= pc::columns && r.attr(column, row) == attr; ++column) text += char(r.ch(column, row));
    return text;
}

struct StoredCase {
    std::string typed, stored;
};

// Eight patterns to a run, the most one command line takes.
void expect_stored(const std::vector<StoredCase>& cases) {
    // Cases are cut into runs of max_patterns, because a ninth pattern would be refused for its
    // count. Twelve cases make a run of eight and one of four, and the ninth case is then shown on
    // row 1 of the second run.
    for (size_t from = 0; from < cases.size(); from += size_t(max_patterns)) {
        size_t to = std::min(cases.size(), from + size_t(max_patterns));
        Args args;
        for (size_t i = from; i < to; ++i) args.push_back(cases[i].typed);
        auto r = stored(args);
        // Stops here if the run failed, since the screen of a failed run would only add misleading
        // mismatches for up to eight cases.
        ASSERT_EQ(r.exit_code, 0) << "from case " << from;
        EXPECT_EQ(r.stderr_text, "");
        for (size_t i = from; i < to; ++i) {
            int row = int(i - from) + 1;
            EXPECT_EQ(shown_in(r, 1, row, stored_attr), cases[i].stored) << "typed [" << cases[i].typed << "]";
            EXPECT_EQ(shown_in(r, kept_column, row, kept_attr), cases[i].typed) << "kept as typed";
        }
        // The drive text must stay the same whatever the patterns hold, even a colon that is not
        // in second place, as in AB:C.
        EXPECT_EQ(shown_in(r, 1, pc::rows, drive_text_attr), "C:");
    }
}

std::string repeated(const std::string& text, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += text;
    return s;
}

std::string bytes(int first, int last) {
    std::string s;
    // b is an int so that a last of 0xFF can be passed and the loop ends. An eight-bit counter
    // would wrap round to 0 and go on for good.
    for (int b = first; b <= last; ++b) s += char(b);
    return s;
}

}  // namespace

TEST(Count, NoPatternShowsTheUsageWithOneBell) {
    // The empty list is written as Args{} because zap has two overloads and bare braces could
    // stand for either a Config or an Args.
    auto r = zap(Args{});
    expect_refused(r, Refusal::no_pattern, "");
}

TEST(Count, EightPatternsPassAndNineAreRefused) {
    Args eight{"A", "B", "C", "D", "E", "F", "G", "H"};
    auto r = answered_no(eight);
    EXPECT_EQ(r.exit_code, 0);
    expect_text(r, 1, 1, banner, banner_attr);
    expect_text(r, 1, 2, question, refusal_attr);
    EXPECT_TRUE(r.bells.empty());

    Args nine = eight;
    nine.push_back("I");
    // The second case holds C:X and *.*, which would each be refused on their own. It still has to
    // show the count refusal, so the number of patterns is checked before any pattern is looked
    // at.
    run_refusals(
        {{nine, Refusal::too_many, ""}, {{"C:X", "B", "C", "D", "E", "F", "G", "H", "*.*"}, Refusal::too_many, ""}});
}

// SUB\ABCDE.TXT has 13 characters and SUB\*.* ends in a suspicious pattern, yet both get this
// refusal, so the directory check comes before the other two. Leading blanks do not hide a drive,
// and they still appear in the argument as shown.
TEST(Refusal, DriveOrDirectoryShowsTheArgumentAsTypedAndTheUsage) {
    run_refusals({
        {{"C:*.BAK"}, Refusal::drive_or_directory, "C:*.BAK"},
        {{"\\*.BAK"}, Refusal::drive_or_directory, "\\*.BAK"},
        {{"SUB/*.BAK"}, Refusal::drive_or_directory, "SUB/*.BAK"},
        {{"\\"}, Refusal::drive_or_directory, "\\"},
        {{"/"}, Refusal::drive_or_directory, "/"},
        {{"."}, Refusal::drive_or_directory, "."},
        {{".."}, Refusal::drive_or_directory, ".."},
        {{"SUB\\.."}, Refusal::drive_or_directory, "SUB\\.."},
        {{"a:"}, Refusal::drive_or_directory, "a:"},
        {{"  c:x.bak"}, Refusal::drive_or_directory, "  c:x.bak"},
        {{"SUB\\ABCDE.TXT"}, Refusal::drive_or_directory, "SUB\\ABCDE.TXT"},
        {{"SUB\\*.*"}, Refusal::drive_or_directory, "SUB\\*.*"},
    });
}

// Each argument has 13 characters, one more than the longest accepted form of 8 + 1 + 3. The row
// of stars shows that length is checked before suspicion, the blanks that they count towards the
// length, and abc: that a colon in fourth place is not taken for a drive.
TEST(Refusal, PatternLongerThanTwelveIsIllegal) {
    run_refusals({
        {{"ABCDEFGHI.TXT"}, Refusal::too_long, "ABCDEFGHI.TXT"},
        {{"*.*.*.*.*.*.*"}, Refusal::too_long, "*.*.*.*.*.*.*"},
        {{"             "}, Refusal::too_long, "             "},
        {{"abc:defgh.txt"}, Refusal::too_long, "abc:defgh.txt"},
    });
}

TEST(Refusal, SuspiciousPatternMayDeleteAllFiles) {
    run_refusals({
        {{"*.*"}, Refusal::suspicious, "*.*"},
        {{"*X*"}, Refusal::suspicious, "*X*"},
        {{"A*B*C*"}, Refusal::suspicious, "A*B*C*"},
        {{"????????.???"}, Refusal::suspicious, "????????.???"},
        {{"*???????.???"}, Refusal::suspicious, "*???????.???"},
    });
}

// What decides is what the pattern matches after cutting, not how it looks. *.? is refused here,
// but *.?A and ?.* pass in the tests below, since a letter or a one-character name narrows them.
TEST(Refusal, PatternMatchingEveryNameIsSuspiciousToo) {
    run_refusals({
        // Every name without an extension, most files on this host.
        {{"*"}, Refusal::suspicious, "*"},
        {{"**"}, Refusal::suspicious, "**"},
        {{"*."}, Refusal::suspicious, "*."},
        {{"?*"}, Refusal::suspicious, "?*"},
        {{"????????"}, Refusal::suspicious, "????????"},
        {{"*~"}, Refusal::suspicious, "*~"},  // nothing after the star counts
        {{"*bak"}, Refusal::suspicious, "*bak"},
        {{"*rc"}, Refusal::suspicious, "*rc"},
        {{"*.?"}, Refusal::suspicious, "*.?"},  // '?' matches the blank of no extension
        {{"*.??"}, Refusal::suspicious, "*.??"},
        {{"????????? "}, Refusal::suspicious, "????????? "},
        {{"*.BAK", "*"}, Refusal::suspicious, "*"},
        {{"*.???"}, Refusal::suspicious, "*.???"},
        {{"?*.*"}, Refusal::suspicious, "?*.*"},
        {{"????????.*"}, Refusal::suspicious, "????????.*"},
        {{"*X.*"}, Refusal::suspicious, "*X.*"},
        {{"*.?*"}, Refusal::suspicious, "*.?*"},
        {{"??*.??*"}, Refusal::suspicious, "??*.??*"},
        {{" *.*"}, Refusal::suspicious, " *.*"},
        {{"*ABCDEFGH.*"}, Refusal::suspicious, "*ABCDEFGH.*"},  // the name is cut, the star stays
    });
}

// Cases as typed, what they would mean and what to type instead.
TEST(Refusal, PatternThatDoesNotMeanWhatItLooksLikeSaysWhatToType) {
    // means and instead are compared to the letter, blanks and punctuation included. They show the
    // pattern in capitals even when it was typed in small letters, while the argument between the
    // texts stays as typed. For *.orig the extension is cut to ORI, and the advice keeps its first
    // two letters and adds a tilde: *.OR~.
    struct Case {
        std::string typed, means, instead;
    } cases[] = {
        {"A*B.TXT", " means A*.TXT : ", "nothing after a * counts"},
        {"a*b.txt", " means A*.TXT : ", "nothing after a * counts"},
        {"A*~", " means A* : ", "nothing after a * counts"},
        {"*.B*K", " means *.B* : ", "nothing after a * counts"},
        {"*~.TXT", " means *.TXT : ", "nothing after a * counts"},
        {"A*B.orig", " means A*.ORI : ", "nothing after a * counts"},
        {"*.orig", " is cut to *.ORI, ", "use *.OR~ for longer extensions"},
        {"*.jpeg", " is cut to *.JPE, ", "use *.JP~ for longer extensions"},
        {"README.TEXT", " is cut to README.TEX, ", "use README.TE~ for longer extensions"},
        {"A.BCDEF", " is cut to A.BCD, ", "use A.BC~ for longer extensions"},
        {"ABCDEFG.ORIG", " is cut to ABCDEFG.ORI, ", "use ABCDEFG.OR~ for longer extensions"},
        {"*.abc*", " is cut to *.ABC, ", "use *.AB~ for longer extensions"},
        {".bashrc", " is cut to .BAS, ", "longer extensions have ~ names"},  // no name part matches nothing
        {"ABCDEFGHIJ", " is cut to ABCDEFGH, ", "longer names have ~ names"},
        {"ABCDEFGH*", " is cut to ABCDEFGH, ", "longer names have ~ names"},  // the star is cut off
        {"ABCDEFGH.I.J", " is cut to ABCDEFGH.J, ", "longer names have ~ names"},
        {"*.tar.gz", " matches nothing, ", "use *.GZ for names with more dots"},
        {"*.TAR.GZ", " matches nothing, ", "use *.GZ for names with more dots"},
        {"*.tar.lzma", " matches nothing, ", "use *.LZ~ for names with more dots"},
        {"*.tar.*", " matches nothing, ", "names with more dots have ~ names"},  // *.* is no stand-in
        {"*.tar.", " matches nothing, ", "names with more dots have ~ names"},
        {"*.a.b*x", " matches nothing, ", "use *.B* for names with more dots"},
        {"A.B.C", " matches nothing, ", "names with more dots have ~ names"},
        {"...", " matches nothing, ", "names with more dots have ~ names"},
        {" A*B", " means A* : ", "nothing after a * counts"},
    };
    // Where several things are wrong, one message wins: A*B.orig is told about the star and not
    // about its long extension, and ABCDEFGH.I.J about its long name and not about its two dots.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        expect_misread(zap({k.typed}), k.typed, k.means, k.instead);
    }
}

// The checks before keep their screens; the patterns before were taken.
TEST(Refusal, MisreadPatternComesAfterTheOtherChecks) {
    run_refusals({
        {{"*.tar.gz.orig"}, Refusal::too_long, "*.tar.gz.orig"},
        {{"SUB\\*.orig"}, Refusal::drive_or_directory, "SUB\\*.orig"},
        {{"*.*.*"}, Refusal::suspicious, "*.*.*"},
        {{"*.*", "*.orig"}, Refusal::suspicious, "*.*"},
    });
    // The first pattern passes, the second is refused, and the third, which alone would be
    // suspicious, is not reached.
    expect_misread(zap({"*.BAK", "*.orig", "*"}), "*.orig", " is cut to *.ORI, ", "use *.OR~ for longer extensions");
}

// One pattern goes through the whole series of checks before the next is looked at. So *.* before
// C:X gives the suspicious refusal, although for a single pattern the drive check comes first.
TEST(Refusal, FirstRefusedPatternDecides) {
    run_refusals({
        {{"*.BAK", "*.*"}, Refusal::suspicious, "*.*"},
        {{"C:X", "ABCDEFGHI.TXT", "*.*"}, Refusal::drive_or_directory, "C:X"},
        {{"*.*", "C:X"}, Refusal::suspicious, "*.*"},
        {{"GOOD.TXT", "ABCDEFGHI.TXT", "\\X"}, Refusal::too_long, "ABCDEFGHI.TXT"},
        {{"A", "B", "C", "D", "E", "F", "G", "H\\"}, Refusal::drive_or_directory, "H\\"},
    });
}

TEST(Patterns, PassingPatternsGoStraightToTheQuestion) {
    for (const Args& args : std::vector<Args>{{"*.BAK"},
                                              {"*.B?K"},
                                              {"A*.TXT"},
                                              {"*.OR~"},
                                              {"???????.???"},
                                              {"ABCDEFGH.TXT"},
                                              {"AB:C"},
                                              {"*.?A"},
                                              {"?.*"},
                                              {"*.BAK", "GGG.DIF"}}) {
        SCOPED_TRACE(args.front());
        auto r = answered_no(args);
        EXPECT_EQ(r.exit_code, 0);
        expect_text(r, 1, 1, banner, banner_attr);
        expect_blank(r, int(banner.size()) + 1, 1, pc::columns - banner.size());
        // The question directly below the banner shows that no refusal was written in between, and
        // the exit code that the answer NO was taken.
        expect_text(r, 1, 2, question, refusal_attr);
        EXPECT_TRUE(r.bells.empty());
    }
}

// Storing keeps small letters as typed and drops leading blanks, so "  x.y" is stored as x.y while
// the kept argument still has its blanks. An empty argument is accepted too and leaves an empty
// slot.
TEST(Patterns, StoredFormIsNameThenExtensionAfterCutting) {
    expect_stored({
        {"*.BAK", "*.BAK"},
        {"ABC.", "ABC."},
        {"readme.txt", "readme.txt"},
        {"AB:C", "AB:C"},
        {"  x.y", "x.y"},
        {"???????.???", "???????.???"},
        {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
        {"*.?A", "*.?A"},
        {"?.*", "?.*"},
        {"a*.txt", "a*.txt"},
        {"", ""},
        {".bak", ".bak"},
    });
}

TEST(Strange, EveryByteAloneIsStoredAsItself) {
    // Separators and the dot alone name a directory; a blank is skipped as
    // leading; a star alone matches every name without an extension.
    std::vector<StoredCase> cases;
    // Byte 0 is left out because it ends a C string and cannot be part of an argument. The 251
    // bytes that remain after the four skipped ones take 32 runs, 31 of eight patterns and one of
    // three.
    for (int b = 0x01; b <= 0xFF; ++b) {
        if (b == '\\' || b == '/' || b == '.' || b == '*') continue;
        std::string one(1, char(b));
        cases.push_back({one, b == ' ' ? "" : one});
    }
    expect_stored(cases);
}

TEST(Strange, HighBytesPassAndAreCutLikeAnyName) {
    std::vector<StoredCase> cases;
    // Eight bytes fill a name exactly, so nothing is cut. The 16 groups cover 0x80 to 0xFF without
    // a gap.
    for (int first = 0x80; first + 7 <= 0xFF; first += 8)
        cases.push_back({bytes(first, first + 7), bytes(first, first + 7)});
    expect_stored(cases);
    // Twelve bytes without a dot are the longest that pass the length check, and the name is then
    // cut to eight. The bound allows ten groups, the last from 0xEC to 0xF7. The cut form must
    // show the same bytes, so these are not changed by the capitals.
    for (int first = 0x80; first + 11 <= 0xFF; first += 12) {
        std::string typed = bytes(first, first + 11);
        expect_misread(zap({typed}), typed, " is cut to " + bytes(first, first + 7) + ", ",
                       "longer names have ~ names");
    }
}

// The sizes lie around the 80 characters that the directory check looks at. With 81 letters the
// separator is the 82nd character and goes unseen, so length decides. Even 1000 colons take less
// than 13 rows, so nothing scrolls away and the full screen can be compared.
TEST(Strange, OversizedArgumentsAreRefusedWithoutHarm) {
    struct Case {
        std::string arg;
        Refusal kind;
    } cases[] = {
        {std::string(70, 'D') + "\\X", Refusal::drive_or_directory},  // directory longer than its buffer
        {std::string(200, '\\'), Refusal::drive_or_directory},
        {std::string(60, '.') + "\\..", Refusal::drive_or_directory},
        {bytes(0x01, 0xFF), Refusal::drive_or_directory},             // holds '/' within the first 80
        {std::string(79, ' ') + "C:X", Refusal::drive_or_directory},  // blanks do not count against the 80
        {std::string(1000, ':'), Refusal::drive_or_directory},        // a colon second makes a drive
        {std::string(81, 'N') + "\\X", Refusal::too_long},            // the separator lies past the 80
        {std::string(90, 'N') + "." + std::string(90, 'E'), Refusal::too_long},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arg.size());
        expect_refused(zap({k.arg}), k.kind, k.arg);
    }
}

// From 5000 characters on, the argument is longer than the 25 rows of 80 cells, 2000 in all, so
// the start has scrolled off and expect_refused cannot be used. What counts is an orderly exit
// with code 1.
TEST(Strange, HugeArgumentsEndWithTheirRefusal) {
    for (const std::string& arg : {std::string(10000, 'A'), std::string(10000, '*'), std::string(5000, 'A') + "\\",
                                   "\\" + std::string(10000, '?'), bytes(0x01, 0xFF) + std::string(10000, 0x7F)}) {
        SCOPED_TRACE(arg.size());
        auto r = zap({arg});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.stderr_text, "");
    }
}

TEST(StartUp, EachAdapterShowsTheSameScreenInItsMemory) {
    struct Case {
        Adapter adapter;
        uint8_t mode;
        bool mono;
    } cases[] = {
        {Adapter::mda, 7, true},   {Adapter::ega_mono, 7, true},    {Adapter::vga_mono, 7, true},
        {Adapter::cga, 3, false},  {Adapter::ega_colour, 3, false}, {Adapter::vga_colour, 3, false},
        {Adapter::mcga, 3, false}, {Adapter::cga, 2, false},        {Adapter::vga_colour, 2, false},
    };
    Config reference = with_args({"*.*"});
    auto want = zap(reference);
    // The reference runs on the default adapter and is read from colour memory. The cases with
    // mono set are read from the other memory, but must hold the same characters and attributes
    // there.
    std::vector<uint8_t> want_screen = screen_of(want.colour);
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.adapter));
        SCOPED_TRACE(int(k.mode));
        Config c = reference;
        c.adapter = k.adapter;
        c.mode = k.mode;
        auto r = zap(c);
        // The mode must come back as it was set: mode 2 is not turned into mode 3, and mode 7
        // stays on the monochrome adapters.
        EXPECT_EQ(r.mode, k.mode);
        EXPECT_EQ(screen_of(k.mono ? r.mono : r.colour), want_screen);
        // Matching the reference alone would also succeed if both screens were wrong in the same
        // way, so the content is checked as well.
        expect_refused(r, Refusal::suspicious, "*.*");
        EXPECT_EQ(r.snowy_stores, 0) << "a CGA's stores wait for the retrace";
        EXPECT_EQ(r.unguarded_stores, 0);
    }
}

TEST(StartUp, GraphicsModesBecomeColourTextWithAClearScreen) {
    struct Case {
        Adapter adapter;
        uint8_t mode;
    } cases[] = {
        {Adapter::vga_colour, 0x12}, {Adapter::vga_colour, 0x13}, {Adapter::ega_colour, 0x10},
        {Adapter::cga, 4},           {Adapter::cga, 6},           {Adapter::mcga, 0x11},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.mode));
        Config c = with_args({"*.*"});
        c.adapter = k.adapter;
        c.mode = k.mode;
        // A cursor on row 10 and a filled screen make the clearing visible: expect_refused wants
        // the banner in column 1 of row 1 and blanks behind the texts, which would fail if either
        // were left over from before.
        c.row = 10;
        c.screen.assign(pc::screen_bytes, 0x1E);
        auto r = zap(c);
        EXPECT_EQ(r.mode, 3);
        expect_refused(r, Refusal::suspicious, "*.*");
        EXPECT_EQ(r.snowy_stores, 0);
    }
}

TEST(StartUp, TextModesAreKeptWithWhatTheyShow) {
    Config c = with_args({});
    c.row = 10;
    c.column = 5;
    // Cells are pairs of character and attribute. 80 * 9 + 4 = 724 of them fill nine rows and the
    // first four columns of row 10, right up to the cursor in column 5.
    for (int i = 0; i < pc::columns * 9 + 4; ++i) c.screen.insert(c.screen.end(), {'x', 0x1E});
    auto r = zap(c);
    EXPECT_EQ(r.mode, 3);
    expect_text(r, 1, 9, std::string(pc::columns, 'x'), 0x1E);
    expect_text(r, 1, 10, "xxxx", 0x1E);
    // The banner starts at the cursor, behind the old text, and not on a fresh row. Its line break
    // leads to column 1 of row 11, so the usage follows on row 12.
    expect_text(r, 5, 10, banner, banner_attr);
    expect_text(r, 1, 11, no_pattern, refusal_attr);
    expect_usage(r, 12);
}

TEST(StartUp, BannerAtTheBottomScrollsWithTheLineBreaks) {
    Config c = with_args({"ABCDEFGHI.TXT"});
    // The banner is written on row 25, and the line break after it scrolls the screen by one. That
    // leaves the banner on row 24 and the refusal on row 25, so the fixed rows of expect_refused
    // do not apply.
    c.row = pc::rows;
    auto r = zap(c);
    EXPECT_EQ(r.exit_code, 1);
    expect_text(r, 1, pc::rows - 1, banner, banner_attr);
    expect_text(r, 1, pc::rows, too_long, refusal_attr);
    expect_text(r, int(too_long.size()) + 1, pc::rows, "ABCDEFGHI.TXT", refused_arg_attr);
}

// Texts go to screen memory and line breaks to standard output. With that redirected, nothing
// moves the cursor to a new row, so the texts stand end to end. In the usage cases the bell
// follows the third break, the one after the first usage line.
TEST(StandardOutput, LineBreaksAndBellGoToAFileInOneWrite) {
    struct Case {
        Args args;
        std::string screen;  // the text as it runs on without breaks
        std::string out;
    } cases[] = {
        {{}, banner + no_pattern + usage_1 + usage_2 + usage_3, "\r\n\r\n\r\n\a\r\n"},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9"},
         banner + too_many + usage_1 + usage_2 + usage_3,
         "\r\n\r\n\r\n\a\r\n"},
        {{"C:X"}, banner + has_directory + "C:X" + usage_1 + usage_2 + usage_3, "\r\n\r\n\r\n\a\r\n"},
        {{"ABCDEFGHI.TXT"}, banner + too_long + "ABCDEFGHI.TXT", "\r\n"},
        {{"*.*"}, banner + suspicious + "*.*" + may_delete_all + not_allowed, "\r\n\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.screen.substr(banner.size(), 20));
        Config c = with_args(k.args);
        c.stdout_kind = StdoutKind::file;
        auto r = zap(c);
        // Checked with an assertion because the next line reads element 0, which must exist.
        ASSERT_EQ(r.stdout_writes.size(), 1u);
        EXPECT_EQ(r.stdout_writes[0], k.out);
        EXPECT_TRUE(r.bells.empty());
        EXPECT_EQ(cells(r, 1, 1, k.screen.size()).text, k.screen);
        // The cursor follows from the total length alone: 160 cells would leave it in column 1 of
        // row 3.
        int end = int(k.screen.size());
        expect_cursor(r, end % pc::columns + 1, end / pc::columns + 1);
    }
}

TEST(StandardOutput, ConsoleGetsEachByteAtOnce) {
    auto r = zap(Args{});
    // The same nine bytes as in the redirected case, four line breaks and the bell, but as nine
    // writes, so that breaks and bell take effect in step with the texts written to the screen.
    EXPECT_EQ(r.stdout_writes, (std::vector<std::string>{"\r", "\n", "\r", "\n", "\r", "\n", "\a", "\r", "\n"}));
}

// Redirected, a line break leaves the cursor where the text ends, so the
// question runs on from the banner along the rows. The field stays on the
// question's row, within the screen, and a refused answer is marked in
// column 49 of that row, the question then running on after the mark.
TEST(StandardOutput, FieldStaysOnTheScreenAndTheErrorStandsInColumn49) {
    const std::string error_mark = "*** error ***";
    constexpr int error_column = 49;
    // The texts around the patterns take 152 cells. ABC.DE adds 6, and 158 cells end in column 78
    // of row 2; the 10 characters of *.BAK and *.DAT make 162, which end in column 2 of row 3. The
    // field is three cells wide, so from column 3 it reaches column 5, and it is held back where
    // it would pass column 80.
    struct Case {
        Args args;
        int field_column, row;  // the field's last cell
    } cases[] = {
        {{"*.BAK", "*.DAT"}, 5, 3},  // the question ends in column 2
        {{"ABC.DE"}, 80, 2},         // ends in column 78: two further would pass the edge
        {{"ABC.DEF"}, 80, 2},        // ends in column 79
        {{"ABCD.EFG"}, 3, 3},        // ends in column 80: the cursor goes on to the next row
    };
    for (StdoutKind kind : {StdoutKind::file, StdoutKind::device}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.args.front());
            SCOPED_TRACE(kind == StdoutKind::file ? "file" : "device");
            std::string asked = banner + question;
            for (const auto& a : k.args) asked += a;
            asked += drive_question;

            // One key typed, then input ends while the field waits.
            Config c = with_args(k.args);
            c.stdout_kind = kind;
            c.keys = headless::typed("x");
            auto r = zap(c);
            EXPECT_EQ(r.exit_code, 2);
            // The whole question must still be readable, even where the field has been moved back
            // over its last cells.
            EXPECT_EQ(cells(r, 1, 1, asked.size()).text, asked);
            expect_text(r, k.field_column, k.row, "X", field_attr);
            expect_cursor(r, k.field_column, k.row);
            if (k.field_column == pc::columns) {  // over the question's last cells
                expect_blank_to_the_end(r, 1, k.row + 1);
            } else {
                // The typed letter stands in the field's last cell, as a capital, with the two
                // cells before it blank. That can be tested only where the field does not lie over
                // the question.
                expect_blank(r, k.field_column - 2, k.row, 2);
                expect_blank_to_the_end(r, k.field_column + 1, k.row);
            }
            // One break for each pattern and two more: three for a single pattern, four for two.
            // The number is the same for a file and a device.
            size_t breaks = 1 + k.args.size() + 1;
            EXPECT_EQ(r.stdout_bytes(), repeated("\r\n", breaks));

            // Refused: the mark, then the question again from the column after it.
            c.keys = headless::typed("x\r");
            r = zap(c);
            EXPECT_EQ(r.exit_code, 2);
            expect_text(r, error_column, k.row, error_mark, error_attr);
            // The mark has 13 characters, so the question goes on in column 49 + 13 = 62. Columns
            // 62 to 80 hold its first 19 characters, and the comparison is cut there to stay on
            // this row.
            int again = error_column + int(error_mark.size());
            expect_text(r, again, k.row, question.substr(0, size_t(pc::columns - again + 1)), 0x4F);
            // Asking a second time gives as many breaks again, six or eight in total. The input
            // then ends at the second field, so the exit code is 2 as before.
            EXPECT_EQ(r.stdout_bytes(), repeated("\r\n", 2 * breaks));
        }
    }
}
