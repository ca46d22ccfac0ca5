// Calibration curves: loading, gridding, selection, transforms and the
// radiocarbon likelihood. See calcurve.h.
#include "dist/calcurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "dist/calinter.h"
#include "dist/caloper.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

// ---------------------------------------------------------------------------
// Process-wide state.
// ---------------------------------------------------------------------------
double (*raw)[4] = nullptr;
int rawlen = 0;
realarray* bp = nullptr;
realarray* sigma = nullptr;
int calno = 0;
int abmax = 0;
int aboffs = 0;
int compare_dirn = 1;
char calcurveref[max_line + 1] = "";
char defaultcalfilename[max_line + 1] = "";
int curve_rows_dropped = 0;
double maxrange = 64000.0;
double threshold = 1000.0;
int (*sampled_parameter_hook)(int n, double* value) = nullptr;

namespace {

// Curve numbers whose file could not be loaded, with the name as given.
std::map<int, std::string> unloaded_curves;

constexpr int max_curve_depth = 32;  // nesting of offset/mix elements followed
constexpr double impossible_misfit = 1e100;

// Likelihood work arrays: squared misfits and summed variances per grid
// point, entry i + aboffs for grid index i.
double* a = nullptr;
double* b = nullptr;

// Interpolation window: dates and values of four consecutive bins, and the
// coefficients of the current segment.
double window_x[4];
double window_y[4];
double* x = window_x;
double* y = window_y;
double d[2];
double xx, yy, aa, bb;
int do_cubic = 0;

// Cells of the curve being built that received a value. Unwritten cells are
// told apart by this mask, not by a fill value, so every age is a valid age.
std::vector<unsigned char> written;

// Largest and smallest age cell of an array and the first cells that hold
// them, remembered for the array last asked about until a load or transform
// of this module changes a curve.
struct Extremes {
  const realarray* array = nullptr;
  const double* values = nullptr;
  double start = 0;
  unsigned count = 0;
  double top = 0, bottom = 0;
  unsigned top_cell = 0, bottom_cell = 0;
} extremes;

void forget_extremes() {
  extremes = Extremes();
  ++curve_generation;
}

void curve_extremes(const realarray* r, double& top, double& bottom, unsigned& top_cell,
                    unsigned& bottom_cell) {
  if (extremes.array != r || extremes.values != r->values || extremes.start != r->start ||
      extremes.count != r->count) {
    double hi = r->values[0], lo = r->values[0];
    unsigned hi_cell = 0, lo_cell = 0;
    for (unsigned i = 1; i < r->count; ++i) {
      const double v = r->values[i];
      if (v > hi) {
        hi = v;
        hi_cell = i;
      }
      if (v < lo) {
        lo = v;
        lo_cell = i;
      }
    }
    extremes.array = r;
    extremes.values = r->values;
    extremes.start = r->start;
    extremes.count = r->count;
    extremes.top = hi;
    extremes.bottom = lo;
    extremes.top_cell = hi_cell;
    extremes.bottom_cell = lo_cell;
  }
  top = extremes.top;
  bottom = extremes.bottom;
  top_cell = extremes.top_cell;
  bottom_cell = extremes.bottom_cell;
}

void append_ref(const char* text) {
  size_t used = std::strlen(calcurveref);
  if (used >= size_t(max_line)) return;
  std::strncat(calcurveref, text, size_t(max_line) - used);
}

// Start of the last path component of name ('/' and '\\' both separate).
const char* last_component(const char* name) {
  const char* p = name;
  for (const char* q = name; *q; ++q)
    if (*q == '/' || *q == '\\') p = q + 1;
  return p;
}

const CDateGroup* curve_element(int n) { return element_at(n); }

realarray* age_slot(int n) { return (n >= 0 && n < max_elements) ? likelihood_memory[n] : nullptr; }
realarray* err_slot(int n) { return (n >= 0 && n < max_elements) ? posterior_memory[n] : nullptr; }

double sampled_value(int n, double drawn) {
  double v;
  if (sampled_parameter_hook && sampled_parameter_hook(n, &v)) return v;
  return drawn;
}

void free_work_arrays() {
  delete[] a;
  delete[] b;
  a = b = nullptr;
}

// Allocates the work arrays (zeroed) with abmax entries. 1, or 0 on failure.
int alloc_work_arrays() {
  free_work_arrays();
  abmax = int(maxrange);
  if (abmax < 2) abmax = 2;
  a = new (std::nothrow) double[size_t(abmax)]();
  b = new (std::nothrow) double[size_t(abmax)]();
  if (!a || !b) {
    free_work_arrays();
    return 0;
  }
  return 1;
}

// True for the zero cells that close a curve at each end.
inline bool curve_edge_cell(unsigned i) { return sigma->values[i] == 0.0 && bp->values[i] == 0.0; }

}  // namespace

unsigned long long curve_generation = 0;

void reset_calcurve_state() {
  delete[] raw;
  raw = nullptr;
  rawlen = 0;
  free_work_arrays();
  bp = sigma = nullptr;
  calno = 0;
  abmax = 0;
  aboffs = 0;
  compare_dirn = 1;
  calcurveref[0] = 0;
  defaultcalfilename[0] = 0;
  curve_rows_dropped = 0;
  maxrange = 64000.0;
  threshold = 1000.0;
  sampled_parameter_hook = nullptr;
  written.clear();
  written.shrink_to_fit();
  do_cubic = 0;
  forget_extremes();
  unloaded_curves.clear();
}

// ===========================================================================
// Conversions.
// ===========================================================================
double Date_F14C(double age) { return std::exp(-age / f14c_mean_life); }

double DateErr_F14CErr(double age, double err) {
  return std::exp(-age / f14c_mean_life) * err / f14c_mean_life;
}

double F14C_Date(double F) {
  if (F <= 0) return f14c_zero_age;
  return -f14c_mean_life * std::log(F);
}

double F14CErr_DateErr(double F, double Ferr) {
  if (F <= 0) F = Date_F14C(f14c_zero_age);
  return f14c_mean_life * Ferr / F;
}

// ===========================================================================
// Loading.
// ===========================================================================
void killcalcurv() {
  delete[] raw;
  raw = nullptr;
  free_work_arrays();
}

int compare_raw(const void* p, const void* q) {
  const double dp = static_cast<const double*>(p)[0];
  const double dq = static_cast<const double*>(q)[0];
  if (dp < dq) return -compare_dirn;
  if (dp > dq) return compare_dirn;
  return 0;
}

int checkind(double f) {
  if (!bp || bp->count == 0) return 0;
  const double last = double(bp->count - 1);
  if (!(f >= 0)) f = 0;  // also a NaN position
  if (f >= double(bp->count)) f = last;
  // A position a rounding error past a grid point still counts as on it.
  double c = std::ceil(f - 1e-7);
  if (c > last) c = last;
  if (c < 0) c = 0;
  return int(c);
}

int bincurve(double out[4], double rows[][4], int n) {
  if (n <= 0) return 0;
  if (n == 1) {
    for (int k = 0; k < 4; ++k) out[k] = rows[0][k];
    return 1;
  }
  // Weights are 1/sF^2 in F14C, taken relative to the smallest sF (so they
  // lie in (0, 1] and no sum of them overflows). Rows given without error (or
  // whose error vanishes in F14C) are exact: when there are any, they alone
  // decide the bin, with equal weights, so that no infinite weight makes the
  // bin NaN.
  double minsf = -1;
  for (int i = 0; i < n; ++i) {
    const double sf = DateErr_F14CErr(rows[i][1], rows[i][2]);
    const double asf = std::fabs(sf);
    if (minsf < 0 || asf < minsf) minsf = asf;
  }
  const bool exact = !(minsf > 0) || !std::isfinite(1.0 / (minsf * minsf));
  double sw = 0, swt = 0, swf = 0, swf2 = 0;
  int used = 0;
  for (int i = 0; i < n; ++i) {
    const double F = Date_F14C(rows[i][1]);
    const double sf = std::fabs(DateErr_F14CErr(rows[i][1], rows[i][2]));
    double w;
    if (exact)
      w = (sf == minsf) ? 1.0 : 0.0;
    else
      w = (minsf / sf) * (minsf / sf);
    if (w == 0) continue;
    ++used;
    sw += w;
    swt += w * rows[i][0];
    swf += w * F;
    swf2 += w * F * F;
  }
  const double meanf = swf / sw;
  double var = 0;
  const int m = exact ? used : n;
  if (m > 1) var = double(m) / double(m - 1) * (swf2 / sw - meanf * meanf);
  if (!(var > 0)) var = 0;  // rounding can make it slightly negative
  const double ferr = std::max(minsf, std::sqrt(var));
  out[0] = swt / sw;
  out[1] = F14C_Date(meanf);
  out[2] = F14CErr_DateErr(meanf, ferr);
  return n;
}

void make_linear() {
  do_cubic = 0;
  const double dx = x[1] - x[0];
  d[0] = (std::fabs(dx) < resol / 2) ? 0.0 : (y[1] - y[0]) / dx;
}

void make_cube() {
  do_cubic = 1;
  d[0] = (y[2] - y[0]) / (x[2] - x[0]);
  d[1] = (y[3] - y[1]) / (x[3] - x[1]);
  xx = x[2] - x[1];
  yy = y[2] - y[1];
  aa = (3 * yy - (2 * d[0] + d[1]) * xx) / (xx * xx);
  bb = (d[1] - d[0] - 2 * aa * xx) / (3 * xx * xx);
}

double interpolate(double t) {
  if (do_cubic) {
    const double u = t - x[1];
    return y[1] + u * (d[0] + u * (aa + u * bb));
  }
  return y[0] + d[0] * (t - x[0]);
}

namespace {

// Reference pieces lose trailing control and non-ASCII bytes (one byte stays).
void append_ref_piece(std::string piece) {
  while (piece.size() > 1) {
    const unsigned char c = static_cast<unsigned char>(piece.back());
    if (c < 32 || c >= 128)
      piece.pop_back();
    else
      break;
  }
  append_ref(piece.c_str());
}

// Reads a file line by line, each whole (any length, stray NUL bytes
// included) and without its line end. Counting bytes, not characters, keeps a
// NUL byte inside a line from joining that line to the next.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  // The next line into `line`; false at end of file.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        pos_ = 0;
        end_ = std::fread(buf_, 1, sizeof buf_, f_);
        if (end_ == 0) break;
      }
      any = true;
      const char* from = buf_ + pos_;
      const size_t avail = end_ - pos_;
      const void* nl = std::memchr(from, '\n', avail);
      if (nl) {
        const size_t n = size_t(static_cast<const char*>(nl) - from);
        line.append(from, n);
        pos_ += n + 1;
        break;
      }
      line.append(from, avail);
      pos_ = end_;
    }
    if (!any) return false;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  FILE* f_;
  char buf_[16384];
  size_t pos_ = 0, end_ = 0;
};

// Allocates the row block (zeroed) on first use; no memory ends the run.
void ensure_raw() {
  if (raw) return;
  raw = new (std::nothrow) double[max_curve_rows][4]();
  if (!raw) error(level_fatal, quilm_string(txt_no_memory_curve), "");
}

// Opens a curve file for reading, past a UTF-8 byte-order mark; null when it
// cannot be opened or is not a regular file (a directory would read as an
// empty curve, a device or a pipe could block or never end), and then
// *not_regular is set for the latter.
FILE* open_curve_file(const char* path, bool* not_regular) {
  int odd = 0;
  FILE* f = open_regular_file(path, &odd);
  if (odd) *not_regular = true;
  skip_utf8_mark(f);
  return f;
}

// ASCII letters compared without their case: file names as users type them.
bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char p = static_cast<unsigned char>(a[i]), q = static_cast<unsigned char>(b[i]);
    if (p >= 'A' && p <= 'Z') p = static_cast<unsigned char>(p - 'A' + 'a');
    if (q >= 'A' && q <= 'Z') q = static_cast<unsigned char>(q - 'A' + 'a');
    if (p != q) return false;
  }
  return true;
}

// The files of path's directory whose names differ from path's last component
// only in letter case (not the name itself), in name order.
std::vector<std::string> case_matches(const std::string& path) {
  const size_t cut = size_t(last_component(path.c_str()) - path.c_str());
  const std::string dir = path.substr(0, cut), base = path.substr(cut);
  std::vector<std::string> matches;
  if (base.empty()) return matches;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? std::string(".") : dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != base && same_ignoring_case(name, base)) matches.push_back(dir + name);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

// True when a and b name one file (two places of the search may be one
// directory).
bool same_curve_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);
}

// Finds a curve file as users name it. The name as given, then with the curve
// extension, is looked for in the program's directory, then in the input
// file's directory, then by the name alone; only when no place holds it is a
// name in another letter case taken (in the same order of places), so that a
// curve of the user's own beside the model is never passed over for a shipped
// one that differs in case. Two files that both match only in letter case are
// warned about, naming both (unless quiet); the first is used. Null when none
// opens; the caller owns the stream.
FILE* find_curve_file(const char* name, bool* not_regular, bool quiet = false) {
  const std::string given = name;
  const std::string ext = quilm_string(txt_ext_curve);
  const std::string base = last_component(name);
  std::vector<std::string> names = {given};
  if (base.size() < ext.size() || !same_ignoring_case(base.substr(base.size() - ext.size()), ext))
    names.push_back(given + ext);
  const std::string places[3] = {in_source_dir(""), in_working_dir(""), ""};
  for (const std::string& place : places)
    for (const std::string& n : names)
      if (FILE* f = open_curve_file((place + n).c_str(), not_regular)) return f;
  FILE* found = nullptr;
  std::string used;
  for (const std::string& place : places)
    for (const std::string& n : names)
      for (const std::string& m : case_matches(place + n)) {
        if (!found) {
          if ((found = open_curve_file(m.c_str(), not_regular))) used = m;
          continue;
        }
        std::error_code ec;
        if (!same_curve_file(m, used) && std::filesystem::is_regular_file(m, ec)) {
          if (quiet) return found;
          warnf(txt_curve_case_clash, "%s, %s", used.c_str(), m.c_str());
          return found;
        }
      }
  return found;
}

// A line that holds a row of the curve, when its numbers read: the rest are
// comments, the reference and blank lines.
bool data_line(const std::string& line) {
  const char c = line.empty() ? 0 : line[0];
  return c == ' ' || c == '\t' || c == '-' || (c >= '0' && c <= '9');
}

// Parses one data line into a row; returns 1 when it gave a row, 0 when it
// gave fewer than three numbers, -1 when the row was dropped (counted).
int parse_row(const char* line, bool& bc_state, bool f14c_state, double row[4]) {
  double v[5];
  int got = std::sscanf(line, "%lf , %lf , %lf", &v[0], &v[1], &v[2]);
  double date, age, err, calerr = no_calendar_error;
  if (got == 3) {
    bc_state = false;
    date = present - v[0];
    age = v[1];
    err = v[2];
  } else {
    got = std::sscanf(line, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]);
    if (got == 5) {
      date = v[0];
      age = v[3];
      err = v[4];
    } else {
      got = std::sscanf(line, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
      if (got == 4) {
        date = v[0];
        calerr = v[1];
        age = v[2];
        err = v[3];
      } else {
        got = std::sscanf(line, "%lf %lf %lf", &v[0], &v[1], &v[2]);
        if (got < 3) return 0;
        date = v[0];
        age = v[1];
        err = v[2];
      }
    }
    if (bc_state) {
      if (date < 1) date += 1;  // no year 0
      date += 0.5;              // the middle of the year
    }
  }
  if (f14c_state) {
    const double F = age;
    err = F14CErr_DateErr(F, err);
    age = F14C_Date(F);
  }
  if (!std::isfinite(date) || !std::isfinite(age) || !std::isfinite(err) || !std::isfinite(calerr))
    return -1;
  // Beyond these an age's F14C, or its error, squared is no longer a number.
  if (age < min_curve_age || std::fabs(err) > max_curve_error) return -1;
  const double lowest = startdate - double(std::max(maxpoints, 3)) * resol;
  if (!(date > lowest && date < startdate)) return -1;
  row[0] = date;
  row[1] = age;
  row[2] = err;
  row[3] = calerr;
  return 1;
}

// Sets the cells [ca, cb) (cb itself too when inclusive) of bp and sigma from
// the bins: linear between bins j and j + 1, or cubic through j - 1 .. j + 2.
void write_segment(const std::vector<std::array<double, 4>>& bins, int j, bool cube, int ca, int cb,
                   bool inclusive) {
  const int end = inclusive ? cb + 1 : cb;
  if (end <= ca) return;
  const int first = cube ? j - 1 : j;
  const int nwin = cube ? 4 : 2;
  for (int k = 0; k < nwin; ++k) window_x[k] = bins[size_t(first + k)][0];
  // Ages.
  for (int k = 0; k < nwin; ++k) window_y[k] = bins[size_t(first + k)][1];
  if (cube)
    make_cube();
  else
    make_linear();
  const double s0 = bp->start, r = bp->resolution;
  for (int c = ca; c < end; ++c) bp->values[c] = interpolate(s0 + c * r);
  // Errors, with the same choice of interpolant.
  for (int k = 0; k < nwin; ++k) window_y[k] = bins[size_t(first + k)][2];
  if (cube)
    make_cube();
  else
    make_linear();
  for (int c = ca; c < end; ++c) {
    const double e = interpolate(s0 + c * r);
    sigma->values[c] = e > 0 ? e : 0.0;  // an overshooting cubic never gives a negative error
    written[size_t(c)] = 1;
  }
}

}  // namespace

int readincal() {
  calcurveref[0] = 0;
  curve_rows_dropped = 0;
  if (calno == 0) {
    copy_bounded(defaultcalfilename, calfilename, sizeof defaultcalfilename);
    // Cut at the first '.' of the file's own name, not of a directory.
    char* base = const_cast<char*>(last_component(defaultcalfilename));
    char* dot = std::strchr(base, '.');
    if (dot) *dot = 0;
  }
  bool not_regular = false;
  FILE* f = find_curve_file(calfilename, &not_regular);
  if (!f) {
    rawlen = 0;
    return warn_fail(0, not_regular ? txt_not_regular_file : txt_file_not_found, calfilename);
  }
  rawlen = 0;
  ensure_raw();
  bool f14c_state = false, bc_state = false;
  std::string line;
  LineReader lines(f);
  while (lines.next(line)) {
    if (line.empty()) continue;
    const char c = line[0];
    if (data_line(line)) {
      double row[4];
      const int got = parse_row(line.c_str(), bc_state, f14c_state, row);
      if (got == 0) continue;
      if (got < 0 || rawlen >= max_curve_rows) {
        ++curve_rows_dropped;
        continue;
      }
      for (int k = 0; k < 4; ++k) raw[rawlen][k] = row[k];
      ++rawlen;
    } else if (c == '"') {
      append_ref_piece(line.substr(1));
    } else if (c == '#' || c == '!') {
      if (line.find("F14C") != std::string::npos) f14c_state = true;
      if (line.find("BC") != std::string::npos) bc_state = true;
      if (line.size() >= 2 && line[1] == '#') append_ref_piece(line.substr(2));
    }
  }
  std::fclose(f);
  if (curve_rows_dropped > 0) {
    char detail[320];
    std::snprintf(detail, sizeof detail, "%d - %s", curve_rows_dropped, calfilename);
    warn(txt_curve_rows_dropped, detail);
  }
  // An empty, binary or comments-only file gives an empty curve: say so now,
  // not only through "outside the range" on every date calibrated with it.
  if (rawlen == 0) warn(txt_curve_unusable, calfilename);
  if (calcurveref[0] == 0) copy_bounded(calcurveref, calfilename, sizeof calcurveref);
  ref_options();
  return 1;
}

int curve_file_fault(const char* name) {
  bool not_regular = false;
  FILE* f = find_curve_file(name, &not_regular, true);
  if (!f) return not_regular ? txt_not_regular_file : txt_file_not_found;
  bool bc_state = false, has_row = false;
  std::string line;
  LineReader lines(f);
  while (!has_row && lines.next(line)) {
    double row[4];
    has_row = data_line(line) && parse_row(line.c_str(), bc_state, false, row) != 0;
  }
  std::fclose(f);
  return has_row ? 0 : txt_curve_unusable;
}

int constructcurve() {
  flush_dummy();
  std::vector<std::array<double, 4>> bins;
  if (raw && rawlen > 0 && resol > 0) {
    compare_dirn = -1;
    std::qsort(raw, size_t(rawlen), sizeof raw[0], compare_raw);
    bins.reserve(size_t(rawlen));
    const double r = resol;
    const double top = startdate + r / 2;
    long k = 0;
    int i = 0;
    while (i < rawlen) {
      const double t = top - double(k) * r;
      const double lo = t - r;
      if (raw[i][0] >= lo) {
        while (i < rawlen && raw[i][0] > t) ++i;  // none: rows lie below startdate
        int j = i;
        while (j < rawlen && raw[j][0] >= lo) ++j;
        if (j > i) {
          std::array<double, 4> out{0, 0, 0, 0};
          bincurve(out.data(), &raw[i], j - i);
          bins.push_back(out);
        }
        i = j;
        ++k;
      } else {
        // Jump to the bin of the next row (empty intervals make no bin).
        const long kn = long(std::floor((top - raw[i][0]) / r)) - 1;
        k = std::max(k + 1, kn);
      }
    }
    compare_dirn = 1;
    std::qsort(raw, size_t(rawlen), sizeof raw[0], compare_raw);
    std::reverse(bins.begin(), bins.end());
  }
  const int n = int(bins.size());
  if (n >= 2 && bp && sigma && sigma->count >= bp->count) {
    if (written.size() != bp->count) written.assign(bp->count, 0);
    std::vector<int> c(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
      c[size_t(j)] = checkind((bins[size_t(j)][0] - bp->start) / bp->resolution);
    write_segment(bins, 0, false, c[0], c[1], false);
    for (int j = 1; j <= n - 3; ++j) {
      const bool cube = cubic && c[size_t(j + 1)] - c[size_t(j)] > 2 &&
                        bins[size_t(j + 1)][0] - bins[size_t(j - 1)][0] > resol &&
                        bins[size_t(j + 2)][0] - bins[size_t(j)][0] > resol;
      write_segment(bins, j, cube, c[size_t(j)], c[size_t(j + 1)], false);
    }
    if (n >= 3) write_segment(bins, n - 2, false, c[size_t(n - 2)], c[size_t(n - 1)], true);
  }
  flush_dummy();
  return 1;
}

namespace {

// Cuts both arrays down to the written run with one zero cell beyond each end
// (none at an end where the run reaches the grid's end). Both keep one grid.
// Nothing written: the three top cells of the grid, all zero.
void trim_curve() {
  const unsigned count = bp->count;
  if (count == 0) return;
  long fw = -1, lw = -1;
  for (unsigned i = 0; i < count; ++i)
    if (written[i]) {
      if (fw < 0) fw = long(i);
      lw = long(i);
    }
  long lo, hi;
  if (fw < 0) {
    hi = long(count) - 1;
    lo = std::max(0L, hi - 2);
  } else {
    lo = fw > 0 ? fw - 1 : 0;
    hi = lw < long(count) - 1 ? lw + 1 : long(count) - 1;
  }
  for (long i = lo; i <= hi; ++i)
    if (!written[size_t(i)]) bp->values[i] = sigma->values[i] = 0.0;
  if (lo == 0 && hi == long(count) - 1) return;
  const double r = bp->resolution;
  realarray* nb = make(bp->start + double(lo) * r, double(hi - lo + 1) * r, r);
  realarray* ns = make(bp->start + double(lo) * r, double(hi - lo + 1) * r, r);
  if (!nb || !ns || nb->count != unsigned(hi - lo + 1) || ns->count != nb->count) {
    lose(nb);
    lose(ns);
    error(level_fatal, quilm_string(txt_no_memory_curve), "");
    return;
  }
  std::memcpy(nb->values, bp->values + lo, sizeof(double) * size_t(nb->count));
  std::memcpy(ns->values, sigma->values + lo, sizeof(double) * size_t(ns->count));
  lose(bp);
  lose(sigma);
  bp = nb;
  sigma = ns;
}

// Files bp/sigma under curve n, freeing the arrays the slot held before.
void file_curve(int n) {
  forget_extremes();
  if (n < 0 || n >= max_elements) return;
  if (likelihood_memory[n] && likelihood_memory[n] != bp) lose(likelihood_memory[n]);
  if (posterior_memory[n] && posterior_memory[n] != sigma) lose(posterior_memory[n]);
  likelihood_memory[n] = bp;
  posterior_memory[n] = sigma;
}

// Loads calfilename into new bp/sigma arrays (not filed). False when the file
// gave no curve: not found, not a regular file, or no usable row.
bool load_current_file() {
  ensure_raw();
  // A grid of fewer than three cells could not even hold an empty curve.
  const double length = double(std::max(maxpoints, 3)) * resol;
  bp = make(startdate - length, length, resol);
  sigma = make(startdate - length, length, resol);
  if (!bp || !sigma || bp->count == 0) {
    bp = lose(bp);
    sigma = lose(sigma);
    error(level_fatal, quilm_string(txt_no_memory_curve), "");
    return false;
  }
  if (!alloc_work_arrays()) error(level_fatal, quilm_string(txt_no_memory_work), "");
  written.assign(bp->count, 0);
  const bool loaded = readincal() && rawlen > 0;
  constructcurve();
  trim_curve();
  written.clear();
  return loaded;
}

}  // namespace

int initcalcurv() {
  const bool loaded = load_current_file();
  file_curve(calno);
  if (loaded)
    unloaded_curves.erase(calno);
  else
    unloaded_curves[calno] = calfilename;
  return loaded ? 1 : 0;
}

namespace {
const char* unloaded_curve_depth(int n, int depth) {
  n = std::abs(n);
  if (depth > max_curve_depth) return nullptr;
  const CDateGroup* e = n == 0 ? nullptr : curve_element(n);
  if (n != 0 && !e) return nullptr;
  if (n == 0 || e->op == op_curve) {
    auto it = unloaded_curves.find(n);
    return it == unloaded_curves.end() ? nullptr : it->second.c_str();
  }
  if (e->op == op_curve_offset) return unloaded_curve_depth(e->calib, depth + 1);
  if (e->op == op_curve_mix) {
    const char* first = unloaded_curve_depth(e->number1, depth + 1);
    return first ? first : unloaded_curve_depth(e->number2, depth + 1);
  }
  return nullptr;
}
}  // namespace

const char* unloaded_curve(int n) { return unloaded_curve_depth(n, 0); }

void readcalcurve(int n, const char* name) {
  calno = std::abs(n);
  char buf[300];
  copy_bounded(buf, name, 247);  // 246 characters of the name
  if (!std::strchr(last_component(buf), '.'))
    std::strncat(buf, quilm_string(txt_ext_curve), sizeof buf - std::strlen(buf) - 1);
  copy_bounded(calfilename, buf, sizeof calfilename);
  // Read name only now: when it is calfilename itself it keeps the extension.
  std::string keep(name ? name : "");
  killcalcurv();
  initcalcurv();
  copy_bounded(calfilename, keep.c_str(), sizeof calfilename);
}

// ===========================================================================
// Curve values.
// ===========================================================================
namespace {

double bp_at(int n, double t, bool samp, int depth);

double sigma_at(int n, double t, bool samp, int depth) {
  n = std::abs(n);
  if (depth > max_curve_depth) return undefined_value;
  if (n == 0) return value(err_slot(0), t);
  const CDateGroup* e = curve_element(n);
  if (!e) return undefined_value;
  switch (e->op) {
    case op_curve:
      return value(err_slot(n), t);
    case op_curve_offset: {
      const double s = sigma_at(e->calib, t, samp, depth + 1);
      if (s == undefined_value) return undefined_value;
      if (samp) return s;
      return std::sqrt(s * s + e->item_error * e->item_error);
    }
    case op_curve_mix: {
      const double c1 = bp_at(e->number1, t, samp, depth + 1);
      const double c2 = bp_at(e->number2, t, samp, depth + 1);
      const double s1 = sigma_at(e->number1, t, samp, depth + 1);
      const double s2 = sigma_at(e->number2, t, samp, depth + 1);
      if (c1 == undefined_value || c2 == undefined_value || s1 == undefined_value ||
          s2 == undefined_value)
        return undefined_value;
      const double P = samp ? sampled_value(n, e->mix_sample) : e->mix;
      const double e1 = DateErr_F14CErr(c1, s1) * (100 - P) / 100;
      const double e2 = DateErr_F14CErr(c2, s2) * P / 100;
      double v = e1 * e1 + e2 * e2;
      if (!samp) {
        const double ep = (Date_F14C(c1) - Date_F14C(c2)) * e->mix_error / 100;
        v += ep * ep;
      }
      // Converted at the F14C of the mixture at its fixed proportion.
      const double mixed = bp_at(n, t, false, depth + 1);
      if (mixed == undefined_value) return undefined_value;
      return F14CErr_DateErr(Date_F14C(mixed), std::sqrt(v));
    }
    default:
      return undefined_value;
  }
}

double bp_at(int n, double t, bool samp, int depth) {
  n = std::abs(n);
  if (depth > max_curve_depth) return undefined_value;
  if (n == 0) return value(age_slot(0), t);
  const CDateGroup* e = curve_element(n);
  if (!e) return undefined_value;
  switch (e->op) {
    case op_curve:
      return value(age_slot(n), t);
    case op_curve_offset: {
      const double m = bp_at(e->calib, t, samp, depth + 1);
      if (m == undefined_value) return undefined_value;
      return m + (samp ? sampled_value(n, e->item_extra) : e->item_value);
    }
    case op_curve_mix: {
      const double c1 = bp_at(e->number1, t, samp, depth + 1);
      const double c2 = bp_at(e->number2, t, samp, depth + 1);
      if (c1 == undefined_value || c2 == undefined_value) return undefined_value;
      const double P = samp ? sampled_value(n, e->mix_sample) : e->mix;
      return F14C_Date(Date_F14C(c2) * P / 100 + Date_F14C(c1) * (100 - P) / 100);
    }
    default:
      return undefined_value;
  }
}

// True when the model has widened the errors of curve n beyond those of its
// file: a loaded curve with a reservoir or an offset error, or an offset or
// mixture built on one.
bool curve_errors_widened(int n, int depth) {
  n = std::abs(n);
  if (n == 0 || depth > max_curve_depth) return false;
  const CDateGroup* e = curve_element(n);
  if (!e) return false;
  switch (e->op) {
    case op_curve:
      return e->gap != 0 || e->gerror != 0 || e->oerror != 0;
    case op_curve_offset:
      return curve_errors_widened(e->calib, depth + 1);
    case op_curve_mix:
      return curve_errors_widened(e->number1, depth + 1) ||
             curve_errors_widened(e->number2, depth + 1);
    default:
      return false;
  }
}

// True when curve n reads its cells straight from the current arrays.
inline bool reads_current_arrays(int n) {
  n = std::abs(n);
  if (n == 0) return age_slot(0) == bp && err_slot(0) == sigma;
  const CDateGroup* e = curve_element(n);
  return e && e->op == op_curve && age_slot(n) == bp && err_slot(n) == sigma;
}

}  // namespace

double bp_calc(int n, double t) { return bp_at(n, t, false, 0); }
double sigma_calc(int n, double t) { return sigma_at(n, t, false, 0); }
double bp_calc_samp(int n, double t) { return bp_at(n, t, true, 0); }
double sigma_calc_samp(int n, double t) { return sigma_at(n, t, true, 0); }

double bp_calc_ind(int n, unsigned i) {
  if (!bp) return undefined_value;
  if (i < bp->count && reads_current_arrays(n)) return bp->values[i];
  return bp_calc(n, bp->start + double(i) * bp->resolution);
}

double sigma_calc_ind(int n, unsigned i) {
  if (!bp) return undefined_value;
  if (i < bp->count && sigma && i < sigma->count && reads_current_arrays(n))
    return sigma->values[i];
  return sigma_calc(n, bp->start + double(i) * bp->resolution);
}

// ===========================================================================
// Curve selection.
// ===========================================================================
namespace {
int getcalcurve_depth(int n, int depth) {
  n = std::abs(n);
  if (n == 0 || depth > max_curve_depth) return 0;
  const CDateGroup* e = curve_element(n);
  if (!e) return 0;
  if (e->op == op_curve || e->op == op_curve_mix) return n;
  if (e->op == op_curve_offset) return getcalcurve_depth(e->calib, depth + 1);
  return 0;
}

void setcalcurve_depth(int n, int depth) {
  n = std::abs(n);
  if (depth <= max_curve_depth) {
    if (n == 0) {
      bp = age_slot(0);
      sigma = err_slot(0);
    } else if (const CDateGroup* e = curve_element(n)) {
      if (e->op == op_curve) {
        bp = age_slot(n);
        sigma = err_slot(n);
      } else if (e->op == op_curve_offset) {
        setcalcurve_depth(e->calib, depth + 1);
      } else if (e->op == op_curve_mix) {
        setcalcurve_depth(e->number1, depth + 1);
      }
    }
  }
  calno = n;
}
}  // namespace

int getcalcurve(int n) { return getcalcurve_depth(n, 0); }

int getcaldelta(int n) {
  const CDateGroup* e = curve_element(std::abs(n));
  return (e && e->op == op_curve_offset) ? std::abs(n) : 0;
}

void setcalcurve(int n) { setcalcurve_depth(n, 0); }

int findindex(double age) {
  if (!bp || bp->count == 0) return 0;
  int g = int(bp->count / 2);
  int h = g / 2;
  while (h > 0) {
    g = checkind(g);
    if (bp_calc_ind(calno, unsigned(g)) > age)
      g += h;
    else
      g -= h;
    h /= 2;
  }
  return checkind(g);
}

double findcal(double age) {
  if (!bp) return undefined_value;
  return bp->start + findindex(age) * bp->resolution;
}

// ===========================================================================
// Transforms.
// ===========================================================================
namespace {
bool same_grid(const realarray* p, const realarray* q) {
  return p && q && p->start == q->start && p->resolution == q->resolution && p->count == q->count &&
         p->values && q->values;
}

// The note of a reservoir response or an offset, after the curve's own
// reference: joined as the notes of the run's reference line are, by a space.
void append_note(int text, double v, double e) {
  append_ref(" ");
  append_ref(quilm_string(text));
  char note[128];
  if (e != 0)
    std::snprintf(note, sizeof note, " %g%s%g;", v, quilm_string(txt_plusminus), e);
  else
    std::snprintf(note, sizeof note, " %g;", v);
  append_ref(note);
  ref_options();
}
}  // namespace

int offset_curve(realarray* ages, realarray* errs, double dv, double err) {
  if (!same_grid(ages, errs)) return 0;
  if (dv == 0 && err == 0) return 1;
  forget_extremes();
  const unsigned n = ages->count;
  for (unsigned i = 1; i + 1 < n; ++i) {
    ages->values[i] += dv;
    errs->values[i] = std::hypot(errs->values[i], err);  // no overflow for a huge err
  }
  append_note(op_curve_offset + txt_op_name_base, dv, err);
  return 1;
}

int reservoir_curve(realarray* ages, realarray* errs, double tau, double err) {
  if (!same_grid(ages, errs) || ages->count <= 9) return 0;
  if (tau <= 0) return 1;
  forget_extremes();
  double* age = ages->values;
  double* er = errs->values;
  const double r = ages->resolution;
  const int N = int(ages->count);
  const int h = N / 2;
  const double s = (age[1] - age[h]) / (double(h - 1) * r);
  // Three responses: tau, tau + err, tau - err (the last one the curve itself
  // when its time constant is not positive).
  double T[3] = {tau, tau + err, tau - err};
  const double longest = r / std::numeric_limits<double>::epsilon();
  double e[3], W[3], A[3];
  for (int k = 0; k < 3; ++k) {
    if (!(T[k] > 0)) T[k] = 0;
    // A time constant so long that e would round to 1 (an infinite seed
    // weight, a NaN curve) takes the longest one that does not.
    if (T[k] > longest) T[k] = longest;
    e[k] = T[k] > 0 ? std::exp(-r / T[k]) : 0.0;
    W[k] = 1.0 / (1.0 - e[k]);
    A[k] = (age[1] + (r + T[k]) * s) * W[k];
  }
  double Sg = 10 * er[1] * W[0];
  for (int i = 1; i <= N - 2; ++i) {
    double m[3];
    for (int k = 0; k < 3; ++k) {
      W[k] *= e[k];
      A[k] *= e[k];
      m[k] = (age[i] + A[k]) / (1 + W[k]);
    }
    Sg *= e[0];
    const double spread =
        std::max({std::fabs(m[2] - m[1]) / 2, std::fabs(m[1] - m[0]), std::fabs(m[2] - m[0])});
    double ne = (er[i] + Sg) / (1 + W[0]);
    if (spread != 0) ne = std::sqrt(ne * ne + spread * spread);
    for (int k = 0; k < 3; ++k) {
      W[k] += 1;
      A[k] += age[i];
    }
    Sg += er[i];
    age[i] = (m[0] + m[1] + m[2]) / 3;
    er[i] = ne;
  }
  append_note(op_curve_gap + txt_op_name_base, tau, err);
  return 1;
}

int mixcalcurves(int n, const char* name, const char* file1, const char* file2, double P,
                 double Perr) {
  n = std::abs(n);
  const std::string keep(calfilename);
  const std::string keepref(calcurveref);
  const int keepno = calno;
  realarray* const keep_bp = bp;
  realarray* const keep_sigma = sigma;
  realarray* c[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
  std::string refs[2];
  const char* files[2] = {file1, file2};
  for (int k = 0; k < 2; ++k) {
    char buf[300];
    copy_bounded(buf, files[k], 247);  // 246 characters of the name
    if (!std::strchr(last_component(buf), '.'))
      std::strncat(buf, quilm_string(txt_ext_curve), sizeof buf - std::strlen(buf) - 1);
    copy_bounded(calfilename, buf, sizeof calfilename);
    // A number other than 0 while loading, so the start-up curve's name stays.
    calno = n == 0 ? -1 : n;
    load_current_file();
    c[k][0] = bp;
    c[k][1] = sigma;
    refs[k] = calcurveref;
  }
  copy_bounded(calfilename, keep.c_str(), sizeof calfilename);
  calno = keepno;
  realarray* mb = nullptr;
  realarray* ms = nullptr;
  const double r = resol;
  const double lo = std::max(c[0][0]->start, c[1][0]->start);
  const double hi =
      std::min(c[0][0]->start + c[0][0]->size, c[1][0]->start + c[1][0]->size) - 2 * r;
  int ok = 0;
  if (hi - lo >= 3 * r) {
    mb = make(lo, hi - lo, r);
    ms = make(lo, hi - lo, r);
  }
  if (mb && ms && mb->count >= 3 && ms->count == mb->count) {
    ok = 1;
    for (unsigned i = 1; i + 1 < mb->count; ++i) {
      const double t = lo + double(i) * r;
      const double c1 = value(c[0][0], t), c2 = value(c[1][0], t);
      const double s1 = value(c[0][1], t), s2 = value(c[1][1], t);
      const double F = Date_F14C(c2) * P / 100 + Date_F14C(c1) * (100 - P) / 100;
      const double e1 = DateErr_F14CErr(c1, s1) * (100 - P) / 100;
      const double e2 = DateErr_F14CErr(c2, s2) * P / 100;
      const double ep = (Date_F14C(c1) - Date_F14C(c2)) * Perr / 100;
      mb->values[i] = F14C_Date(F);
      ms->values[i] = F14CErr_DateErr(F, std::sqrt(e1 * e1 + e2 * e2 + ep * ep));
    }
  }
  for (int k = 0; k < 2; ++k) {
    lose(c[k][0]);
    lose(c[k][1]);
  }
  if (!ok) {
    // The curve that was current stays current, with its reference.
    lose(mb);
    lose(ms);
    bp = keep_bp;
    sigma = keep_sigma;
    copy_bounded(calcurveref, keepref.c_str(), sizeof calcurveref);
    return 0;
  }
  bp = mb;
  sigma = ms;
  calno = n;
  file_curve(n);
  char ref[max_line + 1];
  std::snprintf(ref, sizeof ref, "%s: %s, %s %g%s%g", name ? name : "", files[0] ? files[0] : "",
                files[1] ? files[1] : "", P, quilm_string(txt_plusminus), Perr);
  calcurveref[0] = 0;
  append_ref(ref);
  ref_options();
  return 1;
}

// ===========================================================================
// Radiocarbon likelihood.
// ===========================================================================
double effective_bperror(double err) {
  const CDateGroup* e = curve_element(calno);
  if (e && e->op == op_curve_offset) return std::sqrt(err * err + e->item_error * e->item_error);
  return err;
}

void calcvalues(unsigned i, double age, double err) {
  const double m = bp_calc_ind(calno, i);
  const double s = sigma_calc_ind(calno, i);
  const long j = long(i) + aboffs;
  if (!a || !b || j < 0 || j >= abmax) return;
  if (use_fm) {
    const double fm = Date_F14C(m);
    const double dm = fm * s / f14c_mean_life;
    const double fa = Date_F14C(age);
    const double da = DateErr_F14CErr(age, err);
    a[j] = (fm - fa) * (fm - fa);
    b[j] = dm * dm + da * da;
  } else {
    a[j] = (m - age) * (m - age);
    b[j] = s * s + err * err;
  }
}

namespace {

// The work entries of one measurement, with its constant terms worked out
// once. Curves read straight from the current arrays skip the curve look-up.
struct MisfitFiller {
  double age, err, fa, da2, err2;
  bool direct;
  MisfitFiller(double age_, double err_) : age(age_), err(err_) {
    fa = Date_F14C(age);
    const double da = DateErr_F14CErr(age, err);
    da2 = da * da;
    err2 = err * err;
    direct = reads_current_arrays(calno) && sigma->count >= bp->count;
  }
  void fill(long i) const {
    if (!direct) {
      calcvalues(unsigned(i), age, err);
      return;
    }
    const double m = bp->values[i], s = sigma->values[i];
    const long j = i + aboffs;
    if (use_fm) {
      const double fm = std::exp(-m / f14c_mean_life);
      const double dm = fm * s / f14c_mean_life;
      a[j] = (fm - fa) * (fm - fa);
      b[j] = dm * dm + da2;
    } else {
      a[j] = (m - age) * (m - age);
      b[j] = s * s + err2;
    }
  }
};

inline double misfit(long i) {
  const double av = a[i + aboffs], bv = b[i + aboffs];
  if (bv > 0) return av / bv;
  return av > 0 ? impossible_misfit : 0.0;
}
}  // namespace

realarray* makevar(double age, double err) {
  if (!bp || !sigma || bp->count == 0 || sigma->count == 0)
    return warn_fail(nullptr, txt_no_distribution, "Calibration curve");
  if ((!a || !b) && !alloc_work_arrays()) return warn_fail(nullptr, txt_no_memory_work);
  char label[label_size];
  make_label(label, age, err, err);
  std::string detail = std::string(label) + quilm_string(txt_suffix_plain);

  const unsigned count = std::min(bp->count, sigma->count);
  double top, bottom;
  unsigned top_cell, bottom_cell;
  curve_extremes(bp, top, bottom, top_cell, bottom_cell);
  // Beyond the curve means more than two errors beyond its oldest (or
  // youngest) age, the curve's own error there counted with the measurement's:
  // where the curve is uncertain, a measurement past its last age may still
  // match it.
  const double top_error = top_cell < sigma->count ? sigma->values[top_cell] : 0.0;
  const double bottom_error = bottom_cell < sigma->count ? sigma->values[bottom_cell] : 0.0;
  if (age - 2 * std::hypot(err, top_error) > top ||
      age + 2 * std::hypot(err, bottom_error) < bottom) {
    warn(txt_outside_curve, detail.c_str());
    return makecal(present - age, -err);
  }
  const long i0 = findindex(age);
  aboffs = abmax / 2 - int(i0);
  const long lowlim = std::max(0L, i0 - abmax / 2);
  const long highlim = std::min(long(count) - 1, i0 + abmax / 2 - 1);

  const double reach = age < 20000 ? threshold : 4 * threshold;
  double w = reach + 3 * effective_bperror(err);
  if (use_fm) w = DateErr_F14CErr(age, w);
  w = w * w;
  // The threshold covers the wiggles and the errors of a curve as its file
  // gives them. A reservoir or an offset error widens the curve's errors and
  // with them the likelihood, so on such a curve the window at each grid
  // point reaches three of the likelihood's own standard deviations there
  // (measurement and curve combined, the work entry of `b`) beyond the
  // threshold.
  const bool widened = curve_errors_widened(calno, 0);
  const double reach_fm = use_fm ? DateErr_F14CErr(age, reach) : reach;
  auto window = [&](long i) {
    if (!widened) return w;
    const double wi = reach_fm + 3 * std::sqrt(b[i + aboffs]);
    return std::max(w, wi * wi);
  };

  const MisfitFiller filler(age, err);
  filler.fill(i0);
  long lo = i0;
  while ((a[lo + aboffs] < window(lo) || age < 0) && lo > lowlim &&
         !curve_edge_cell(unsigned(lo))) {
    --lo;
    filler.fill(lo);
  }
  long hi = i0;
  while ((a[hi + aboffs] < window(hi) || age < 0) && hi < highlim &&
         !curve_edge_cell(unsigned(hi))) {
    ++hi;
    filler.fill(hi);
  }
  if (curve_edge_cell(unsigned(hi)) || curve_edge_cell(unsigned(lo)) || lo == lowlim ||
      hi == highlim) {
    bool at_edge;
    if (age > 0) {
      // Only entries this call computed are read (lo .. hi).
      at_edge = misfit(std::min(lo + 1, hi)) < 10 || misfit(std::max(hi - 1, lo)) < 10;
    } else {
      at_edge = bp->count >= 2 && age + 2 * err > bp_calc_ind(calno, bp->count - 2);
    }
    if (at_edge) warn(txt_curve_edge, detail.c_str());
  }
  lo = lo + 1;
  hi = hi - 1;
  if (hi < lo) {  // the walk hardly moved: keep the best point at least
    lo = std::min(lo, i0);
    hi = std::max(hi, i0);
  }
  const double r = bp->resolution;
  realarray* res = make(bp->start + double(lo) * r, double(hi - lo + 1) * r, r);
  if (!res) return nullptr;
  const unsigned nc = std::min<unsigned>(res->count, unsigned(hi - lo + 1));
  double smallest = 0;
  for (unsigned j = 0; j < nc; ++j) {
    res->values[j] = misfit(lo + long(j));
    if (j == 0 || res->values[j] < smallest) smallest = res->values[j];
  }
  const long blo = std::min(lo, long(bp->count) - 1);
  const long bhi = std::min(hi, long(bp->count) - 1);
  if ((bp_calc_ind(calno, unsigned(blo)) < age || bp_calc_ind(calno, unsigned(bhi)) > age) &&
      (age > 0 || smallest > 4))
    warn(txt_curve_not_spanned, detail.c_str());
  if (res->count > 2 && !(res->values[res->count - 1] > res->values[res->count - 2]))
    res->values[res->count - 1] = res->values[res->count - 2] + 0.1;
  return res;
}

void var_prob_c14(realarray* r, double age, double err) {
  if (!r) return;
  // The calendar-only array that makevar gives for a measurement beyond the
  // curve is a plain chi-square normal.
  if (!sigma || r->start < sigma->start || r->form == form_chi_square_normal) {
    var_prob(r);
    return;
  }
  const double ea = use_fm ? DateErr_F14CErr(age, err) : err;
  // On the current curve's own grid the cells are read directly.
  if (bp && reads_current_arrays(calno) && r->resolution == bp->resolution && r->resolution > 0) {
    const double pos = (r->start - bp->start) / bp->resolution;
    const double first = std::round(pos);
    if (std::fabs(pos - first) < 1e-6 && first >= 0 &&
        first + double(r->count) <= double(std::min(bp->count, sigma->count))) {
      const unsigned j0 = unsigned(first);
      const double ea2 = ea * ea;
      for (unsigned i = 0; i < r->count; ++i) {
        const double m = bp->values[j0 + i];
        double s = sigma->values[j0 + i];
        if (use_fm) s = std::exp(-m / f14c_mean_life) * s / f14c_mean_life;
        const double v = std::max(ea2 + s * s, tiny_variance);
        r->values[i] = std::exp(-r->values[i] / 2) / std::sqrt(v);
      }
      r->form = form_table;
      r->centre = r->width = r->dof = 0;
      normalise(r);
      return;
    }
  }
  for (unsigned i = 0; i < r->count; ++i) {
    const double t = r->start + double(i) * r->resolution;
    const double p = std::exp(-r->values[i] / 2);
    double s = sigma_calc(calno, t);
    if (s == undefined_value) s = 0;
    if (use_fm) {
      const double m = bp_calc(calno, t);
      s = (m == undefined_value) ? 0 : DateErr_F14CErr(m, s);
    }
    const double v = std::max(ea * ea + s * s, tiny_variance);
    r->values[i] = p / std::sqrt(v);
  }
  r->form = form_table;
  r->centre = r->width = r->dof = 0;
  normalise(r);
}

c14_measurement c14_reading(double age, double err) {
  c14_measurement m;
  m.age = age;
  m.err = err;
  if (use_fm) {
    m.age = Date_F14C(age);
    m.err = m.age * err / f14c_mean_life;
  }
  return m;
}

namespace {

// Likelihood against the loaded curve of ages A and errors S (neither null).
double loaded_curve_likelihood(const realarray* A, const realarray* S, c14_measurement meas,
                               double t) {
  if (plain_curve_pair(A, S)) return plain_curve_likelihood(A, S, meas, t);
  return c14_factor(meas, value(A, t), value(S, t));
}

}  // namespace

double likelihood_c14_read(int n, c14_measurement meas, double t) {
  n = std::abs(n);
  if (n >= max_elements || !likelihood_memory[n] || !posterior_memory[n]) return undefined_value;
  // A loaded curve is read from its own arrays, as bp_at and sigma_at would.
  const CDateGroup* e = n == 0 ? nullptr : curve_element(n);
  if (n == 0 || (e && e->op == op_curve))
    return loaded_curve_likelihood(likelihood_memory[n], posterior_memory[n], meas, t);
  return c14_factor(meas, bp_calc_samp(n, t), sigma_calc_samp(n, t));
}

double likelihood_c14_fixed(const curve_identity& curve, c14_measurement meas, double t) {
  if (!curve.fixed || !curve.ages || !curve.errors) return undefined_value;
  return loaded_curve_likelihood(curve.ages, curve.errors, meas, t);
}

double likelihood_c14(int n, double age, double err, double t) {
  return likelihood_c14_read(n, c14_reading(age, err), t);
}

curve_identity curve_reading(int n) {
  curve_identity id;
  n = std::abs(n);
  if (n >= max_elements) return id;
  const CDateGroup* e = n == 0 ? nullptr : curve_element(n);
  id.fixed = n == 0 || (e && e->op == op_curve);
  id.generation = curve_generation;
  id.ages = age_slot(n);
  id.errors = err_slot(n);
  return id;
}

void randomdate(double* t, double* err) {
  char label[label_size];
  make_label(label, *t, *err, *err);
  std::string detail =
      std::string(label) + quilm_string(txt_suffix_bc) + "/" + quilm_string(txt_suffix_ad);
  const double m = bp_calc(calno, *t);
  const double s = sigma_calc(calno, *t);
  if (m == undefined_value || s == undefined_value) {
    warn(txt_no_distribution, "Calibration curve");
    return;
  }
  double age = m + randsd() * s;
  if (bp && bp->count > 0 &&
      (age == bp_calc_ind(calno, 0) || age == bp_calc_ind(calno, bp->count - 1)))
    warn(txt_outside_curve, detail.c_str());
  if (use_fm) {
    const double F = Date_F14C(age);
    age = F14C_Date(F + randsd() * DateErr_F14CErr(age, *err));
  } else {
    age += randsd() * *err;
  }
  *t = age;
}
