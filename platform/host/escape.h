// Host text as the host writes it, in the log and in its own messages: a
// tab, newline or backslash as \t, \n or \\, and as \xHH every other byte
// below 20h, 7Fh, a C1 control (a lone byte 80h-9Fh, or U+0080-U+009F in
// UTF-8) and every byte of an invalid UTF-8 sequence. So a log line stays
// one record, and no name shown on a terminal, 8-bit ones included, can
// drive it.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string escaped(std::string_view text);

}  // namespace host
