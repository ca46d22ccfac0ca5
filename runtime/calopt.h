// Switches, settings, file naming and the run's reference line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/quilm.h"  // limits

// ---------------------------------------------------------------------------
// Process-wide state (settings read by every module). reset_settings() puts
// every entry back to its default, for test fixtures.
//
//   resol               cell width in years of new distributions and the curve grid (5)
//   default_iterations  thousands of accepted passes the sampler aims at (30)
//   maxpoints           cells of the curve grid (64000)
//   present             calendar value of 0 BP (1950.5, never changed)
//   year                value of the built-in property "Year" (1950.5)
//   startdate           upper end of the curve grid (2100.5)
//   probrange           1: highest-probability ranges, 0: central (floor) ranges
//   wholerange          1: ranges widened to whole cells
//   round_it, round_by  rounding of range ends
//   sd[4]               which probability levels 1..3 are written ({0,1,1,0})
//   bcad                1: dates BC/AD, 0: BP
//   sign                1: negative years shown with a sign
//   use_fm              1: radiocarbon likelihoods computed in F14C
//   cubic               1: cubic interpolation of the curve, 0: linear
//   rawdata             1: the curve's raw rows are written with it
//   include_conv        1: convergence data written
//   ensembles           number of ensembles written (30)
//   uniform_span, uniform_span_limits, uniform_span_groups  span prior settings
//   repdist             1: distributions written to the result file
//   language, terse, rplot  flags read only by the option writers
//   prompt              1: "> " prompt when reading standard input
//   calfilename         start-up curve file name
//   calref              the run's reference line
//   executablefilename, sourcedir, inputfilename, workfilename
//   input, output, tabbed  command-language input, log, summary stream
//   startup_refused     1 once a start-up fault (unopenable input or r-switch
//                       file, output name clashing with the input) means that
//                       nothing may be calculated; the run then ends with status 1
//   planned curve       the start-up curve that the switches will leave, read
//                       before they are applied (a curve that cannot be loaded
//                       is refused before any file is opened)
//   log switch files    the files of the a and w switches (none may be the
//                       input, the r file or another output), the one still
//                       to be opened, and the names of the open log and summary
// reset_settings() does not close streams; close_streams() does.
// ---------------------------------------------------------------------------
// The default of every setting, each written once: the globals start from
// these and reset_settings() puts them back.
namespace setting_default {
constexpr double resol = 5;
constexpr int64_t default_iterations = 30;
constexpr int maxpoints = 64000;
constexpr double present = 1950.5;  // also the default of year
constexpr double startdate = 2100.5;
constexpr int probrange = 1;
constexpr int wholerange = 0;
constexpr int round_it = 1;
constexpr int round_by = 0;
constexpr int sd[4] = {0, 1, 1, 0};
constexpr int bcad = 1;
constexpr int sign = 0;
constexpr int use_fm = 1;
constexpr int cubic = 1;
constexpr int rawdata = 0;
constexpr int include_conv = 0;
constexpr int ensembles = 30;
constexpr int uniform_span = 1;
constexpr int uniform_span_limits = 2;
constexpr int uniform_span_groups = 2;
constexpr int repdist = 1;
constexpr int language = 1;
constexpr int terse = 0;
constexpr int rplot = 0;
constexpr int prompt = 1;
}  // namespace setting_default

extern double resol;
extern int64_t default_iterations;
extern int maxpoints;
extern const double present;
extern double year;
extern double startdate;
extern int probrange;
extern int wholerange;
extern int round_it;
extern int round_by;
extern int sd[4];
extern int bcad;
extern int sign;
extern int use_fm;
extern int cubic;
extern int rawdata;
extern int include_conv;
extern int ensembles;
extern int uniform_span;
extern int uniform_span_limits;
extern int uniform_span_groups;
extern int repdist;
extern int language;
extern int terse;
extern int rplot;
extern int prompt;

extern char calfilename[max_line + 1];
extern char calref[max_line + 1];
extern char executablefilename[max_filename + 1];
extern char sourcedir[max_line + 1];
extern char inputfilename[max_filename + 1];
extern char workfilename[max_filename + 1];

extern FILE* input;   // command language; standard input by default
extern FILE* output;  // the log; standard output by default; may be null
extern FILE* tabbed;  // the summary file; null by default
extern int startup_refused;

// Restores every setting above to its default (streams to stdin/stdout/null,
// names emptied, no work file recorded). For test fixtures and the start of a run.
void reset_settings();
// Closes input, output and tabbed when they are files (not the standard
// streams) and sets them back to stdin, stdout and null. Returns 1; 0 when the
// log or the summary file could not be written completely (said on standard
// error with warning 365).
int close_streams();
// Name of the open log file (of the input name or of the a or w switch); ""
// when the log is standard output or none could be opened. Owned by this module.
const char* log_file_name();

// Sets executablefilename and sourcedir from the program's path as invoked.
// When argv0 holds no '/' or '\\' (started through PATH), both come from the
// running executable's real path; failing that sourcedir is empty (the current
// directory).
void check_source(const char* argv0);
// Applies the options file and the command-line words, names and opens the
// streams (standard-input mode when no input name is given; there an output
// name equal to the r switch's file, a work file that a run in progress holds
// and a start-up curve that cannot be loaded are refused, with warnings 360,
// 315 and 304 and startup_refused set, before anything is opened; an
// abandoned work file is taken over). A command line with more
// than one model file is refused first (warning 318 naming them, startup_refused
// set): nothing is read or opened.
void getoptions(int argc, char** argv);
// Applies one word of the options file or command line: a switch, or else the
// input file name (setupfiles runs at once). Null or empty words are ignored.
void checkarg(char* word);
// Names and opens every stream after inputfilename, the work file first, made
// locked. Returns 1; 0 when a work file of that name that no run holds
// already exists (warning 356, that file deleted, nothing opened), and with
// startup_refused set and nothing opened or deleted when a run in progress
// holds it (warning 315), when what has that name is not a file (warning
// 320), when the start-up curve cannot be loaded (warning 304), when a
// signal has asked the run to stop, or when the input cannot be opened or an
// output name would equal the input's, the r switch's file's or another
// output's (warning).
int setupfiles();

// Opens path for reading when it names a regular file; null otherwise, with
// *not_regular (when given) set to 1 when something other than a regular file
// (a directory, a device, a pipe) lies there. Never waits on a pipe. The
// caller owns the stream.
FILE* open_regular_file(const char* path, int* not_regular = nullptr);
// Length of the UTF-8 byte-order mark that some editors write at the start of
// a text of n bytes: 3 when the text begins with it, else 0. The mark is no
// part of a model, curve or data file.
std::size_t utf8_mark_length(const char* text, std::size_t n);
// Reads past a UTF-8 byte-order mark at the start of a file just opened (one
// that can be read again from its start, as open_regular_file gives); the
// file is left at its start when it has none. Returns 1 when a mark was
// passed over, else 0.
int skip_utf8_mark(FILE* f);
// Says on standard error that an output file (name) cannot be opened or
// written, or that a switch word is not known: the warning prefix, text and
// name, so that a driving program or the user sees it whatever happens to the
// log.
void output_fault(int text, const char* name);
// 1 when r can be the run's resolution: a finite number above 0 whose curve
// grid (maxpoints cells below startdate) ends at a finite time; else 0.
int resolution_usable(double r);

// Value of a switch word (the text after "-x") as int, double and flag; 0 when
// absent or not a number (a double that is not finite also gives 0).
int argno(char* word);
double argval(char* word);
int argchoice(char* word);

// Name services: each returns one static buffer (296 characters) that the
// next call of the same service overwrites; never null.
// sourcedir followed by name, at most 295 characters in all.
const char* in_source_dir(const char* name);
// The input file's directory (inputfilename up to its last separator; empty
// for a bare name) followed by name, at most 295 characters in all.
const char* in_working_dir(const char* name);
// name without the extension of its last path component (a '.' in a directory
// part does not count) followed by ext; ext is cut so that the whole is at most
// 295 characters.
const char* file_with_ext(const char* name, const char* ext);

// Rebuilds calref from the settings in force: "Quilm v1.0.0 <credit>;" and
// notes of the settings (linear interpolation, resolution, intercept ranges,
// whole ranges, uniform-span settings); at most 255 characters.
void ref_options();

// Option writers: options-file lines "-x<value>".
void fputo(FILE* f, char letter, int value);
void fputoval(FILE* f, char letter, double value);
// The line of the b switch.
void fsave_vital_options(FILE* f);
// Every setting as options-file lines (b t m s s s h p n y g d v i q u o l f c).
void fsave_options(FILE* f);
// Does nothing: the settings are not saved between runs.
void save_options();
// Append an option line "-xvalue  (help)" (the switch as it is typed with its
// value, padded to switch_word_width, then the help text) to the report line,
// which the newline ends as a comment.
constexpr std::size_t switch_word_width = 8;
void showopt_text(char letter, const char* value, const char* help);
void showopt(char letter, int value, const char* help);
void showoptval(char letter, double value, const char* help);

// The switches of the command line and the options file, one row per letter
// in the order of the listing: checkarg applies a switch word through the
// row of its letter, disp_options lists every row with the value in effect.
struct SwitchRow {
  char letter;
  int help;         // text number of its help text (of level 1 for s; 2 and 3 follow)
  bool opens_file;  // the switch names a file that it opens (a, w, r)
  void (*apply)(char* word);         // applies the word "-x<value>"
  void (*list)(const SwitchRow& row);  // appends its listing line(s) to the report line
};
// The rows (never null); *count, when given, is set to their number.
const SwitchRow* switch_rows(int* count);
// The row of a switch letter; null for a letter the program does not read.
const SwitchRow* find_switch(char letter);

// Rebuilds calref and lists every switch as it is typed with the value in
// effect, as comment lines: "-xvalue  (help)" (three lines for the levels of
// s, each saying whether its level is on), and "-x" followed by its help text
// for a switch that names a file to open.
void disp_options();
// 1 when a command-line word (after the program's path) is "--help" or "-?".
bool help_asked(int argc, char** argv);
// For the listing of --help: applies the switches of the options file and of
// the command line before the first "--help" or "-?", except those that open
// a file (a, w, r); no input name is taken and nothing is opened.
void settings_before_help(int argc, char** argv);
// Lines on how to run a model, how a switch is typed, the options block and
// how to stop a run, then the option listing of disp_options, on standard
// output; nothing is read and no file is opened.
void show_help();
