// The operation table, report kinds, and label and date formatting.
#include "runtime/calname.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

namespace {
constexpr double scan_failed = -32767;
}  // namespace

// Rows 53 and 54 are swapped on purpose: the outlier prior (75) is searched
// before the outlier model (74), so that the shorter word "Outlier" is found
// for the prior. The table holds the descriptions of operations 79 and 80 the
// other way round, so those two rows take each other's.
#define QROW(op) \
  { op, op + txt_op_name_base, op + txt_op_help_base }
#define QSWAP(op, other) \
  { op, op + txt_op_name_base, other + txt_op_help_base }
// clang-format off
const int oparray[oparray_rows][3] = {
    QROW(21),   QROW(22),   QROW(23),   QROW(24),   QROW(25),   QROW(26),   QROW(27),   QROW(28),
    QROW(29),   QROW(30),   QROW(31),   QROW(32),   QROW(33),   QROW(34),   QROW(35),   QROW(36),
    QROW(37),   QROW(38),   QROW(39),   QROW(40),   QROW(41),   QROW(42),   QROW(43),   QROW(44),
    QROW(45),   QROW(46),   QROW(47),   QROW(48),   QROW(49),   QROW(50),   QROW(51),   QROW(52),
    QROW(53),   QROW(54),   QROW(55),   QROW(56),   QROW(57),   QROW(58),   QROW(59),   QROW(60),
    QROW(61),   QROW(62),   QROW(63),   QROW(64),   QROW(65),   QROW(66),   QROW(67),   QROW(68),
    QROW(69),   QROW(70),   QROW(71),   QROW(72),   QROW(73),   QROW(75),   QROW(74),   QROW(76),
    QROW(77),   QROW(78),   QSWAP(79, 80), QSWAP(80, 79), QROW(81), QROW(82), QROW(83), QROW(84),
    QROW(85),   QROW(86),   QROW(87),   QROW(88),   QROW(89),   QROW(90),   QROW(91),   QROW(92),
    QROW(93),   QROW(94),   QROW(95),   QROW(96),   QROW(97),   QROW(98),   QROW(99),   QROW(100),
    QROW(101),  QROW(102),  QROW(103),  QROW(104),  QROW(105),  QROW(106),  {0, 0, 0}};
// clang-format on
#undef QSWAP
#undef QROW

char prdatestr[prdate_buffers][prdate_size];
int prdateno = 0;

void reset_calname_state() {
  std::memset(prdatestr, 0, sizeof prdatestr);
  prdateno = 0;
}

namespace {

// Appends src to the text in dst (a buffer of size characters), cutting at the limit.
void append_bounded(char* dst, const char* src, std::size_t size) {
  std::size_t used = std::strlen(dst);
  if (used + 1 >= size) return;
  copy_bounded(dst + used, src, size - used);
}

int row_of(int op) {
  for (int row = 0; row < oparray_rows; ++row)
    if (oparray[row][0] == op) return row;
  return -1;
}

// The end of a command word: NUL, a control character or a byte above 127.
bool word_end(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || u >= 127;
}

// Formats v into the next rotating buffer with fmt; falls back to "%lg" when
// the fixed form would not fit, so a long number is never cut into a wrong one.
const char* format_rotating(double v, const char* fmt) {
  prdateno = (prdateno + 1) % prdate_buffers;
  char* buf = prdatestr[prdateno];
  if (!std::isfinite(v)) {
    copy_bounded(buf, "NaN", prdate_size);
    return buf;
  }
  int n = std::snprintf(buf, prdate_size, fmt, v);
  if (n < 0 || n >= prdate_size) std::snprintf(buf, prdate_size, "%lg", v);
  return buf;
}

const char* date_format() { return resol > 1 ? "%.0lf" : "%lg"; }

// Writes fmt with three strings into buf of size characters.
void print_bounded(char* buf, std::size_t size, const char* fmt, const char* a, const char* b,
                   const char* c) {
  if (size == 0) return;
  std::snprintf(buf, size, fmt, a, b, c);
}

double scan_number(const char* text, bool* percent, bool* ok) {
  *ok = false;
  *percent = false;
  if (!text) return 0;
  double v = 0;
  if (text[0] == '%') {
    char c;
    if (std::sscanf(text, "%c%lf", &c, &v) == 2) {
      *percent = true;
      *ok = true;
    }
    return v;
  }
  bool digit = std::isdigit(static_cast<unsigned char>(text[0])) ||
               (text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1])));
  if (digit && std::sscanf(text, "%lf", &v) == 1) *ok = true;
  return v;
}

}  // namespace

// ----- Operation table -----------------------------------------------------

const char* p_op_name(int op) {
  if (op == op_comment) return " !";
  int row = row_of(op);
  if (row < 0) return "";
  return quilm_string(oparray[row][1]);
}

void op_name(char* buf, int op) { copy_bounded(buf, p_op_name(op), max_table_line + 1); }

int check_verb(int row, const char* word) {
  if (row < 0 || row >= oparray_rows || !word) return 0;
  const char* name = quilm_string(oparray[row][1]);
  int compared = 0;
  while (name[compared] && !word_end(word[compared])) {
    char n = name[compared];
    char w = word[compared];
    bool same = (n == w) || (std::isupper(static_cast<unsigned char>(n)) &&
                             std::tolower(static_cast<unsigned char>(n)) == w);
    if (!same) return 0;
    ++compared;
  }
  if (!name[compared]) return (word_end(word[compared]) && compared >= 1) ? 1 : 0;
  return compared >= 3 ? 1 : 0;
}

int name_op(const char* word) {
  if (!word) return op_unknown;
  if (word[0] == '!') return op_comment;
  char w[verb_chars + 1];
  int n = 0;
  for (; n < verb_chars && word[n]; ++n) {
    unsigned char c = static_cast<unsigned char>(word[n]);
    w[n] = std::isupper(c) ? static_cast<char>(std::tolower(c)) : word[n];
  }
  w[n] = 0;
  if (std::strcmp(w, quilm_string(txt_word_calendar)) == 0) return op_calendar_date;
  for (int row = 0; row < oparray_rows; ++row)
    if (check_verb(row, w)) return oparray[row][0];
  if (std::strcmp(w, quilm_string(txt_word_c14)) == 0) return op_c14_bp;
  if (std::strcmp(w, quilm_string(txt_word_outlier)) == 0) return op_outlier_prior;
  if (std::strcmp(w, quilm_string(txt_word_file_prior)) == 0) return op_file_distribution;
  if (std::strcmp(w, quilm_string(txt_word_cal_date)) == 0) return op_calendar_date;
  return op_unknown;
}

int report_type(int op) {
  switch (op) {
    case 24:
    case 30:
    case 65:
    case 68:
    case 75:
      return time_none;
    case 27:
    case 28:
    case 34:
    case 66:
    case 67:
    case 76:
    case 78:
    case 79:
    case 80:
    case 84:
    case 96:
    case 97:
      return time_date;
    case 39:
    case 48:
    case 49:
    case 50:
    case 77:
    case 90:
    case 92:
    case 100:
      return time_number;
    case 74:
      return time_interval;
    case 31:
    case 33:
    case 63:
      return time_order;
    case 32:
      return time_correlation;
    case 35:
      return time_curve;
    case 23:
    case 38:
    case 51:
    case 53:
    case 60:
    case 89:
      return time_model;
    // The remaining containers of the group class are reported as models.
    case 22:
    case 55:
    case 69:
    case 70:
    case 72:
    case 73:
    case 85:
    case 94:
    case 99:
    case 102:
    case 104:
      return time_model;
    default:
      return time_number;
  }
}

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

const char* prerr(double e, double x) { return format_rotating(wrerr(e, x), date_format()); }

void make_label(char* buf, double x, double plus, double minus, std::size_t size) {
  if (!buf || size == 0) return;
  const char* pm = quilm_string(txt_plusminus);
  if (plus == 0) {
    print_bounded(buf, size, "%s%s%s", prdate(x), "", "");
  } else if (plus == minus) {
    if (x != 0)
      print_bounded(buf, size, "%s%s%s", prdate(x), pm, prdate(plus));
    else
      print_bounded(buf, size, "%s%s%s", pm, prdate(plus), "");
  } else if (x != 0) {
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

void name_label(char* buf, const char* name, std::size_t size) {
  if (!buf || size == 0) return;
  copy_bounded(buf, name ? name : "", size);
}

void sprint_date(char* buf, double x, double plus, double minus, int flag, std::size_t size) {
  if (!buf || size == 0) return;
  double v = x;
  const char* suffix = "";
  bool bp_case = false;
  if (bcad) {
    if (rp_type == time_date && !sign) {
      if (x >= 1) {
        v = resol > 1 ? x - 0.5 : x;
        suffix = quilm_string(txt_suffix_ad);
      } else {
        v = resol > 1 ? 1.5 - x : 1 - x;
        suffix = quilm_string(txt_suffix_bc);
      }
    }
  } else if (rp_type == time_date) {
    v = present - x;
    bp_case = true;
    if (!sign) suffix = quilm_string(txt_suffix_bp);
  }
  if (flag) {
    if (bp_case)
      make_label(buf, v, minus, plus, size);
    else
      make_label(buf, v, plus, minus, size);
    if (!sign) append_bounded(buf, quilm_string(txt_suffix_plain), size);
  } else {
    make_label(buf, v, 0, 0, size);
    append_bounded(buf, suffix, size);
  }
}

void report_date(double x) {
  char buf[date_label_size];
  sprint_date(buf, index_date(x), 0, 0, 0, sizeof buf);
  report_string(buf);
}

int mult_ranges() {
  int n = 0;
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
  std::snprintf(buf, 7, "_%.5s", p_op_name(op));
}

const char* p_op_help(int op) {
  int row = row_of(op);
  if (row < 0) return "";
  return quilm_string(oparray[row][2]);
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
  double m = std::fmod(std::fabs(*acc), 36.0);
  int d = std::isfinite(m) ? static_cast<int>(m) : 0;
  *acc /= 36;
  return d < 10 ? static_cast<char>('0' + d) : static_cast<char>('A' + d - 10);
}

void make_valuelabel(char* buf, double x, double plus, double minus, std::size_t size) {
  if (!buf || size == 0) return;
  buf[0] = 0;
  if (plus == 0 && x == 0) return;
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
    return -8033 * std::log(v / 100);
  }
  return v;
}

double scerr(const char* text, double) {
  bool percent, ok;
  double v = scan_number(text, &percent, &ok);
  if (!ok) return scan_failed;
  if (percent) {
    if (v < 0) return scan_failed;
    return 80.33 * v;
  }
  return v;
}
