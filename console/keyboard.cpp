// Keyboard polling through DOS direct console input, never waiting.
#include "console/console.h"
#include "platform/pc.h"

uint8_t kbd_poll() {
    uint8_t ch;
    return dos::console_input(ch) ? ch : kbd_none;
}

void kbd_flush() {
    uint8_t ch;
    while (dos::console_input(ch)) {
    }
}
