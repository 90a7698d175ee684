// The file deleter: its global state, shared by the entry, the confirmation
// and the walk, and its operations.
#pragma once

#include <cstdint>

#include "platform/pc.h"

constexpr int16_t max_patterns = 8;
constexpr int pattern_slots = max_patterns + 1;  // slot 0 is the grand total's, never a pattern
constexpr int pattern_chars = 15;                // a stored form holds at most 12
constexpr int dos_name_chars = 12;               // NAME.EXT
// A full path: the drive, ":", "\" and DOS's longest current-directory path.
constexpr int full_path_chars = 3 + dos::dir_path_chars;
// Room for a full path with "\" and a child's name appended, and the terminator.
constexpr int path_chars = full_path_chars + 1 + dos_name_chars + 1;
// A 64-bit count in decimal, with the two commas of group_digits.
constexpr int number_chars = 20 + 2;

// Counters are unsigned 64-bit: a host file can pass 2 GiB, and a run can
// delete more. They stop at their largest value rather than wrap.
inline int16_t pattern_count = 0;
inline char pattern_table[pattern_slots][pattern_chars] = {};
inline uint64_t bytes_deleted[pattern_slots] = {};
inline uint64_t files_deleted[pattern_slots] = {};
inline char drive_text[3] = " :";
inline char root_path[4] = {};
inline char start_dir[path_chars] = {};
// The command line in place: argument i is pattern i exactly as typed.
inline char** pattern_args = nullptr;

int zaptree_main(int argc, char** argv);

// Fills the table from the command line; any refusal ends the run (entry.cpp).
void take_patterns(int argc, char** argv);

// The pattern at hand, split into its parts (patterns.cpp). The checks and
// the stored form read the parts of the pattern split last.
void split_pattern(const char* pattern);
bool has_drive_or_directory();
bool is_suspicious(const char* pattern);  // the pattern as typed
// Where find first would not read the pattern as it looks: two dots match
// nothing, nothing after a '*' counts, and a part is cut to its field.
enum class Misreading { none, several_dots, after_star, long_extension, long_name };
Misreading misreading();
void read_as(char (&text)[pattern_chars]);  // as find first reads it, in capitals
// A pattern that does the job meant, where one does, else empty. It is split
// to be vetted in turn, so it comes after every other look at the parts.
void stand_in(Misreading why, char (&text)[pattern_chars]);
void store_pattern(char (&slot)[pattern_chars]);

// Shown on NO and on an abort during the walk.
constexpr char aborting_text[] = "*** aborting ***";
constexpr uint8_t aborting_attribute = 0x0B;

// The YES/NO question, asked until answered, and on YES the run with its
// totals; the exit code (confirm.cpp).
int confirm_and_run();
void play_tune();  // after the walk: five rises of two notes

// The walk of the drive and its log (walk.cpp).
char* full_cwd(char (&buffer)[path_chars]);  // X:\ at the root, X:\DOS\UTIL below it
void sweep_directory();                      // the current directory and all below it
void click();                                // after each deletion: two short rising notes
// A count as decimal text, without commas, and the commas put into such a text.
void decimal_text(uint64_t value, char (&text)[number_chars + 1]);
void group_digits(char (&text)[number_chars + 1]);
