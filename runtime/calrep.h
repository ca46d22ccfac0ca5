// The result file (JavaScript assignment statements, item by item), the
// summary file, and the reader of distributions from data files.
//
// Item protocol, in this order: report_inf opens item n and writes its header
// lines; report_extras, report_range (levels 1..3), report_sumstat ("mean",
// "sigma", "median"), comments and warnings (calerror.h) follow; report_dist
// writes the distribution, keeps a copy in the element's slot and closes the item.
#pragma once

#include <cstdio>

#include "runtime/quilm.h"  // limits

struct realarray;
struct range_d;
class CDateGroup;
struct result;

// ---------------------------------------------------------------------------
// Process-wide state. reset_calrep_state() restores the defaults for test
// fixtures (it neither closes nor forgets reportfile/tabbed: that is
// close_report()'s and the caller's business).
//
//   rp_type        report kind of the open item (TimeType values, 7 while a
//                  data file declares the run's grid); default 1
//   calendar       0 while the open item is a curve offset, a curve mix or a
//                  radiocarbon measurement (op_is_radiocarbon), else 1
//   infdate, inferror  the open item's date and error (F14C items converted to BP)
//   infasym        asymmetric error passed to report_inf (kept, not used)
//   reportbat      1 while summary records are wanted (default 1)
//   firstbat       1 when the fallback summary file was just opened, so its
//                  first record has no separator (default 0)
//   defaultop      the operation whose name is left out of an item's text line (80)
//   test_line      text of test_print's warnings; test_count its running number
//   the open result file's name, for the message when it cannot be written
//   whether the open item has a summary record (not an operand that Date or
//                  Number of a bare reference adds: it is no item of the user's)
// (infno, rp_posterior, the line counters and reportfile are in calerror.h;
//  tabbed is in calopt.h; likelihood_memory/posterior_memory in model/calstruc.h;
//  oper_comment, which report_inf sets to the item's name, in dist/caloper.h)
// ---------------------------------------------------------------------------
constexpr int report_copy_line = 256;   // lines of the header and footer files
constexpr int data_line_size = 80;      // pieces of a data-file line: 79 characters + NUL
constexpr int data_name_size = 79;      // a '$' line's name: at most 78 characters + NUL

extern int rp_type;
extern int calendar;
extern double infdate, inferror, infasym;
extern int reportbat;
extern int firstbat;
extern int defaultop;
extern char test_line[max_line + 1];
extern int test_count;

void reset_calrep_state();

// ----- Result file ---------------------------------------------------------

// Opens the result file file_with_ext(name, text 489) (text 472 when name is
// empty), copies the header file into it and writes item 0's opening lines.
// On failure reportfile stays null and warning 364 goes to standard error.
void open_report(const char* name);
// Copies the footer file into the result file and closes it; nothing when
// none is open. Returns 1; 0 when the file could not be written completely
// (said on standard error with warning 365).
int close_report();
// Name of the open result file; "" when none is open. Owned by this module.
const char* report_file_name();

// Opens item `no` (its posterior entry for op_posterior_report) and writes its header lines
// and the start of its summary record; starts its text line. Nothing while
// silent or when `no` is the item already open. element may be null. `name`
// is stored as it stands; `label`, when given, stands for an empty name in
// the text line and the fault prefix only (what a person reads). Then, and
// also when `no` is the item already open, the messages kept by
// hold_report (calerror.h) are said in it.
void report_inf(int no, int level, int op, const char* name, double date, double error,
                double unused, double asym, CDateGroup* element, const char* label = nullptr);
// Writes the kind, gap, flags, curve and data lines of the open item.
void report_extras(CDateGroup* element);
// Writes the element's property list as a JavaScript literal (no line end);
// "null" when it has no records.
void report_special(CDateGroup* element);
// Writes the ranges of level k (1..3) of the open item, their text and the
// summary columns; `type` becomes rp_type. The list stays the caller's (its
// first zero probability becomes 1, and it is merged in place for the summary).
void report_range(int k, int percent, range_d* list, int type);
// "qmd[n].<section>.<key>=<value>;" for the open item.
void report_sumstat(const char* key, double value, int unused = 0);
// The table in which report_dist keeps its copy of an item's distribution.
enum DistKind : int {
  dist_posterior = 3,   // posterior_memory: the sampler's results, posterior entries
  dist_likelihood = 4,  // likelihood_memory: the calculation without sampling
};

// Writes distribution a of the open item, keeps a copy in slot infno of
// posterior_memory (dist_posterior) or likelihood_memory (other kinds) and closes the
// item. a stays the caller's (trimmed in place); may be null (the slot is then
// emptied). A negative item writes nothing, touches no slot and stays open; an
// item at or beyond max_elements gets a warning instead of a slot.
void report_dist(realarray* a, const char* name = nullptr, int number = 0,
                 int kind = dist_likelihood);
// Writes curve n: ages, errors and (when rawdata is set) the curve file's rows.
void report_curve(int n, realarray* bp, realarray* sigma, const char* ref);
// "<name>=[v[from],v[from+step],...];" over the indices below n*step.
void report_out_array(const char* name, const double* v, unsigned from, unsigned n, unsigned step);
// Writes a language value as a comment line of the open item. Returns 0 while
// silent, else 1.
int report_normal(result* value);
// Opens the fallback summary file when records are wanted and no summary
// stream is open. Returns reportbat.
int checkbat();

// Single values of item |no|, each only while a result file is open.
void report_axis(int no, double min, double max);
void report_agreement(int no, double a);
void report_probability(int no, double p);
void report_likelihood(int no, double v);
void report_convergence(int no, double c);
void report_overallagreement(int no, double a, const char* text);
void report_dynamicagreement(int no, double a, const char* text);
void report_calcagreement(int no, double a, const char* text);
void report_XTest(int no, const char* text);

// Writes a warning with test_line on every `every`-th call below every*count.
void test_print(int every, int count);
// infno = |no|, rp_posterior = posterior.
void set_inf(int no, int posterior);
void debug_message(const char* text);
void debug_dump(realarray* a);

// Writes a number to the result file f: v with `format` (one conversion), or
// "NaN" when v is not finite, so no "nan" or "inf" ever reaches the file.
void fput_number(FILE* f, double v, const char* format = "%lg");

// Room for the longest text of format_fixed, its NUL included ("%.9lf" of the
// largest double: sign, 309 digits, point and 9 decimals).
constexpr int fixed_text_size = 330;
constexpr int fixed_max_decimals = 9;
// Writes v into out (at least fixed_text_size characters) with `decimals`
// decimals (1 to 9; others are taken as the nearest of these): the text
// "%.<decimals>lf" gives, rounded exactly (a tie to the even last digit), or
// "NaN" when v is not finite, as fput_number writes it. Used for distribution
// cells and curve columns. Returns the number of characters written before
// the NUL; never fails.
int format_fixed(double v, int decimals, char* out);
// Writes v into out (at least fixed_text_size characters) as "%lg" writes it,
// or "NaN" when v is not finite. Returns the number of characters written
// before the NUL; never fails.
int format_general(double v, char* out);

// ----- Data files ----------------------------------------------------------

// Reads the data file `name` (tried as given, in the input file's directory,
// with text 482 appended, and that in the input file's directory) and returns
// its distribution scaled to a maximum of 1, owned by the caller; null after a
// warning. Sets *pos to 0 and *err to -1 first; '#' and '$' lines change them.
// name is the caller's buffer of at least data_name_size characters: a '$'
// line writes the new name into it.
realarray* get_file(char* name, double* pos, double* err);
// Reads lines until the next data point, acting on every marker line on the
// way; a point that is not a pair of finite numbers is passed over. Returns 1
// with the point in x and y, 0 at the end of the file (or for a null file).
int read_data_line(FILE* file, double* x, double* y, char* name, double* pos, double* err);
