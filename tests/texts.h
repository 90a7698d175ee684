// The programs' texts and attributes as the tests expect them, each said
// once here rather than in every suite that reads the screen.
#pragma once

#include <cstdint>
#include <string>

namespace texts {

namespace zaptree {

// The entry: the banner, the usage text and the refusals.
inline const std::string banner = "ZAPTREE deletes all the file(s) you specify from the entire default drive.";
// The limit of 8 is said again in too_many; the two must agree.
inline const std::string usage_1 = "ZAPTREE <filename> will delete up to 8 filenames from your drive.";
inline const std::string usage_2 = "EXAMPLE: ZAPTREE *.BAK  will delete all occurances *.BAK";
inline const std::string usage_3 = "         ZAPTREE *.BAK GGG.DIF *.DAT QQQ.KIT will delete 4 files";
inline const std::string no_pattern = "no filename specified.....aborting";
inline const std::string too_many = "a maximum of 8 files allowed to be globally deleted.....aborting";
// Blanks at the ends of this and the next texts count: they part the text from a name beside it.
inline const std::string has_directory = "drive and directory not allowed in filename: ";
inline const std::string too_long = "illegal filename ";
inline const std::string suspicious = "suspicious filename ";
inline const std::string may_delete_all = " may delete all files on disk.";
inline const std::string not_allowed = "This program won't allow that .....aborting";
inline const std::string misread = "filename ";

// The question, the walk and the totals.
inline const std::string question = "Do you really want me to delete: ";
// 45 characters long, so the answer field starts in column 46, where the walk tests look for it.
inline const std::string drive_question = "file(s) from the entire C: drive? (Yes or No)";
inline const std::string aborting = "*** aborting ***";
inline const std::string run_title = "ZAPTREE - a global delete file(s) program";
// Raw bytes, not UTF-8: text read back from a terminal shows the shaft as ══ and won't match this
// string.
inline const std::string header_prefix = "FILES FOUND IN \xCD\xCD>";  // the arrow's shaft in code page 437
// Its 22 characters fill columns 59 to 80 of a log line exactly; a longer text would wrap.
inline const std::string hint = "press any key to pause";
inline const std::string status_text = "searching disk, stand by.....";
inline const std::string continue_prompt = "press any key to continue or F10 to abort";
// 41 characters; the walk test expects 39 blanks after it to fill the row.
inline const std::string finished = "Finished deleting files . . . . . . . . .";
inline const std::string notice = "ZAPTREE  Copyright (c) 2026 the zaptree authors. All rights reserved.";

// Attribute bytes, background in the high digit. The walk tests spell the same colours as terminal
// codes (2Fh as 97 on 42), so a change here needs one there.
constexpr uint8_t banner_attr = 0x2F, refusal_attr = 0x4F, usage_attr = 0x5F, directory_arg_attr = 0xCE,
                  refused_arg_attr = 0xCB;
// The two totals lines share number_attr but differ in their words: words_attr for the first,
// total_words_attr for the second. Only error_attr and status_attr have bit 7 set, which makes
// them blink.
constexpr uint8_t question_attr = 0x4F, pattern_attr = 0x0E, drive_attr = 0x4E, field_attr = 0x1F, error_attr = 0xCF,
                  aborting_attr = 0x0B, title_attr = 0x1F, header_attr = 0x4F, log_attr = 0x0E, hint_attr = 0x0B,
                  status_attr = 0x9F, prompt_attr = 0x2F, number_attr = 0x0B, words_attr = 0x0A,
                  total_words_attr = 0x0E, notice_attr = 0x2F;

}  // namespace zaptree

namespace yesno {

inline const std::string question = "Do it? (yes/no)";
// The uneven gaps are part of the text and differ between the two messages, so an exact comparison
// fails if they are evened out.
inline const std::string yes_message = "G o i n g    f o r    i t !   E r r o r   c o d e   0  r e t u r n e d.";
inline const std::string no_message = "G o o d    c h o i c e.  E r r o r  c o d e  1  r e t u r n e d.";

constexpr uint8_t question_attr = 0x0E, field_attr = 0x1F, mark_attr = 0xCF, yes_attr = 0x0A, no_attr = 0x09;

}  // namespace yesno

}  // namespace texts
