#include "platform/host/arguments.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage/cp437.h"
#include "platform/posix/posix.h"

namespace host {

namespace {

// An argument as a message shows it: its characters as typed, but control
// codes (C1 ones included) and bytes of invalid UTF-8 as \xHH, so that no
// argument can drive the terminal.
std::string shown(std::string_view text) {
    std::string s;
    for (size_t at = 0; at < text.size();) {
        cp437::Character c = cp437::character_at(text.substr(at));
        std::string_view bytes = text.substr(at, c.length);
        auto lead = uint8_t(bytes[0]);
        bool control = lead < 0x20 || lead == 0x7F || (lead == 0xC2 && uint8_t(bytes[1]) < 0xA0);
        if (control || c.byte == cp437::Character::invalid) {
            for (char b : bytes) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", uint8_t(b));
                s += hex;
            }
        } else {
            s += bytes;
        }
        at += c.length;
    }
    return s;
}

}  // namespace

void to_code_page(const Program& program, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view typed(argv[i]);
        std::string bytes(typed.size(), '\0');
        size_t length;
        std::string_view bad;
        if (!cp437::from_utf8(typed, bytes.data(), length, bad)) {
            bool utf8 = cp437::character_at(bad).byte != cp437::Character::invalid;
            posix::refuse(
                program.name,
                "'" + shown(typed) +
                    "': " + (utf8 ? "code page 437 has no '" + shown(bad) + "'" : "'" + shown(bad) + "' is not UTF-8"));
        }
        std::memcpy(argv[i], bytes.data(), length);
        argv[i][length] = '\0';
    }
}

}  // namespace host
