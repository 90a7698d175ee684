// Terminal bytes to BIOS keystrokes (scan code * 256 + character code), as a
// PC keyboard with the US layout gives them.
#pragma once

#include <cstdint>

namespace host {

// One typed byte: ASCII with its scan code, CR or LF as Enter, 7Fh or 08h as
// Backspace, ESC as Esc, Ctrl+letter as 01h-1Ah; bytes 80h-FFh as code page
// 437 characters with scan code 0.
uint16_t key_for_byte(uint8_t byte);

}  // namespace host
