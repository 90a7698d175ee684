// The console layer both programs link: the console state, screen output
// straight into video memory, text helpers, the input field and keyboard
// polling. Columns and rows count from 1.
#pragma once

#include <cstdint>

// Console state: each program defines these among its own globals.
extern uint16_t scr_segment;  // 0xB800 colour, 0xB000 monochrome
extern uint8_t scr_snow;      // nonzero: stores wait for the retrace (a CGA)
extern uint8_t scr_page;      // BIOS page of the cursor reads and moves
extern uint8_t scr_beep;      // nonzero: a refused keystroke sounds the bell
extern uint8_t scr_status;    // outcome of the last call that reports one

// Defines the console state with its initial values, once in each program.
#define CONSOLE_STATE              \
    uint16_t scr_segment = 0xB800; \
    uint8_t scr_snow = 0;          \
    uint8_t scr_page = 0;          \
    uint8_t scr_beep = 1;          \
    uint8_t scr_status = 0

// Start-up, before anything is printed: a display in any mode but the text
// modes 0 to 3 and 7 is switched to mode 3, which clears it. Gives the text
// mode the display is in.
constexpr uint8_t scr_mono_mode = 7;
uint8_t scr_text_mode();

// Screen output.
void scr_goto(uint8_t column, uint8_t row);
void scr_puts(const char* text, uint8_t attribute);
void scr_putfield(const char* text, uint8_t column, uint8_t row, uint8_t width, uint8_t attribute);

// Text helpers, in place; texts are shorter than 255 characters.
uint16_t txt_length(const char* text, uint16_t limit);  // counting no further than limit
bool txt_equal(const char* a, const char* b);
uint16_t txt_count(const char* text, char ch);
void txt_cut_last(char* text, char ch);
void txt_insert(char* text, char ch, uint16_t position, uint8_t limit);
void txt_pad_left(char* text, char ch, uint8_t width);

// The input field. The right-aligned form grows left from its column (the
// field's last cell); the left-aligned form grows right from its first cell.
enum class InputForm { right_aligned, left_aligned };
void scr_input(uint8_t column, uint8_t row, uint8_t attribute, uint8_t max_length, uint8_t case_mode, char* buffer,
               InputForm form);

// Keyboard polling through DOS, never waiting.
constexpr uint8_t kbd_none = 0xFF;
uint8_t kbd_poll();
void kbd_flush();
