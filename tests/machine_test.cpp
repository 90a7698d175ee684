// The PC model and its services, read through the headless machine.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "console/console.h"
#include "deleter/deleter.h"
#include "platform/headless/headless.h"
#include "platform/keys.h"
#include "tests/namespaces.h"

using headless::Config;
using headless::numbered_rows;
using headless::run;
using pc::Adapter;
using pc::StdoutKind;

// The deleter's walk, whose click is timed here, links with a console state.
CONSOLE_STATE;

namespace {

// Virtual times in a run are in nanoseconds, so 55 * ms is 55,000,000.
constexpr int64_t ms = 1000000;

}  // namespace

TEST(Teletype, LineBreakMovesTheCursorAndScrollsFromTheBottomRow) {
    Config c;
    c.screen = numbered_rows();
    c.column = 5;
    c.row = 25;
    auto r = run([] { crt::line_break(); }, c);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cursor_column, 1);
    EXPECT_EQ(r.cursor_row, 25);
    // Rows start out lettered, so a scroll of one row brings 'B' to the top and moves the 'Y' of
    // row 25 up to row 24.
    EXPECT_EQ(r.ch(1, 1), 'B');
    EXPECT_EQ(r.ch(1, 24), 'Y');
    // The new row is blank in the attribute of the cursor's cell.
    EXPECT_EQ(r.row_text(25), std::string(80, ' '));
    // 0x10 + 24 is 0x28, the attribute row 25 had before the scroll. Reading column 80 shows that
    // the fill reaches the row's end.
    EXPECT_EQ(r.attr(80, 25), 0x10 + 24);
    EXPECT_EQ(r.stdout_bytes(), "\r\n");
}

TEST(Teletype, BellRingsTheConsoleOnlyWhenStandardOutputIsTheConsole) {
    for (auto kind : {StdoutKind::console, StdoutKind::device, StdoutKind::file}) {
        Config c;
        c.stdout_kind = kind;
        auto r = run([] { crt::bell(); }, c);
        EXPECT_EQ(r.bells.size(), kind == StdoutKind::console ? 1u : 0u);
        // The byte 7 goes to standard output for each kind. Only the ring depends on where that
        // output leads.
        EXPECT_EQ(r.stdout_bytes(), "\a");
    }
}

TEST(Teletype, ServiceTwoRingsTheConsoleWhateverHandleOneIs) {
    Config c;
    // With a file as handle 1, crt::bell() writes its byte there and rings nothing. The DOS
    // service does the reverse, so the two calls cannot stand in for each other.
    c.stdout_kind = StdoutKind::file;
    auto r = run([] { dos::write_char(7); }, c);
    EXPECT_EQ(r.bells.size(), 1u);
    EXPECT_EQ(r.stdout_bytes(), "");
}

TEST(StandardOutput, DeviceGetsEachCharacterAtOnceFileGets512ByteBlocks) {
    auto body = [] {
        // Each break is two bytes, 600 in all. A device takes them as 600 writes of one byte, a
        // file as one block of 512 and the 88 left over, which go out although the body never asks
        // for a flush.
        for (int i = 0; i < 300; ++i) crt::line_break();
    };
    Config dev;
    dev.stdout_kind = StdoutKind::device;
    auto d = run(body, dev);
    EXPECT_EQ(d.stdout_writes.size(), 600u);
    EXPECT_EQ(d.cursor_row, 1) << "redirected line breaks do not move the cursor";

    Config file;
    file.stdout_kind = StdoutKind::file;
    auto f = run(body, file);
    ASSERT_EQ(f.stdout_writes.size(), 2u);
    EXPECT_EQ(f.stdout_writes[0].size(), 512u);
    EXPECT_EQ(f.stdout_writes[1].size(), 88u);
    std::string all;
    for (int i = 0; i < 300; ++i) all += "\r\n";
    EXPECT_EQ(f.stdout_bytes(), all);
}

// Hands a byte from the child back through the top row of the shown screen.
void put(uint8_t index, uint8_t value) {
    // The index counts columns from 0 while Result::ch counts from 1, so put(2, v) is read back as
    // r.ch(3, 1). Successive bytes need different indexes or they overwrite each other.
    bios::set_cursor(0, 0, index);
    bios::write_cell(value, 0x07);
}

// One adapter's row in the table: the first two fields set up the run, the others are the bytes
// its body must hand back.
struct AdapterCase {
    Adapter adapter;
    uint8_t mode;
    uint8_t ega_bl, ega_bh;  // BL 10h: no EGA answered
    uint8_t display_code;    // byte 25h of 1Bh, 0 when 1Bh does not answer
    // Bits 4 and 5 of the equipment word, left in place: 0x30 is monochrome, 0x20 is 80-column
    // colour, and 0x00 is an adapter with a BIOS of its own.
    uint8_t equipment_video;
};

TEST(Video, EachAdapterAnswersAsItsHardware) {
    const AdapterCase cases[] = {
        {Adapter::mda, 7, 0x10, 0, 0, 0x30},        {Adapter::cga, 3, 0x10, 0, 0, 0x20},
        {Adapter::ega_colour, 3, 3, 0, 0, 0x00},    {Adapter::ega_mono, 7, 3, 1, 0, 0x30},
        {Adapter::vga_colour, 3, 3, 0, 0x08, 0x00}, {Adapter::vga_mono, 7, 3, 1, 0x07, 0x30},
        {Adapter::mcga, 3, 0x10, 0, 0x0C, 0x20},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.adapter));
        Config c;
        c.adapter = k.adapter;
        c.mode = k.mode;
        auto r = run(
            [] {
                // The 10h passed in doubles as the sign of absence: MDA, CGA and MCGA leave it as
                // it was, while an EGA or VGA answers 3 there and tells colour from monochrome by
                // BH.
                bios::EgaInfo ega = bios::ega_info(0, 0x10);
                uint8_t info[64] = {};
                bool state = bios::state_info(info);
                put(0, ega.bl);
                put(1, ega.bh);
                // 0 stands for a service that did not answer. It differs from the codes the table
                // expects, 07h, 08h and 0Ch.
                put(2, state ? info[0x25] : 0);
                put(3, bios::equipment() & 0x30);
                put(4, bios::data_byte(bios::display_info_byte) & 0x08);
            },
            c);
        EXPECT_EQ(r.mode, k.mode);
        EXPECT_EQ(r.ch(1, 1), k.ega_bl);
        EXPECT_EQ(r.ch(2, 1), k.ega_bh);
        EXPECT_EQ(r.ch(3, 1), k.display_code);
        EXPECT_EQ(r.ch(4, 1), k.equipment_video);
        EXPECT_EQ(r.ch(5, 1), 0) << "an EGA, when there is one, is the active display";
    }
}

TEST(Video, MemoryExistsOnlyWhereTheAdapterHasIt) {
    for (Adapter a : {Adapter::mda, Adapter::cga}) {
        Config c;
        c.adapter = a;
        c.mode = a == Adapter::mda ? 7 : 3;
        auto r = run(
            [] {
                // A word holds the character in its low byte and the attribute in its high byte,
                // so 0x1F4D is 'M' in 0x1F. Both stores are made on both adapters, and the letter
                // that shows tells which segment had memory behind it.
                cpu::store_word(pc::mono_segment, 0, 0x1F4D);
                cpu::store_word(pc::colour_segment, 0, 0x1F43);
            },
            c);
        EXPECT_EQ(r.ch(1, 1), a == Adapter::mda ? 'M' : 'C');
        EXPECT_EQ(r.attr(1, 1), 0x1F);
    }
}

TEST(Video, SetModeClearsTheScreenAndHomesTheCursor) {
    Config c;
    // Starting in graphics mode 12h, with the cursor away from home, makes the mode, the cells and
    // the cursor all have to change.
    c.mode = 0x12;
    c.screen = numbered_rows();
    c.column = 10;
    c.row = 10;
    auto r = run([] { bios::set_mode(3); }, c);
    EXPECT_EQ(r.mode, 3);
    EXPECT_EQ(r.row_text(1), std::string(80, ' '));
    EXPECT_EQ(r.attr(1, 1), 0x07);
    EXPECT_EQ(r.cursor_column, 1);
    EXPECT_EQ(r.cursor_row, 1);
}

TEST(StatusPort, RetraceComesAndGoesAndOnlyAFreshEdgeStoresCleanly) {
    Config c;
    c.adapter = Adapter::cga;
    auto r = run(
        [] {
            int changes = 0;
            uint8_t last = cpu::read_port(cpu::cga_status_port) & 1;
            for (int i = 0; i < 100; ++i) {
                uint8_t now = cpu::read_port(cpu::cga_status_port) & 1;
                changes += now != last;
                last = now;
            }
            put(0, uint8_t(changes));
            // Wait for the edge as a careful writer does; then store twice.
            while (cpu::read_port(cpu::cga_status_port) & 1) {
            }
            // Interrupts go off before the edge is awaited, since one served between seeing the
            // edge and storing would use up the short retrace.
            cpu::cli();
            // The bit was seen clear just before, so finding it set now means the retrace has only
            // begun. Waiting for a set bit alone could catch a retrace about to end.
            while (!(cpu::read_port(cpu::cga_status_port) & 1)) {
            }
            // Offset 160 is the first cell of row 2, 80 cells of two bytes on, so the count that
            // put() left in row 1 survives. The store of the next word follows without a new wait
            // and is the one counted as snowy.
            cpu::store_word(pc::colour_segment, 160, 0x0741);
            cpu::store_word(pc::colour_segment, 162, 0x0742);
            cpu::sti();
        },
        c);
    EXPECT_GE(r.ch(1, 1), 20) << "the status bit must come and go";
    // put() itself goes through the BIOS, which the model does not count.
    EXPECT_EQ(r.snowy_stores, 1) << "only the second store missed the edge";
    EXPECT_EQ(r.unguarded_stores, 0);
    EXPECT_TRUE(r.interrupts);
}

TEST(StatusPort, NothingAnswersAtTheColourPortOfAMonochromeAdapter) {
    Config c;
    c.adapter = Adapter::mda;
    c.mode = 7;
    auto r = run([] { put(0, cpu::read_port(cpu::cga_status_port)); }, c);
    // A port that nothing drives reads as all ones.
    EXPECT_EQ(r.ch(1, 1), 0xFF);
}

TEST(Speaker, TonesAreRecordedWithTheirVirtualTimes) {
    Config c;
    auto r = run(
        [] {
            kit::tone(1200);
            kit::wait_ms(55);
            kit::tone(1500);  // replaces the first without a gap
            kit::wait_ms(55);
            kit::speaker_off();
            // The timer's divisor would be 1193181 / 18 = 66287, more than the 65535 that 16 bits
            // hold.
            kit::tone(18);  // too low: ignored
            kit::wait_ms(10);
        },
        c);
    ASSERT_EQ(r.tones.size(), 2u);
    // The timer divides by a whole number, so the pitch heard is worked out from the rounded
    // divisor: 1193181 / 1200 gives 994, and 1193181 / 994 gives 1200 again.
    EXPECT_EQ(r.tones[0].hz, 1193181u / (1193181u / 1200));
    EXPECT_EQ(r.tones[0].start_ns, c.start_ns);
    EXPECT_EQ(r.tones[0].end_ns, c.start_ns + 55 * ms);
    EXPECT_EQ(r.tones[1].hz, 1193181u / (1193181u / 1500));
    EXPECT_EQ(r.tones[1].start_ns, r.tones[0].end_ns);
    EXPECT_EQ(r.tones[1].end_ns, c.start_ns + 110 * ms);
    // The last 10 ms pass in silence: they move the clock on to 55 + 55 + 10 = 120 ms but add no
    // tone.
    EXPECT_EQ(r.end_ns, c.start_ns + 120 * ms);
}

// Each wait of a sound counts from when the one before it was due, so late
// wake-ups do not add up: the deleter's click lasts its 20 ms and one late
// wake-up. A wait that would be over before it begins counts from now and
// keeps its length.
TEST(Speaker, TheWaitsOfOneSoundKeepTheirScheduleWhateverTheWakeUps) {
    struct Step {
        uint32_t hz;
        int64_t start, end;  // after the run's start
    };
    struct Case {
        const char* what;
        void (*body)();
        // How long after its due time each wait wakes, in nanoseconds. With 1 ms, a click's waits
        // are due at 10 and 20 ms and end at 11 and 21. With 15 ms, the first ends at 25, past the
        // second's due time of 20, so the second runs from 25 to 35 and wakes at 50.
        int64_t late;
        std::vector<Step> steps;
    };
    // The second click must not go on with the first one's schedule: its first wait would then be
    // due at 30 ms and end at 31, not at 32 as expected (21 + 10 + 1).
    auto two_clicks = [] {
        click();
        click();
    };
    auto rising = [] {
        for (uint16_t hz : {30, 530, 1030}) {
            kit::tone(hz);
            kit::tick_delay(2);
        }
        kit::speaker_off();
    };
    // The run starts at tick 0x10000, so this is the time from the start to the nth tick after it.
    // Taking the difference of two tick starts keeps the rounding of tick_start_ns.
    auto ticks = [](uint32_t n) { return pc::tick_start_ns(0x10000 + n) - pc::tick_start_ns(0x10000); };
    const Case cases[] = {
        {"click", click, 1 * ms, {{900, 0, 11 * ms}, {1200, 11 * ms, 21 * ms}}},
        {"a new sound starts from now",
         two_clicks,
         1 * ms,
         {{900, 0, 11 * ms}, {1200, 11 * ms, 21 * ms}, {900, 21 * ms, 32 * ms}, {1200, 32 * ms, 42 * ms}}},
        {"a wait over before it begins", click, 15 * ms, {{900, 0, 25 * ms}, {1200, 25 * ms, 50 * ms}}},
        {"tick steps",
         rising,
         60 * ms,
         {{1193181 / (1193181 / 30), 0, ticks(2) + 60 * ms},
          {1193181 / (1193181 / 530), ticks(2) + 60 * ms, ticks(4) + 60 * ms},
          {1193181 / (1193181 / 1030), ticks(4) + 60 * ms, ticks(6) + 60 * ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.wake_late_ns = c.late;
        auto r = run(c.body, config);
        // The loop below indexes both lists by the same i, so a missing tone has to stop the test
        // here.
        ASSERT_EQ(r.tones.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(r.tones[i].hz, c.steps[i].hz) << i;
            EXPECT_EQ(r.tones[i].start_ns - config.start_ns, c.steps[i].start) << i;
            EXPECT_EQ(r.tones[i].end_ns - config.start_ns, c.steps[i].end) << i;
        }
    }
}

TEST(Ticks, TickDelayEndsWhenTheCountHasAdvancedAndRollsOverMidnight) {
    Config c;
    c.start_ns = pc::tick_start_ns(pc::ticks_per_day - 1) + 5 * ms;  // inside the day's last tick
    auto r = run(
        [] {
            bios::Ticks before = bios::ticks();
            kit::tick_delay(2);
            bios::Ticks after = bios::ticks();
            // The count does not fit in a byte, so the comparison is made in the child and only
            // its outcome is handed back.
            put(0, uint8_t(before.count == pc::ticks_per_day - 1));
            put(1, uint8_t(after.count));
            put(2, after.midnight);
            put(3, bios::ticks().midnight);  // the flag is reported once
        },
        c);
    EXPECT_EQ(r.ch(1, 1), 1);
    EXPECT_EQ(r.ch(2, 1), 1);
    EXPECT_EQ(r.ch(3, 1), 1);
    EXPECT_EQ(r.ch(4, 1), 0);
    // The part of a tick left at the start counts as the first of the two: the count goes from the
    // day's last tick to 0 and then to 1, and the wait ends just as tick 1 begins.
    EXPECT_EQ(r.end_ns, pc::ns_per_day + pc::tick_start_ns(1));
}

TEST(Keyboard, DirectConsoleInputSplitsExtendedKeysAndNeverWaits) {
    Config c;
    // Each key has an absolute time and a word with the scan code above the character. F10 has
    // character 0, so it takes two reads, 0x00 and then 0x44, while 0x1E61 takes one, 'a'. The
    // fourth read finds nothing, as the last key is still 50 ms away.
    c.keys = {{0, keys::f10}, {0, 0x1E61}, {50 * ms + pc::tick_start_ns(0x10000), 0x1F73}};
    auto r = run(
        [] {
            // The filler is none of the expected values, so a read that reports success without
            // storing a byte shows up.
            uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            for (uint8_t& g : got)
                if (!dos::console_input(g)) g = 0xFF;
            for (uint8_t i = 0; i < 4; ++i) put(i, got[i]);
            put(4, uint8_t(bios::read_key()));  // waits for the key that comes later
        },
        c);
    EXPECT_EQ(r.ch(1, 1), 0x00);
    EXPECT_EQ(r.ch(2, 1), 0x44);
    EXPECT_EQ(r.ch(3, 1), 'a');
    EXPECT_EQ(r.ch(4, 1), 0xFF);
    EXPECT_EQ(r.ch(5, 1), 's');
    EXPECT_EQ(r.end_ns, c.start_ns + 50 * ms);
}

TEST(Keyboard, EndOfKeyboardInputEndsTheProgramWithCodeTwo) {
    Config c;
    c.program = "probe";
    c.stdout_kind = StdoutKind::file;
    auto r = run(
        [] {
            // Two bytes are far from filling a file's 512-byte block, so they reach the output
            // only if ending the program flushes it.
            crt::line_break();
            // No keys are configured, so this read meets the end of the input and does not return.
            bios::read_key();
        },
        c);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_bytes(), "\r\n") << "standard output is flushed on the way out";
    EXPECT_EQ(r.stderr_text.find("probe"), 0u);
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1);
}

// Where no temporary file can be made for a run's record (a read-only /tmp,
// as in a confined run), the run does not start and says why.
TEST(Machine, ARunWithNoTemporaryFileSaysWhy) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    // The statement runs in a forked child, so the namespace and the read-only /tmp vanish with
    // it. The child's exit code tells the outcomes apart: 3 when the mounts could not be set up, 1
    // when the run answered otherwise than expected, 0 when it refused with code 127 and the
    // message. The root is made private first so that the mount on /tmp does not spread to other
    // namespaces.
    EXPECT_EXIT(
        {
            if (namespaces::enter_own_mounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
                std::_Exit(3);
            auto r = run([] {}, Config{});
            std::_Exit(r.exit_code == 127 && r.stderr_text.find("headless: no temporary file") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
