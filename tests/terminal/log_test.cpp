// The real zaptree's log (--log) under attack and at its limits: names that
// would drive an 8-bit terminal, a deletion cut short by SIGKILL, the file-size
// limit, the links on the way to the log, too little memory and too few
// descriptors; and the line that ends the run on standard error.
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/terminal/launch.h"

using namespace terminal;

namespace {

using Names = std::vector<std::string>;

constexpr milliseconds run_limit{10000};

std::string root_of(const Drive& drive) {
    std::string root = drive.shell("pwd");
    root.pop_back();
    return root;
}

// A name of any bytes as sh's printf makes it: each byte in octal.
std::string printf_bytes(const std::string& bytes) {
    std::string format;
    for (char c : bytes) {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", unsigned(uint8_t(c)));
        format += octal;
    }
    return "\"$(printf '" + format + "')\"";
}

// What a terminal that takes bytes 80h-9Fh as C1 controls made of the text
// shown on it, a line a row: whether anything set its title, coloured or
// styled a cell, or left the cursor anywhere but below the last line.
struct EightBitView {
    bool titled = false, styled = false;
    int cursor_row = -1, cursor_column = -1;
};

int on_property(VTermProp property, VTermValue*, void* view) {
    if (property == VTERM_PROP_TITLE || property == VTERM_PROP_ICONNAME)
        static_cast<EightBitView*>(view)->titled = true;
    return 1;
}

EightBitView shown_in_8_bits(const std::string& text, int rows) {
    constexpr int columns = 300;
    EightBitView view;
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = on_property;
    vterm_screen_set_callbacks(screen, &callbacks, &view);
    vterm_screen_reset(screen, 1);
    std::string sent;  // as the terminal's line discipline sends it
    for (char c : text) sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
    vterm_input_write(vt, sent.data(), sent.size());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            bool plain = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
                         !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.reverse && !cell.attrs.blink &&
                         !cell.attrs.italic;
            if (!plain) view.styled = true;
        }
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    view.cursor_row = cursor.row;
    view.cursor_column = cursor.col;
    vterm_free(vt);
    return view;
}

using ZaptreeLogEdges = Confined<>;

// ---- the escapes ----

struct Hostile {
    const char* name;
    std::string bytes;    // the host name
    std::string written;  // as the log writes it
};

const Hostile hostile[] = {
    {"EightBitCsi",
     "csi\x9b"
     "31m.bak",
     "csi\\x9B31m.bak"},
    {"EightBitOsc",
     "osc\x9d"
     "0;owned\x9c.bak",
     "osc\\x9D0;owned\\x9C.bak"},
    {"CsiInUtf8",
     "u\xc2\x9b"
     "7m.bak",
     "u\\xC2\\x9B7m.bak"},
    {"OscInUtf8",
     "v\xc2\x9d"
     "2;owned\xc2\x9c.bak",
     "v\\xC2\\x9D2;owned\\xC2\\x9C.bak"},
    {"LoneContinuation", "w\x80.bak", "w\\x80.bak"},
    {"CutShort", "x\xe2\x82.bak", "x\\xE2\\x82.bak"},
    {"Overlong", "y\xc0\xaf.bak", "y\\xC0\\xAF.bak"},
    {"Surrogate", "z\xed\xa0\x80.bak", "z\\xED\\xA0\\x80.bak"},
    {"PastTheLastCodePoint", "q\xf4\x90\x80\x80.bak", "q\\xF4\\x90\\x80\\x80.bak"},
    {"NoUtf8Byte", "r\xff.bak", "r\\xFF.bak"},
    {"LeadAfterLead", "s\xc3\xc3\xa9.bak", "s\\xC3\xc3\xa9.bak"},
    {"PrintableKeptAsIs", "t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0.bak",
     "t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0.bak"},
};

// Each name as the log writes it, and the whole log shown on a terminal of
// 8-bit controls: no colour, no title, the cursor below the last line.
TEST_F(ZaptreeLogEdges, NoNameCanDriveAnEightBitTerminal) {
    Drive drive;
    std::string make = "true";
    for (const Hostile& h : hostile) make += " && printf 1 > " + printf_bytes(h.bytes);
    drive.shell(make);
    std::string root = root_of(drive);
    auto r = run_detached(zaptree_on(drive, {"--log", "LOG", "*.BAK"}), "YES\r", run_limit);
    EXPECT_TRUE(exited_with(r.status, 0)) << describe_status(r.status) << r.err;
    EXPECT_EQ(drive.left(), (Names{"LOG"}));
    std::string log = drive.shell("cat LOG");
    for (const Hostile& h : hostile)
        EXPECT_NE(log.find("\t" + root + "/" + h.written + "\n"), std::string::npos) << h.name << " in:\n" << log;
    Names lines = lines_of(log);
    EXPECT_EQ(outcomes_of(log).size(), std::size(hostile));
    EightBitView view = shown_in_8_bits(log, int(lines.size()) + 2);
    EXPECT_FALSE(view.titled);
    EXPECT_FALSE(view.styled);
    EXPECT_EQ(view.cursor_row, int(lines.size()));
    EXPECT_EQ(view.cursor_column, 0);
}

}  // namespace
