// The operation table (command words, names and descriptions of every
// operation code), report kinds, and the small formatters that turn dates,
// errors and values into label text for report lines.
#pragma once

#include <cstddef>

// ---------------------------------------------------------------------------
// Process-wide state. reset_calname_state() restores the defaults for test
// fixtures.
//
//   op_table[87]     one row per operation (OpRow), in the order command
//                    words are searched: codes 21..106 ascending except that
//                    the outlier prior (75) comes before the outlier model
//                    (74); the last row is the end row (op_none). Constant.
//   op_index         the row of each code in op_table, made by the compiler
//                    from the table. Constant.
//   prdatestr[3][40] the three buffers that prdate()/prerr() use in turn
//   prdateno         index (0..2) of the buffer used last
// ---------------------------------------------------------------------------
constexpr int op_table_rows = 87;        // rows of op_table, end row included
constexpr int prdate_buffers = 3;        // rotating buffers of prdate
constexpr int prdate_size = 40;          // characters of one buffer, NUL included
constexpr int date_label_size = 24;      // buffer of report_date, NUL included
constexpr std::size_t label_size = 128;  // buffer a caller gives make_label and friends
constexpr int verb_chars = 10;           // characters of a command word compared

extern char prdatestr[prdate_buffers][prdate_size];
extern int prdateno;

void reset_calname_state();

// Operation codes: one per command of the language and per pseudo element.
enum OpCode : int {
  op_none = 0,
  op_year_minus = 21,
  op_group_precedes_children = 22,
  op_value_list = 23,
  op_axis = 24,
  op_boundary = 25,
  op_expression = 26,
  op_calendar_date = 27,
  op_calendar_weighted_mean = 28,
  op_likelihood_product = 29,
  op_comment = 30,
  op_correlation_matrix = 31,
  op_correlation = 32,
  op_covariance_matrix = 33,
  op_calendar_date_simulated = 34,
  op_curve = 35,
  op_as_date = 36,
  op_curve_offset = 37,
  op_group = 38,
  op_minus = 39,
  op_likelihood_product_shifted = 40,
  op_end = 41,
  op_multiplier_error = 42,
  op_item_no_distribution = 43,
  op_exponential = 44,
  op_multiplier = 45,
  op_file_distribution = 46,
  op_first = 47,
  op_gap = 48,
  op_kde_model = 49,
  op_kde_plot = 50,
  op_report_only_51 = 51,
  op_last = 52,
  op_report_only_53 = 53,
  op_lognormal = 54,
  op_mcmc_sample = 55,
  op_curve_mix = 56,
  op_unknown = 57,
  op_normal = 58,
  op_as_number = 59,
  op_value_block = 60,
  op_offset = 61,
  op_options = 62,
  op_order = 63,
  op_grid_distribution = 64,
  op_report_only_65 = 65,
  op_pa231_th230 = 66,
  op_date_no_distribution_67 = 67,
  op_report_only_68 = 68,
  op_group_unshifted = 69,
  op_container = 70,
  op_poisson = 71,
  op_group_follows_children = 72,
  op_ordered_pressure = 73,
  op_outlier_model = 74,
  op_outlier_prior = 75,
  op_c14_simulated = 76,
  op_interval = 77,
  op_c14_weighted_mean = 78,
  op_c14_f14c = 79,
  op_c14_bp = 80,
  op_curve_gap = 81,
  op_posterior_report = 82,
  op_random_sample = 83,
  op_sap = 84,
  op_ordered_group = 85,
  op_report_only_86 = 86,
  op_plus = 87,
  op_boundary_gaussian = 88,
  op_sap_model = 89,
  op_span = 90,
  op_start = 91,
  op_sum = 92,
  op_student_t = 93,
  op_group_precedes_children_alias = 94,
  op_boundary_exponential = 95,
  op_th230_u234 = 96,
  op_date_no_distribution_97 = 97,
  op_tophat = 98,
  op_group_follows_children_alias = 99,
  op_transition = 100,
  op_uniform = 101,
  op_ordered_deposition = 102,
  op_density_at = 103,
  op_ordered_gaussian_gap = 104,
  op_reference = 105,
  op_boundary_ramp = 106,
};
constexpr int op_first_code = 21;
constexpr int op_last_code = 106;

// Kind of an element's quantity and its report word. The value 7 has no
// enumerator: it is the report kind while a data file declares the run's grid.
enum TimeType : int {
  time_none = 0,
  time_date = 1,
  time_number = 2,
  time_interval = 3,
  time_order = 4,
  time_correlation = 5,
  time_curve = 6,
  time_model = 8,
};
// The report kind while a data file declares that it lies on the run's grid.
constexpr int time_data_grid = 7;

// Class of an operation (op_type). Classes group, derived and boundary are
// containers: they hold a list of children.
enum OpType : int {
  optype_none = 0,
  optype_item = 1,
  optype_group = 2,
  optype_derived = 3,
  optype_pair = 4,
  optype_setting = 5,
  optype_boundary = 6,
};

// Properties of an operation: bits of the flags of its table row.
enum OpFlag : unsigned {
  // An ordered group: its members follow one another.
  opf_ordered = 1u << 0,
  // A group that takes no gap to what follows it (nor, unless it is ordered,
  // an outlier prior or a question mark).
  opf_refuses_gap = 1u << 1,
  // A derived quantity of a group (start, end, first, last, span, interval,
  // transition): never itself an event whose order is enforced.
  opf_group_summary = 1u << 2,
  // Only a boundary takes it (start, end, transition).
  opf_boundary_part = 1u << 3,
  // Its one parameter (an element, a number or a name) becomes its only child.
  opf_single_operand = 1u << 4,
  // Lists, blocks, settings and expressions that every weighted mean takes.
  opf_mean_annex = 1u << 5,
  // Measurements averaged by the calendar weighted mean.
  opf_cal_mean_member = 1u << 6,
  // Measurements averaged by the radiocarbon weighted mean.
  opf_c14_mean_member = 1u << 7,
  // Calibrated against the current curve, and reported with that curve.
  opf_radiocarbon = 1u << 8,
  // A derived element or boundary whose children keep numbers of their own.
  opf_numbers_children = 1u << 9,
  // A setting whose name other elements resolve.
  opf_named_setting = 1u << 10,
  // A lone reference first in its call is its value, not the element's name.
  opf_value_first = 1u << 11,
  // A length of time: reported as an interval where it stands for a date.
  opf_duration = 1u << 12,
  // Its element never holds a value of its own (matrices, kernel models and
  // plots, sample output, order, outlier model, sum): the sampler gives it
  // undefined_value, refuses its trials, and does its work when samples are
  // recorded.
  opf_holds_no_value = 1u << 13,
  // A model that holds it must be sampled: only sampling gives its results
  // (matrices, kernels, sample output, curve offsets and mixes, order,
  // outlier model, Gaussian gaps).
  opf_needs_sampling = 1u << 14,
  // Its result pools its members' distributions (a sum, a kernel density
  // model or plot): the calculation adds them up, the posterior is
  // normalised by the number of members, and neither has ranges of its own;
  // it passes its boundary group on to its members.
  opf_pools_members = 1u << 15,
};

// The arguments of a command that are not checked: a note for a viewing
// program, whose arguments are the viewer's; the multiplier and its error,
// whose value is their name; the pseudo elements, which no call makes.
constexpr int op_arguments_unchecked = -1;

// One operation: its code, the texts of its command word and description,
// its class, the report kind of its elements, its flags, and what its call
// takes.
struct OpRow {
  int code;  // OpCode; op_none in the end row
  int name_text;
  int help_text;
  OpType cls;
  TimeType report;
  unsigned flags;
  // Arguments after the name that the command uses (op_arguments_unchecked:
  // not checked). A resolution or a second error that an item takes after
  // its documented arguments counts: it changes the distribution. Arguments
  // beyond these change nothing.
  int used_arguments;
  // Numbers an item's distribution cannot do without (an exponential's
  // leading time constant counted); an item given fewer is calculated with 0
  // for each. A Student t needs only its degrees of freedom: a scale left out
  // is 1.
  int required_numbers;
};
extern const OpRow op_table[op_table_rows];

// ----- Operation table -----------------------------------------------------

// Copies the name of op into buf (at most 254 characters + NUL): " !" for a comment,
// the name text of the first row holding op, "" when no row holds it.
void op_name(char* buf, int op);
// The same name; the caller does not own the text. Never null.
const char* p_op_name(int op);
// Operation code of a command word: op_comment for a word beginning with '!',
// op_unknown for a word that names no command. word is only read.
int name_op(const char* word);
// 1 when word (already lower case, at most 10 characters) matches the name of
// table row `row`, else 0 (also for a row outside the table).
int check_verb(int row, const char* word);
// The row of each code in op_table (the first row holding it; -1 for a code
// that no row holds), and that row's flags (0 for none).
struct OpIndex {
  signed char rows[op_last_code + 1];
  unsigned flags[op_last_code + 1];
};
extern const OpIndex op_index;
// 1 when op is a code that op_index covers (0 to op_last_code).
inline bool op_indexed(int op) { return static_cast<unsigned>(op) <= op_last_code; }
// Row of op in op_table; null for a code that no row holds. op_none has the
// end row. Not owned by the caller. Inline, as op_has: the sampler asks for
// operation properties in its inner loop.
inline const OpRow* op_row(int op) {
  if (!op_indexed(op) || op_index.rows[op] < 0) return nullptr;
  return &op_table[op_index.rows[op]];
}
// Class of op (OpType); optype_none for a code that no row holds.
int op_type(int op);
// Arguments after the name that op's command uses; op_arguments_unchecked
// for a command whose arguments are not checked and for a code that no row
// holds.
int op_used_arguments(int op);
// Numbers that op's item cannot do without; 0 for a code that no row holds.
int op_required_numbers(int op);
// TimeType that reports op; time_number for a code that no row holds.
int report_type(int op);
// 1 when op's row has every bit of flag (one or more OpFlag bits, not 0); 0
// for a code that no row holds.
inline bool op_has(int op, unsigned flag) {
  return op_indexed(op) && (op_index.flags[op] & flag) == flag;
}
// Named predicates on the table.
inline bool op_is_container(int op) {
  const int cls = op_type(op);
  return cls == optype_group || cls == optype_derived || cls == optype_boundary;
}
inline bool op_is_ordered(int op) { return op_has(op, opf_ordered); }
inline bool op_refuses_gap(int op) { return op_has(op, opf_refuses_gap); }
// A group that takes neither an outlier prior nor a question mark.
inline bool op_refuses_question(int op) { return op_refuses_gap(op) || op_is_ordered(op); }
inline bool op_is_group_summary(int op) { return op_has(op, opf_group_summary); }
inline bool op_is_boundary_part(int op) { return op_has(op, opf_boundary_part); }
inline bool op_takes_single_operand(int op) { return op_has(op, opf_single_operand); }
inline bool op_is_radiocarbon(int op) { return op_has(op, opf_radiocarbon); }
inline bool op_numbers_children(int op) { return op_has(op, opf_numbers_children); }
inline bool op_is_named_setting(int op) { return op_has(op, opf_named_setting); }
inline bool op_takes_value_first(int op) { return op_has(op, opf_value_first); }
inline bool op_is_duration(int op) { return op_has(op, opf_duration); }
inline bool op_holds_no_value(int op) { return op_has(op, opf_holds_no_value); }
inline bool op_needs_sampling(int op) { return op_has(op, opf_needs_sampling); }
inline bool op_pools_members(int op) { return op_has(op, opf_pools_members); }
inline bool op_is_boundary(int op) { return op_type(op) == optype_boundary; }
// 1 when an element of op has an element of the sampler's model of its own:
// an item, a derived quantity, a pair or a boundary; of the groups, one that
// holds no value (its work is done on its members' samples); of the
// settings, one that needs sampling (a curve offset, an outlier model).
inline bool op_is_modelled(int op) {
  switch (op_type(op)) {
    case optype_item:
    case optype_derived:
    case optype_pair:
    case optype_boundary:
      return true;
    case optype_group:
      return op_holds_no_value(op);
    case optype_setting:
      return op_needs_sampling(op);
    default:
      return false;
  }
}
// 1 when the weighted mean mean_op averages op.
inline bool op_is_mean_member(int mean_op, int op) {
  if (mean_op == op_calendar_weighted_mean) return op_has(op, opf_cal_mean_member);
  if (mean_op == op_c14_weighted_mean) return op_has(op, opf_c14_mean_member);
  return false;
}
// 1 when the weighted mean mean_op takes op as a child: its members, the
// lists, settings and expressions of every mean and, in a calendar mean, a
// multiplier and its error.
inline bool op_accepted_in_mean(int mean_op, int op) {
  if (op_is_mean_member(mean_op, op) || op_has(op, opf_mean_annex)) return true;
  return mean_op == op_calendar_weighted_mean && (op == op_multiplier || op == op_multiplier_error);
}
// Report word of a TimeType: "date", "number", ...; "" for other values.
const char* report_type_name(int t);

// ----- Labels and dates ----------------------------------------------------

// wrdate(x) as "%.0lf" when resol > 1, else "%lg", in the next of the three
// rotating buffers (returned; owned by this module, overwritten by the third
// call after). A value too long for the buffer is written "%lg"; a value that
// is not finite is written "NaN".
const char* prdate(double x);
// The same for wrerr(e, x).
const char* prerr(double e, double x);
// Value label of x with errors plus/minus (forms in the .cpp) into buf of
// `size` characters (label_size by default), always terminated.
void make_label(char* buf, double x, double plus, double minus, std::size_t size = label_size);
// Copies name into buf (at most size - 1 characters).
void name_label(char* buf, const char* name, std::size_t size = label_size);
// Date label of x into buf (at most size - 1 characters), as the report kind
// of the open item, bcad, sign and resol ask.
void sprint_date(char* buf, double x, double plus, double minus, int flag,
                 std::size_t size = label_size);
// Appends the date label of index_date(x) (at most 23 characters) to the report line.
void report_date(double x);
// 1 when more than one of the levels 1..3 of sd is on, else 0.
int mult_ranges();
// x when bcad is set, else present - x (the value shown as BP).
double offsdate(double x);
// Conversion points between grid positions, calendar dates and file values;
// the time axis is linear, so each returns its value unchanged.
double index_date(double x);
double date_index(double x);
double wrdate(double x);
double wrerr(double e, double x);
double rddate(double x);
double rderr(double e, double x);

// ----- One-line services ---------------------------------------------------

// "_" and the first five characters of the name of op, into buf (7 characters).
void op_id(char* buf, int op);
// Copies the description text of op into buf (at most 254 characters + NUL); "" when no row has op.
void op_help(char* buf, int op);
// The description of op; not owned by the caller; never null.
const char* p_op_help(int op);
// acc = acc * 36 + base-36 digit of ch ('0'..'9', 'A' on); other characters add nothing.
void make_no(double* acc, char ch);
// Base-36 digit of |acc| mod 36, and acc divided by 36.
char make_char(double* acc);
// Value label with "%lg" numbers; nothing (empty buf) when plus and x are both 0.
void make_valuelabel(char* buf, double x, double plus, double minus, std::size_t size = label_size);
// Value labels of (x, e, e) and (y, f, f) joined by a blank.
void make_4label(char* buf, double x, double e, double y, double f, std::size_t size = label_size);
// A date from text: "%<number>" is an F14C percentage (age -8033 ln(p/100)),
// else a number beginning with a digit or '-' and a digit. -32767 when the
// text is neither or the percentage is not positive.
double scdate(const char* text);
// An error the same way; a percentage gives 80.33 times its value. -32767 on failure.
double scerr(const char* text, double x);
