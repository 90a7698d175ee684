/*
 * Checks how terminal bytes become 16-bit key codes, scan code in the high byte and character in
 * the low one. The table tests go through decode(), which feeds a fresh host::Decoder byte by byte
 * and then expires it, so they need no descriptor and no real wait. The KeySource tests put a
 * socket pair in the terminal's place: the test writes and reads one end, while
 * host::ControllingTerminal and host::Keys work on the other. These also check waiting times, end
 * of input and which cursor report answers which question.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/decoder.h"
#include "platform/host/keyboard.h"

namespace {

// Keys and cursor reports are kept apart, each list in the order it came; how the two interleaved
// is lost.
struct Decoding {
    std::vector<uint16_t> keys;
    // Row and column as the report's bytes give them, counted from 1: ESC [ 12 ; 40 R is {12, 40}.
    // ControllingTerminal::ask_cursor counts from 0 instead.
    std::vector<std::pair<int, int>> reports;
};

// Feeds the bytes one at a time; at the end no more bytes come.
Decoding decode(const std::string& bytes) {
    host::Decoder d;
    Decoding out;
    // A result of any other kind adds nothing, so a byte that only begins or continues a sequence
    // leaves both lists as they are.
    auto take = [&](const host::Decoded& r) {
        if (r.kind == host::Decoded::Kind::key) out.keys.push_back(r.key);
        if (r.kind == host::Decoded::Kind::report) out.reports.push_back({r.row, r.column});
    };
    // The unsigned type keeps bytes from 80h up, such as the C3h of a UTF-8 character, from
    // turning negative where char is signed.
    for (unsigned char c : bytes) take(d.feed(c));
    // A lone ESC becomes a key only here, since until then it may begin a sequence: "\x1b[A" must
    // give Up alone, with no Esc before it. An unfinished "\x1b[" gives nothing.
    take(d.expire());
    return out;
}

// One byte string and the keys it must give, in order; an empty list means that the bytes must be
// swallowed without a key.
struct Case {
    const char* name;
    // A std::string, so that it can hold a NUL. A hex escape takes in every hex digit after it, so
    // ESC before such a character is written as two literals: "\x1b" "a", since "\x1ba" would be
    // one escape.
    std::string bytes;
    std::vector<uint16_t> keys;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Keys with a character carry it in the low byte: Ctrl+A is scan code 1Eh with code 01h, 0x1E01.
// Function and cursor keys have 0 there, as F1's 0x3B00. A new case needs a name that still
// differs from the others in its table after case_name() has replaced its punctuation.
const Case cases[] = {
    {"Enter as CR", "\r", {0x1C0D}},
    {"Enter as LF", "\n", {0x1C0D}},
    {"Backspace as DEL", "\x7f", {0x0E08}},
    {"Backspace as BS", "\x08", {0x0E08}},
    {"Tab", "\t", {0x0F09}},
    {"Ctrl+A", "\x01", {0x1E01}},
    {"Ctrl+C", "\x03", {0x2E03}},
    {"Ctrl+Q", "\x11", {0x1011}},
    {"Ctrl+S", "\x13", {0x1F13}},
    {"Ctrl+Z", "\x1a", {0x2C1A}},
    {"lone Esc", "\x1b", {0x011B}},
    {"Esc twice", "\x1b\x1b", {0x011B, 0x011B}},
    {"Esc before a sequence", "\x1b\x1b[A", {0x011B, 0x4800}},
    // xterm
    {"xterm F1", "\x1bOP", {0x3B00}},
    {"xterm F2", "\x1bOQ", {0x3C00}},
    {"xterm F3", "\x1bOR", {0x3D00}},
    {"xterm F4", "\x1bOS", {0x3E00}},
    {"xterm F5", "\x1b[15~", {0x3F00}},
    {"F6", "\x1b[17~", {0x4000}},
    {"F7", "\x1b[18~", {0x4100}},
    {"F8", "\x1b[19~", {0x4200}},
    {"F9", "\x1b[20~", {0x4300}},
    {"F10", "\x1b[21~", {0x4400}},
    {"F11", "\x1b[23~", {0x8500}},
    {"F12", "\x1b[24~", {0x8600}},
    // VT220 and rxvt
    {"VT220 F1", "\x1b[11~", {0x3B00}},
    {"VT220 F2", "\x1b[12~", {0x3C00}},
    {"VT220 F3", "\x1b[13~", {0x3D00}},
    {"VT220 F4", "\x1b[14~", {0x3E00}},
    // Linux console
    {"Linux F1", "\x1b[[A", {0x3B00}},
    {"Linux F2", "\x1b[[B", {0x3C00}},
    {"Linux F3", "\x1b[[C", {0x3D00}},
    {"Linux F4", "\x1b[[D", {0x3E00}},
    {"Linux F5", "\x1b[[E", {0x3F00}},
    // cursor keys in both cursor modes
    {"Up", "\x1b[A", {0x4800}},
    {"Down", "\x1b[B", {0x5000}},
    {"Right", "\x1b[C", {0x4D00}},
    {"Left", "\x1b[D", {0x4B00}},
    {"application Up", "\x1bOA", {0x4800}},
    {"application Down", "\x1bOB", {0x5000}},
    {"application Right", "\x1bOC", {0x4D00}},
    {"application Left", "\x1bOD", {0x4B00}},
    // editing keys
    {"xterm Home", "\x1b[H", {0x4700}},
    {"xterm End", "\x1b[F", {0x4F00}},
    {"application Home", "\x1bOH", {0x4700}},
    {"application End", "\x1bOF", {0x4F00}},
    {"VT220 Home", "\x1b[1~", {0x4700}},
    {"VT220 End", "\x1b[4~", {0x4F00}},
    {"rxvt Home", "\x1b[7~", {0x4700}},
    {"rxvt End", "\x1b[8~", {0x4F00}},
    {"Insert", "\x1b[2~", {0x5200}},
    {"Delete", "\x1b[3~", {0x5300}},
    {"Page Up", "\x1b[5~", {0x4900}},
    {"Page Down", "\x1b[6~", {0x5100}},
    // UTF-8 characters of code page 437, with scan code 0
    {"e acute", "\xc3\xa9", {0x0082}},
    {"sharp s", "\xc3\x9f", {0x00E1}},
    {"light shade", "\xe2\x96\x91", {0x00B0}},
    {"smiling face", "\xe2\x98\xba", {0x0001}},
    {"no-break space", "\xc2\xa0", {0x00FF}},
    {"pound sign", "\xc2\xa3", {0x009C}},
    // what is no key
    {"character outside code page 437", "\xe2\x82\xac", {}},
    {"character outside the plane", "\xf0\x9f\x98\x80", {}},
    {"unknown numbered key", "\x1b[99~", {}},
    {"paste start", "\x1b[200~", {}},
    {"unknown application key", "\x1bOx", {}},
    {"unknown Linux key", "\x1b[[F", {}},
    {"Alt with a UTF-8 character", "\x1b\xc3\xa9", {}},
    {"parameters too long", "\x1b[1;2;3;4;5;6;7;8;9~", {}},
    {"sequence cut short", "\x1b[", {}},
    {"numbered sequence cut short", "\x1b[1", {}},
    {"NUL", std::string(1, '\0'), {}},
    {"stray continuation byte", "\x80", {}},
    {"invalid lead byte", "\xff", {}},
    {"overlong two-byte form", "\xc1\xa9", {}},
    {"overlong three-byte form", "\xe0\x82\xa9", {}},
    // what follows is read on its own
    {"keys after a key", "\x1b[Ab", {0x4800, 0x3062}},
    {"unknown sequence dropped whole", "\x1b[99~x", {0x2D78}},
    {"long sequence dropped whole", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12~y", {0x1579}},
    {"sequence cut by a new one", "\x1b[1\x1b[B", {0x5000}},
    {"sequence cut by a control", "\x1b[1\r", {0x1C0D}},
    {"character cut short", "\xc3(", {0x0A28}},
    {"character cut by ESC", "\xe2\x96\x1bOP", {0x3B00}},
};

// Keys with Shift, Ctrl or Alt: the enhanced keyboard's codes, Alt's before
// Ctrl's before Shift's.
const Case modified_keys[] = {
    // xterm's F1 to F4: the modifier parameter after ESC [ 1
    {"Shift+F1", "\x1b[1;2P", {0x5400}},
    {"Ctrl+F2", "\x1b[1;5Q", {0x5F00}},
    // Shift+F3, Ctrl+F3 and Alt+F3 look like cursor reports: see KeySource
    {"Shift+F4", "\x1b[1;2S", {0x5700}},
    {"old xterm Shift+F1", "\x1bO2P", {0x5400}},
    {"old xterm Ctrl+F4", "\x1bO5S", {0x6100}},
    // numbered keys: the modifier parameter after the number
    {"Shift+F5", "\x1b[15;2~", {0x5800}},
    {"Ctrl+F6", "\x1b[17;5~", {0x6300}},
    {"Alt+F7", "\x1b[18;3~", {0x6E00}},
    {"Ctrl+F8", "\x1b[19;5~", {0x6500}},
    {"Shift+F9", "\x1b[20;2~", {0x5C00}},
    {"Shift+F10", "\x1b[21;2~", {0x5D00}},
    {"Ctrl+F10", "\x1b[21;5~", {0x6700}},
    {"Alt+F10", "\x1b[21;3~", {0x7100}},
    {"Shift+F11", "\x1b[23;2~", {0x8700}},
    {"Ctrl+F11", "\x1b[23;5~", {0x8900}},
    {"Alt+F11", "\x1b[23;3~", {0x8B00}},
    {"Shift+F12", "\x1b[24;2~", {0x8800}},
    {"Ctrl+F12", "\x1b[24;5~", {0x8A00}},
    {"Alt+F12", "\x1b[24;3~", {0x8C00}},
    {"VT220 Shift+F1", "\x1b[11;2~", {0x5400}},
    {"VT220 Alt+F4", "\x1b[14;3~", {0x6B00}},
    {"Ctrl+Shift+F6 is Ctrl+F6", "\x1b[17;6~", {0x6300}},
    {"Ctrl+Alt+F9 is Alt+F9", "\x1b[20;7~", {0x7000}},
    {"Meta+F10 is Alt+F10", "\x1b[21;9~", {0x7100}},
    {"no modifier", "\x1b[21;1~", {0x4400}},
    // the Linux console's Shift+F1 to Shift+F8
    {"Linux Shift+F1", "\x1b[25~", {0x5400}},
    {"Linux Shift+F2", "\x1b[26~", {0x5500}},
    {"Linux Shift+F3", "\x1b[28~", {0x5600}},
    {"Linux Shift+F4", "\x1b[29~", {0x5700}},
    {"Linux Shift+F5", "\x1b[31~", {0x5800}},
    {"Linux Shift+F6", "\x1b[32~", {0x5900}},
    {"Linux Shift+F7", "\x1b[33~", {0x5A00}},
    {"Linux Shift+F8", "\x1b[34~", {0x5B00}},
    // cursor keys; Shift leaves them as they are
    {"Ctrl+Left", "\x1b[1;5D", {0x7300}},
    {"Ctrl+Right", "\x1b[1;5C", {0x7400}},
    {"Ctrl+Up", "\x1b[1;5A", {0x8D00}},
    {"Ctrl+Down", "\x1b[1;5B", {0x9100}},
    {"Alt+Left", "\x1b[1;3D", {0x9B00}},
    {"Alt+Right", "\x1b[1;3C", {0x9D00}},
    {"Alt+Up", "\x1b[1;3A", {0x9800}},
    {"Alt+Down", "\x1b[1;3B", {0xA000}},
    {"Shift+Up", "\x1b[1;2A", {0x4800}},
    {"Shift+Left", "\x1b[1;2D", {0x4B00}},
    {"old xterm Ctrl+Up", "\x1bO5A", {0x8D00}},
    {"application Ctrl+Left", "\x1bO1;5D", {0x7300}},
    // editing keys
    {"Ctrl+Home", "\x1b[1;5H", {0x7700}},
    {"Ctrl+End", "\x1b[1;5F", {0x7500}},
    {"Alt+Home", "\x1b[1;3H", {0x9700}},
    {"Alt+End", "\x1b[1;3F", {0x9F00}},
    {"Shift+Home", "\x1b[1;2H", {0x4700}},
    {"VT220 Ctrl+Home", "\x1b[1;5~", {0x7700}},
    {"VT220 Alt+End", "\x1b[4;3~", {0x9F00}},
    {"Ctrl+Page Up", "\x1b[5;5~", {0x8400}},
    {"Ctrl+Page Down", "\x1b[6;5~", {0x7600}},
    {"Alt+Page Up", "\x1b[5;3~", {0x9900}},
    {"Alt+Page Down", "\x1b[6;3~", {0xA100}},
    {"Ctrl+Insert", "\x1b[2;5~", {0x9200}},
    {"Alt+Insert", "\x1b[2;3~", {0xA200}},
    {"Shift+Insert", "\x1b[2;2~", {0x5200}},
    {"Ctrl+Delete", "\x1b[3;5~", {0x9300}},
    {"Alt+Delete", "\x1b[3;3~", {0xA300}},
    {"Shift+Delete", "\x1b[3;2~", {0x5300}},
    // Tab
    {"Shift+Tab", "\x1b[Z", {0x0F00}},
    {"Alt+Tab", "\x1b\t", {0xA500}},
    // Alt as ESC before the byte: letters whatever their case, the digit row
    {"Alt+x", "\x1bx", {0x2D00}},
    {"Alt+X", "\x1bX", {0x2D00}},
    {"Alt+a",
     "\x1b"
     "a",
     {0x1E00}},
    {"Alt+q", "\x1bq", {0x1000}},
    {"Alt+z", "\x1bz", {0x2C00}},
    {"Alt+m", "\x1bm", {0x3200}},
    {"Alt+1",
     "\x1b"
     "1",
     {0x7800}},
    {"Alt+Shift+1", "\x1b!", {0x7800}},
    {"Alt+9",
     "\x1b"
     "9",
     {0x8000}},
    {"Alt+0",
     "\x1b"
     "0",
     {0x8100}},
    {"Alt+minus", "\x1b-", {0x8200}},
    {"Alt+equals", "\x1b=", {0x8300}},
    {"Alt+Enter", "\x1b\r", {0x1C00}},
    {"Alt+Backspace", "\x1b\x7f", {0x0E00}},
    {"Alt+Space", "\x1b ", {0x3920}},
    {"Alt+semicolon", "\x1b;", {0x2700}},
    {"Alt+slash", "\x1b/", {0x3500}},
    {"Alt+x then x", "\x1bxx", {0x2D00, 0x2D78}},
    // what has no code
    {"Ctrl+Alt+A", "\x1b\x01", {}},
    {"Alt with a control code", "\x1b\x1c", {}},
    {"modified Shift+Tab", "\x1b[1;2Z", {}},
    {"modified keypad 5", "\x1b[1;5E", {}},
    {"modifier past the largest", "\x1b[1;17A", {}},
    {"modifier 0", "\x1b[1;0A", {}},
    {"first parameter not 1", "\x1b[2;5A", {}},
    {"three parameters", "\x1b[21;2;1~", {}},
    {"modified paste start", "\x1b[200;2~", {}},
};

// Both tables run through this one suite; the instantiations below tell them apart by prefix.
class Sequences : public ::testing::TestWithParam<Case> {};

TEST_P(Sequences, GiveTheirKeys) {
    Decoding d = decode(GetParam().bytes);
    EXPECT_EQ(d.keys, GetParam().keys);
    // A sequence that gave its key and a cursor report as well would pass the check above, so
    // reports are ruled out separately.
    EXPECT_TRUE(d.reports.empty());
}

// GoogleTest takes only letters, digits and underscores here, and no name twice within an
// instantiation. "Ctrl+A" becomes "Ctrl_A"; "Ctrl A" in the same table would clash with it.
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
    std::string name;
    // std::isalnum is undefined for negative values, hence the cast.
    for (char c : std::string(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Decoder, Sequences, ::testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(Modified, Sequences, ::testing::ValuesIn(modified_keys), case_name);

// rxvt's modified editing and function keys say the modifier by their last
// byte; they give what xterm's forms give, and the key typed next is kept.
TEST(Decoder, RxvtModifiedKeysAreXtermsAndEndWhereTheyEnd) {
    // The last byte stands for xterm's modifier parameter: $ for 2 (Shift), ^ for 5 (Ctrl), @ for
    // 6 (Ctrl and Shift).
    const std::pair<const char*, const char*> pairs[] = {
        {"\x1b[2$", "\x1b[2;2~"},   {"\x1b[3$", "\x1b[3;2~"}, {"\x1b[21$", "\x1b[21;2~"},
        {"\x1b[11^", "\x1b[11;5~"}, {"\x1b[5^", "\x1b[5;5~"}, {"\x1b[3@", "\x1b[3;6~"},
    };
    for (auto [rxvt, xterm] : pairs) {
        std::vector<uint16_t> want = decode(xterm).keys;
        // Were both forms to decode to nothing, the comparison below would still hold with the y
        // alone; this stops that.
        ASSERT_EQ(want.size(), 1u) << xterm;
        want.push_back(0x1579);  // y
        // The y follows at once: a decoder still waiting for a final byte after $, ^ or @ would
        // swallow it. The message skips the ESC, so that printing it does not start a sequence on
        // the reader's terminal.
        EXPECT_EQ(decode(std::string(rxvt) + "y").keys, want) << rxvt + 1;
    }
}

TEST(Decoder, PrintableAsciiIsItselfWithItsUsScanCode) {
    // A letter's two cases share a scan code and differ in the low byte: a is 0x1E61, A is 0x1E41.
    const std::pair<char, uint16_t> samples[] = {
        {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A},  {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920},
        {'~', 0x297E}, {'/', 0x352F}, {'\\', 0x2B5C}, {'y', 0x1579}, {'E', 0x1245}, {'s', 0x1F73},
    };
    for (auto [ch, key] : samples) EXPECT_EQ(decode(std::string(1, ch)).keys, std::vector<uint16_t>{key}) << ch;
    // Stops before 7Fh, which is Backspace and not a printable character.
    for (int c = 0x20; c < 0x7F; ++c) {
        Decoding d = decode(std::string(1, char(c)));
        ASSERT_EQ(d.keys.size(), 1u) << c;
        EXPECT_EQ(d.keys[0] & 0xFF, c);
        // Scan code 0 is what characters beyond ASCII get, as e acute's 0x0082, so a typed ASCII
        // character must have another.
        EXPECT_NE(d.keys[0] >> 8, 0) << c;
    }
}

TEST(Decoder, EveryCtrlLetterIsItsControlCodeWithTheLettersScanCode) {
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // a gives 1 and z gives 26, the codes Ctrl sends with the letters.
        uint8_t code = uint8_t(letter - 'a' + 1);
        // These four bytes decode as the named keys, with those keys' scan codes: 08h gives
        // 0x0E08, not H's scan code.
        if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0D) continue;  // Backspace, Tab, Enter
        Decoding d = decode(std::string(1, char(code)));
        // The expected scan code comes from the decoder's own answer for the plain letter: c is
        // 0x2E63, so 2Eh, and Ctrl+C must be 0x2E03. at() throws if the letter gave no key.
        uint16_t letter_scan = decode(std::string(1, letter)).keys.at(0) >> 8;
        EXPECT_EQ(d.keys, std::vector<uint16_t>{uint16_t(letter_scan << 8 | code)}) << letter;
    }
}

TEST(Decoder, CursorPositionReportsAreNeverKeys) {
    // A key on each side shows that the report takes neither the byte before it nor the one after
    // it.
    Decoding d = decode("y\x1b[12;40Re");
    EXPECT_EQ(d.keys, (std::vector<uint16_t>{0x1579, 0x1265}));
    EXPECT_EQ(d.reports, (std::vector<std::pair<int, int>>{{12, 40}}));

    // A report has exactly two numbers, both given. One, none, three or an empty first one make
    // neither a report nor a key.
    for (const char* not_a_report : {"\x1b[5R", "\x1b[R", "\x1b[1;2;3R", "\x1b[;5R"}) {
        d = decode(not_a_report);
        EXPECT_TRUE(d.keys.empty()) << not_a_report + 1;
        EXPECT_TRUE(d.reports.empty()) << not_a_report + 1;
    }
}

// pending() tells whether the bytes so far could still grow into something, and so whether
// expire() has anything to settle.
TEST(Decoder, ABegunSequenceOrCharacterIsPending) {
    host::Decoder d;
    EXPECT_FALSE(d.pending());
    d.feed(0x1B);
    EXPECT_TRUE(d.pending());
    d.feed('[');
    EXPECT_TRUE(d.pending());
    d.feed('A');
    EXPECT_FALSE(d.pending());
    // The lead byte of a three-byte UTF-8 character, with two bytes still to come.
    d.feed(0xE2);
    EXPECT_TRUE(d.pending());
    // Unlike a lone ESC, a character cut short has no key to fall back on; it is dropped and the
    // decoder is idle again.
    EXPECT_EQ(d.expire().kind, host::Decoded::Kind::nothing);
    EXPECT_FALSE(d.pending());
}

// ---- the keyboard source on a socket standing for the terminal ----

int64_t monotonic_ms() {
    // The monotonic clock does not jump when the system time is set, so the differences the tests
    // take are true waits.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 345,678,901 ns give 2345. Each reading is cut to whole milliseconds, so a difference
    // can be off by almost one.
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The code under test works on fds_[0]; the test plays the terminal on fds_[1], typing keys and
// answers there and reading what was asked of it.
class KeySource : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        terminal_.emplace(fds_[0]);
        // The key source is built on the terminal, so the terminal has to exist first.
        source_.emplace(*terminal_);
    }
    void TearDown() override {
        close(fds_[0]);
        // Skipped after hang_up(): closing the number a second time could hit a descriptor opened
        // since.
        if (fds_[1] >= 0) close(fds_[1]);
    }
    // The bytes wait in the socket until they are read, so a test can type an answer before the
    // question is put.
    void type(const std::string& bytes) {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The reader still gets what was typed before, and then end of input. The -1 tells TearDown()
    // that this end is closed.
    void hang_up() {
        close(fds_[1]);
        fds_[1] = -1;
    }
    // Returns what has been written to the terminal, up to 64 bytes. The read blocks while nothing
    // is there, so call it only after something was sent.
    std::string requested() {
        char buf[64];
        ssize_t n = read(fds_[1], buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

    int fds_[2] = {-1, -1};
    // Optional because neither object can be built until SetUp() has the descriptors. Members are
    // destroyed in reverse order, so source_ goes before the terminal it was built on.
    std::optional<host::ControllingTerminal> terminal_;
    std::optional<host::Keys> source_;
    host::Keys& keys_ = *source_;
};

TEST_F(KeySource, ALoneEscIsTheEscKeyAfterAShortWait) {
    type("\x1b");
    uint16_t key = 0;
    int64_t start = monotonic_ms();
    ASSERT_TRUE(keys_.wait(key));
    int64_t waited = monotonic_ms() - start;
    EXPECT_EQ(key, 0x011B);
    // The lower bound shows that the ESC was held back in case more of a sequence followed; an
    // immediate answer would fail it.
    EXPECT_GE(waited, 45);
    EXPECT_LT(waited, 500);
}

TEST_F(KeySource, ASequenceIsOneKeyAndPollNeverWaits) {
    uint16_t key = 0;
    // The other end is open and silent here, so a poll that waited for input would hang the test.
    EXPECT_FALSE(keys_.poll(key));
    // Two keys in one write: the first poll must stop at the ~ and leave the q for the next.
    type("\x1b[21~q");
    ASSERT_TRUE(keys_.poll(key));
    EXPECT_EQ(key, 0x4400);
    ASSERT_TRUE(keys_.poll(key));
    EXPECT_EQ(key, 0x1071);
    EXPECT_FALSE(keys_.poll(key));
}

TEST_F(KeySource, EndOfInputEndsWaiting) {
    type("n");
    hang_up();
    uint16_t key = 0;
    // The n was typed before the hang-up and must still be delivered; only then does end of input
    // make wait() return false.
    ASSERT_TRUE(keys_.wait(key));
    EXPECT_EQ(key, 0x316E);
    EXPECT_FALSE(keys_.wait(key));
    EXPECT_FALSE(keys_.poll(key));
}

// Standard input without a terminal: no line discipline turns Ctrl+C into
// a signal, so its byte does, whatever came before it.
TEST_F(KeySource, WithoutATerminalTheCtrlCByteEndsTheProcessBySigint) {
    // Built on the bare descriptor instead of a ControllingTerminal, which makes it input without
    // a terminal. The fixture's own source shares the descriptor but is not read here, so it takes
    // none of the bytes.
    host::Keys piped(fds_[0]);
    type("Y\x03S\r");
    // The statement runs in a child process, so the signal ends that one and not the test run.
    // Leaving by _Exit(0) would fail the check.
    EXPECT_EXIT(
        {
            uint16_t key;
            while (piped.wait(key)) {
            }
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST_F(KeySource, TheCursorReportIsTakenAndKeysTypedMeanwhileAreKept) {
    // The report stands between keys: asking has to read past a and b to reach it, and must keep
    // them for poll().
    type("ab\x1b[7;12Rc");
    int row = -1, column = -1;
    ASSERT_TRUE(terminal_->ask_cursor(row, column));
    // ESC [ 6 n is the standard request for the cursor's position.
    EXPECT_EQ(requested(), "\x1b[6n");
    // The terminal counts from 1 and ask_cursor from 0, so 7;12 comes back as row 6, column 11.
    EXPECT_EQ(row, 6);
    EXPECT_EQ(column, 11);
    std::vector<uint16_t> typed;
    uint16_t key;
    while (keys_.poll(key)) typed.push_back(key);
    EXPECT_EQ(typed, (std::vector<uint16_t>{0x1E61, 0x3062, 0x2E63}));
}

// xterm's F3 with modifiers is ESC [ 1 ; m R, a report of row 1.
TEST_F(KeySource, ModifiedF3IsAKeyUnlessTheCursorWasAskedFor) {
    // With no question open, modifiers 2, 5 and 3 in row 1 give F3 with Shift, Ctrl and Alt. The
    // last two give no key: 1;1 carries no modifier, and 2;2 is not row 1.
    type("\x1b[1;2R\x1b[1;5R\x1b[1;3R\x1b[1;1R\x1b[2;2R");
    std::vector<uint16_t> typed;
    uint16_t key;
    while (keys_.poll(key)) typed.push_back(key);
    EXPECT_EQ(typed, (std::vector<uint16_t>{0x5600, 0x6000, 0x6A00}));

    // The same bytes as Shift+F3 above, but now a question is open, so they are its answer: row 0,
    // column 1, and no key is left over.
    type("\x1b[1;2R");
    int row = -1, column = -1;
    ASSERT_TRUE(terminal_->ask_cursor(row, column));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 1);
    EXPECT_FALSE(keys_.poll(key));
}

// Answers come in the order asked: one that came too late is not the
// answer to the next question.
TEST_F(KeySource, ALateAnswerIsNotTakenForTheNextOne) {
    int row = -1, column = -1;
    // Nothing has been typed, so this question is given up, but its answer is still owed.
    EXPECT_FALSE(terminal_->ask_cursor(row, column));
    // Both answers arrive at once: 3;4 belongs to the question given up and is passed over, 9;10
    // answers the one asked next, giving row 8, column 9.
    type("\x1b[3;4R\x1b[9;10R");
    ASSERT_TRUE(terminal_->ask_cursor(row, column));
    EXPECT_EQ(row, 8);
    EXPECT_EQ(column, 9);
}

TEST_F(KeySource, ATerminalThatDoesNotAnswerIsGivenUpAfterAFifthOfASecond) {
    // Typed before the question, the y must outlast the failed wait and come out of poll() below.
    type("y");
    int row = -1, column = -1;
    int64_t start = monotonic_ms();
    EXPECT_FALSE(terminal_->ask_cursor(row, column));
    int64_t waited = monotonic_ms() - start;
    // The lower bound shows that a slow terminal gets its time; the upper one, that a silent
    // terminal does not hold the program up for long.
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 1000);
    type("\x1b[3;4R");  // a late answer is no key either
    uint16_t key;
    ASSERT_TRUE(keys_.poll(key));
    EXPECT_EQ(key, 0x1579);
    EXPECT_FALSE(keys_.poll(key));
}

}  // namespace
