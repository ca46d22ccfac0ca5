// The message routine and the report line: a line assembled piece by piece,
// ended as a comment or a warning of the open result-file item. The plain copy
// goes to the log (`output`, calopt.h), the escaped copy to the result file.
#pragma once

#include <cstdio>

#include "runtime/quilm.h"  // limits

// ---------------------------------------------------------------------------
// Process-wide state. reset_report_state() restores the defaults (empty
// lines, counters 0, silent off, no result file) for test fixtures; it does
// not close a result file and does not touch the log stream `output`.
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
//   warning_lines       warning lines (level 2 and 3) the run has ended so far,
//                       whatever they reached: the log, the result file or both
// ---------------------------------------------------------------------------
extern char rptline[max_line + 1];
extern char escline[max_line + 1];
extern char lasterror[max_line + 1];
extern int silent;
extern FILE* reportfile;
extern int infno;
extern int rp_posterior;
extern int infline, errline;
extern int main_infline, main_errline;
extern int posterior_infline, posterior_errline;
extern int warning_lines;

void reset_report_state();

// Message levels of error().
constexpr int level_comment = 1;
constexpr int level_warning = 2;
constexpr int level_fatal = 3;

// One message as one report line: the level's prefix (texts 350/351/352), the
// text, and " - " with the detail when the detail is present and not empty.
// Level 1 ends the line as a comment, every other level as a warning. Level 3
// then flushes every stream and ends the process with status 1 (the work file
// stays, the result file gets no footer). text and detail may be null.
void error(int level, const char* text, const char* detail);
// An element calculated without an item of its own (an element given for a
// numeric parameter: its distribution is its holder's, which the holder
// writes in its own item). hold_report(true), called while not silent, sets
// silent, so that nothing is written, and makes error() below level 3 keep
// each message instead; a level-3 error ends the hold and is said.
// hold_report(false) ends the hold. say_kept_messages() writes the kept
// messages in order as lines of the item open then and forgets them;
// report_inf (calrep.h) says them when it opens an item or finds it open, so
// that they stand in the holder's item.
void hold_report(bool hold);
void say_kept_messages();
// A warning (level 2) with text number `text` of the table and its detail.
void warn(int text, const char* detail = nullptr);
// A warning that a driving program must see (a run stopped before anything
// is calculated, a sampler run cut short): as warn, and also on standard
// error when the log is not the terminal's standard output.
void warn_stop(int text, const char* detail = nullptr);
// A comment line (level 1) with text number `text` of the table and its detail.
void note(int text, const char* detail = nullptr);
// Warns with text number `text` and its detail and returns `failure`, so that
// a failure path reports and returns in one statement:
//   return warn_fail(nullptr, txt_no_values, oper_comment);
template <class T>
T warn_fail(T failure, int text, const char* detail = nullptr) {
  warn(text, detail);
  return failure;
}

// warnf: a warning whose detail is formatted with printf rules (cut to a
// report line, 255 characters), e.g. warnf(txt_not_accepted, "%s in %s", a, b).
void warnf(int text, const char* detail_format, ...) __attribute__((format(printf, 2, 3)));

// Appends text to the line (both copies); nothing while silent. A carriage
// return is dropped; a newline ends the line as a comment unless keep_newlines
// is set (then the plain copy keeps it and the escaped copy gets \n). The
// escaped copy puts a backslash before double quote, single quote and
// backslash and writes other control characters as escapes. Each copy holds at
// most 255 characters: a character that does not fit in either copy (an escape
// pair is never split) drops the rest of the text up to its next line end,
// which still ends the line.
void report_string(const char* text, int keep_newlines = 0);
// report_string of the text that format and its arguments make (printf rules).
void report_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the line as a comment of the open item: to the log (unless it begins
// with '!') and, when a result file is open, as
// qmd[N].S.comment[K]="..."; (without a leading '!'). Clears both copies.
void report_ln();
// Ends the line as a warning: to the log, to lasterror and, when a result file
// is open, as qmd[N].S.warning[K]="...";. Counts it in warning_lines. Clears
// both copies.
void report_error();
// Copy of s escaped for a JavaScript double-quoted string: backslash before
// double quote and backslash, control characters as escapes; at most 255
// characters, never ending inside an escape. One static buffer that the next
// call overwrites; a null s gives "".
const char* esc_str(const char* s);
// Flushes the result file when one is open.
void flush_report();
// Section name of the open item: text 581 when rp_posterior, else text 580.
const char* bayesian();
