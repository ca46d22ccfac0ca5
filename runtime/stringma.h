// The text table: every message, keyword, file name and report phrase is a
// numbered text read at start-up from "calstr.h".
#pragma once

#include <cstddef>

#include "runtime/quilm.h"  // text_table_size, max_table_line

// ---------------------------------------------------------------------------
// Process-wide state: the table (max_str_array entries, each an owned text or
// empty). kill_string_manager() frees it; init_string_manager(700) plus
// init_string_file() restores it for test fixtures.
//
//   max_str_array   number of entries (700 after start-up; 0 while absent)
// ---------------------------------------------------------------------------
extern int max_str_array;

// Makes a table of n empty entries (an earlier table is freed). Returns 1, or
// 0 when n is negative or storage fails (the table then stays empty and every
// text reads "(...)").
int init_string_manager(int n);

// Reads a text-table file into the table. Lines of the form
//   #define NAME N /* text */
// define text N (0 <= N < max_str_array): the characters of every comment of
// the line joined in order; an unclosed comment runs to the line end (line end
// included); inside a comment \0 ends the text and \\ \b \f \n \r \t give their
// characters. Lines are read in pieces of at most 254 characters. A later line
// replaces an earlier text. Returns 1 when read, 0 when the table has no
// entries or the file cannot be opened (not reported).
int init_string_file(const char* path);

// The text of number n, owned by the table; "(...)" when n is out of range or
// has no text. Never null; never free or write into it. The pointer stays valid
// until text n is replaced or the table is freed.
const char* quilm_string(int n);

// Stores a copy of text as text n. Returns 1, or 0 when text is null or n is
// outside the table.
int set_string(int n, const char* text);

// Frees every text and the table (max_str_array becomes 0).
void kill_string_manager();
// The same; the table is left absent.
void drop_string_manager();

// Turns the escapes \0 \\ \f \n \r \t into their single characters, in place
// (\0 therefore ends the text).
void remove_codes(char* text);
// Turns tab, newline, form feed and carriage return into \t \n \f \r, in place.
// capacity is the size of the buffer (terminating NUL included); expansion
// stops before a pair that would not fit, so the text is never overrun and a
// pair is never split.
void add_codes(char* text, size_t capacity);
