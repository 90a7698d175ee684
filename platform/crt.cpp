// Standard output as the C runtime keeps it: text mode, unbuffered on a
// character device, else a 512-byte buffer written when full and at exit.
#include "platform/pc.h"

namespace crt {

namespace {

constexpr uint16_t buffer_size = 512;
uint8_t buffer[buffer_size];
uint16_t used = 0;
enum class Mode { unknown, device, buffered } mode = Mode::unknown;

void put_byte(uint8_t b) {
    if (mode == Mode::unknown) mode = dos::stdout_is_device() ? Mode::device : Mode::buffered;
    if (mode == Mode::device) {
        dos::write_stdout(&b, 1);
        return;
    }
    buffer[used++] = b;
    if (used == buffer_size) flush();
}

}  // namespace

void put(char ch) {
    if (ch == '\n') put_byte('\r');
    put_byte(uint8_t(ch));
}

void flush() {
    if (used) dos::write_stdout(buffer, used);
    used = 0;
}

void line_break() { put('\n'); }
void bell() { put('\a'); }

void exit(uint8_t code) {
    flush();
    dos::end(code);
}

}  // namespace crt
