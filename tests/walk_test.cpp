// zaptree's question, walk and totals on the headless machine, with drive C:
// rooted at a fixture tree made afresh for each test: the screen cell by
// cell, the files left, DOS's current directory at the end, the tones, the
// line breaks and the exit code.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "deleter/deleter.h"
#include "platform/headless/headless.h"
#include "platform/keys.h"
#include "tests/screen.h"
#include "tests/texts.h"
#include "tests/tree.h"

// The drive's reads of directory entries, counted across the runs' child
// processes: they go through this binary's own getdents64.
std::atomic<long>& entry_reads() {
    static auto* counter = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return *counter;
}

extern "C" ssize_t getdents64(int fd, void* buffer, size_t bytes) noexcept {
    ++entry_reads();
    return syscall(SYS_getdents64, fd, buffer, bytes);
}

using namespace screen;
using headless::Config;
using headless::Result;
using Args = std::vector<std::string>;
using Names = std::vector<std::string>;
using namespace texts::zaptree;

namespace {

constexpr int hint_column = 59;
constexpr int64_t ms = 1'000'000;
constexpr int64_t click_ns = 20 * ms;

// Every case runs twice: with the drive's read-ahead off, and on four
// threads, whatever the CPUs. The case that runs sets it.
unsigned read_ahead = 0;
constexpr unsigned read_ahead_on = 4;

class ReadAhead : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { read_ahead = GetParam(); }
};

std::string read_ahead_name(unsigned threads) { return threads ? "ReadAhead" : "OneAtATime"; }
#define WITH_AND_WITHOUT_READ_AHEAD(suite)                                     \
    INSTANTIATE_TEST_SUITE_P(Drive, suite, testing::Values(0u, read_ahead_on), \
                             [](const testing::TestParamInfo<unsigned>& p) { return read_ahead_name(p.param); })

// A zaptree run on the tree as drive C:, with these arguments and typed keys.
Config config(const Tree& d, Args args, std::string typed = "YES\r") {
    Config c;
    c.program = "zaptree";
    c.args = std::move(args);
    c.keys = headless::typed(typed);
    c.drive_root = d.root();
    c.read_ahead = read_ahead;
    return c;
}

Result zap(const Config& c) { return headless::run(zaptree_main, c); }

// The question with the patterns in stored form and the answer the field
// shows right-aligned against column 48, with the mark right of it when the
// answer was refused; the row after the question's.
int expect_question(const Result& r, int row, const Names& stored, const std::string& answer, bool refused = false) {
    expect_row(r, row++, {{1, question, question_attr}});
    for (auto& s : stored) expect_row(r, row++, {{1, s, pattern_attr}});
    std::vector<Span> spans{{1, "file(s) from the entire ", question_attr},
                            {follows, "C:", drive_attr},
                            {follows, " drive? (Yes or No)", question_attr},
                            {49 - int(answer.size()), answer, field_attr}};
    if (refused) spans.push_back({49, "*** error ***", error_attr});
    expect_row(r, row, spans);
    return row + 1;
}

// Reads the walk's log row by row from the row where it begins.
class Log {
public:
    Log(const Result& r, int row) : r_(r), row_(row) {}

    void header(const std::string& path) {
        std::string text = header_prefix + path;
        text.resize(pc::columns, ' ');
        expect_row(r_, row_++, {{1, text, header_attr}});
        filler_ = header_attr;
    }
    // The layout of a deletion line: the name in columns 9 to 20, the size
    // right-aligned in columns 22 to 32 (or further right when longer).
    void deleted(std::string name, std::string size) {
        name.resize(12, ' ');
        if (size.size() < 11) size.insert(0, 11 - size.size(), ' ');
        shown("deleted " + name + " " + size + " bytes");
    }
    // A failure line is as wide as the shortest deletion line, 38 cells, so
    // that it covers the status text it is written over.
    void failed(const std::string& name) { shown(wide("Unable to delete " + name)); }
    void unenterable(const std::string& name) { shown(wide("Unable to enter " + name)); }
    // The status row stands; the prompt comes below it and the walk goes on below that.
    void paused() {
        if (filler_ == status_attr) {
            status();
        } else {
            expect_row(r_, row_, {fill(1, 80, filler_)});  // the header's second row
        }
        expect_row(r_, ++row_, {{1, continue_prompt, prompt_attr}});
        ++row_;
        filler_ = blank_attr;
    }
    // F10 at the prompt: a line break, then the aborting text.
    void aborted() {
        paused();
        expect_row(r_, row_, {});
        expect_row(r_, ++row_, {{1, aborting, aborting_attr}});
        expect_cursor(r_, 17, row_);
    }
    // The row the walk left the cursor on: its last status row, which the
    // summary writes over, or the row it began on when nothing was shown.
    int end() const { return row_; }

private:
    static std::string wide(std::string line) {
        line.resize(38, ' ');
        return line;
    }
    void shown(const std::string& line) {
        ASSERT_LT(line.size(), size_t(hint_column)) << line;
        expect_row(r_, row_++,
                   {{1, line, log_attr},
                    fill(int(line.size()) + 1, hint_column - 1, filler_),
                    {hint_column, hint, hint_attr}});
        filler_ = status_attr;
    }
    void status() { expect_row(r_, row_, {{1, status_text, status_attr}, fill(30, 80, status_attr)}); }

    const Result& r_;
    int row_;
    uint8_t filler_ = blank_attr;
};

struct Totals {
    std::string bytes, files, arg;
};
struct GrandTotals {
    std::string bytes, files;
};

// "Finished" over the last status row (or on the fresh row when nothing was
// shown), a row per pattern, the totals row and the notice; the notice's row.
// Rows that a line break scrolled in at the bottom are blank in the
// attribute of the cell the cursor stood on, column 1 of the row above.
int expect_summary(const Result& r, int row, bool over_status, const std::vector<Totals>& patterns,
                   const GrandTotals& all, bool at_bottom = false) {
    expect_row(r, row++, {{1, finished, title_attr}, fill(42, 80, over_status ? status_attr : blank_attr)});
    uint8_t below = at_bottom ? title_attr : blank_attr;
    for (auto& p : patterns) {
        expect_row(r, row++,
                   {fill(1, 80, below),
                    {1, p.bytes, number_attr},
                    {follows, " total bytes deleted in ", words_attr},
                    {follows, p.files, number_attr},
                    {follows, " occurences of file(s) ", words_attr},
                    {follows, p.arg, number_attr}});
        below = at_bottom ? number_attr : blank_attr;
    }
    expect_row(r, row,
               {fill(1, 80, below),
                {1, all.bytes, number_attr},
                {follows, " total bytes deleted in ", total_words_attr},
                {follows, all.files, number_attr},
                {follows, " file(s)", total_words_attr}});
    expect_row(r, ++row, {fill(1, 80, at_bottom ? number_attr : blank_attr), {1, notice, notice_attr}});
    expect_cursor(r, int(notice.size()) + 1, row);
    return row;
}

void expect_ended(const Result& r, int code = 0) {
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.stderr_text, "");
}

// The clicks start at the given moments, 900 Hz for 10 ms then 1200 Hz for
// 10 ms each; the tune follows them when asked for.
void expect_tones(const Result& r, const std::vector<int64_t>& clicks, bool tune) {
    std::vector<headless::Tone> want;
    for (int64_t at : clicks) {
        want.push_back({900, at, at + 10 * ms});
        want.push_back({1200, at + 10 * ms, at + 20 * ms});
    }
    if (tune) {
        int64_t at = want.empty() ? r.start_ns : want.back().end_ns;
        for (int i = 0; i < 5; ++i, at += 110 * ms) {
            want.push_back({1200, at, at + 55 * ms});
            want.push_back({1500, at + 55 * ms, at + 110 * ms});
        }
    }
    ASSERT_EQ(r.tones.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.tones[i].hz, want[i].hz) << "tone " << i;
        EXPECT_EQ(r.tones[i].start_ns - r.start_ns, want[i].start_ns - r.start_ns) << "tone " << i;
        EXPECT_EQ(r.tones[i].end_ns - r.start_ns, want[i].end_ns - r.start_ns) << "tone " << i;
    }
}

// Clicks one after the other from the start of the walk.
std::vector<int64_t> clicks_from(int64_t start, int count) {
    std::vector<int64_t> at;
    for (int i = 0; i < count; ++i) at.push_back(start + i * click_ns);
    return at;
}

// The row on which a one-pattern walk begins when the run starts on row 1:
// below the banner, question, pattern, drive question and title.
constexpr int walk_row_1 = 6;

}  // namespace

// ---- the question ----

class Question : public ReadAhead {};
WITH_AND_WITHOUT_READ_AHEAD(Question);

TEST_P(Question, YesInAnyCaseRunsTheWalk) {
    for (const std::string typed : {"YES\r", "yes\r", "Yes\r", "yEs\r"}) {
        SCOPED_TRACE(typed);
        Tree d;
        d.files({"A.BAK", "KEEP.TXT"});
        auto r = zap(config(d, {"*.bak"}, typed));
        expect_ended(r);
        expect_row(r, 1, {{1, banner, banner_attr}});
        int row = expect_question(r, 2, {"*.bak"}, "YES");
        expect_row(r, row++, {{1, run_title, title_attr}});
        Log log(r, row);
        log.header("C:\\");
        log.deleted("A.BAK", "1");
        expect_summary(r, log.end(), true, {{"1", "1", "*.bak"}}, {"1", "1"});
        EXPECT_EQ(d.left(), Names{"KEEP.TXT"});
    }
}

TEST_P(Question, NoInAnyCaseAbortsAndTouchesNothing) {
    for (const std::string typed : {"NO\r", "no\r", "No\r"}) {
        SCOPED_TRACE(typed);
        Tree d;
        d.files({"A.BAK", "SUB/B.BAK"});
        Config c = config(d, {"*.BAK", " ABCDEFGH"}, typed);
        c.drive_start = d.path("SUB");
        auto r = zap(c);
        expect_ended(r);
        int row = expect_question(r, 2, {"*.BAK", "ABCDEFGH"}, "NO");
        expect_row(r, row, {{1, aborting, aborting_attr}});
        expect_cursor(r, 17, row);
        expect_row(r, row + 1, {});
        EXPECT_EQ(d.left(), (Names{"A.BAK", "SUB/", "SUB/B.BAK"}));
        EXPECT_EQ(r.current_dir, "SUB");
        EXPECT_TRUE(r.tones.empty());
        EXPECT_TRUE(r.bells.empty());
    }
}

TEST_P(Question, OtherAnswersAreMarkedAndTheQuestionIsAskedAgain) {
    struct Case {
        std::string typed, shown;
        size_t bells;  // the field refuses a fourth character
    } cases[] = {{"Y\r", "Y", 0},      {"n\r", "N", 0},   {"yep\r", "YEP", 0}, {"\r", "", 0},
                 {"NOPE\r", "NOP", 1}, {"YE\r", "YE", 0}, {"nO \r", "NO ", 0}, {" NO\r", " NO", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        Tree d;
        d.file("A.BAK");
        auto r = zap(config(d, {"*.BAK", "*.DAT"}, k.typed + "no\r"));
        expect_ended(r);
        int row = expect_question(r, 2, {"*.BAK", "*.DAT"}, k.shown, true);
        row = expect_question(r, row, {"*.BAK", "*.DAT"}, "NO");
        expect_row(r, row, {{1, aborting, aborting_attr}});
        EXPECT_EQ(d.left(), Names{"A.BAK"});
        EXPECT_TRUE(r.tones.empty());
        EXPECT_EQ(r.bells.size(), k.bells);
    }
}

TEST_P(Question, AskedAsOftenAsNeeded) {
    Tree d;
    d.file("A.BAK");
    auto r = zap(config(d, {" ABCDEFGH"}, "x\ry\r\rYES\r"));
    expect_ended(r);
    int row = 2;
    for (const std::string shown : {"X", "Y", ""}) row = expect_question(r, row, {"ABCDEFGH"}, shown, true);
    row = expect_question(r, row, {"ABCDEFGH"}, "YES");
    expect_row(r, row, {{1, run_title, title_attr}});
    expect_summary(r, row + 1, false, {{"0", "0", " ABCDEFGH"}}, {"0", "0"});
    EXPECT_EQ(d.left(), Names{"A.BAK"});
}

// ---- the log ----

class Walk : public ReadAhead {};
WITH_AND_WITHOUT_READ_AHEAD(Walk);

TEST_P(Walk, HeadersOncePerDirectoryBeforeItsFirstMatchInPatternOrder) {
    Tree d;
    // Root: both patterns match, one header before the first .BAK.
    d.file("ZED.DAT", 5);
    d.file("REPORT.BAK", 12345);
    d.file("OLD.BAK", 2);
    // A directory of .DAT files only: its header comes before its first .DAT.
    d.file("DOS/UTIL/X.DAT", 7);
    // A directory without a match shows nothing; its subdirectory is swept.
    d.file("EMPTY/KEEP.TXT");
    d.file("EMPTY/DEEP/Y.BAK", 3);
    auto r = zap(config(d, {"*.BAK", "*.DAT"}));
    expect_ended(r);
    int row = expect_question(r, 2, {"*.BAK", "*.DAT"}, "YES");
    expect_row(r, row++, {{1, run_title, title_attr}});
    int walk = row;
    Log log(r, row);
    log.header("C:\\");
    log.deleted("OLD.BAK", "2");
    log.deleted("REPORT.BAK", "12,345");
    log.deleted("ZED.DAT", "5");
    log.header("C:\\DOS\\UTIL");
    log.deleted("X.DAT", "7");
    log.header("C:\\EMPTY\\DEEP");
    log.deleted("Y.BAK", "3");
    int end = log.end();
    expect_summary(r, end, true, {{"12,350", "3", "*.BAK"}, {"12", "2", "*.DAT"}}, {"12,362", "5"});
    EXPECT_EQ(d.left(), (Names{"DOS/", "DOS/UTIL/", "EMPTY/", "EMPTY/DEEP/", "EMPTY/KEEP.TXT"}));
    EXPECT_EQ(r.current_dir, "");
    expect_tones(r, clicks_from(r.start_ns, 5), true);
    // The log line's columns: the name from 9, the size ending in 32, " bytes" to 38.
    EXPECT_EQ(r.text(9, walk + 2, 10), "REPORT.BAK");
    EXPECT_EQ(r.text(27, walk + 2, 12), "12,345 bytes");
}

TEST_P(Walk, SizesFillTheFieldAndLongerOnesPushTheWord) {
    Tree d;
    d.file("A.BAK", 0);
    d.file("B.BAK", 999);
    d.file("C.BAK", 1000);
    d.file("D.BAK", 123456);
    d.file("E.BAK", 1234567);
    d.file("F.BAK", 123456789);
    d.file("G.BAK", 1234567890);
    d.file("H.BAK", 5000000000);     // past 32 bits
    d.file("I.BAK", 9876543210123);  // still two commas
    d.file("LONGNAME.BAK", 12);      // twelve characters fill columns 9 to 20
    auto r = zap(config(d, {"*.BAK"}));
    expect_ended(r);
    Log log(r, walk_row_1);
    log.header("C:\\");
    log.deleted("A.BAK", "0");
    log.deleted("B.BAK", "999");
    log.deleted("C.BAK", "1,000");
    log.deleted("D.BAK", "123,456");
    log.deleted("E.BAK", "1,234,567");
    log.deleted("F.BAK", "123,456,789");
    log.deleted("G.BAK", "1234,567,890");
    log.deleted("H.BAK", "5000,000,000");
    log.deleted("I.BAK", "9876543,210,123");
    log.deleted("LONGNAME.BAK", "12");
    EXPECT_EQ(r.text(1, walk_row_1 + 7, 40), "deleted G.BAK        1234,567,890 bytes ");
    EXPECT_EQ(r.text(1, walk_row_1 + 10, 38), "deleted LONGNAME.BAK          12 bytes");
    expect_summary(r, log.end(), true, {{"9882902,594,836", "10", "*.BAK"}}, {"9882902,594,836", "10"});
    EXPECT_EQ(d.left(), Names{});
}

TEST_P(Walk, FileMatchedByTwoPatternsIsCountedUnderTheFirst) {
    Tree d;
    d.file("BOTH.BAK", 100);
    d.file("ONLY.DAT", 10);
    auto r = zap(config(d, {"*.BAK", "*.DAT", "BOTH.*"}));
    expect_ended(r);
    Log log(r, walk_row_1 + 2);
    log.header("C:\\");
    log.deleted("BOTH.BAK", "100");
    log.deleted("ONLY.DAT", "10");
    expect_summary(r, log.end(), true, {{"100", "1", "*.BAK"}, {"10", "1", "*.DAT"}, {"0", "0", "BOTH.*"}},
                   {"110", "2"});
}

TEST_P(Walk, DirectoriesAreNeverMatchesAndHiddenOnesAreSwept) {
    Tree d;
    d.file("OLD.BAK/IN.BAK", 4);       // a directory whose name matches
    d.file("NOEXT/F", 9);              // a directory that "?????" would match
    d.file(".hidden/H.BAK", 6);        // a hidden directory: HIDDEN~1
    d.file("dir.bak/.secret.bak", 8);  // a hidden file is a match
    d.dir(".git");
    auto r = zap(config(d, {"*.BAK", "?????"}));
    expect_ended(r);
    // In the byte order of the host names.
    Log log(r, walk_row_1 + 1);
    log.header("C:\\HIDDEN~1");
    log.deleted("H.BAK", "6");
    log.header("C:\\NOEXT");
    log.deleted("F", "9");
    log.header("C:\\OLD.BAK");
    log.deleted("IN.BAK", "4");
    log.header("C:\\DIR.BAK");
    log.deleted("SECRET~1.BAK", "8");
    expect_summary(r, log.end(), true, {{"18", "3", "*.BAK"}, {"9", "1", "?????"}}, {"27", "4"});
    EXPECT_EQ(d.left(), (Names{".git/", ".hidden/", "NOEXT/", "OLD.BAK/", "dir.bak/"}));
}

// A symbolic link is a file of its own, whatever it points to: a match
// deletes the link, with its own size, and the walk never follows one.
TEST_P(Walk, SymbolicLinksAreFilesAndNeverFollowed) {
    Tree d;
    d.file("KEEP.TXT", 100);
    d.file("REAL/X.BAK", 5);
    d.link("LINK.BAK", "KEEP.TXT");
    d.link("LINKDIR", "REAL");
    auto r = zap(config(d, {"*.BAK", "LINKDIR"}));
    expect_ended(r);
    Log log(r, walk_row_1 + 1);
    log.header("C:\\");
    log.deleted("LINK.BAK", "8");
    log.deleted("LINKDIR", "4");
    log.header("C:\\REAL");
    log.deleted("X.BAK", "5");
    expect_summary(r, log.end(), true, {{"13", "2", "*.BAK"}, {"4", "1", "LINKDIR"}}, {"17", "3"});
    EXPECT_EQ(d.left(), (Names{"KEEP.TXT", "REAL/"}));
}

TEST_P(Walk, ReadOnlyMatchIsReportedAndLeft) {
    Tree d;
    d.file("A.BAK", 10);
    d.file("LOCKED.BAK", 20, 0444);
    d.file("Z.BAK", 30);
    auto r = zap(config(d, {"*.BAK"}));
    expect_ended(r);
    Log log(r, walk_row_1);
    log.header("C:\\");
    log.deleted("A.BAK", "10");
    log.failed("LOCKED.BAK");
    log.deleted("Z.BAK", "30");
    expect_summary(r, log.end(), true, {{"40", "2", "*.BAK"}}, {"40", "2"});
    EXPECT_EQ(d.left(), Names{"LOCKED.BAK"});
    // No click for the refused file: the third match comes 20 ms after the first.
    expect_tones(r, clicks_from(r.start_ns, 2), true);
}

// A dry run is the same run, cell for cell, tone for tone, over a drive
// that deletes nothing: a file two patterns match is shown once, under the
// first, as the later one no longer finds it; a read-only file is refused.
TEST_P(Walk, ADryRunShowsTheRealRunAndDeletesNothing) {
    auto fill = [](const Tree& d) {
        d.file("BOTH.BAK", 100);
        d.file("LOCKED.BAK", 20, 0444);
        d.file("SUB/DEEP.BAK", 7);
        d.file("SUB/KEEP.TXT", 3);
    };
    Tree real, dry;
    fill(real);
    fill(dry);
    Names before = dry.left();
    Args args{"*.BAK", "BOTH.*"};
    Result deleting = zap(config(real, args));
    Config c = config(dry, args);
    c.dry_run = true;
    Result r = zap(c);

    expect_ended(r);
    Log log(r, walk_row_1 + 1);
    log.header("C:\\");
    log.deleted("BOTH.BAK", "100");
    log.failed("LOCKED.BAK");
    log.header("C:\\SUB");
    log.deleted("DEEP.BAK", "7");
    expect_summary(r, log.end(), true, {{"107", "2", "*.BAK"}, {"0", "0", "BOTH.*"}}, {"107", "2"});
    EXPECT_EQ(dry.left(), before);
    EXPECT_EQ(real.left(), (Names{"LOCKED.BAK", "SUB/", "SUB/KEEP.TXT"}));

    EXPECT_EQ(r.exit_code, deleting.exit_code);
    EXPECT_EQ(r.colour, deleting.colour);
    EXPECT_EQ(r.cursor_column, deleting.cursor_column);
    EXPECT_EQ(r.cursor_row, deleting.cursor_row);
    EXPECT_EQ(r.stdout_writes, deleting.stdout_writes);
    ASSERT_EQ(r.tones.size(), deleting.tones.size());
    for (size_t i = 0; i < r.tones.size(); ++i) {
        EXPECT_EQ(r.tones[i].hz, deleting.tones[i].hz);
        EXPECT_EQ(r.tones[i].end_ns - r.tones[i].start_ns, deleting.tones[i].end_ns - deleting.tones[i].start_ns);
    }
    EXPECT_EQ(r.current_dir, deleting.current_dir);
}

// A directory whose DOS path would pass 63 characters cannot be entered: the
// walk shows it under its parent's header and goes on where it is.
TEST_P(Walk, UnenterableDirectoryIsReportedAndSkipped) {
    const std::string p = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";  // 53 characters
    const std::string dos_p = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF";
    Tree d;
    d.file(p + "/A/X.BAK", 1);
    d.file(p + "/ZZZZZZZZ.ZZY/KEEP.BAK");  // 66 characters: too deep
    d.file(p + "/ZZZZZZZZ.ZZZ/KEEP.BAK");
    d.file("Q/Y.BAK", 2);
    Config c = config(d, {"*.BAK"});
    c.drive_start = d.path(p + "/A");
    auto r = zap(c);
    expect_ended(r);
    Log log(r, walk_row_1);
    log.header(dos_p + "\\A");
    log.deleted("X.BAK", "1");
    log.header(dos_p);  // 74 characters
    log.unenterable("ZZZZZZZZ.ZZY");
    log.unenterable("ZZZZZZZZ.ZZZ");
    log.header("C:\\Q");
    log.deleted("Y.BAK", "2");
    expect_summary(r, log.end(), true, {{"3", "2", "*.BAK"}}, {"3", "2"});
    EXPECT_EQ(d.left(), (Names{"AAAAAAAA/", "AAAAAAAA/BBBBBBBB/", "AAAAAAAA/BBBBBBBB/CCCCCCCC/",
                               "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/", "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/",
                               p + "/", p + "/A/", p + "/ZZZZZZZZ.ZZY/", p + "/ZZZZZZZZ.ZZY/KEEP.BAK",
                               p + "/ZZZZZZZZ.ZZZ/", p + "/ZZZZZZZZ.ZZZ/KEEP.BAK", "Q/"}));
    EXPECT_EQ(r.current_dir, "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\A");
    expect_tones(r, clicks_from(r.start_ns, 2), true);
}

TEST_P(Walk, HeaderLongerThanARowSpillsIntoTheRowBelow) {
    const std::string p = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG";  // 62 characters
    Tree d;
    d.file(p + "/X.BAK", 1);
    auto r = zap(config(d, {"*.BAK"}));
    expect_ended(r);
    std::string path = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG";
    std::string header = header_prefix + path;  // 83 characters
    expect_row(r, walk_row_1, {{1, header, header_attr}});
    std::string line = "deleted X.BAK                  1 bytes";
    expect_row(r, walk_row_1 + 1,
               {{1, line, log_attr}, fill(int(line.size()) + 1, 58, header_attr), {hint_column, hint, hint_attr}});
    EXPECT_EQ(d.left().size(), 7u);
}

TEST_P(Walk, NothingMatchedShowsNoLogAndZeroTotals) {
    Tree d;
    d.files({"KEEP.TXT", "SUB/KEEP.DOC"});
    auto r = zap(config(d, {"*.BAK", " ABCDEFGH"}));
    expect_ended(r);
    int row = expect_question(r, 2, {"*.BAK", "ABCDEFGH"}, "YES");
    expect_row(r, row++, {{1, run_title, title_attr}});
    expect_summary(r, row, false, {{"0", "0", "*.BAK"}, {"0", "0", " ABCDEFGH"}}, {"0", "0"});
    EXPECT_EQ(d.left(), (Names{"KEEP.TXT", "SUB/", "SUB/KEEP.DOC"}));
    expect_tones(r, {}, true);
}

TEST_P(Walk, ThousandsOfFilesAreGroupedInThePatternRowOnly) {
    Tree d;
    for (int i = 0; i < 1234; ++i) d.file((i % 2 ? "ODD/" : "EVEN/") + std::to_string(i) + ".BAK", 1000);
    d.file("KEEP.DAT");
    auto r = zap(config(d, {"*.BAK", "*.TMP"}));
    expect_ended(r);
    expect_summary(r, pc::rows - 4, true, {{"1,234,000", "1,234", "*.BAK"}, {"0", "0", "*.TMP"}}, {"1,234,000", "1234"},
                   true);
    EXPECT_EQ(d.left(), (Names{"EVEN/", "KEEP.DAT", "ODD/"}));
    EXPECT_EQ(r.tones.size(), 2 * 1234u + 10);
    EXPECT_EQ(r.end_ns - r.start_ns, 1234 * click_ns + 550 * ms);
}

// Started on the bottom row, the run scrolls all the way: each header falls
// due on the bottom row, where only that row is written and its line break
// scrolls, and each "press any key to pause" scrolls the screen first. The
// log ends as a run started on row 1 leaves it, moved up.
TEST_P(Walk, OnTheBottomRowTheLogScrollsAndNothingPassesTheScreen) {
    Tree d1, d25;
    for (Tree* d : {&d1, &d25}) d->files({"A.BAK", "SUB/B.BAK", "SUB/C.BAK"});
    auto top = zap(config(d1, {"*.BAK"}));
    Config c = config(d25, {"*.BAK"});
    c.row = pc::rows;
    auto bottom = zap(c);
    expect_ended(top);
    expect_ended(bottom);

    int last = 0;
    for (auto [r, moved] : {std::pair<const Result*, int>{&top, 0}, {&bottom, pc::rows - 14}}) {
        SCOPED_TRACE(moved);
        Log log(*r, walk_row_1 + moved);
        log.header("C:\\");
        log.deleted("A.BAK", "1");
        log.header("C:\\SUB");
        log.deleted("B.BAK", "1");
        log.deleted("C.BAK", "1");
        last = log.end() + 3;  // Finished, the pattern's row, the totals, the notice
        EXPECT_EQ(r->text(1, last - 3, int(finished.size())), finished);
        expect_cursor(*r, int(notice.size()) + 1, last);
    }
    ASSERT_EQ(last, pc::rows);
    for (int row = 1; row <= 14; ++row)
        EXPECT_EQ(bottom.row_text(row + pc::rows - 14), top.row_text(row)) << "row " << row;
    // Past the last cell the memory holds what it held at the start.
    EXPECT_TRUE(
        std::equal(top.colour.begin() + pc::screen_bytes, top.colour.end(), bottom.colour.begin() + pc::screen_bytes));
    EXPECT_EQ(d25.left(), Names{"SUB/"});
}

constexpr uint16_t key_x = 0x2D78, key_y = 0x1579, key_z = 0x2C7A, f10 = keys::f10;

// A header and a status row that fall due on the bottom row mid-walk, read
// at the pause prompt of the first match below the header.
TEST_P(Walk, HeaderAndStatusRowOnTheBottomRow) {
    Tree d;
    // The walk begins on row 6: the header and 18 root lines fill rows 6 to
    // 24, so the last status row and then SUB's header fall on row 25.
    for (int i = 10; i < 28; ++i) d.file("R" + std::to_string(i) + ".BAK");
    d.file("SUB/S.BAK");
    auto untouched = zap(config(d, {"*.BAK"}, "NO\r"));
    Config c = config(d, {"*.BAK"});
    c.keys.push_back({c.start_ns + 18 * click_ns - 1, key_x});
    c.keys.push_back({c.start_ns + 18 * click_ns, f10});
    auto r = zap(c);
    expect_ended(r);
    // Four line breaks scrolled the screen since: the header's, the bell's,
    // the prompt's and the abort's. Each new bottom row is blank in the
    // attribute of the cell the cursor stood on.
    Log log(r, 2);
    log.header("C:\\");
    for (int i = 10; i < 28; ++i) log.deleted("R" + std::to_string(i) + ".BAK", "1");
    log.header("C:\\SUB");
    expect_row(r, 22, {fill(1, 80, header_attr)});
    expect_row(r, 23, {{1, continue_prompt, prompt_attr}, fill(42, 80, header_attr)});
    expect_row(r, 24, {fill(1, 80, prompt_attr)});
    expect_row(r, 25, {{1, aborting, aborting_attr}, fill(17, 80, prompt_attr)});
    EXPECT_TRUE(std::equal(untouched.colour.begin() + pc::screen_bytes, untouched.colour.end(),
                           r.colour.begin() + pc::screen_bytes));
    EXPECT_EQ(d.left(), (Names{"SUB/", "SUB/S.BAK"}));
    expect_tones(r, clicks_from(r.start_ns, 18), false);
}

// ---- pause and abort ----

// Three matches in the root: A at the start of the walk, B 20 ms later, C 40 ms later.
struct PauseCase {
    const char* name;
    std::vector<std::pair<int64_t, uint16_t>> keys;  // ms after the walk's start, key
    Names left;
    int paused_before;  // the match (0 for A) at which the prompt shows; -1 for none
    bool aborts;
    int64_t prompt_wait_ms;  // time the walk stood at the prompt
};

void PrintTo(const PauseCase& k, std::ostream* out) { *out << k.name; }

class Pause : public testing::TestWithParam<std::tuple<PauseCase, unsigned>> {
protected:
    void SetUp() override { read_ahead = std::get<1>(GetParam()); }
};

TEST_P(Pause, AKeyPausesAtTheNextMatchAndF10AtThePromptAborts) {
    const PauseCase& k = std::get<0>(GetParam());
    Tree d;
    d.files({"A.BAK", "B.BAK", "C.BAK", "SUB/KEEP.TXT"});
    Config c = config(d, {"*.BAK"});
    c.drive_start = d.path("SUB");
    for (auto [at, key] : k.keys) c.keys.push_back({c.start_ns + at * ms, key});
    auto r = zap(c);
    expect_ended(r);
    EXPECT_EQ(d.left(), k.left);
    EXPECT_EQ(r.current_dir, "SUB");

    const std::string names[] = {"A.BAK", "B.BAK", "C.BAK"};
    Log log(r, walk_row_1);
    log.header("C:\\");
    std::vector<int64_t> clicks;
    int64_t at = r.start_ns;
    for (int i = 0; i < 3; ++i) {
        if (i == k.paused_before && k.aborts) {
            log.aborted();  // no tune, no totals
            break;
        }
        if (i == k.paused_before) {
            log.paused();
            at += k.prompt_wait_ms * ms;
        }
        log.deleted(names[i], "1");
        clicks.push_back(at);
        at += click_ns;
    }
    if (k.aborts) {
        for (int row = r.cursor_row + 1; row <= pc::rows; ++row) expect_row(r, row, {});
    } else {
        expect_summary(r, log.end(), true, {{"3", "3", "*.BAK"}}, {"3", "3"});
    }
    expect_tones(r, clicks, !k.aborts);
    ASSERT_EQ(r.bells.size(), k.paused_before < 0 ? 0u : 1u);
    if (k.paused_before >= 0) {
        EXPECT_EQ(r.bells[0] - r.start_ns, k.paused_before * click_ns);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Pause,
    testing::Combine(
        testing::Values(
            PauseCase{"KeyMidWalkThenAnyKeyGoesOn",
                      {{15, key_x}, {100, key_y}},
                      {"SUB/", "SUB/KEEP.TXT"},
                      1,
                      false,
                      100 - 20},
            PauseCase{"F10MidWalkOnlyPauses", {{15, f10}, {70, key_y}}, {"SUB/", "SUB/KEEP.TXT"}, 1, false, 70 - 20},
            PauseCase{"F10AtThePromptAborts",
                      {{15, key_x}, {300, f10}},
                      {"B.BAK", "C.BAK", "SUB/", "SUB/KEEP.TXT"},
                      1,
                      true,
                      300 - 20},
            PauseCase{"KeysTypedAheadAnswerThePromptAndAreDropped",
                      {{0, key_x}, {0, key_y}, {0, key_z}, {0, key_x}},
                      {"SUB/", "SUB/KEEP.TXT"},
                      0,
                      false,
                      0},
            PauseCase{"F10TypedAheadAborts",
                      {{0, key_x}, {0, f10}, {0, key_y}},
                      {"A.BAK", "B.BAK", "C.BAK", "SUB/", "SUB/KEEP.TXT"},
                      0,
                      true,
                      0},
            PauseCase{"TwoF10TypedAheadAbort", {{25, f10}, {25, f10}}, {"C.BAK", "SUB/", "SUB/KEEP.TXT"}, 2, true, 0},
            PauseCase{"KeyAfterTheLastMatchIsNotActedOn", {{41, key_x}}, {"SUB/", "SUB/KEEP.TXT"}, -1, false, 0}),
        testing::Values(0u, read_ahead_on)),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + read_ahead_name(std::get<1>(p.param)); });

class PauseElsewhere : public ReadAhead {};
WITH_AND_WITHOUT_READ_AHEAD(PauseElsewhere);

// Keys typed while the walk searches directories without matches wait for
// the next match; the prompt then stands in the next directory's log.
TEST_P(PauseElsewhere, KeyTypedBetweenMatchesPausesAtTheNextOneEvenInAnotherDirectory) {
    Tree d;
    d.files({"A.BAK", "M/KEEP.TXT", "Z/B.BAK"});
    Config c = config(d, {"*.BAK"});
    c.keys.push_back({c.start_ns + 5 * ms, key_x});
    c.keys.push_back({c.start_ns + 500 * ms, key_y});
    auto r = zap(c);
    expect_ended(r);
    Log log(r, walk_row_1);
    log.header("C:\\");
    log.deleted("A.BAK", "1");
    log.header("C:\\Z");
    log.paused();
    log.deleted("B.BAK", "1");
    expect_summary(r, log.end(), true, {{"2", "2", "*.BAK"}}, {"2", "2"});
}

// ---- standard output ----

class Output : public ReadAhead {};
WITH_AND_WITHOUT_READ_AHEAD(Output);

TEST_P(Output, RedirectedStandardOutputGetsTheLineBreaksAndBells) {
    Tree d;
    d.files({"A.BAK", "SUB/B.BAK"});
    Config c = config(d, {"*.BAK", "*.DAT"});
    c.stdout_kind = pc::StdoutKind::file;
    c.keys.push_back({c.start_ns + 10 * ms, key_x});
    c.keys.push_back({c.start_ns + 50 * ms, key_y});
    auto r = zap(c);
    expect_ended(r);
    // Banner; two patterns and the drive question; title; two headers; the
    // pause's bell, line break and prompt; Finished, two pattern rows, totals.
    EXPECT_EQ(r.stdout_bytes(),
              "\r\n"
              "\r\n\r\n\r\n"
              "\r\n\r\n"
              "\r\n\r\n"
              "\a\r\n\r\n"
              "\r\n\r\n\r\n\r\n");
    EXPECT_EQ(r.stdout_writes.size(), 1u) << "written at the end, in one piece";
    EXPECT_EQ(d.left(), Names{"SUB/"});
}

// A walk reads each directory once, its entries and then the end, as it does
// on a user's tree: a tree made just before the run is as old on the drive's
// clock, so the walk tests take the path of a real run. One too fresh for
// its change time to be trusted is read again for each search.
TEST(Walk, EachDirectoryIsReadOnceAsOnAUsersTree) {
    read_ahead = 0;  // the walk's own readings
    Tree d;
    d.files({"TOP.TXT", "A/X.TXT", "A/B/Y.BAK", "C/Z.TXT"});
    constexpr long directories = 4, reads_of_one = 2;
    Config aged = config(d, {"*.BAK", "*.DAT", "*.TMP"});
    entry_reads() = 0;
    expect_ended(zap(aged));
    EXPECT_EQ(entry_reads(), directories * reads_of_one);

    Config fresh = config(d, {"*.BAK", "*.DAT", "*.TMP"});
    fresh.drive_age_ns = -1000 * ms;
    entry_reads() = 0;
    expect_ended(zap(fresh));
    EXPECT_GT(entry_reads(), 2 * directories * reads_of_one);
}

TEST_P(Output, AbortFlushesRedirectedStandardOutput) {
    Tree d;
    d.files({"A.BAK", "B.BAK"});
    Config c = config(d, {"*.BAK"});
    c.stdout_kind = pc::StdoutKind::file;
    c.keys.push_back({c.start_ns, key_x});
    c.keys.push_back({c.start_ns, f10});
    auto r = zap(c);
    expect_ended(r);
    EXPECT_EQ(r.stdout_bytes(),
              "\r\n"
              "\r\n\r\n"
              "\r\n\r\n"
              "\r\n"
              "\a\r\n\r\n"
              "\r\n");
    EXPECT_EQ(d.left(), (Names{"A.BAK", "B.BAK"}));
}
