// The yes/no prompt for batch files: a rising tone, the question, and exit
// code 0 for yes or 1 for no; any other answer is refused and asked again.
#include "prompt/prompt.h"

#include "console/console.h"
#include "platform/pc.h"

CONSOLE_STATE;

namespace {

// The tone steps through 30, 530, 1030, 1530, 2030 and 2530 Hz; the next step, 3030, is above the
// top and ends the loop, so 3000 itself is not sounded.
constexpr int16_t rise_first_hz = 30, rise_step_hz = 500, rise_top_hz = 3000;
constexpr uint16_t rise_step_ticks = 2;
constexpr uint16_t refusal_hz = 30, refusal_ticks = 18;

constexpr char question[] = "Do it? (yes/no)";
constexpr uint8_t question_attribute = 0x0E;

// Asked from column 1, the question fills columns 1 to 15, so one cell parts it from the field in
// 17 to 19, and the refusal mark at 20 follows the field directly. A longer question means moving
// both columns.
constexpr uint8_t field_column = 17, field_attribute = 0x1F, field_length = 3;
constexpr uint8_t to_small_letters = 0x6C;

constexpr char refusal_mark[] = "error";
constexpr uint8_t refusal_column = 20, refusal_attribute = 0xCF;

constexpr char yes_message[] = "G o i n g    f o r    i t !   E r r o r   c o d e   0  r e t u r n e d.";
constexpr char no_message[] = "G o o d    c h o i c e.  E r r o r  c o d e  1  r e t u r n e d.";
constexpr uint8_t yes_attribute = 0x0A, no_attribute = 0x09;
constexpr uint8_t yes_code = 0, no_code = 1;

char answer[18];
int16_t frequency;
uint16_t video_state[kit::vs_words];

// A stray blank beside no still means no; yes must be typed exactly.
bool said_no() { return txt_equal(answer, "no") || txt_equal(answer, " no") || txt_equal(answer, "no "); }

void set_up_console() {
    if (kit::video_detect() == 0) scr_segment = bios::mono_segment;
    kit::video_state_copy(video_state);
    // A nonzero retrace-wait word turns on the guarded stores that keep a CGA free of snow.
    if (video_state[kit::vs_retrace_wait]) ++scr_snow;
}

void rising_tone() {
    for (frequency = rise_first_hz; frequency <= rise_top_hz; frequency += rise_step_hz) {
        kit::tone(uint16_t(frequency));
        kit::tick_delay(rise_step_ticks);
    }
    kit::speaker_off();
}

void ask() {
    scr_puts(question, question_attribute);
    // The row is read after the question is out, so the field lands beside it even when the text
    // scrolled the screen.
    scr_input(field_column, kit::cursor_row(), field_attribute, field_length, to_small_letters, answer,
              InputForm::left_aligned);
}

[[noreturn]] void answered(const char* message, uint8_t attribute, uint8_t code) {
    crt::line_break();
    scr_puts(message, attribute);
    crt::exit(code);
}

void refuse() {
    kit::tone(refusal_hz);
    kit::tick_delay(refusal_ticks);
    kit::speaker_off();
    scr_goto(refusal_column, kit::cursor_row());
    scr_puts(refusal_mark, refusal_attribute);
    // The refused answer stays on its row with the mark; the next question starts on a new one.
    crt::line_break();
}

}  // namespace

int yesno_main(int, char**) {
    scr_text_mode();
    set_up_console();
    rising_tone();
    for (;;) {
        ask();
        if (txt_equal(answer, "yes")) answered(yes_message, yes_attribute, yes_code);
        if (said_no()) answered(no_message, no_attribute, no_code);
        refuse();
    }
}
