// The message routine and the report line: a line assembled piece by piece,
// ended as a comment or a warning of the open result-file item.
#pragma once

#include <cstdio>

// ---------------------------------------------------------------------------
// Process-wide state. reset_report_state() restores the defaults (empty
// lines, counters 0, no result file, log = stdout) for test fixtures.
//
//   rptline, escline    the line being assembled: plain (log) and escaped (result file)
//   lasterror           plain text of the last warning line
//   silent              while set, nothing is assembled or written
//   reportfile          the result file; null until opened
//   infno               number of the open item (0: the run's own entry)
//   rp_posterior        1 while a posterior entry is open
//   infline, errline    comment / warning lines of the open item
//   main_infline, main_errline          item 0, likelihood section
//   posterior_infline, posterior_errline  item 0, posterior section
// ---------------------------------------------------------------------------
extern char rptline[256];
extern char escline[256];
extern char lasterror[256];
extern int silent;
extern FILE* reportfile;
extern int infno;
extern int rp_posterior;
extern int infline, errline;
extern int main_infline, main_errline;
extern int posterior_infline, posterior_errline;

void reset_report_state();

// level 1 comment, 2 warning, 3 warning then exit with status 1.
// detail may be null or empty.
void error(int level, const char* text, const char* detail);

void report_string(const char* text, int keep_newlines = 0);
void report_ln();
void report_error();
// Copy of s escaped for a JavaScript double-quoted string, at most 255
// characters, never ending inside an escape. Static buffer.
const char* esc_str(const char* s);
void flush_report();
// Section name of the open item: text 581 when rp_posterior, else text 580.
const char* bayesian();
