// The result file, the summary file and the data-file reader.
#include "runtime/calrep.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"

int rp_type = time_date;
int calendar = 1;
double infdate = 0, inferror = 0, infasym = 0;
int reportbat = 1;
int firstbat = 0;
int defaultop = op_c14_bp;
char test_line[max_line + 1] = "";
int test_count = 0;

namespace {
std::string report_name;  // name of the open result file, for messages about it
bool item_recorded = true;  // the open item has a summary record

// Date("d", a) makes d the sum of a reference to a and 0: those two operands
// are the program's, not items the user wrote, so they have no record of
// their own in the summary (d has a's value in its record).
bool has_summary_record(const CDateGroup* element) {
  return !element || !element->parent || !element->parent->alias;
}
}  // namespace

void reset_calrep_state() {
  rp_type = time_date;
  calendar = 1;
  infdate = inferror = infasym = 0;
  reportbat = 1;
  firstbat = 0;
  defaultop = op_c14_bp;
  test_line[0] = 0;
  test_count = 0;
  item_recorded = true;
}

// ----- Numbers ---------------------------------------------------------------
//
// Cells, dates and statistics are most of the result file. printf's
// conversions are general (any precision, any magnitude, the current locale)
// and cost several times the exact special cases below, which give the very
// same text: a double below 2^52 in size is m x 2^-s with integers m < 2^53
// and s > 0, and its d decimals are fr x 10^d / 2^s for the fraction bits fr
// of m, rounded to the nearest integer and a tie to the even digit, which is
// how printf rounds the exact value (in the default rounding mode, the only
// one the program uses). What they do not cover goes to printf.

namespace {

// hi:lo = a x b.
void multiply_wide(uint64_t a, uint32_t b, uint64_t* hi, uint64_t* lo) {
  const uint64_t low = (a & 0xffffffffu) * b;
  const uint64_t high = (a >> 32) * b;
  *lo = low + (high << 32);
  *hi = (high >> 32) + (*lo < low ? 1 : 0);
}

// Bits below the k lowest (k < 64).
constexpr uint64_t low_bits(unsigned k) { return k ? (uint64_t(1) << k) - 1 : 0; }

// 10^d = 5^d x 2^d for the decimals d of the fixed notation.
constexpr uint32_t fives[fixed_max_decimals + 1] = {1,    5,     25,    125,    625,
                                                    3125, 15625, 78125, 390625, 1953125};
constexpr uint64_t tens[fixed_max_decimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Doubles of at least 2^52 in size (no fraction bits) are left to printf.
constexpr int fixed_fast_exponent = 52;
// "%lg" writes 6 significant digits; in fixed notation when the exponent of
// the rounded value is below 6 (and at least -4: values below 1 go to printf).
constexpr int general_digits = 6;

// A finite double rounded to d decimals (0 to 9).
struct Rounded {
  bool negative;
  uint64_t whole;     // whole part, after a carry from the decimals
  uint64_t decimals;  // below 10^d
};

// v rounded to d decimals, exactly; false when v is not finite or 2^52 or
// more in size.
bool round_fixed(double v, int d, Rounded* r) {
  if (!std::isfinite(v)) return false;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  r->negative = (bits >> 63) != 0;
  const int biased = int((bits >> 52) & 0x7ff);
  uint64_t m = bits & low_bits(52);
  if (biased) m |= uint64_t(1) << 52;
  // |v| = m x 2^(exponent - 52), subnormals with the exponent of the smallest normal.
  const int exponent = (biased ? biased : 1) - 1023;
  if (exponent >= fixed_fast_exponent) return false;
  const unsigned s = unsigned(52 - exponent);  // 1 to 1074
  const uint64_t whole = s < 64 ? m >> s : 0;
  const uint64_t fr = s < 64 ? m & low_bits(s) : m;  // below 2^s and 2^53

  // q = fr x 10^d / 2^s = fr x 5^d / 2^(s - d), at most 10^d once rounded.
  uint64_t q = 0;
  bool up = false;
  auto last_digit_odd = [&] { return d ? (q & 1) != 0 : (whole & 1) != 0; };
  if (s <= unsigned(d)) {
    q = (fr * fives[d]) << (unsigned(d) - s);  // exact
  } else {
    const unsigned t = s - unsigned(d);
    uint64_t hi, lo;  // fr x 5^d, below 2^74
    multiply_wide(fr, fives[d], &hi, &lo);
    if (t < 64) {
      q = (lo >> t) | (hi << (64 - t));
      const uint64_t rest = lo & low_bits(t), half = uint64_t(1) << (t - 1);
      up = rest > half || (rest == half && last_digit_odd());
    } else if (t < 128) {
      q = hi >> (t - 64);
      const uint64_t rest_hi = hi & low_bits(t - 64);
      const uint64_t half_hi = t == 64 ? 0 : uint64_t(1) << (t - 65);
      const uint64_t half_lo = t == 64 ? uint64_t(1) << 63 : 0;
      if (rest_hi != half_hi)
        up = rest_hi > half_hi;
      else
        up = lo > half_lo || (lo == half_lo && last_digit_odd());
    }  // t >= 128: the product is below half of 2^t, q stays 0
  }
  if (up) ++q;
  r->whole = whole;
  if (q == tens[d]) {
    ++r->whole;
    q = 0;
  }
  r->decimals = q;
  return true;
}

// Writes the decimal digits of n at p; returns the end.
char* put_digits(char* p, uint64_t n) {
  char digits[20];
  int k = 0;
  do {
    digits[k++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  while (k) *p++ = digits[--k];
  return p;
}

// Writes d digits of n (below 10^d), leading zeros included; returns the end.
char* put_decimals(char* p, uint64_t n, int d) {
  for (int k = d - 1; k >= 0; --k) {
    p[k] = char('0' + n % 10);
    n /= 10;
  }
  return p + d;
}

}  // namespace

int format_fixed(double v, int decimals, char* out) {
  const int d = decimals < 1 ? 1 : (decimals > fixed_max_decimals ? fixed_max_decimals : decimals);
  if (!std::isfinite(v)) return std::snprintf(out, fixed_text_size, "NaN");
  Rounded r;
  if (!round_fixed(v, d, &r)) return std::snprintf(out, fixed_text_size, "%.*lf", d, v);
  char* p = out;
  if (r.negative) *p++ = '-';
  p = put_digits(p, r.whole);
  *p++ = '.';
  p = put_decimals(p, r.decimals, d);
  *p = 0;
  return int(p - out);
}

int format_general(double v, char* out) {
  if (!std::isfinite(v)) return std::snprintf(out, fixed_text_size, "NaN");
  const double a = std::fabs(v);
  if (!(a >= 1.0 && a < tens[general_digits])) return std::snprintf(out, fixed_text_size, "%lg", v);
  // Exponent x of v (10^x <= |v| < 10^(x + 1)): the powers of ten are exact.
  int x = 0;
  while (a >= double(tens[x + 1])) ++x;
  const int d = general_digits - 1 - x;
  Rounded r;
  round_fixed(v, d, &r);
  char* p = out;
  if (r.whole >= tens[x + 1]) {
    // Rounded up to 10^(x + 1): a digit more and no decimals, unless that
    // takes the exponent to 6, which "%lg" writes in exponent notation.
    if (x + 1 >= general_digits) return std::snprintf(out, fixed_text_size, "%lg", v);
    if (r.negative) *p++ = '-';
    p = put_digits(p, r.whole);
    *p = 0;
    return int(p - out);
  }
  if (r.negative) *p++ = '-';
  p = put_digits(p, r.whole);
  if (r.decimals) {
    // Trailing zeros of the decimals are not written.
    uint64_t q = r.decimals;
    int n = d;
    while (q % 10 == 0) {
      q /= 10;
      --n;
    }
    *p++ = '.';
    p = put_decimals(p, q, n);
  }
  *p = 0;
  return int(p - out);
}

namespace {

// A number as the result file writes it: "NaN" for a value that is not
// finite. The usual notations ("%lg" and fixed decimals) by the exact routines
// above, any other format by printf.
struct Num {
  char s[fixed_text_size];
  explicit Num(double v) { format_general(v, s); }
  // Fixed notation with d decimals, right-aligned in width characters.
  Num(double v, int d, int width = 0) {
    int n = format_fixed(v, d, s);
    if (n < width && std::isfinite(v)) {
      std::memmove(s + (width - n), s, size_t(n) + 1);
      std::memset(s, ' ', size_t(width - n));
    }
  }
  Num(double v, const char* format) {
    if (!std::isfinite(v))
      std::snprintf(s, sizeof s, "NaN");
    else if (std::strcmp(format, "%lg") == 0)
      format_general(v, s);
    else
      std::snprintf(s, sizeof s, format, v);
  }
};

// Appends v with `decimals` decimals (format_fixed) to line.
void append_fixed(std::string& line, double v, int decimals) {
  char text[fixed_text_size];
  line.append(text, size_t(format_fixed(v, decimals, text)));
}

}  // namespace

namespace {

const char* str(int n) { return quilm_string(n); }

// Copies the file `path` line by line into the result file; nothing when it
// cannot be opened.
void copy_file_into_report(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  char line[report_copy_line];
  while (std::fgets(line, sizeof line, f)) std::fputs(line, reportfile);
  std::fclose(f);
}

void flush_streams() {
  if (reportfile) std::fflush(reportfile);
  if (output) std::fflush(output);
  if (tabbed) std::fflush(tabbed);
}

// Keeps a copy of a (nothing when a is null) in slot no of the posterior
// table (dist_posterior) or of the likelihood table (other kinds), freeing the old one.
void store_slot(int no, int kind, const realarray* a) {
  realarray** slots = kind == dist_posterior ? posterior_memory : likelihood_memory;
  realarray* copy = a ? makecopy(a) : nullptr;
  realarray* old = slots[no];
  slots[no] = copy;
  if (old != a) lose(old);
}

// Property lists nest through model-element values; deeper than this the
// value is written as null, so a list that holds itself cannot recurse forever.
constexpr int max_literal_depth = 32;

void write_literal(FILE* f, CDateGroup* e, int depth);

// One value of a property record. Values without a literal (none, code text,
// an element without records) are written as null, so the statement stays complete.
void write_value(FILE* f, const result& v, int depth) {
  switch (v.type) {
    case result_real:
      fput_number(f, v.real, "%.12lg");
      break;
    case result_bool:
      std::fputs(v.boolean ? "true" : "false", f);
      break;
    case result_string:
      std::fprintf(f, "\"%s\"", esc_str(v.text));
      break;
    case result_group:
      write_literal(f, v.group, depth + 1);
      break;
    default:
      std::fputs("null", f);
  }
}

void write_literal(FILE* f, CDateGroup* e, int depth) {
  if (!e || !e->data || depth > max_literal_depth) {
    std::fputs("null", f);
    return;
  }
  bool list = e->op == op_value_list;
  std::fputc(list ? '[' : '{', f);
  for (ttdataholder* d = e->data; d; d = d->next) {
    if (d != e->data) std::fputc(',', f);
    if (!list) std::fprintf(f, "\"%s\":", esc_str(d->name));
    write_value(f, d->datum, depth);
  }
  std::fputc(list ? ']' : '}', f);
}

}  // namespace

void fput_number(FILE* f, double v, const char* format) {
  if (!f) return;
  std::fputs(Num(v, format).s, f);
}

// An item's name as one field of a summary record: a name holding the column
// separator, the record separator, a line end or a double quote would break
// the record, so it is put in double quotes (inner quotes doubled) and its
// line ends become blanks. Other names stand as they are.
static std::string summary_field(const std::string& name) {
  const std::string column = str(txt_column_sep), record = str(txt_record_sep);
  auto holds = [&name](const std::string& part) {
    return !part.empty() && name.find(part) != std::string::npos;
  };
  if (!holds(column) && !holds(record) && name.find_first_of("\r\n\"") == std::string::npos)
    return name;
  std::string field = "\"";
  for (char c : name) {
    if (c == '"')
      field += "\"\"";
    else if (c == '\r' || c == '\n')
      field += ' ';
    else
      field += c;
  }
  return field + "\"";
}

// ----- Result file ---------------------------------------------------------

void open_report(const char* name) {
  if (reportfile) {
    std::fclose(reportfile);
    reportfile = nullptr;
  }
  const char* base = (name && name[0]) ? name : str(txt_default_input);
  std::string path = file_with_ext(base, str(txt_ext_result));
  reportfile = std::fopen(path.c_str(), "w");
  if (!reportfile) {
    output_fault(txt_cannot_write, path.c_str());
    report_name.clear();
    return;
  }
  report_name = path;
  copy_file_into_report(in_source_dir(str(txt_header_file)));
  std::fputs("qmd[0]={};\n", reportfile);
  std::fputs("qmd[0].likelihood={};\n", reportfile);
  std::fputs("qmd[0].posterior={};\n", reportfile);
}

int close_report() {
  if (!reportfile) return 1;
  copy_file_into_report(in_source_dir(str(txt_footer_file)));
  // A full disk or a failing device shows only here: a result file that lost
  // lines must not pass for a complete one.
  bool failed = std::fflush(reportfile) != 0 || std::ferror(reportfile);
  if (std::fclose(reportfile) != 0) failed = true;
  reportfile = nullptr;
  if (failed) output_fault(txt_write_failed, report_name.c_str());
  report_name.clear();
  return failed ? 0 : 1;
}

const char* report_file_name() { return report_name.c_str(); }

int checkbat() {
  if (reportbat && !tabbed) {
    tabbed = std::fopen(str(txt_fallback_summary), "w");
    if (!tabbed) reportbat = 0;
    firstbat = 1;
  }
  return reportbat;
}

void report_inf(int no, int level, int op, const char* name, double date, double error, double,
                double asym, CDateGroup* element, const char* label) {
  if (silent) return;
  // Messages kept while a parameter given as an element was calculated
  // belong to the item that takes its distribution: the one opened here, or
  // found open.
  if (no == infno) return say_kept_messages();
  if (!name) name = "";
  infno = no;
  infline = 0;
  errline = 0;
  // Item 0's posterior comment counter is left alone: resetting it here would
  // start qmd[0].posterior.comment again and lose the comments written so far.
  rptline[0] = 0;
  escline[0] = 0;

  const char* opname = p_op_name(op);
  int kind = report_type(op);
  calendar = (op == op_curve_offset || op == op_curve_mix || op_is_radiocarbon(op)) ? 0 : 1;
  rp_posterior = op == op_posterior_report ? 1 : 0;
  if (kind == time_date) rp_type = time_date;
  if (kind == time_interval) rp_type = time_interval;
  infdate = date;
  inferror = error;
  infasym = asym;
  if (op == op_c14_f14c) {
    infdate = F14C_Date(date);
    inferror = F14CErr_DateErr(date, error);
  }

  if (reportfile && no != 0) {
    FILE* f = reportfile;
    std::fprintf(f, "if(!qmd[%d]){qmd[%d]={};};\n", no, no);
    std::fprintf(f, "qmd[%d].ref=\"%s\";\n", no, esc_str(calref));
    if (rp_posterior)
      std::fprintf(f, "if(!qmd[%d].name){qmd[%d].name=\"%s\";}\n", no, no, esc_str(name));
    else
      std::fprintf(f, "qmd[%d].name=\"%s\";\n", no, esc_str(name));
    if (!rp_posterior) {
      std::fprintf(f, "qmd[%d].op=\"%s\";\n", no, esc_str(opname));
      if (element) {
        std::string param = element->parameters_text();
        std::fprintf(f, "qmd[%d].param=\"%s\";\n", no, esc_str(param.c_str()));
      }
    }
    if (level >= 0) std::fprintf(f, "qmd[%d].level=%d;\n", no, level);
    item_recorded = has_summary_record(element);
    if (item_recorded && checkbat()) {
      if (!firstbat)
        std::fputs(str(txt_record_sep), tabbed);
      else
        firstbat = 0;
      // The '@' of a posterior record belongs to its name field, so that a
      // quoted name keeps the mark inside its quotes.
      std::string record = element ? element->either_text() : std::string(name);
      if (rp_posterior) record.insert(0, "@");
      std::fprintf(tabbed, "%s%s", summary_field(record).c_str(), str(txt_column_sep));
    }
    // A date or error that is no number (an F14C error whose age error
    // overflows) has nothing to show: the item is refused with a warning.
    if ((calendar == 0 || rp_posterior) && (infdate != 0 || inferror != 0) &&
        std::isfinite(wrdate(infdate)) && std::isfinite(wrerr(inferror, infdate))) {
      std::fprintf(f, "qmd[%d].date=%s;\n", no, Num(wrdate(infdate)).s);
      std::fprintf(f, "qmd[%d].error=%s;\n", no, Num(wrerr(inferror, infdate)).s);
    }
    std::fprintf(f, "qmd[%d].%s={};\n", no, bayesian());
  }

  const char* shown = name[0] || !label ? name : label;
  if (shown[0]) {
    set_oper_comment(shown);
    report_string(shown);
    report_string(str(txt_after_name));
  }
  if (element) {
    std::string text = element->all_text();
    report_string(text.c_str());
  } else if (opname[0] && op != defaultop) {
    report_string(opname);
    report_string(str(txt_after_op));
  }
  report_string(str((mult_ranges() || wholerange == 0) ? txt_levels_follow : txt_single_level));

  if (reportfile && no != 0) std::fprintf(reportfile, "qmd[%d].%s.range=[];\n", no, bayesian());
  say_kept_messages();
}

void report_range(int k, int percent, range_d* list, int type) {
  if (silent || !list) return;
  if (list->prob == 0) list->prob = 1;
  rp_type = type;
  auto shown = [&](const range_d* r) { return percent ? 100 * r->prob * propsd(k) : r->prob; };

  if (reportfile && infno > 0) {
    FILE* f = reportfile;
    const char* s = bayesian();
    std::fprintf(f, "qmd[%d].%s.range[%d]=[];\n", infno, s, k);
    int i = 0;
    for (const range_d* r = list; r; r = r->next, ++i) {
      Num p(shown(r), 6);
      if (r->length > 0)
        std::fprintf(f, "qmd[%d].%s.range[%d][%d]=[%s, %s, %s];\n", infno, s, k, i,
                     Num(wrdate(r->start)).s, Num(wrdate(r->start + r->length)).s, p.s);
      else if (r->length == 0)
        std::fprintf(f, "qmd[%d].%s.range[%d][%d]=[%s, \"%s\", %s];\n", infno, s, k, i,
                     Num(wrdate(r->start)).s, esc_str(str(txt_open_end)), p.s);
      else
        std::fprintf(f, "qmd[%d].%s.range[%d][%d]=[\"%s\", %s, %s];\n", infno, s, k, i,
                     esc_str(str(txt_open_end)), Num(wrdate(r->start)).s, p.s);
    }
  }

  if (k < 0 || k > 3 || !sd[k]) return;

  if (mult_ranges()) {
    if (percent)
      report_format("%s%s%s", str(txt_level_head), Num(100 * propsd(k), 1, 4).s,
                    str(txt_level_percent));
    else
      report_format("%s%d%s", str(txt_level_head), k, str(txt_level_sigma));
  }
  for (const range_d* r = list; r; r = r->next) {
    report_string(str(txt_range_start));
    std::string text;
    if (wholerange)
      text = str(txt_whole_range);
    else if (percent)
      text = std::string(str(txt_prob_open)) + Num(shown(r), 1, 4).s + "%" + str(txt_prob_close);
    else
      text = std::string(str(txt_prob_open)) + Num(r->prob, 2, 4).s + str(txt_prob_close);
    const char* prob = text.c_str();
    if (r->length > 0) {
      report_date(r->start);
      report_string(prob);
      report_date(r->start + r->length);
    } else if (r->length == 0) {
      report_date(r->start);
      report_string(prob);
      report_string(str(txt_open_end));
    } else {
      report_string(str(txt_open_end));
      report_string(prob);
      report_date(r->start);
    }
    report_string(str(r->next ? txt_range_sep : txt_range_last));
  }

  if (item_recorded && checkbat()) {
    smoothrange(list, 32000, 0);
    const range_d* r = list;
    bool plain = bcad || type == time_interval;
    double from = plain ? index_date(r->start) : offsdate(r->start);
    double to = plain ? index_date(r->start + r->length) : offsdate(r->start + r->length);
    const char* sep = str(txt_column_sep);
    if (r->length > 0)
      std::fprintf(tabbed, "%s%s%s%s", Num(wrdate(from)).s, sep, Num(wrdate(to)).s, sep);
    else if (r->length == 0)
      std::fprintf(tabbed, "%s%s%s", Num(wrdate(from)).s, sep, sep);
    else
      std::fprintf(tabbed, "%s%s%s", sep, Num(wrdate(from)).s, sep);
  }
}

void report_sumstat(const char* key, double value, int) {
  if (silent || !reportfile) return;
  std::fprintf(reportfile, "qmd[%d].%s.%s=%s;\n", infno, bayesian(), key ? key : "", Num(value).s);
}

void report_dist(realarray* a, const char*, int, int kind) {
  if (silent) return;
  report_string(str(txt_dist_end));
  // An array without cells (the stand-in for a data file that gave nothing)
  // is said once; trimming and summing it would each say it again.
  const bool cells = a && a->count > 0;
  if (a && !cells) warn(txt_no_values, oper_comment);
  if (cells) shrink(a, 1e-6, 0, 0);
  if (infno < 0) return;
  // The copy is kept whether or not a result file is open: the calculation and
  // the sampler read it.
  if (infno >= max_elements) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "%d", infno);
    warn(txt_slot_beyond, detail);
  } else {
    store_slot(infno, kind, a);
  }
  if (reportfile && a) {
    FILE* f = reportfile;
    const char* s = bayesian();
    if (rp_type == time_interval) std::fprintf(f, "qmd[%d].relative=true;\n", infno);
    if (cells && !integrated(a)) {
      double total = sum(a);
      if (total != 0) std::fprintf(f, "qmd[%d].%s.probNorm=%s;\n", infno, s, Num(1 / total).s);
    }
    std::fprintf(f, "qmd[%d].%s.start=%s;\n", infno, s, Num(wrdate(a->start)).s);
    std::fprintf(f, "qmd[%d].%s.resolution=%s;\n", infno, s, Num(wrdate(a->resolution)).s);
    // The cells, the bulk of the file, go out in one piece.
    std::string line = "qmd[" + std::to_string(infno) + "]." + s + ".prob=[";
    line.reserve(line.size() + size_t(a->count) * 10 + 3);
    for (uint32_t i = 0; i < a->count; ++i) {
      if (i) line += ", ";
      append_fixed(line, a->values[i], 6);
    }
    line += "];\n";
    std::fwrite(line.data(), 1, line.size(), f);
  }
  flush_streams();
  infno = 0;
}

void report_out_array(const char* name, const double* v, unsigned from, unsigned n, unsigned step) {
  if (!reportfile) return;
  // Curve columns are written with one or two decimals (by the grid's
  // resolution) and a whole array goes out in one piece.
  const int decimals = resol < 0.01 ? 0 : (resol < 1 ? 2 : 1);
  std::string line = std::string(name ? name : "") + "=[";
  line.reserve(line.size() + size_t(n) * 8 + 3);
  uint64_t end = static_cast<uint64_t>(n) * step;
  if (v && step > 0) {
    for (uint64_t i = from; i < end; i += step) {
      if (i != from) line += ',';
      if (decimals)
        append_fixed(line, v[i], decimals);
      else
        line += Num(v[i]).s;
    }
  }
  line += "];\n";
  std::fwrite(line.data(), 1, line.size(), reportfile);
}

void report_curve(int n, realarray* bp, realarray* sigma, const char* ref) {
  if (!reportfile) return;
  FILE* f = reportfile;
  // The item may not have been opened yet; the line must still run.
  std::fprintf(f, "if(!qmd[%d]){qmd[%d]={};};\n", n, n);
  std::fprintf(f, "qmd[%d].calib=%d;\n", n, n);
  std::fprintf(f, "calib[%d]={};\n", n);
  std::fprintf(f, "calib[%d].ref=\"%s\";\n", n, esc_str(ref ? ref : ""));
  if (bp) {
    std::fprintf(f, "calib[%d].start=%s;\n", n, Num(wrdate(bp->start + bp->resolution)).s);
    std::fprintf(f, "calib[%d].resolution=%s;\n", n, Num(wrdate(bp->resolution)).s);
  }
  // The end cells, which the curve grid keeps empty, are not written.
  auto inner = [](const realarray* a) -> unsigned {
    return (a && a->values && a->count >= 2) ? a->count - 1 : 0;
  };
  std::fprintf(f, "calib[%d].", n);
  report_out_array("bp", bp ? bp->values : nullptr, 1, inner(bp), 1);
  std::fprintf(f, "calib[%d].", n);
  report_out_array("sigma", sigma ? sigma->values : nullptr, 1, inner(sigma), 1);
  if (rawdata) {
    const double* rows = raw ? &raw[0][0] : nullptr;
    unsigned len = raw && rawlen > 0 ? static_cast<unsigned>(rawlen) : 0;
    std::fprintf(f, "calib[%d].", n);
    report_out_array("rawcal", rows, 0, len, 4);
    std::fprintf(f, "calib[%d].", n);
    report_out_array("rawbp", rows, 1, len, 4);
    std::fprintf(f, "calib[%d].", n);
    report_out_array("rawsigma", rows, 2, len, 4);
    if (len > 0 && raw[0][3] != no_calendar_error) {
      std::fprintf(f, "calib[%d].", n);
      report_out_array("rawcalsig", rows, 3, len, 4);
    }
  }
}

int report_normal(result* value) {
  if (silent) return 0;
  if (!value) return 1;
  char buf[max_line + 1];
  switch (value->type) {
    case result_real:
      copy_bounded(buf, Num(value->real).s, sizeof buf);
      break;
    case result_bool:
      std::snprintf(buf, sizeof buf, "%s", value->boolean ? "TRUE" : "FALSE");
      break;
    case result_string:
      std::snprintf(buf, sizeof buf, "\"%s\"", esc_str(value->text));
      break;
    default:
      return 1;
  }
  report_string(buf);
  report_ln();
  return 1;
}

// ----- Single values -------------------------------------------------------

// Single values, like every other record, are not written while silent: the
// grid distribution evaluates its expression once per cell.
void report_axis(int no, double min, double max) {
  if (silent || !reportfile) return;
  std::fprintf(reportfile, "qmd[%d].axis={min: %s, max: %s };\n", std::abs(no), Num(min).s,
               Num(max).s);
}

namespace {
void single_value(int no, const char* key, double v) {
  if (silent || !reportfile) return;
  std::fprintf(reportfile, "qmd[%d].%s=%s;\n", std::abs(no), key, Num(v, 1).s);
}
void single_text(int no, const char* key, const char* text) {
  if (silent || !reportfile) return;
  // Escaped so that a quote in the text cannot end the statement early.
  std::fprintf(reportfile, "qmd[%d].%s=\"%s\";\n", std::abs(no), key, esc_str(text ? text : ""));
}
}  // namespace

void report_agreement(int no, double a) { single_value(no, "posterior.agreement", a); }
void report_probability(int no, double p) { single_value(no, "posterior.probability", p); }
void report_likelihood(int no, double v) { single_value(no, "posterior.likelihood", v); }
void report_convergence(int no, double c) { single_value(no, "posterior.convergence", c); }

void report_overallagreement(int no, double a, const char* text) {
  single_text(no, "posterior.overallAgreementText", text);
  single_value(no, "posterior.overallAgreement", a);
}

void report_dynamicagreement(int no, double a, const char* text) {
  single_text(no, "posterior.modelAgreementText", text);
  single_value(no, "posterior.modelAgreement", a);
}

void report_calcagreement(int no, double a, const char* text) {
  single_text(no, "likelihood.overallAgreementText", text);
  single_value(no, "likelihood.overallAgreement", a);
}

void report_XTest(int no, const char* text) { single_text(no, "likelihood.testText", text); }

// ----- Small services ------------------------------------------------------

void test_print(int every, int count) {
  int number = test_count++;
  if (every <= 0) return;
  if (number % every == 0 && static_cast<long long>(number) < static_cast<long long>(every) * count)
    error(level_warning, test_line, "Test");
}

void set_inf(int no, int posterior) {
  infno = std::abs(no);
  rp_posterior = posterior;
}

void debug_message(const char* text) {
  if (output) std::fprintf(output, "%s\n", text ? text : "");
}

void debug_dump(realarray* a) {
  if (!output || !a) return;
  std::fprintf(output, "array[start: %lg; resolution: %lg; size: %lg]\n", a->start, a->resolution,
               a->size);
  for (uint32_t i = 0; i < a->count && a->values; ++i)
    std::fprintf(output, "  %lg, %lg\n", a->start + i * a->resolution, a->values[i]);
}

void report_extras(CDateGroup* element) {
  if (silent || !reportfile || !element) return;
  FILE* f = reportfile;
  std::fprintf(f, "qmd[%d].type=\"%s\";\n", infno, report_type_name(element->type));
  if (element->gap != 0 || element->gerror != 0) {
    std::fprintf(f, "qmd[%d].gap=%s;\n", infno, Num(element->gap).s);
    std::fprintf(f, "qmd[%d].gerror=%s;\n", infno, Num(element->gerror).s);
  }
  if (element->question) std::fprintf(f, "qmd[%d].question=true;\n", infno);
  switch (element->op) {
    case op_c14_simulated:
    case op_c14_weighted_mean:
    case op_c14_f14c:
    case op_c14_bp:
      std::fprintf(f, "qmd[%d].calib=%d;\n", infno, element->calib);
      if (element->deltaR > 0) std::fprintf(f, "qmd[%d].deltaR=%d;\n", infno, element->deltaR);
      break;
    case op_sap:
      std::fprintf(f, "qmd[%d].calib=%d;\n", infno, element->calib);
      break;
    default:
      break;
  }
  if (!element->data) return;
  int no = element->own_number;
  if (element->op == op_value_list || element->op == op_value_block) {
    std::fprintf(f, "qmd[%d].data=", no);
    write_literal(f, element, 0);
    std::fputs(";\n", f);
    return;
  }
  std::fprintf(f, "qmd[%d].data={};\n", no);
  for (ttdataholder* d = element->data; d; d = d->next) {
    std::fprintf(f, "qmd[%d].data[\"%s\"]=", no, esc_str(d->name));
    write_value(f, d->datum, 0);
    std::fputs(";\n", f);
  }
}

void report_special(CDateGroup* element) {
  if (!reportfile) return;
  write_literal(reportfile, element, 0);
}

// ----- Data files ----------------------------------------------------------

namespace {

// A data file being read, with what its lines told so far that the warnings
// name them by: the number of the last line read and the first line whose
// point is not a pair of finite numbers (0 for none).
struct DataLines {
  FILE* file;
  long line = 0;
  long not_finite = 0;
};

// Reads one whole line (any length) without its line end and counts it.
// Returns false at the end of the file when nothing was read.
bool read_whole_line(DataLines* in, std::string* line) {
  line->clear();
  char piece[data_line_size];
  bool any = false;
  while (std::fgets(piece, sizeof piece, in->file)) {
    if (!any) ++in->line;
    any = true;
    line->append(piece);
    if (!line->empty() && line->back() == '\n') break;
  }
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return any;
}

// Opens a data file as named or in the input file's directory, past a UTF-8
// byte-order mark; only a regular file is read (a device or a pipe could
// block or never end), and *not_regular is set when something else lies
// under either name.
FILE* open_data(const char* name, bool* not_regular) {
  int odd = 0;
  FILE* f = open_regular_file(name, &odd);
  if (!f) {
    int odd_there = 0;
    f = open_regular_file(in_working_dir(name), &odd_there);
    odd |= odd_there;
  }
  if (odd) *not_regular = true;
  skip_utf8_mark(f);
  return f;
}

// Writes v into the cell of d at time t when t is a grid point of d (within
// a small tolerance); a value at any other time is dropped.
void write_at(realarray* d, double t, double v) {
  double x = (t - d->start) / d->resolution;
  double i = std::floor(x + 0.5);
  if (std::fabs(x - i) > 2e-5 || i < 0 || i >= d->count) return;
  d->values[static_cast<uint32_t>(i)] = v;
}

// Writes the straight line from (p, q) to (x, y) into every cell of d whose
// time lies after p up to x (x > p) or from x up to before p (x < p).
void walk_between(realarray* d, double p, double q, double x, double y) {
  if (x == p) return;
  const double r = d->resolution;
  const double last = static_cast<double>(d->count) - 1;
  auto clamp = [last](double i) { return i < 0 ? 0.0 : (i > last ? last : i); };
  double fp = (p - d->start) / r;
  double fx = (x - d->start) / r;
  double lo, hi;
  if (x > p) {
    lo = std::floor(fp + 1e-5) + 1;
    hi = std::floor(fx + 1e-5);
  } else {
    lo = std::ceil(fx - 1e-5);
    hi = std::ceil(fp - 1e-5) - 1;
  }
  if (hi < 0 || lo > last || lo > hi) return;
  uint32_t a = static_cast<uint32_t>(clamp(lo));
  uint32_t b = static_cast<uint32_t>(clamp(hi));
  for (uint32_t i = a; i <= b; ++i) {
    double t = d->start + i * r;
    double v = q + (y - q) * (t - p) / (x - p);
    // Values near the largest double overflow in that product; the fraction
    // of the way first keeps them (the values are relative: any size is one).
    if (!std::isfinite(v)) v = q + (y - q) * ((t - p) / (x - p));
    d->values[i] = v;
  }
}

// read_data_line on the file of `in`, which counts the lines read and keeps
// the line of the first point passed over for not being a pair of finite
// numbers. Returns 1 with the point in x and y, 0 at the end of the file.
int next_point(DataLines* in, double* x, double* y, char* name, double* pos, double* err) {
  std::string line;
  while (read_whole_line(in, &line)) {
    if (line.empty()) continue;
    const char* rest = line.c_str() + 1;
    char first = line[0];
    if (first == '@') {
      rp_type = time_interval;
    } else if (first == ':') {
      rp_type = time_data_grid;
      double r = 0;
      if (std::sscanf(rest, "%lg", &r) != 1 || r != resol) warn(txt_data_grid_mismatch);
    } else if (first == '$') {
      if (name) copy_bounded(name, rest, data_name_size);
      if (err && *err == -1) *err = 0;
    } else if (first == '#') {
      double a, b;
      if (std::sscanf(rest, "%lg %lg", &a, &b) == 2) {
        if (pos) *pos = rddate(a);
        if (err) *err = rderr(b, a);
      }
    } else if (first == ' ' || first == '-' || (first >= '0' && first <= '9')) {
      double a, b;
      // A point that is not a pair of finite numbers is passed over; the
      // caller names the first such line.
      if (std::sscanf(line.c_str(), "%lg %lg", &a, &b) == 2) {
        if (std::isfinite(a) && std::isfinite(b)) {
          *x = a;
          *y = b;
          return 1;
        }
        if (in->not_finite == 0) in->not_finite = in->line;
      }
    }
  }
  return 0;
}

}  // namespace

int read_data_line(FILE* file, double* x, double* y, char* name, double* pos, double* err) {
  if (!file) return 0;
  DataLines in{file};
  return next_point(&in, x, y, name, pos, err);
}

realarray* get_file(char* name, double* pos, double* err) {
  double pos_local = 0, err_local = -1;
  if (!pos) pos = &pos_local;
  if (!err) err = &err_local;
  *pos = 0;
  *err = -1;
  if (!name) return nullptr;
  // A grid mark left by an earlier file that failed must not put this file on
  // the run's grid: only a ':' line of this file does.
  if (rp_type == time_data_grid) rp_type = time_date;
  std::string work = name;
  bool not_regular = false;
  FILE* f = open_data(work.c_str(), &not_regular);
  if (!f) {
    work += str(txt_ext_data);
    f = open_data(work.c_str(), &not_regular);
  }
  if (!f) return warn_fail(nullptr, not_regular ? txt_not_regular_file : txt_file_not_found, name);

  // First pass: the span of the points and their smallest non-zero spacing.
  // A negative value, which no distribution has, is named by its first line.
  // So is a point that is not a pair of finite numbers, which is skipped.
  DataLines in{f};
  auto line_of = [&work](long n) { return work + ": " + str(txt_line) + " " + std::to_string(n); };
  bool not_finite_said = false;
  auto say_not_finite = [&]() {
    if (in.not_finite == 0 || not_finite_said) return;
    not_finite_said = true;
    warn(txt_data_not_finite, line_of(in.not_finite).c_str());
  };
  double x, y;
  const int first = next_point(&in, &x, &y, name, pos, err);
  say_not_finite();
  if (!first) {
    std::fclose(f);
    return warn_fail(nullptr, txt_no_data_points, name);
  }
  bool negative_said = false;
  auto say_negative = [&]() {
    if (y >= 0 || negative_said) return;
    negative_said = true;
    warn(txt_data_negative, line_of(in.line).c_str());
  };
  say_negative();
  double lo = x, hi = x, previous = x, dx = 0;
  while (next_point(&in, &x, &y, name, pos, err)) {
    say_not_finite();
    say_negative();
    if (x < lo) lo = x;
    if (x > hi) hi = x;
    double dist = std::fabs(previous - x);
    if (dist > 0 && (dx == 0 || dist < dx)) dx = dist;
    previous = x;
  }
  say_not_finite();  // after the last point
  std::fclose(f);

  // A file on the run's grid keeps its last point: the grid runs one cell
  // beyond the largest position, as it does for any other file.
  realarray* d = nullptr;
  if (rp_type == time_data_grid)
    d = make(lo, hi - lo + resol, resol);
  else if (dx > 0)
    d = make(lo, hi - lo + dx, dx);
  if (!d || d->count == 0 || !d->values || !(d->resolution > 0)) {
    lose(d);
    return warn_fail(nullptr, txt_no_data_grid, name);
  }

  // Second pass: the points joined by straight lines, cell by cell of the
  // grid actually made (make may have coarsened it).
  f = open_data(work.c_str(), &not_regular);
  if (!f) {
    lose(d);
    return warn_fail(nullptr, txt_file_not_found, name);
  }
  DataLines again{f};
  if (next_point(&again, &x, &y, name, pos, err)) {
    write_at(d, x, y < 0 ? 0 : y);
    double p = x, q = y < 0 ? 0 : y;
    while (next_point(&again, &x, &y, name, pos, err)) {
      if (y < 0) y = 0;
      walk_between(d, p, q, x, y);
      p = x;
      q = y;
    }
  }
  std::fclose(f);
  normalise(d);
  shrink(d, 1e-6, 0, 0);
  rp_type = time_date;
  return d;
}
