/*
 * Runs a program on a pseudo-terminal whose other end is a libvterm emulator, so that tests can
 * type keys and look at the resulting screen. Output is read from the master by pump, which
 * records the raw bytes and passes them to the emulator; the waiting methods work by pumping until
 * a condition or a deadline is met. The emulator's replies come back through callbacks and are
 * sent to the program as input, held back or captured. Rows that scroll off are kept beside the
 * screen, and the slave end stays open here so that the terminal's modes can be read after the
 * program has ended.
 */
#include "tests/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for output, so that a condition or a deadline is looked at again about
// every 10 ms even when the program is silent.
constexpr milliseconds read_slice{10};
// drain stops once a wait this long has brought no byte.
constexpr milliseconds quiet_after_end{100};

// Encodes one code point without checking that it is valid. U+20AC takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Turns an emulator colour into the SGR number that selects it, the form the tests state colours
// in. Foreground index 11 gives 90 + 3 = 93, background index 4 gives 40 + 4 = 44.
int sgr_of(const VTermColor& c, bool background) {
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c))
        return background ? default_bg : default_fg;
    if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;  // a direct colour: never what we want
    int index = c.indexed.idx;
    // The offset keeps the 256-colour palette apart from the SGR numbers: index 93 becomes 1093
    // and cannot pass for bright yellow.
    if (index >= 16) return 1000 + index;
    int base = background ? (index < 8 ? 40 : 100) : (index < 8 ? 30 : 90);
    return base + index % 8;
}

std::string describe(const Colour& c) {
    return "fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) + (c.blink ? " blink" : "");
}

std::string glyph_of(const VTermScreenCell& c) {
    std::string out;
    // A cell nothing was written to holds 0 and reads as a space, so text comparisons need not
    // tell the two apart.
    append_utf8(out, c.chars[0] ? c.chars[0] : ' ');
    return out;
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// The rows scrolled off the top, oldest first, cell by cell.
struct Terminal::Scrollback {
    // The newest row is at the back, where pop_line takes it from. Each row keeps the width it had
    // when it scrolled off.
    std::vector<std::vector<VTermScreenCell>> rows;
};

// libvterm calls plain C functions, so these are static and find their Terminal through the
// pointer given at registration.
struct Callbacks {
    static void answer(const char* bytes, size_t length, void* self) {
        auto* t = static_cast<Terminal*>(self);
        if (t->capture_) {
            // Capture comes before withholding, so a key encoded for cursor_up_key never ends up
            // among the withheld replies.
            t->capture_->append(bytes, length);
        } else if (t->withholding_) {
            t->withheld_.append(bytes, length);
        } else {
            t->send(std::string_view(bytes, length));
        }
    }
    static int bell(void* self) {
        ++static_cast<Terminal*>(self)->bells_;
        return 1;
    }
    static int property(VTermProp property, VTermValue* value, void* self) {
        if (property == VTERM_PROP_CURSORVISIBLE) static_cast<Terminal*>(self)->cursor_visible_ = value->boolean;
        return 1;
    }
    static int push_line(int columns, const VTermScreenCell* cells, void* self) {
        static_cast<Terminal*>(self)->scrollback_->rows.emplace_back(cells, cells + columns);
        return 1;
    }
    // A grown window takes rows back from the scrollback, blank on the right
    // when it grew wider too.
    static int pop_line(int columns, VTermScreenCell* cells, void* self) {
        auto* t = static_cast<Terminal*>(self);
        auto& rows = t->scrollback_->rows;
        // Returning 0 tells libvterm that there is no row to bring back.
        if (rows.empty()) return 0;
        VTermScreenCell blank{};
        blank.width = 1;
        // Padding needs the terminal's real default colours; a zeroed cell would not read as
        // default and would look like something the program drew.
        vterm_state_get_default_colors(vterm_obtain_state(t->vt_), &blank.fg, &blank.bg);
        const auto& row = rows.back();
        // A row of 80 cells brought back into 100 columns gets blanks in the last 20; in a
        // narrower window its right end is cut off.
        for (int i = 0; i < columns; ++i) cells[i] = i < int(row.size()) ? row[size_t(i)] : blank;
        rows.pop_back();
        return 1;
    }
};

Terminal::Terminal(int columns_, int rows_)
    : columns(columns_), rows(rows_), scrollback_(std::make_unique<Scrollback>()) {
    winsize size{};
    size.ws_col = (unsigned short)columns;
    size.ws_row = (unsigned short)rows;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(std::string("openpty: ") + strerror(errno));
    // Non-blocking reads let pump empty the pty and return; otherwise its last read would wait for
    // output that may not come.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Both descriptors close on exec, so a started program does not inherit them beside its own
    // streams.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);

    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, Callbacks::answer, this);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table rather than a copy, so it must outlive every
    // Terminal; one table serves them all.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.bell = Callbacks::bell;
        c.settermprop = Callbacks::property;
        c.sb_pushline = Callbacks::push_line;
        c.sb_popline = Callbacks::pop_line;
        return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // The reset comes after the callbacks are set, so the cursor's initial visibility is reported
    // to them as well.
    vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() {
    // The process goes first, while the pty it runs on is still open.
    process_.reset();
    vterm_free(vt_);
    close(master_);
    close(slave_);
}

// Takes the column first, while the escape sequence wants the row first: place_cursor(1, 25) feeds
// ESC[25;1H. Both count from 1.
void Terminal::place_cursor(int column, int row) {
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
    feed(move);
}

// Writes to the emulator alone, as if another program had printed the bytes; they do not appear in
// the received output.
void Terminal::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

// Must come before ended or wait_exit, which use the process without checking that there is one.
void Terminal::start(const Command& command, Streams streams) {
    process_ = std::make_unique<Process>(command, slave_, streams);
}

void Terminal::resize(int columns_, int rows_) {
    pump(milliseconds(0));  // what came before is shown at the old size
    columns = columns_, rows = rows_;
    // The emulator changes size before the pty does, because the ioctl signals the program, and a
    // cursor position it then asks for must be that of the new size. Rows move to and from the
    // scrollback during this call.
    vterm_set_size(vt_, rows, columns);
    winsize size{};
    size.ws_col = (unsigned short)columns;
    size.ws_row = (unsigned short)rows;
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error(std::string("TIOCSWINSZ: ") + strerror(errno));
}

// Waits at most the given time for output, then takes all there is; zero only collects what is
// already waiting. Replies to the program's queries are sent from inside vterm_input_write, so a
// program waiting for one gets on only while something pumps.
void Terminal::pump(milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, int(wait.count())) <= 0) return;
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
        received_.append(buffer, size_t(n));
        vterm_input_write(vt_, buffer, size_t(n));
    }
}

// The pty hands the last bytes of an ended program over with a delay.
void Terminal::drain() {
    size_t seen;
    do {
        seen = received_.size();
        pump(quiet_after_end);
    } while (received_.size() != seen);
}

// Tests the condition before reading, so one that already holds returns at once, and once more
// after the last read before giving up.
bool Terminal::wait_until(const std::function<bool()>& done, milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        pump(read_slice);
    }
    return true;
}

// A write may take only part of the bytes, so the rest is tried again. On false, some of them may
// already have been sent.
bool Terminal::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// With a pause of zero nothing is read after the keys go out, so the screen still shows the state
// before them.
void Terminal::type(std::string_view keys, milliseconds pause) {
    if (!send(keys)) throw std::runtime_error("typing into the pty failed");
    settle(pause);
}

void Terminal::type_ahead(std::string_view keys) {
    if (!send(keys)) throw std::runtime_error("typing into the pty failed");
    auto deadline = Clock::now() + milliseconds(3000);
    int held = 0;
    // Asks the slave side how many bytes wait to be read, since a write to the master may return
    // before they arrive there. Nothing is pumped meanwhile, so this is meant for keys no program
    // is reading yet.
    while (ioctl(slave_, TIOCINQ, &held) == 0 && size_t(held) < keys.size()) {
        if (Clock::now() >= deadline) throw std::runtime_error("the pty never held the keys typed ahead");
        usleep(1000);
    }
}

void Terminal::settle(milliseconds pause) {
    auto deadline = Clock::now() + pause;
    while (Clock::now() < deadline) pump(read_slice);
}

bool Terminal::ended() {
    pump(milliseconds(0));
    return process_->ended();
}

// Returns nothing when the limit passes first. Either way the remaining output is drained, so the
// screen and the received bytes are complete for the checks that follow.
std::optional<int> Terminal::wait_exit(milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!process_->ended()) {
        if (Clock::now() >= deadline) {
            process_->wait(milliseconds(0));
            drain();
            return std::nullopt;
        }
        // Reading on while waiting keeps a program with much output from blocking on a full pty.
        pump(read_slice);
    }
    drain();
    return process_->status();
}

Cell Terminal::cell(int column, int row) const {
    VTermScreenCell c{};
    Cell out{" ", {-1, -1, false}, false};
    // Outside the window a cell reads as a blank with colours of -1, so text can run past the
    // edge, but no expected colour matches there.
    if (column < 1 || column > columns || row < 1 || row > rows) return out;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    out.glyph = glyph_of(c);
    out.colour = {sgr_of(c.fg, false), sgr_of(c.bg, true), bool(c.attrs.blink)};
    out.bold = c.attrs.bold;
    return out;
}

std::vector<std::string> Terminal::lines() const {
    std::vector<std::string> out;
    for (const auto& row : scrollback_->rows) {
        std::string text;
        for (const auto& c : row) text += glyph_of(c);
        out.push_back(without_trailing_blanks(text));
    }
    for (int row = 1; row <= rows; ++row) out.push_back(without_trailing_blanks(row_text(row)));
    return out;
}

// The length counts cells, not bytes, so a three-byte arrow takes one.
std::string Terminal::text(int column, int row, int length) const {
    std::string out;
    for (int i = 0; i < length; ++i) out += cell(column + i, row).glyph;
    return out;
}

int Terminal::cursor_column() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col + 1;
}

int Terminal::cursor_row() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row + 1;
}

termios Terminal::mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

void Terminal::release_answers() {
    // Cleared first, so that later replies go straight to the program; the withheld ones follow in
    // the order they came.
    withholding_ = false;
    type(withheld_, milliseconds(0));
    withheld_.clear();
}

std::string Terminal::cursor_up_key() {
    std::string sent;
    // The emulator encodes the key for its current mode and hands it to the answer callback, which
    // stores it here instead of sending it. The pointer must be cleared before the local string
    // goes.
    capture_ = &sent;
    vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
    capture_ = nullptr;
    return sent;
}

// Expects one cell per code point and compares the text before the colours, so a misplaced text is
// reported as such. A bold cell fails whatever its colour.
testing::AssertionResult shows(const Terminal& t, int column, int row, std::string_view utf8, Colour colour) {
    auto expected = code_points(utf8);
    if (!expected) return testing::AssertionFailure() << "expected text is not UTF-8";
    std::string want(utf8);
    std::string got = t.text(column, row, int(expected->size()));
    if (got != want)
        return testing::AssertionFailure() << "at column " << column << ", row " << row << " expected \"" << want
                                           << "\"\n  but the row shows \"" << t.row_text(row) << "\"";
    for (size_t i = 0; i < expected->size(); ++i) {
        Cell c = t.cell(column + int(i), row);
        if (c.colour.fg != colour.fg || c.colour.bg != colour.bg || c.colour.blink != colour.blink || c.bold)
            return testing::AssertionFailure()
                   << "cell at column " << column + int(i) << ", row " << row << " (\"" << c.glyph << "\") is "
                   << describe(c.colour) << (c.bold ? " bold" : "") << ", expected " << describe(colour);
    }
    return testing::AssertionSuccess();
}

// Writes on the screen itself, so checks of what the program drew must come before it.
void expect_restored(Terminal& t, const termios& before) {
    EXPECT_EQ(describe(t.mode()), describe(before)) << "termios mode after the run";
    EXPECT_TRUE(t.cursor_visible()) << "cursor left hidden";
    EXPECT_EQ(t.cursor_up_key(), "\x1b[A") << "cursor keys left in application mode";
    // Text the shell writes next must come out plain, and wrap.
    int column = t.cursor_column(), row = t.cursor_row();
    t.feed("Z");
    EXPECT_TRUE(shows(t, column, row, "Z", {default_fg, default_bg, false})) << "colours not reset";
    // In 80 columns the 80 x's fill the row and the y wraps to column 1, leaving the cursor in
    // column 2; without auto-wrap it would stay at column 80.
    t.feed("\r" + std::string(size_t(t.columns), 'x') + "y");
    EXPECT_EQ(t.cursor_column(), 2) << "auto-wrap left off";
}

// Modes are compared as text, so a failed check prints the flags, speeds and control characters
// that differ.
std::string describe(const termios& mode) {
    char text[512];
    int n = std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o speed %u/%u cc", mode.c_iflag,
                          mode.c_oflag, mode.c_cflag, mode.c_lflag, unsigned(cfgetispeed(&mode)),
                          unsigned(cfgetospeed(&mode)));
    std::string out(text, size_t(n));
    for (unsigned char c : mode.c_cc) out += " " + std::to_string(c);
    return out;
}

std::optional<std::u32string> code_points(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = (unsigned char)utf8[i];
        // Leads 0x80 to 0xC1 are continuation bytes or could only start an overlong form, and
        // those from 0xF5 on lie beyond U+10FFFF.
        int extra = lead < 0x80                   ? 0
                    : lead >= 0xC2 && lead < 0xE0 ? 1
                    : lead >= 0xE0 && lead < 0xF0 ? 2
                    : lead >= 0xF0 && lead < 0xF5 ? 3
                                                  : -1;
        if (extra < 0 || i + size_t(extra) >= utf8.size()) return std::nullopt;
        // The mask keeps the lead's payload: for E2 82 AC it is 0x0F, leaving 2, and the next two
        // bytes make it 0x82 and then 0x20AC.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = (unsigned char)utf8[i + size_t(k)];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the last code point: E0 80 80 decodes
        // to 0, below the 0x800 that three bytes need.
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
        out += c;
        i += size_t(extra) + 1;
    }
    return out;
}

}  // namespace terminal
