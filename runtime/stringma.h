// The text table: every message, keyword, file name and report phrase is a
// numbered text read at start-up from "calstr.h".
#pragma once

// ---------------------------------------------------------------------------
// Process-wide state: the table (max_str_array entries, each owned text or
// empty). kill_string_manager() frees it; init_string_manager(700) plus
// init_string_file() restores it for test fixtures.
// ---------------------------------------------------------------------------
extern int max_str_array;

// Makes a table of n empty entries. Returns 1, or 0 when storage fails.
int init_string_manager(int n);
// Reads a text-table file into the table. Returns 1 when read, 0 when the
// table has no entries or the file cannot be opened (not reported).
int init_string_file(const char* path);
// The text of number n, owned by the table; "(...)" when n is out of range
// or has no text. Never null; never free or write into it.
const char* quilm_string(int n);
// Stores a copy of text as text n. Returns 1, or 0 when text is null.
int set_string(int n, const char* text);
void kill_string_manager();
void drop_string_manager();
// Two-character escapes to their characters, in place; and back.
void remove_codes(char* text);
void add_codes(char* text);
