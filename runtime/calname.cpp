// The operation table, report kinds, and label and date formatting.
#include "runtime/calname.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dist/calcurve.h"  // F14C_Date, F14CErr_DateErr
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

namespace {
// The value that scdate and scerr return when the text gives no number or gives a percentage they
// reject; callers compare a result against it.
constexpr double scan_failed = -32767;
}  // namespace

namespace {

// What a command's call takes: the arguments after the name that it uses,
// and of them the numbers that it cannot do without.
struct OpArgs {
  // Arguments after the command word that the call uses, or op_arguments_unchecked.
  int used;
  // How many of those arguments must be numbers; 0 when the row checks none.
  int required;
};
// required defaults to 0, so takes(1) uses one argument and needs no number, while takes(4, 2)
// uses four and needs the first two.
constexpr OpArgs takes(int used, int required = 0) { return {used, required}; }
constexpr OpArgs unchecked = {op_arguments_unchecked, 0};

// A row of the table. The texts of an operation are its code plus the bases of
// the command words and of the descriptions; described_as names the operation
// whose description it takes (itself unless given).
constexpr OpRow row(OpCode code, OpType cls, TimeType report, unsigned flags, OpArgs args,
                    OpCode described_as = op_none) {
  // Text indexes are offsets from the two bases: code 27 gets name text txt_op_name_base + 27, and
  // the F14C row (79), described as op_c14_bp, gets help text txt_op_help_base + 80.
  return {code,
          code + txt_op_name_base,
          (described_as == op_none ? code : described_as) + txt_op_help_base,
          cls,
          report,
          flags,
          args.used,
          args.required};
}

}  // namespace

// The outlier prior comes before the outlier model on purpose: command words
// are searched in this order, so that the shorter word "Outlier" is found for
// the prior. The text table holds the descriptions of the two radiocarbon
// measurements (F14C and BP) the other way round, so those two rows take each
// other's.
// clang-format off
constexpr OpRow op_table[op_table_rows] = {
    row(op_year_minus, optype_none, time_number, opf_value_first, takes(1)),
    row(op_group_precedes_children, optype_group, time_model, opf_refuses_gap | opf_single_operand, takes(1)),
    row(op_value_list, optype_setting, time_model, opf_mean_annex, unchecked),
    row(op_axis, optype_setting, time_none, opf_mean_annex, unchecked),
    row(op_boundary, optype_boundary, time_number, opf_single_operand | opf_numbers_children, takes(1)),
    row(op_expression, optype_derived, time_number, opf_mean_annex | opf_numbers_children, unchecked),
    row(op_calendar_date, optype_item, time_date, opf_cal_mean_member, takes(4, 2)),
    row(op_calendar_weighted_mean, optype_derived, time_date, 0, takes(1)),
    row(op_likelihood_product, optype_derived, time_number, opf_numbers_children, takes(0)),
    row(op_comment, optype_setting, time_none, opf_mean_annex, unchecked),
    row(op_correlation_matrix, optype_group, time_order, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling, takes(0)),
    row(op_correlation, optype_pair, time_correlation, 0, takes(2)),
    row(op_covariance_matrix, optype_group, time_order, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling, takes(0)),
    row(op_calendar_date_simulated, optype_item, time_date, opf_cal_mean_member, takes(4, 2)),
    row(op_curve, optype_setting, time_curve, opf_named_setting, takes(1)),
    row(op_as_date, optype_none, time_number, opf_value_first, takes(1)),
    row(op_curve_offset, optype_setting, time_number, opf_named_setting | opf_needs_sampling, takes(2)),
    row(op_group, optype_group, time_model, 0, takes(0)),
    row(op_minus, optype_pair, time_number, 0, takes(3)),
    row(op_likelihood_product_shifted, optype_derived, time_number, opf_numbers_children, takes(0)),
    row(op_end, optype_derived, time_number, opf_group_summary | opf_boundary_part | opf_single_operand, takes(1)),
    row(op_multiplier_error, optype_setting, time_number, 0, unchecked),
    row(op_item_no_distribution, optype_item, time_number, 0, takes(0)),
    row(op_exponential, optype_item, time_number, 0, takes(5, 3)),
    row(op_multiplier, optype_setting, time_number, 0, unchecked),
    row(op_file_distribution, optype_item, time_number, 0, takes(1)),
    row(op_first, optype_derived, time_number, opf_group_summary | opf_single_operand | opf_numbers_children, takes(1)),
    row(op_gap, optype_item, time_number, 0, takes(2)),
    row(op_kde_model, optype_group, time_number, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling | opf_pools_members, takes(2)),
    row(op_kde_plot, optype_group, time_number, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling | opf_pools_members, takes(2)),
    row(op_report_only_51, optype_setting, time_model, opf_mean_annex, unchecked),
    row(op_last, optype_derived, time_number, opf_group_summary | opf_single_operand | opf_numbers_children, takes(1)),
    row(op_report_only_53, optype_setting, time_model, opf_mean_annex, unchecked),
    row(op_lognormal, optype_item, time_number, 0, takes(4, 2)),
    row(op_mcmc_sample, optype_group, time_model, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling, takes(2)),
    row(op_curve_mix, optype_pair, time_number, opf_needs_sampling, takes(4)),
    row(op_unknown, optype_none, time_number, 0, unchecked),
    row(op_normal, optype_item, time_number, 0, takes(4, 2)),
    row(op_as_number, optype_none, time_number, opf_value_first, takes(1)),
    row(op_value_block, optype_setting, time_model, opf_mean_annex, unchecked),
    row(op_offset, optype_item, time_number, 0, takes(2)),
    row(op_options, optype_setting, time_number, 0, unchecked),
    row(op_order, optype_group, time_order, opf_refuses_gap | opf_holds_no_value | opf_needs_sampling, takes(0)),
    row(op_grid_distribution, optype_derived, time_number, opf_numbers_children, takes(4)),
    row(op_report_only_65, optype_setting, time_none, opf_mean_annex, unchecked),
    row(op_pa231_th230, optype_item, time_date, 0, takes(4, 4)),
    row(op_date_no_distribution_67, optype_item, time_date, 0, takes(0)),
    row(op_report_only_68, optype_setting, time_none, opf_mean_annex, unchecked),
    row(op_group_unshifted, optype_group, time_model, opf_refuses_gap, takes(0)),
    row(op_container, optype_group, time_model, opf_refuses_gap, takes(0)),
    row(op_poisson, optype_item, time_number, 0, takes(2, 1)),
    row(op_group_follows_children, optype_group, time_model, opf_refuses_gap | opf_single_operand, takes(1)),
    row(op_ordered_pressure, optype_group, time_model, opf_ordered, takes(3)),
    row(op_outlier_prior, optype_setting, time_none, opf_mean_annex, takes(1)),
    row(op_outlier_model, optype_setting, time_interval, opf_holds_no_value | opf_needs_sampling, takes(3)),
    row(op_c14_simulated, optype_item, time_date, opf_c14_mean_member | opf_radiocarbon, takes(2, 2)),
    row(op_interval, optype_derived, time_number, opf_group_summary | opf_single_operand | opf_duration, takes(1)),
    row(op_c14_weighted_mean, optype_derived, time_date, opf_radiocarbon, takes(1)),
    row(op_c14_f14c, optype_item, time_date, opf_c14_mean_member | opf_radiocarbon, takes(2, 2), op_c14_bp),
    row(op_c14_bp, optype_item, time_date, opf_c14_mean_member | opf_radiocarbon, takes(2, 2), op_c14_f14c),
    row(op_curve_gap, optype_setting, time_number, 0, takes(2)),
    row(op_posterior_report, optype_none, time_number, 0, unchecked),
    row(op_random_sample, optype_derived, time_number, opf_value_first, takes(1)),
    row(op_sap, optype_item, time_date, 0, takes(4)),
    row(op_ordered_group, optype_group, time_model, opf_ordered, takes(0)),
    row(op_report_only_86, optype_setting, time_number, 0, unchecked),
    row(op_plus, optype_pair, time_number, 0, takes(3)),
    row(op_boundary_gaussian, optype_boundary, time_number, opf_single_operand, takes(1)),
    row(op_sap_model, optype_setting, time_model, opf_named_setting, takes(4)),
    row(op_span, optype_derived, time_number, opf_group_summary | opf_single_operand | opf_duration, takes(1)),
    row(op_start, optype_derived, time_number, opf_group_summary | opf_boundary_part | opf_single_operand, takes(1)),
    row(op_sum, optype_group, time_number, opf_refuses_gap | opf_holds_no_value | opf_pools_members, takes(0)),
    row(op_student_t, optype_item, time_number, 0, takes(4, 1)),
    row(op_group_precedes_children_alias, optype_group, time_model, opf_refuses_gap | opf_single_operand, takes(1)),
    row(op_boundary_exponential, optype_boundary, time_number, opf_single_operand, takes(1)),
    row(op_th230_u234, optype_item, time_date, 0, takes(4, 4)),
    row(op_date_no_distribution_97, optype_item, time_date, 0, takes(0)),
    row(op_tophat, optype_item, time_number, 0, takes(4, 2)),
    row(op_group_follows_children_alias, optype_group, time_model, opf_refuses_gap | opf_single_operand, takes(1)),
    row(op_transition, optype_derived, time_number, opf_group_summary | opf_boundary_part | opf_single_operand | opf_duration, takes(1)),
    row(op_uniform, optype_item, time_number, 0, takes(4, 2)),
    row(op_ordered_deposition, optype_group, time_model, opf_ordered, takes(1)),
    row(op_density_at, optype_derived, time_number, opf_value_first, takes(2)),
    row(op_ordered_gaussian_gap, optype_group, time_model, opf_ordered | opf_needs_sampling, takes(0)),
    row(op_reference, optype_item, time_number, 0, takes(0)),
    row(op_boundary_ramp, optype_boundary, time_number, opf_single_operand, takes(1)),
    {op_none, 0, 0, optype_none, time_number, 0, op_arguments_unchecked, 0}};
// clang-format on

char prdatestr[prdate_buffers][prdate_size];
// Starts at 0, so the first format_rotating call writes buffer 1, then 2, then 0.
int prdateno = 0;

// Clears all three rotating buffers and the rotation index, so the next prdate result lands in
// buffer 1 again.
void reset_calname_state() {
  std::memset(prdatestr, 0, sizeof prdatestr);
  prdateno = 0;
}

namespace {

// Appends src to the text in dst (a buffer of size characters), cutting at the limit.
void append_bounded(char* dst, const char* src, std::size_t size) {
  // Nothing is appended when dst already fills size - 1 characters; otherwise copy_bounded gets
  // only the remaining room, e.g. size 24 with 20 used leaves room 4.
  std::size_t used = std::strlen(dst);
  if (used + 1 >= size) return;
  copy_bounded(dst + used, src, size - used);
}

// The end of a command word: NUL, a control character or a byte above 127.
bool word_end(char c) {
  // Compared unsigned, so bytes 128..255 end a word rather than reading as negative; 127 ends one
  // too, while a space (32) does not.
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || u >= 127;
}

// Formats v into the next rotating buffer with fmt; falls back to "%lg" when
// the fixed form would not fit, so a long number is never cut into a wrong one.
const char* format_rotating(double v, const char* fmt) {
  // The index is advanced before writing, so a returned pointer stays valid until two more calls
  // have used the other buffers; make_label relies on this to hold three results at once.
  prdateno = (prdateno + 1) % prdate_buffers;
  char* buf = prdatestr[prdateno];
  // Infinities and NaN alike are written as "NaN" and never reach snprintf.
  if (!std::isfinite(v)) {
    copy_bounded(buf, "NaN", prdate_size);
    return buf;
  }
  int n = std::snprintf(buf, prdate_size, fmt, v);
  // snprintf returns the length it wanted, so n >= 40 means the text was cut; e.g. 1e50 under
  // "%.0lf" needs 51 digits and is rewritten as "1e+50".
  if (n < 0 || n >= prdate_size) std::snprintf(buf, prdate_size, "%lg", v);
  return buf;
}

// With resol above 1, dates are printed rounded to whole numbers; otherwise "%lg" keeps up to six
// significant digits.
const char* date_format() { return resol > 1 ? "%.0lf" : "%lg"; }

// Writes fmt with three strings into buf of size characters.
void print_bounded(char* buf, std::size_t size, const char* fmt, const char* a, const char* b,
                   const char* c) {
  if (size == 0) return;
  std::snprintf(buf, size, fmt, a, b, c);
}

// ok and percent are cleared first so every return path leaves both defined; null text gives 0
// with ok false.
double scan_number(const char* text, bool* percent, bool* ok) {
  *ok = false;
  *percent = false;
  if (!text) return 0;
  double v = 0;
  if (text[0] == '%') {
    char c;
    // "%c" consumes the leading percent sign and "%lf" reads what follows, so "%12.5" gives 12.5
    // with percent set; "%" alone leaves ok false.
    if (std::sscanf(text, "%c%lf", &c, &v) == 2) {
      *percent = true;
      *ok = true;
    }
    return v;
  }
  // Only a leading digit, or '-' followed by a digit, is accepted: "+5", ".5", " 5" and "-.5" all
  // fail without calling sscanf.
  bool digit = std::isdigit(static_cast<unsigned char>(text[0])) ||
               (text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1])));
  // sscanf reads the longest numeric prefix, so "12abc" gives 12 with ok set.
  if (digit && std::sscanf(text, "%lf", &v) == 1) *ok = true;
  return v;
}

}  // namespace

// ----- Operation table -----------------------------------------------------

namespace {
// Rows are stored as signed char with -1 meaning none, so every row index must be at most 127.
static_assert(op_table_rows <= 127, "a row index fits in OpIndex");
constexpr OpIndex make_op_index() {
  OpIndex index{};
  // Every code starts with no row; codes without a row also keep flags 0 from the
  // value-initialisation above.
  for (signed char& r : index.rows) r = -1;
  for (int r = 0; r < op_table_rows; ++r) {
    const int code = op_table[r].code;
    // A code already seen keeps its first row; the end row is the only row holding op_none (0), so
    // op_row(op_none) returns the end row.
    if (index.rows[code] >= 0) continue;
    index.rows[code] = static_cast<signed char>(r);
    // Flags are copied beside the row so op_has tests a code with one array read instead of going
    // through op_table.
    index.flags[code] = op_table[r].flags;
  }
  return index;
}
}  // namespace

// Built at compile time from op_table, so lookups need no start-up step and cannot see the table
// half-built.
constexpr OpIndex op_index = make_op_index();

int op_type(int op) {
  // The accessors below fall back the same way for a code outside 0..106 or without a row; op_none
  // is held by the end row and so gets that row's values instead.
  const OpRow* row = op_row(op);
  return row ? row->cls : optype_none;
}

int op_used_arguments(int op) {
  const OpRow* row = op_row(op);
  return row ? row->used_arguments : op_arguments_unchecked;
}

int op_required_numbers(int op) {
  const OpRow* row = op_row(op);
  return row ? row->required_numbers : 0;
}

int report_type(int op) {
  const OpRow* row = op_row(op);
  return row ? row->report : time_number;
}

const char* p_op_name(int op) {
  // The comment code returns " !" before any table lookup, so its row's name text is never used
  // here.
  if (op == op_comment) return " !";
  const OpRow* row = op_row(op);
  return row ? quilm_string(row->name_text) : "";
}

void op_name(char* buf, int op) { copy_bounded(buf, p_op_name(op), max_table_line + 1); }

// Each name character must equal the word character, except that an upper-case name character also
// matches its lower-case form; a lower-case name character only matches itself.
int check_verb(int row, const char* word) {
  if (row < 0 || row >= op_table_rows || !word) return 0;
  const char* name = quilm_string(op_table[row].name_text);
  int compared = 0;
  // Stops at the end of the name or at the first word_end byte in word, whichever comes first.
  while (name[compared] && !word_end(word[compared])) {
    char n = name[compared];
    char w = word[compared];
    bool same = (n == w) || (std::isupper(static_cast<unsigned char>(n)) &&
                             std::tolower(static_cast<unsigned char>(n)) == w);
    if (!same) return 0;
    ++compared;
  }
  // The whole name was matched: the word counts only if it ends there too, so a word longer than
  // the name fails and a two-letter name matches only in full.
  if (!name[compared]) return (word_end(word[compared]) && compared >= 1) ? 1 : 0;
  // The word ended first: it is an accepted abbreviation when at least three characters matched,
  // e.g. the first three letters of a six-letter name.
  return compared >= 3 ? 1 : 0;
}

int name_op(const char* word) {
  if (!word) return op_unknown;
  // A leading '!' is tested before the copy, so anything after it is never compared.
  if (word[0] == '!') return op_comment;
  char w[verb_chars + 1];
  int n = 0;
  // At most verb_chars (10) characters are copied and lowered, so a longer word is compared on its
  // first ten only; copying stops at NUL, not at word_end.
  for (; n < verb_chars && word[n]; ++n) {
    unsigned char c = static_cast<unsigned char>(word[n]);
    w[n] = std::isupper(c) ? static_cast<char>(std::tolower(c)) : word[n];
  }
  w[n] = 0;
  // The calendar word is tested before the table, so it wins over any row it would also
  // abbreviate.
  if (std::strcmp(w, quilm_string(txt_word_calendar)) == 0) return op_calendar_date;
  // The first matching row in table order wins; this is why the outlier prior row comes before the
  // outlier model row.
  for (int row = 0; row < op_table_rows; ++row)
    if (check_verb(row, w)) return op_table[row].code;
  // These extra words are tried only after no row matched.
  if (std::strcmp(w, quilm_string(txt_word_c14)) == 0) return op_c14_bp;
  if (std::strcmp(w, quilm_string(txt_word_outlier)) == 0) return op_outlier_prior;
  if (std::strcmp(w, quilm_string(txt_word_file_prior)) == 0) return op_file_distribution;
  if (std::strcmp(w, quilm_string(txt_word_cal_date)) == 0) return op_calendar_date;
  return op_unknown;
}

// time_none, time_data_grid (7) and any other value give "".
const char* report_type_name(int t) {
  switch (t) {
    case time_date:
      return "date";
    case time_number:
      return "number";
    case time_interval:
      return "interval";
    case time_order:
      return "order";
    case time_correlation:
      return "correlation";
    case time_curve:
      return "curve";
    case time_model:
      return "model";
    default:
      return "";
  }
}

// ----- Labels and dates ----------------------------------------------------

const char* prdate(double x) { return format_rotating(wrdate(x), date_format()); }

// The error goes through wrerr and then the same resolution format as dates.
const char* prerr(double e, double x) { return format_rotating(wrerr(e, x), date_format()); }

// Four forms: x alone when plus is 0; x, plus-minus sign and plus when the errors are equal (just
// the sign and plus when x is 0); otherwise x+plus-minus, or +plus-minus when x is 0.
void make_label(char* buf, double x, double plus, double minus, std::size_t size) {
  if (!buf || size == 0) return;
  const char* pm = quilm_string(txt_plusminus);
  if (plus == 0) {
    // Unlike make_valuelabel, x is printed even when it is 0, e.g. "0".
    print_bounded(buf, size, "%s%s%s", prdate(x), "", "");
  } else if (plus == minus) {
    if (x != 0)
      print_bounded(buf, size, "%s%s%s", prdate(x), pm, prdate(plus));
    else
      print_bounded(buf, size, "%s%s%s", pm, prdate(plus), "");
  } else if (x != 0) {
    // The three prdate calls take the three rotating buffers in turn, so a, b and c stay distinct
    // until print_bounded reads them; a fourth call would overwrite a.
    const char* a = prdate(x);
    const char* b = prdate(plus);
    const char* c = prdate(minus);
    print_bounded(buf, size, "%s+%s-%s", a, b, c);
  } else {
    const char* b = prdate(plus);
    const char* c = prdate(minus);
    print_bounded(buf, size, "+%s-%s%s", b, c, "");
  }
}

// A null name gives an empty label.
void name_label(char* buf, const char* name, std::size_t size) {
  if (!buf || size == 0) return;
  copy_bounded(buf, name ? name : "", size);
}

void sprint_date(char* buf, double x, double plus, double minus, int flag, std::size_t size) {
  if (!buf || size == 0) return;
  double v = x;
  const char* suffix = "";
  bool bp_case = false;
  // BC/AD form applies only to date reports with sign off; there is no year zero, so with resol 1
  // x = 0 reads 1 BC and x = -99 reads 100 BC.
  if (bcad) {
    if (rp_type == time_date && !sign) {
      if (x >= 1) {
        // With resol above 1 both eras shift by half a year, e.g. x = 10 reads 9.5 AD.
        v = resol > 1 ? x - 0.5 : x;
        suffix = quilm_string(txt_suffix_ad);
      } else {
        v = resol > 1 ? 1.5 - x : 1 - x;
        suffix = quilm_string(txt_suffix_bc);
      }
    }
  } else if (rp_type == time_date) {
    // BP form: e.g. present 1950 and x = 1850 give 100; the BP suffix is added only when sign is
    // off.
    v = present - x;
    bp_case = true;
    if (!sign) suffix = quilm_string(txt_suffix_bp);
  }
  if (flag) {
    // Subtracting from present reverses direction, so the error toward later dates becomes the
    // error toward smaller BP values; plus and minus are swapped.
    if (bp_case)
      make_label(buf, v, minus, plus, size);
    else
      make_label(buf, v, plus, minus, size);
    // With errors shown, the plain suffix text replaces the era suffix chosen above, and nothing
    // is added when sign is set.
    if (!sign) append_bounded(buf, quilm_string(txt_suffix_plain), size);
  } else {
    // Without the flag, errors are dropped so make_label prints only the value, then the era
    // suffix.
    make_label(buf, v, 0, 0, size);
    append_bounded(buf, suffix, size);
  }
}

void report_date(double x) {
  char buf[date_label_size];
  // flag 0: the value and its era suffix only, cut to fit the 24-character buffer.
  sprint_date(buf, index_date(x), 0, 0, 0, sizeof buf);
  report_string(buf);
}

int mult_ranges() {
  int n = 0;
  // sd[0] is not counted; two or three nonzero levels among sd[1..3] give 1.
  for (int k = 1; k <= 3; ++k)
    if (sd[k]) ++n;
  return n > 1 ? 1 : 0;
}

double offsdate(double x) { return bcad ? x : present - x; }
double index_date(double x) { return x; }
double date_index(double x) { return x; }
double wrdate(double x) { return x; }
double wrerr(double e, double) { return e; }
double rddate(double x) { return x; }
double rderr(double e, double) { return e; }

// ----- One-line services ---------------------------------------------------

void op_id(char* buf, int op) {
  if (!buf) return;
  // Size 7 holds "_", up to five name characters and NUL; the comment code gives "_ !", an unknown
  // code "_".
  std::snprintf(buf, 7, "_%.5s", p_op_name(op));
}

const char* p_op_help(int op) {
  const OpRow* row = op_row(op);
  // Through described_as, the F14C row returns the BP row's description text and the BP row the
  // F14C one's.
  return row ? quilm_string(row->help_text) : "";
}

void op_help(char* buf, int op) {
  if (!buf) return;
  copy_bounded(buf, p_op_help(op), max_table_line + 1);
}

void make_no(double* acc, char ch) {
  if (!acc) return;
  *acc *= 36;
  if (ch >= '0' && ch <= '9')
    *acc += ch - '0';
  else if (ch >= 'A')
    *acc += ch - 55;
}

char make_char(double* acc) {
  if (!acc) return '0';
  // The digit comes from |acc| mod 36; a non-finite acc gives digit 0.
  double m = std::fmod(std::fabs(*acc), 36.0);
  int d = std::isfinite(m) ? static_cast<int>(m) : 0;
  *acc /= 36;
  return d < 10 ? static_cast<char>('0' + d) : static_cast<char>('A' + d - 10);
}

void make_valuelabel(char* buf, double x, double plus, double minus, std::size_t size) {
  if (!buf || size == 0) return;
  // The buffer is emptied first, so the early return below leaves "".
  buf[0] = 0;
  if (plus == 0 && x == 0) return;
  // Numbers are printed directly with "%lg" and do not use the rotating prdate buffers, e.g. x 5
  // and errors 0.2 give "5", the plus-minus sign, "0.2".
  if (plus == 0)
    std::snprintf(buf, size, "%lg", x);
  else if (plus == minus) {
    if (x != 0)
      std::snprintf(buf, size, "%lg%s%lg", x, quilm_string(txt_plusminus), plus);
    else
      std::snprintf(buf, size, "%s%lg", quilm_string(txt_plusminus), plus);
  } else if (x != 0)
    std::snprintf(buf, size, "%lg+%lg-%lg", x, plus, minus);
  else
    std::snprintf(buf, size, "+%lg-%lg", plus, minus);
}

void make_4label(char* buf, double x, double e, double y, double f, std::size_t size) {
  if (!buf || size == 0) return;
  char first[label_size];
  char second[label_size];
  // Both halves use equal errors and the default label_size, which matches first and second; the
  // joined text is cut to size.
  make_valuelabel(first, x, e, e);
  make_valuelabel(second, y, f, f);
  std::snprintf(buf, size, "%s %s", first, second);
}

double scdate(const char* text) {
  bool percent, ok;
  double v = scan_number(text, &percent, &ok);
  if (!ok) return scan_failed;
  if (percent) {
    // A percentage of 0 has no finite age; it fails like a negative one.
    if (!(v > 0)) return scan_failed;
    return F14C_Date(v / 100);
  }
  // A plain number is returned as given, with no conversion.
  return v;
}

double scerr(const char* text, double) {
  bool percent, ok;
  double v = scan_number(text, &percent, &ok);
  if (!ok) return scan_failed;
  if (percent) {
    // A zero percentage passes here, giving an error of zero percent; only a negative one fails.
    if (v < 0) return scan_failed;
    return F14CErr_DateErr(1, v / 100);  // an error of v% of F14C 1
  }
  return v;
}
