// Switches, settings, file naming and the run's reference line.
#pragma once

#include <cstdint>
#include <cstdio>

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
// ---------------------------------------------------------------------------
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

extern char calfilename[256];
extern char calref[256];
extern char executablefilename[296];
extern char sourcedir[256];
extern char inputfilename[296];
extern char workfilename[296];

extern FILE* input;   // command language; standard input by default
extern FILE* output;  // the log; standard output by default; may be null
extern FILE* tabbed;  // the summary file; null by default

// Restores every setting above to its default (streams to stdin/stdout/null,
// names emptied). For test fixtures and the start of a run.
void reset_settings();

// Sets executablefilename and sourcedir from the program's path as invoked.
void check_source(const char* argv0);
// Applies the options file and the command-line words, names and opens the streams.
void getoptions(int argc, char** argv);
// Applies one word of the options file or command line.
void checkarg(char* word);
// Names and opens every stream after inputfilename. Returns 1, or 0 when a work
// file of that name already exists (or the input cannot be opened).
int setupfiles();

// Value of a switch word as int, double and flag; 0 when absent or not a number.
int argno(char* word);
double argval(char* word);
int argchoice(char* word);

// Name services: each returns one static buffer (296 characters) that the
// next call of the same service overwrites.
const char* in_source_dir(const char* name);
const char* in_working_dir(const char* name);
const char* file_with_ext(const char* name, const char* ext);

// Rebuilds calref from the settings in force.
void ref_options();

// Option writers.
void fputo(FILE* f, char letter, int value);
void fputoval(FILE* f, char letter, double value);
void fsave_vital_options(FILE* f);
void fsave_options(FILE* f);
void save_options();
void showopt(char letter, int value, const char* help);
void showoptval(char letter, double value, const char* help);
void disp_options();
