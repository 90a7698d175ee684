// The file deleter: its global state, shared by the entry, the confirmation
// and the walk, and its operations.
#pragma once

#include <cstdint>

constexpr int16_t max_patterns = 8;
constexpr int pattern_slots = max_patterns + 1;  // slot 0 is the grand total's, never a pattern
constexpr int pattern_chars = 15;                // a stored form holds at most 12
constexpr int start_dir_chars = 80;

// Counters are 64-bit: a host file can pass 2 GiB, and a run can delete more.
inline int16_t pattern_count = 0;
inline char pattern_table[pattern_slots][pattern_chars] = {};
inline int64_t bytes_deleted[pattern_slots] = {};
inline int64_t files_deleted[pattern_slots] = {};
inline char drive_text[3] = " :";
inline char root_path[4] = {};
inline char start_dir[start_dir_chars] = {};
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
void store_pattern(char (&slot)[pattern_chars]);
