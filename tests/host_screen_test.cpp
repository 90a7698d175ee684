// The screen drawn in process onto a libvterm model of a terminal, no
// pseudo-terminal between: where the window stands, how a narrow terminal
// pans, what a change of height or width and a resume draw again, and the
// plain style of NO_COLOR and an ASCII locale.
#include <vterm.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/host/screen.h"

namespace {

using Redraw = host::Terminal::Redraw;

constexpr uint8_t plain = 0x07, banner = 0x2F;
constexpr uint16_t colour_segment = 0xB800;

// A terminal as libvterm models it, answering where its cursor is; the
// signals' redraws are set by the test.
class ModelTerminal : public host::Terminal {
public:
    ModelTerminal(int columns, int rows) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~ModelTerminal() override { vterm_free(vt_); }

    // Bytes from elsewhere: the shell's.
    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int columns, int rows, Redraw why = Redraw::resized) {
        vterm_set_size(vt_, rows, columns);
        redraw_ = why;
    }
    void ask_redraw(Redraw why) { redraw_ = why; }

    // 1-based, as a user counts.
    std::string row_text(int row) const {
        int rows, columns;
        vterm_get_size(vt_, &rows, &columns);
        std::string text;
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen_, {row - 1, c}, &cell);
            uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
            text += ch < 0x80 ? std::string(1, char(ch)) : utf8(ch);
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    bool coloured(int column, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
        return !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    }
    int cursor_row() const { return cursor().row + 1; }
    int cursor_column() const { return cursor().col + 1; }
    const std::string& received() const { return received_; }

    Size size() override {
        int rows, columns;
        vterm_get_size(vt_, &rows, &columns);
        return {rows, columns};
    }
    Redraw take_redraw() override {
        Redraw r = redraw_;
        redraw_ = Redraw::none;
        return r;
    }
    bool ask_cursor(int& row, int& column) override {
        row = cursor().row, column = cursor().col;
        return true;
    }
    void write_batch(const char* bytes, size_t n, bool) override {
        received_.append(bytes, n);
        vterm_input_write(vt_, bytes, n);
    }
    void write_bell() override {}
    bool stop_asked() override { return false; }
    void stop() override {}

private:
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    static std::string utf8(uint32_t ch) {
        std::string out;
        if (ch < 0x800) {
            out += char(0xC0 | ch >> 6);
        } else {
            out += char(0xE0 | ch >> 12);
            out += char(0x80 | (ch >> 6 & 0x3F));
        }
        out += char(0x80 | (ch & 0x3F));
        return out;
    }

    VTerm* vt_;
    VTermScreen* screen_;
    Redraw redraw_ = Redraw::none;
    std::string received_;
};

class NoKeys : public pc::KeySource {
public:
    bool poll(uint16_t&) override { return false; }
    bool wait(uint16_t&) override { return false; }
};

class StillClock : public pc::Clock {
public:
    int64_t now_ns() override { return 0; }
    void sleep_until(int64_t) override {}
};

// A machine whose screen is drawn on a model terminal that shows the
// shell's lines first, the cursor on the row below them.
class Drawn {
public:
    Drawn(int columns, int rows, int shell_lines, host::Style style = {})
        : terminal(columns, rows),
          screen(terminal, style),
          machine(pc::Adapter::vga_colour, 3,
                  {.display = &screen,
                   .keys = &keys,
                   .clock = &clock,
                   .speaker = nullptr,
                   .output = nullptr,
                   .drive = nullptr,
                   .stdout_kind = pc::StdoutKind::console,
                   .on_end = [](int, const std::string&) { std::abort(); },
                   .program = "test"}) {
        for (int i = 1; i <= shell_lines; ++i) terminal.feed("shell line " + std::to_string(i) + "\r\n");
        int row, column;
        terminal.ask_cursor(row, column);
        screen.attach(machine, row, column);
    }

    // Text at the machine's cursor, in the attribute, the cursor after it.
    void put(const std::string& text, uint8_t attribute = plain) {
        uint8_t row, column;
        machine.cursor(0, row, column);
        for (char ch : text) {
            machine.store_word(colour_segment, uint16_t((row * pc::columns + column) * 2),
                               uint16_t(uint8_t(ch) | attribute << 8));
            ++column;
        }
        machine.set_cursor(0, row, column);
    }
    void move(int column) {
        uint8_t row, at;
        machine.cursor(0, row, at);
        machine.set_cursor(0, row, uint8_t(column));
    }
    void line_break() { machine.write_stdout(reinterpret_cast<const uint8_t*>("\r\n"), 2); }

    ModelTerminal terminal;
    NoKeys keys;
    StillClock clock;
    host::Screen screen;
    pc::Machine machine;
};

std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + i % 10);
    return s;
}

TEST(HostScreen, TheWindowStartsOnTheTerminalsCursorAndLeavesTheShellsLines) {
    Drawn d(80, 30, 3);
    d.put("question?");
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(3), "shell line 3");
    EXPECT_EQ(d.terminal.row_text(4), "question?");
    EXPECT_EQ(d.terminal.cursor_row(), 4);
    EXPECT_EQ(d.terminal.cursor_column(), 10);
    d.line_break();
    d.put("answer");
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(5), "answer");
}

TEST(HostScreen, AtTheBottomLinesScrollTheTerminal) {
    Drawn d(80, 30, 29);
    d.put("first");
    d.line_break();
    d.put("second");
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(28), "shell line 29");
    EXPECT_EQ(d.terminal.row_text(29), "first");
    EXPECT_EQ(d.terminal.row_text(30), "second");
}

// The cursor's cell is always on the terminal; the view goes back to the
// first columns once the cursor stands among them, and nothing wraps.
TEST(HostScreen, ANarrowTerminalPansToTheCursor) {
    Drawn d(40, 25, 24);
    d.put(digits(30));
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), digits(30));

    d.put(digits(30));  // the cursor at column 61
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), (digits(30) + digits(30)).substr(21));
    EXPECT_EQ(d.terminal.cursor_column(), 40);
    EXPECT_EQ(d.terminal.row_text(24), "shell line 24");

    d.move(5);
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), (digits(30) + digits(30)).substr(0, 40));
    EXPECT_EQ(d.terminal.cursor_column(), 6);

    d.move(79);
    d.put("x");  // the last column: the cursor stays on it
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25).back(), 'x');
    EXPECT_EQ(d.terminal.cursor_row(), 25);
    EXPECT_EQ(d.terminal.row_text(24), "shell line 24");
}

TEST(HostScreen, ALowerAndATallerTerminalKeepTheRowsOnTheCursor) {
    Drawn d(80, 30, 29);
    d.put("drawn before");
    d.line_break();
    d.put("question?");
    d.screen.present();
    for (int rows : {12, 40, 30}) {
        SCOPED_TRACE(rows);
        d.terminal.resize(80, rows);
        d.screen.present();
        int row = d.terminal.cursor_row();
        EXPECT_EQ(d.terminal.row_text(row), "question?");
        EXPECT_EQ(d.terminal.row_text(row - 1), "drawn before");
        EXPECT_EQ(d.terminal.cursor_column(), 10);
    }
}

// A terminal that reflows moves the rows above the cursor's where it
// likes: they are not drawn again, while the cursor's row and those below
// it are cleared and drawn again from the terminal's cursor row.
TEST(HostScreen, AWidthChangeDrawsAgainFromTheCursorsRowOnly) {
    for (int columns : {40, 120}) {
        SCOPED_TRACE(columns);
        Drawn d(80, 30, 29);
        d.put("drawn before", banner);
        d.line_break();
        d.put("question?");
        d.screen.present();
        d.terminal.resize(columns, 30);
        // The row above split in two, the cursor's row one lower.
        d.terminal.feed("\x1b[28;1Hreflowed\x1b[K\x1b[29;1Hrest of it\x1b[K\x1b[30;5H");
        d.screen.present();
        EXPECT_EQ(d.terminal.row_text(28), "reflowed");
        EXPECT_EQ(d.terminal.row_text(29), "rest of it");
        EXPECT_EQ(d.terminal.row_text(30), "question?");
        EXPECT_EQ(d.terminal.cursor_row(), 30);
        EXPECT_EQ(d.terminal.cursor_column(), 10);
        d.line_break();
        d.put("answer");
        d.screen.present();
        EXPECT_EQ(d.terminal.row_text(27), "reflowed");
        EXPECT_EQ(d.terminal.row_text(28), "rest of it");
        EXPECT_EQ(d.terminal.row_text(29), "question?");
        EXPECT_EQ(d.terminal.row_text(30), "answer");
    }
}

// Ctrl+Z left the cursor on a fresh line, and the shell wrote below the
// program's rows: they stay above the shell's lines, and the cursor's row
// comes again below them.
TEST(HostScreen, AResumeDrawsTheCursorsRowBelowTheShellsLines) {
    Drawn d(80, 30, 29);
    d.put("drawn before", banner);
    d.line_break();
    d.put("question? ye");
    d.screen.present();
    d.terminal.feed("\r\n[1]+  Stopped                 yesno\r\n$ fg\r\nyesno\r\n");
    d.terminal.ask_redraw(Redraw::resumed);
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), "drawn before");
    EXPECT_EQ(d.terminal.row_text(26), "question? ye");
    EXPECT_EQ(d.terminal.row_text(27), "[1]+  Stopped                 yesno");
    EXPECT_EQ(d.terminal.row_text(28), "$ fg");
    EXPECT_EQ(d.terminal.row_text(29), "yesno");
    EXPECT_EQ(d.terminal.row_text(30), "question? ye");
    EXPECT_EQ(d.terminal.cursor_row(), 30);
    EXPECT_EQ(d.terminal.cursor_column(), 13);
    d.put("s");
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(30), "question? yes");
    EXPECT_EQ(d.terminal.row_text(25), "drawn before");
    // A change of height after it draws again only what came after it.
    d.terminal.resize(80, 32);
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(29), "yesno");
    EXPECT_EQ(d.terminal.row_text(30), "question? yes");
}

TEST(HostScreen, NoColourAndAnAsciiLocaleChangeNeitherTextNorPlaces) {
    Drawn d(80, 25, 24, {.colours = false, .utf8 = false});
    d.put("FILES FOUND IN \xCD\xCD>", 0x4F);
    d.put(" \xC9\xBB\xB0\xDB\x01\x81", 0xCE);
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), "FILES FOUND IN ==> ++##??");
    for (int column = 1; column <= 25; ++column) EXPECT_FALSE(d.terminal.coloured(column, 25)) << column;
    EXPECT_EQ(d.terminal.received().find("\x1b[0;"), std::string::npos) << "a colour was sent";
    EXPECT_EQ(d.terminal.cursor_column(), 26);
}

TEST(HostScreen, TheDefaultStyleHasColoursAndUtf8Glyphs) {
    Drawn d(80, 25, 24);
    d.put("FILES FOUND IN \xCD\xCD>", 0x4F);
    d.screen.present();
    EXPECT_EQ(d.terminal.row_text(25), "FILES FOUND IN ══>");
    EXPECT_TRUE(d.terminal.coloured(1, 25));
}

}  // namespace
