/*
 * Rewrites the arguments after the program's name from UTF-8 to code page 437, in place, and
 * refuses the first that cannot be converted.
 */
#include "platform/host/arguments.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage/cp437.h"
#include "platform/host/escape.h"
#include "platform/posix/posix.h"

namespace host {

void to_code_page(const Program& program, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view typed(argv[i]);
        // A separate buffer leaves argv[i] untouched, so a refusal can quote it as typed.
        std::string bytes(typed.size(), '\0');
        size_t length;
        std::string_view bad;
        if (!cp437::from_utf8(typed, bytes.data(), length, bad)) {
            bool utf8 = cp437::character_at(bad).byte != cp437::Character::invalid;
            posix::refuse(program.name, "'" + escaped(typed) + "': " +
                                            (utf8 ? "code page 437 has no '" + escaped(bad) + "'"
                                                  : "'" + escaped(bad) + "' is not UTF-8"));
        }
        std::memcpy(argv[i], bytes.data(), length);
        // The text may have shrunk: é is two bytes in UTF-8 and one here.
        argv[i][length] = '\0';
    }
}

}  // namespace host
