// Quilm: radiocarbon calibration and Bayesian chronological modelling.
//
// Program entry and the constants shared by every module.
#pragma once

#include <cstdint>

// Marks a missing value, limit or depth and, in log mode, a zero probability.
// Always tested by equality.
constexpr double undefined_value = 3.0011e99;

// Program name and version, as written to the reference line and work file.
// The version number is the build's project version (CMakeLists.txt).
#ifndef QUILM_VERSION
#error "QUILM_VERSION is defined by the build from the project version"
#endif
constexpr const char* quilm_program_name = "Quilm";
constexpr const char* quilm_version = "v" QUILM_VERSION;

// Limits of the run.
constexpr int max_elements = 8000;      // element numbers of a whole run
constexpr unsigned max_cells = 640000;  // cells of one grid distribution
constexpr int max_line = 255;           // report lines, reference line, directories
constexpr int max_filename = 295;       // file names
constexpr int max_table_line = 254;     // text-table lines
constexpr int max_name = 39;            // variable and property names
constexpr int max_text_value = 5999;    // text values of the command language
constexpr int max_switch_curve = 49;    // curve file name of the c switch
constexpr int max_option_word = 79;     // options-file words
constexpr int text_table_size = 700;    // entries of the text table

// Runs the program: start-up, switches, files, main loop, shutdown.
// Returns the main loop's result, 0 when the main loop did not run.
int domain(int argc, char** argv);
// The end-of-run report on standard error, for the person at the terminal or
// the program that started the run, whatever happened to the log: when the
// run wrote warnings (warning_lines), one line with their number and where
// they are, "3 warnings: see site.log" (the log file; the log on standard
// output; or, without a log, the result file). Nothing when there were none.
// Other lines that end a run belong here too. The exit status is not touched.
void report_run_end();
// The program's exit status from run(argc, argv) (domain for the program): 0
// when it returns non-zero, else 1. An allocation that fails anywhere in the
// run ends it as a fatal fault: the message (txt_no_memory), then status 1.
int run_program(int (*run)(int, char**), int argc, char** argv);
