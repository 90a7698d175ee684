// A pseudo-terminal of a given size with libvterm on its master side: what a
// program draws is read back as cells, the terminal answers cursor-position
// reports as a real one would, and keys are typed with their timing.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/terminal/launch.h"

struct VTerm;
struct VTermScreen;

namespace terminal {

// Colours as the SGR codes that set them: 30-37 and 90-97 foreground, 40-47
// background; 39 and 49 are the terminal's defaults.
struct Colour {
    int fg, bg;
    bool blink;
};

constexpr int default_fg = 39, default_bg = 49;

struct Cell {
    std::string glyph;  // UTF-8; a blank for an empty cell
    Colour colour;
    bool bold;
};

class Terminal {
public:
    Terminal(int columns, int rows);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Bytes for the screen alone, as if the terminal had them from elsewhere:
    // what it showed before the program, or probes after the program ended.
    void feed(std::string_view bytes);
    void place_cursor(int column, int row);

    // streams: where standard input, output and error go instead of the terminal.
    void start(const Command& command, Streams streams = {});
    // The drive C: of the confined run started last, its tmpfs; empty when not confined.
    std::string root() const { return process_ ? process_->root() : std::string(); }
    // The window resized: libvterm moves rows into its scrollback and back
    // as xterm and tmux do (blank rows below the cursor go first), and the
    // program gets SIGWINCH.
    void resize(int columns, int rows);
    // Reads the program's output until done() holds; false after the limit.
    bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(3000));
    // Writes the keys at once, then goes on reading for the pause.
    void type(std::string_view keys, milliseconds pause = milliseconds(60));
    // Keys typed before any program runs: written, and waited for until the
    // terminal holds them as input, so that a program started next finds
    // them already there.
    void type_ahead(std::string_view keys);
    void settle(milliseconds pause);
    void signal(int number) { process_->signal(number); }
    // Reads what the program sent by now, without waiting; true once it has ended.
    bool ended();
    // The wait status once the program has ended and its last output is read;
    // empty when it was still running at the limit (it is then killed).
    std::optional<int> wait_exit(milliseconds limit = milliseconds(3000));

    // The screen, 1-based.
    Cell cell(int column, int row) const;
    std::string text(int column, int row, int length) const;
    std::string row_text(int row) const { return text(1, row, columns); }
    int cursor_column() const;
    int cursor_row() const;
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }
    // Every line the terminal holds: those scrolled off the top, oldest
    // first, then the screen's rows; as text without trailing blanks.
    std::vector<std::string> lines() const;
    // Every byte the program sent to the terminal.
    const std::string& received() const { return received_; }
    // The line discipline's mode, read on the slave side.
    termios mode() const;
    // Holds back the terminal's answers (cursor-position reports) until
    // released, as a slow terminal or one that never answers would.
    void withhold_answers() { withholding_ = true; }
    void release_answers();
    // What the terminal would send for the cursor-up key in its present mode.
    std::string cursor_up_key();

    int columns, rows;  // changed only by resize

private:
    bool send(std::string_view bytes);
    void pump(milliseconds wait);
    void drain();
    friend struct Callbacks;
    struct Scrollback;

    int master_ = -1, slave_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::unique_ptr<Process> process_;
    std::unique_ptr<Scrollback> scrollback_;
    std::string received_;
    int bells_ = 0;
    bool cursor_visible_ = true;
    std::string* capture_ = nullptr;  // takes the terminal's answers instead of the program
    bool withholding_ = false;
    std::string withheld_;
};

// The text stands at the place in the colour, cell by cell, never bold.
testing::AssertionResult shows(const Terminal& t, int column, int row, std::string_view utf8, Colour colour);

// Modes, shown cursor, default colours and auto-wrap are back after the run.
void expect_restored(Terminal& t, const termios& before);

std::string describe(const termios& mode);

// Code points of a UTF-8 text; empty when the text is not valid UTF-8.
std::optional<std::u32string> code_points(std::string_view utf8);

}  // namespace terminal
