// The PC keyboard's keystrokes as the BIOS gives them (int 16h): scan code
// * 256 + character, a key without a character coming with character 0.
#pragma once

#include <cstdint>

namespace keys {

// Characters a keystroke carries.
constexpr uint8_t ch_extended = 0x00;  // none: the scan code tells the key
constexpr uint8_t ch_ctrl_c = 0x03, ch_backspace = 0x08, ch_tab = 0x09, ch_enter = 0x0D, ch_esc = 0x1B;

// Scan codes of the US layout's keys, the enhanced keyboard's too.
constexpr uint8_t scan_esc = 0x01, scan_1 = 0x02, scan_equals = 0x0D, scan_backspace = 0x0E, scan_tab = 0x0F;
constexpr uint8_t scan_enter = 0x1C, scan_c = 0x2E;
constexpr uint8_t scan_f1 = 0x3B, scan_f2 = 0x3C, scan_f3 = 0x3D, scan_f4 = 0x3E, scan_f5 = 0x3F;
constexpr uint8_t scan_f6 = 0x40, scan_f7 = 0x41, scan_f8 = 0x42, scan_f9 = 0x43, scan_f10 = 0x44;
constexpr uint8_t scan_f11 = 0x85, scan_f12 = 0x86;
constexpr uint8_t scan_home = 0x47, scan_up = 0x48, scan_page_up = 0x49, scan_left = 0x4B, scan_right = 0x4D;
constexpr uint8_t scan_end = 0x4F, scan_down = 0x50, scan_page_down = 0x51, scan_insert = 0x52, scan_delete = 0x53;
constexpr uint8_t scan_alt_1 = 0x78;  // the digit row with Alt, 1 to =: 78h to 83h
constexpr uint8_t scan_alt_tab = 0xA5;

constexpr uint16_t key(uint8_t scan, uint8_t ch = ch_extended) { return uint16_t(scan << 8 | ch); }

constexpr uint16_t enter = key(scan_enter, ch_enter), esc = key(scan_esc, ch_esc);
constexpr uint16_t backspace = key(scan_backspace, ch_backspace), tab = key(scan_tab, ch_tab);
constexpr uint16_t shift_tab = key(scan_tab), alt_tab = key(scan_alt_tab), ctrl_c = key(scan_c, ch_ctrl_c);
constexpr uint16_t f1 = key(scan_f1), f10 = key(scan_f10), left = key(scan_left), home = key(scan_home);
constexpr uint16_t del = key(scan_delete);  // the Delete key

}  // namespace keys
