// Grid distributions: construction, evaluation, the write-back ring, the
// traversals and the in-place regridding operations.
#include "dist/arrayalg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

double dummy_value[dummy_slots];
double* dummy_source[dummy_slots];
int dummy_index = 0;
int dummy_used = 2;

static void clear_tenths_memo();

void reset_arrayalg_state() {
  for (int k = 0; k < dummy_slots; ++k) {
    dummy_value[k] = 0.0;
    dummy_source[k] = nullptr;
  }
  dummy_index = 0;
  dummy_used = 2;
  range_smooth = 1;
  range_res = 0;
  range_total = 0;
  testheight = 0.0;
  clear_tenths_memo();
}

// ---------------------------------------------------------------------------
// Construction and release
// ---------------------------------------------------------------------------

// A record with count zeroed cells (none for count 0); null on memory failure.
static realarray* alloc_array(double start, double resolution, uint32_t count) {
  realarray* a = static_cast<realarray*>(std::malloc(sizeof(realarray)));
  if (!a) return nullptr;
  a->start = start;
  a->resolution = resolution;
  a->count = count;
  a->size = double(count) * resolution;
  a->values = nullptr;
  a->form = form_table;
  a->centre = 0.0;
  a->width = 0.0;
  a->dof = 0.0;
  a->cumulative = 0;
  if (count > 0) {
    a->values = static_cast<double*>(std::calloc(count, sizeof(double)));
    if (!a->values) {
      std::free(a);
      return nullptr;
    }
  }
  return a;
}

realarray* make(double start, double length, double resolution) {
  if (!std::isfinite(start) || !std::isfinite(length) || !std::isfinite(resolution) ||
      resolution < 0.0)
    return nullptr;
  length += resolution / 10.0;
  if (resolution == 0.0) return alloc_array(0.0, 0.0, 0);
  const double n = length / resolution;
  if (n < 0.0) return nullptr;
  if (n >= double(max_cells) + 1.0) {
    // Too fine for the cell limit: keep the span, coarsen the cells. The
    // note names the item worked on, as other notes do.
    char text[max_line + 1];
    const double coarser = length / double(max_cells);
    std::snprintf(text, sizeof text, "%s %lg to %lg", quilm_string(txt_resolution_reduced),
                  resolution, coarser);
    error(level_comment, text, oper_comment);
    return alloc_array(start, coarser, max_cells);
  }
  return alloc_array(start, resolution, uint32_t(n));
}

realarray* makecopy(const realarray* a) {
  if (!a) return nullptr;
  realarray* c = alloc_array(a->start, a->resolution, a->count);
  if (!c) return nullptr;
  c->size = a->size;
  if (a->count > 0 && a->values) std::memcpy(c->values, a->values, sizeof(double) * a->count);
  c->form = a->form;
  c->centre = a->centre;
  c->width = a->width;
  c->dof = a->dof;
  c->cumulative = a->cumulative;
  return c;
}

void zero(realarray* a) {
  if (!a) return;
  if (a->values && a->count > 0) std::memset(a->values, 0, sizeof(double) * a->count);
  a->form = form_table;
  a->centre = a->width = a->dof = 0.0;
  a->cumulative = 0;
}

realarray* lose(realarray* a) {
  if (a) {
    std::free(a->values);
    std::free(a);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Point evaluation
// ---------------------------------------------------------------------------

double form_value(const realarray* a, double t) {
  const double w = a->width;
  if (!(w > 0.0)) return table_value(a, t);
  switch (a->form) {
    case form_normal: {
      const double z = (t - a->centre) / w;
      return std::exp(-0.5 * z * z);
    }
    case form_lognormal: {
      if (t <= 0.0) return 0.0;
      const double lt = std::log(t);
      const double y = (lt - a->centre) / w;
      return std::exp(a->centre - 0.5 * y * y - lt - 0.5 * w * w);
    }
    case form_student_t: {
      if (!(a->dof > 0.0)) return table_value(a, t);
      const double z = (t - a->centre) / w;
      return std::pow(1.0 + z * z / a->dof, -0.5 * (a->dof + 1.0));
    }
    case form_tophat: {
      const double z = (t - a->centre) / w;
      return z * z < 1.0 ? 1.0 : 0.0;
    }
    default:
      return table_value(a, t);
  }
}

double* pvalue(realarray* a, double t) {
  dummy_used = 1;
  dummy_index = (dummy_index + 1) % dummy_slots;
  const int k = dummy_index;
  if (dummy_source[k]) {
    *dummy_source[k] = dummy_value[k];
    dummy_source[k] = nullptr;
  }
  if (!a) {
    dummy_value[k] = 0.0;
  } else if (a->resolution == 0.0) {
    dummy_value[k] = 1.0;
  } else if (a->count == 0 || !a->values) {
    dummy_value[k] = 0.0;
  } else {
    const long i = on_grid_cell(a, t);
    if (i >= 0) {
      dummy_source[k] = a->values + i;
      dummy_value[k] = a->values[i];
    } else {
      dummy_value[k] = value(a, t);
    }
  }
  return &dummy_value[k];
}

void flush_dummy() {
  if (dummy_used == 2) {
    for (int k = 0; k < dummy_slots; ++k) dummy_source[k] = nullptr;
  } else if (dummy_used == 1) {
    for (int j = 1; j <= dummy_slots; ++j) {
      const int k = (dummy_index + j) % dummy_slots;
      if (dummy_source[k]) {
        *dummy_source[k] = dummy_value[k];
        dummy_source[k] = nullptr;
      }
    }
  }
  dummy_used = 0;
  dummy_index = 0;
}

namespace {

// A table whose cells are read as they stand (any form but the analytic
// ones) sampled at many times, with its grid held in registers. `pair` gives in
// one step what `value` returns at t (for the range tests) and what a ring
// slot would hold at t (the stored cell on the grid, else that same value),
// so a walk over a distribution computes each sample once.
struct TableSampler {
  const double* v;
  double start, res, n, last;  // n cells; last = n - 1 as a double
  uint32_t count;

  static bool usable(const realarray* a) {
    return a && a->resolution != 0.0 && a->count > 0 && a->values && !analytic_form(a->form);
  }
  explicit TableSampler(const realarray* a)
      : v(a->values),
        start(a->start),
        res(a->resolution),
        n(double(a->count)),
        last(double(a->count - 1)),
        count(a->count) {}

  // The value `value` gives at t; *slot := what pvalue would hold there (a
  // time before the start reads the first cell either way).
  double pair(double t, double* slot) const { return pair_at((t - start) / res, slot); }
  // What pvalue would hold at t (a read without a ring slot).
  double slot(double t) const { return slot_at((t - start) / res); }
  // pair and slot given the sample's position x = (t - start) / res alone
  // (for a walk whose positions are known): t < start exactly when x < 0.
  double interpolated_at(double x) const { return x < 0.0 ? v[0] : interpolate_cells(v, count, x); }
  double pair_at(double x, double* slot) const {
    const double tv = interpolated_at(x);
    const long i = on_grid_cell(x, n);
    *slot = i >= 0 ? v[i] : tv;
    return tv;
  }
  double slot_at(double x) const {
    const long i = on_grid_cell(x, n);
    return i >= 0 ? v[i] : interpolated_at(x);
  }
};

}  // namespace

// What pvalue would read at t, without taking a ring slot (for reads only).
static inline double read_at(const realarray* a, double t) {
  if (!a) return 0.0;
  if (a->resolution == 0.0) return 1.0;
  if (a->count == 0 || !a->values) return 0.0;
  if (analytic_form(a->form)) {
    const long i = on_grid_cell(a, t);
    return i >= 0 ? a->values[i] : form_value(a, t);
  }
  return TableSampler(a).slot(t);
}

static inline bool is_table(const realarray* a) { return a && a->resolution != 0.0; }

static inline void reset_form(realarray* a) {
  a->form = form_table;
  a->centre = a->width = a->dof = 0.0;
}

// False when adding step to times between lo and hi would not move them (a
// step below the rounding of the times): such a walk would never end.
static inline bool steps_advance(double lo, double hi, double step) {
  return lo + step != lo && hi + step != hi && lo - step != lo && hi - step != hi;
}

namespace {

// The times of a walk t0, t0 + step, t0 + 2 step, ... as repeated addition
// gives them. When t0 and step are whole multiples of one power of two and
// the walk stays below 2^52 of those units, every addition is exact, so the
// time of sample j is t0 + j x step itself and the walk needs no running sum
// (the usual case: tenths and half tenths of cells of 1/2^k, 1, 5, 10 years).
// `Exact` selects the form; `exact_walk` says which one applies.
inline bool exact_walk(double t0, double step, double end) {
  if (!(step > 0.0) || !std::isfinite(t0) || !std::isfinite(end)) return false;
  const double reach = greater(std::fabs(t0), std::fabs(end)) + step;
  for (int k = 0; k <= 60; ++k) {
    const double s = std::ldexp(step, k), u = std::ldexp(t0, k);
    if (s == std::floor(s) && u == std::floor(u)) return std::ldexp(reach, k) < 0x1p52;
  }
  return false;
}

template <bool Exact>
struct WalkTimes {
  double t0, step, t;
  int64_t j = 0;
  WalkTimes(double t0_, double step_) : t0(t0_), step(step_), t(t0_) {}
  void advance() {
    if (Exact) {
      ++j;
      t = t0 + double(j) * step;
    } else {
      t += step;
    }
  }
  // Exact walks only: on to sample k (k > j).
  void jump(int64_t k) {
    j = k;
    t = t0 + double(j) * step;
  }
};

// The positions x_j = (t_j - s) / res, in cells from s, of the samples of an
// exact walk t_j = t0 + j x step that starts half a step or no step before
// s. In such a walk t_j - s is j x step - lead exactly (lead = s - t0, 0 or
// step/2), so the positions depend on the step, the lead and the resolution
// alone and are the same for every array on that grid: they are worked out
// once (one division each) and kept. A walk is served only when s, t0 and
// the step are whole multiples of one power of two that keeps every sum exact.
struct WalkPositions {
  double step = 0.0, lead = 0.0, res = 0.0;
  std::vector<double> x;
};
WalkPositions tenths_positions;  // walks from the start of a table
WalkPositions runs_positions;    // walks from half a step before it

// Most positions kept: ten samples a cell of the largest table whose tenths
// are kept (a longer walk divides as it goes).
constexpr size_t walk_positions_kept = 655362;

// The positions of at least `count` samples, or null when the walk is not
// one of those described above or is longer than those kept.
const double* walk_positions(WalkPositions& p, double s, double t0, double step, double res,
                             double end, size_t count) {
  const double lead = s - t0;
  if (count > walk_positions_kept || !(lead == 0.0 || lead == step / 2.0) ||
      !exact_walk(t0, step, end) || !exact_walk(s, step, end))
    return nullptr;
  if (p.step != step || p.lead != lead || p.res != res) {
    p.step = step;
    p.lead = lead;
    p.res = res;
    p.x.clear();
  }
  for (size_t j = p.x.size(); j < count; ++j) p.x.push_back((double(j) * step - lead) / res);
  return p.x.data();
}

void clear_walk_positions(WalkPositions& p) {
  p = WalkPositions();
  std::vector<double>().swap(p.x);
}

}  // namespace

// ---------------------------------------------------------------------------
// Traversals
// ---------------------------------------------------------------------------

double fold(folder1 f, const realarray* a, double norm) {
  double acc = f.init;
  if (!is_table(a)) return acc;
  double* v = a->values;
  for (uint32_t i = 0; i < a->count; ++i) f.accumulate(&acc, v + i);
  return norm != 0.0 ? acc * a->resolution / norm : acc;
}

double foldcross(folder2 f, realarray* a, realarray* b, double norm) {
  double acc = f.init;
  if (!is_table(a) || !is_table(b)) return acc;
  const double lo = lesser(a->start, b->start);
  const double hi = greater(a->start + a->size, b->start + b->size);
  const double step = lesser(a->resolution, b->resolution);
  if (!(step > 0.0) || !steps_advance(lo, hi, step)) return acc;
  flush_dummy();
  if (f.accumulate == cross_integrate || f.accumulate == cross_overlap) {
    // Overlaps only read: the values the slots would hold are read directly.
    for (double t = lo; t < hi; t += step) {
      double vb = read_at(b, t);
      double va = read_at(a, t);
      f.accumulate(&acc, &va, &vb);
    }
  } else {
    for (double t = lo; t < hi; t += step) {
      double* pb = pvalue(b, t);
      double* pa = pvalue(a, t);
      f.accumulate(&acc, pa, pb);
    }
  }
  flush_dummy();
  return norm != 0.0 ? acc * step / norm : acc;
}

double trans(void (*op)(double* v, double* acc), realarray* a, double init, double step) {
  double acc = init;
  if (!is_table(a)) return acc;
  const double r = a->resolution;
  flush_dummy();
  if (a->values && (step == r || step == -r)) {
    // Whole cells: every visit lands on a cell, so the cells are used directly.
    double* v = a->values;
    if (step > 0.0) {
      for (uint32_t i = 0; i < a->count; ++i) op(v + i, &acc);
    } else {
      for (uint32_t i = a->count; i-- > 0;) op(v + i, &acc);
    }
  } else if (!steps_advance(a->start - r, a->start + a->size, step)) {
    // a step too small to move the time: nothing can be visited
  } else if (step > 0.0) {
    const double e = a->start + double(a->count) * r;
    for (double t = a->start; t < e; t += step) op(pvalue(a, t), &acc);
  } else if (step < 0.0) {
    const double s = a->start - r;
    for (double t = a->start + double(a->count) * r - r; t > s; t += step) op(pvalue(a, t), &acc);
  }
  flush_dummy();
  reset_form(a);
  return acc;
}

void map(void (*op)(double* a, double* b), realarray* a, realarray* b) {
  if (!is_table(a) || !is_table(b)) return;
  flush_dummy();
  if (a->values) {
    // a is visited on its own grid, so its cells are used directly; b is
    // read (what pvalue would give) into a scratch value: b is never written.
    double* v = a->values;
    double t = a->start;
    for (uint32_t i = 0; i < a->count; ++i, t += a->resolution) {
      double bv = (b == a) ? v[i] : read_at(b, t);
      op(v + i, &bv);
    }
  }
  reset_form(a);
  flush_dummy();
}

void mutate(void (*op)(double* v), realarray* a) {
  if (!is_table(a)) return;
  for (uint32_t i = 0; i < a->count; ++i) op(a->values + i);
  reset_form(a);
}

double transcross(void (*op)(double* a, double* b, double* acc), realarray* a, realarray* b,
                  double init, double step) {
  double acc = init;
  if (!is_table(a) || !is_table(b) || !(step > 0.0)) return acc;
  const double lo = lesser(a->start, b->start);
  const double hi = greater(a->start + a->size, b->start + b->size);
  if (!steps_advance(lo, hi, step)) return acc;
  flush_dummy();
  for (double t = lo; t < hi; t += step) {
    double* pb = pvalue(b, t);
    double* pa = pvalue(a, t);
    op(pa, pb, &acc);
  }
  flush_dummy();
  reset_form(a);
  return acc;
}

void mapcross(void (*op)(double* a, double* b, double* c), realarray* a, realarray* b,
              realarray* c) {
  if (!is_table(a) || !is_table(b) || !is_table(c)) return;
  flush_dummy();
  double t = c->start;
  for (uint32_t i = 0; i < c->count; ++i, t += c->resolution) {
    double* pc = pvalue(c, t);
    double* pb = pvalue(b, t);
    double* pa = pvalue(a, t);
    op(pa, pb, pc);
  }
  flush_dummy();
  reset_form(a);
}

void report(void (*fn)(double t, double v), const realarray* a) {
  if (!is_table(a) || !a->values) return;
  double t = a->start;
  for (uint32_t i = 0; i < a->count; ++i, t += a->resolution) fn(t, a->values[i]);
}

// ---------------------------------------------------------------------------
// Regridding in place
// ---------------------------------------------------------------------------

// a takes n's cells and grid (start, size, count, resolution); n is freed.
static void take_grid(realarray* a, realarray* n) {
  std::free(a->values);
  a->values = n->values;
  a->start = n->start;
  a->size = n->size;
  a->count = n->count;
  a->resolution = n->resolution;
  std::free(n);
}

// Resamples a onto make(s, L, r) with `value`; false (a unchanged) when the
// grid cannot be made.
static bool resample(realarray* a, double s, double L, double r) {
  realarray* n = make(s, L, r);
  if (!n || n->resolution == 0.0) {
    lose(n);
    return false;
  }
  for (uint32_t i = 0; i < n->count; ++i)
    n->values[i] = value(a, n->start + double(i) * n->resolution);
  take_grid(a, n);
  return true;
}

void newres(realarray* a, double r) {
  if (!is_table(a) || a->count == 0 || !(r > 0.0) || !std::isfinite(r)) return;
  resample(a, a->start, a->size, r);
}

void align(realarray* a, const realarray* b) {
  if (!a || !is_table(b)) return;
  if (a->resolution == 0.0) {
    // A constant array becomes a table of ones on b's grid.
    realarray* n = make(b->start, b->size, b->resolution);
    if (!n || n->resolution == 0.0) {
      lose(n);
      return;
    }
    for (uint32_t i = 0; i < n->count; ++i) n->values[i] = 1.0;
    take_grid(a, n);
    return;
  }
  const double step = lesser(a->resolution, b->resolution);
  const double s = lesser(a->start, b->start);
  const double L = greater(a->start + a->size, b->start + b->size) - s;
  // Already covering both at the finer width (allowing for rounding of the ends).
  if (a->resolution == step && std::fabs(a->start - s) <= 1e-9 * step &&
      double(a->count) == std::floor((L + step / 10.0) / step))
    return;
  resample(a, s, L, step);
}

void shift(realarray* a, double dt) {
  if (!is_table(a) || !std::isfinite(dt)) return;
  a->start += dt;
  if (a->form != form_table) {
    a->centre += dt;
    if (a->form == form_lognormal) a->form = form_table;
  }
}

void newstart(realarray* a, double s) {
  if (!is_table(a)) return;
  shift(a, s - a->start);
}

void stretch(realarray* a, double f) {
  if (!is_table(a) || !std::isfinite(f)) return;
  if (f > 0.0) {
    a->start *= f;
    a->size *= f;
    a->resolution *= f;
    if (a->form != form_table) {
      a->centre *= f;
      a->width *= f;
      if (a->form == form_lognormal) a->form = form_table;
    }
    return;
  }
  if (f == 0.0) {
    // Everything lands on 0: a spike of one cell at 0 between two empty
    // cells, at the old cell width (a zero width would read as a constant).
    realarray* n = alloc_array(-a->resolution, a->resolution, 3);
    if (!n) return;
    if (a->form == form_chi_square_normal) {
      // Chi-square misfits: the best misfit at 0, impossible elsewhere.
      double best = 1e100;
      for (uint32_t i = 0; i < a->count; ++i) best = lesser(best, a->values[i]);
      if (a->count == 0) best = 0.0;
      n->values[0] = n->values[2] = 100.0;
      n->values[1] = best;
    } else {
      double peak = 0.0;
      if (analytic_form(a->form)) {
        peak = 1.0;
      } else {
        for (uint32_t i = 0; i < a->count; ++i) peak = greater(peak, a->values[i]);
      }
      n->values[1] = peak;
    }
    take_grid(a, n);
    reset_form(a);
    return;
  }
  // Mirror through 0 (f < 0): cell i of the new grid reads the old array at
  // (new start + i x new resolution) / f.
  realarray* n = make((a->start + a->size - a->resolution) * f, -f * a->size, -f * a->resolution);
  if (!n || n->resolution == 0.0) {
    lose(n);
    return;
  }
  for (uint32_t i = 0; i < n->count; ++i)
    n->values[i] = value(a, (n->start + double(i) * n->resolution) / f);
  take_grid(a, n);
  switch (a->form) {
    case form_table:
      break;
    case form_normal:
    case form_student_t:
    case form_tophat:
    case form_chi_square_normal:
      a->centre *= f;
      a->width *= -f;
      break;
    default:
      reset_form(a);
  }
}

void shrink(realarray* a, double eps, int zeromode, int nomargin) {
  if (!is_table(a) || a->count == 0 || !a->values) return;
  double* v = a->values;
  const long n = long(a->count) - 1;
  if (std::fabs(v[0]) < eps) v[0] = 0.0;
  if (std::fabs(v[n]) < eps) v[n] = 0.0;
  const double first = v[0], last = v[n];
  long lo = 0, hi = n;
  if (zeromode) {
    while (v[lo] == 0.0 && lo + 1 < hi) ++lo;
    while (v[hi] == 0.0 && lo < hi) --hi;
  } else {
    while (std::fabs(v[lo] - first) < eps && lo + 1 < hi) ++lo;
    // A table flat from end to end at a value other than 0 (a uniform prior
    // from a data file) has no flat end to trim: cutting it would leave a few
    // cells at its last point and lose the span it was made for.
    if (first != 0.0 && lo + 1 >= hi && std::fabs(v[lo] - first) < eps &&
        std::fabs(last - first) < eps)
      return;
    while (std::fabs(v[hi] - last) < eps && lo < hi) --hi;
  }
  if (lo > 0) --lo;
  if (hi < n) ++hi;
  auto outside = [&](double x) { return (x > first && x > last) || (x < first && x < last); };
  if (first != 0.0 && outside(v[lo])) lo = 0;
  if (last != 0.0 && outside(v[hi])) hi = n;
  if (zeromode) {
    if (first != 0.0) lo = 0;
    if (last != 0.0) hi = n;
  }
  if (!nomargin) {
    lo = lo <= 3 ? 0 : lo - 2;
    hi = hi + 4 > n ? n : hi + 2;
  }
  if (lo == 0 && hi == n) return;
  const uint32_t m = uint32_t(hi - lo + 1);
  realarray* g = alloc_array(a->start + double(lo) * a->resolution, a->resolution, m);
  if (!g) return;
  std::memcpy(g->values, v + lo, sizeof(double) * m);
  g->values[0] = first;
  g->values[m - 1] = last;
  take_grid(a, g);
}

void accommodate_outside(realarray* a, double t, int add) {
  if (!is_table(a) || !std::isfinite(t)) return;
  const double r = a->resolution;
  double s = a->start, L = a->size;
  // Position of t on the grid, half a cell on: also the cell to count in
  // while the grid stays as it is.
  const double q = (t - s + r / 2.0) / r;
  const double k = std::floor(q) - 1.0;
  if (k < 0.0) {
    s += k * r;
    L -= k * r;
  }
  const double m = std::trunc((t - s - L) / r) + 1.0;
  if (m > 0.0) L += m * r;
  const bool regrid = s != a->start || L != a->size;
  if (regrid) {
    // The new grid extends the old one by whole cells; the counts are moved
    // across by index (a histogram must not continue its end cells flat).
    const double cells = std::floor((L + r / 10.0) / r);
    if (!(cells <= double(max_cells))) return;
    realarray* n = alloc_array(s, r, uint32_t(cells));
    if (!n) return;
    const long off = std::lround((a->start - s) / r);
    for (uint32_t i = 0; i < a->count && a->values; ++i) {
      const long j = off + long(i);
      if (j >= 0 && j < long(n->count)) n->values[j] = a->values[i];
    }
    take_grid(a, n);
  }
  if (add) {
    const double i = std::trunc(regrid ? (t - a->start + r / 2.0) / r : q);
    if (i > 0.0 && i < double(a->count)) a->values[uint32_t(i)] += 1.0;
  }
}

// ---------------------------------------------------------------------------
// Probability ranges
// ---------------------------------------------------------------------------

int range_smooth = 1;
int range_res = 0;
int range_total = 0;
double testheight = 0.0;

int gte_test(double v) { return v >= testheight; }
int lte_test(double v) { return v <= testheight; }

void test_level(double* v, double* acc) {
  if (!(*acc > 0.0)) return;
  *acc -= *v;
  if (*acc <= 0.0) testheight = *v;
}

void do_integrate(double* v, double* acc) { *acc += *v; }
void do_sum_var(double* acc, double* v) { *acc += std::exp(-0.5 * *v); }
void nullproc2(double*, double*) {}

int sort_up(const void* x, const void* y) {
  const double a = *static_cast<const double*>(x), b = *static_cast<const double*>(y);
  return a > b ? -1 : (a < b ? 1 : 0);
}
int sort_down(const void*, const void*) { return 0; }

double propsd(int k) {
  switch (k) {
    case 0:
      return 0.0;
    case 1:
      return 0.682689492;
    case 2:
      return 0.954499736;
    case 3:
      return 0.997300204;
    default:
      return 1.0;
  }
}

// The range settings follow the report options in force.
static void range_settings() {
  range_total = wholerange;
  if (round_it) {
    range_smooth = 2;
    range_res = round_by;
  } else {
    range_smooth = 1;
  }
}

static void clear_oper_comment() { oper_comment[0] = 0; }

// The sampling of trans at a tenth of a cell, for accumulations that only
// read: fn(value, acc) at every sample until it returns false. Like trans it
// resets the form.
template <bool Exact, class Fn>
static void read_tenths_walk(const realarray* a, double e, double step, double& acc, Fn& fn) {
  WalkTimes<Exact> w(a->start, step);
  if (TableSampler::usable(a)) {
    const TableSampler ts(a);
    for (; w.t < e; w.advance())
      if (!fn(ts.slot(w.t), acc)) break;
  } else {
    for (; w.t < e; w.advance())
      if (!fn(read_at(a, w.t), acc)) break;
  }
}

// The samples at tenths of a cell of the plain table read last by
// read_tenths, with their sum: the level of each confidence level reads the
// same sorted copy twice (its total, then the walk down to the level), so
// the copy is sampled once. The samples are a function of the grid and the
// cells alone, so the memo holds a copy of both and serves only a table
// equal to it bit for bit.
namespace {
struct TenthsMemo {
  std::vector<double> cells;    // the table's cells
  std::vector<double> samples;  // the values at start, start + step, ... below the end
  double start = 0.0, resolution = 0.0;
  double total = 0.0;  // the samples summed in order from 0
  bool valid = false;
};
TenthsMemo tenths_memo;

// Largest table whose samples are kept (ten samples a cell).
constexpr uint32_t tenths_memo_cells = 65536;

template <bool Exact>
void fill_tenths(const realarray* a, double e, double step, TenthsMemo& m) {
  const TableSampler ts(a);
  WalkTimes<Exact> w(a->start, step);
  double sum = 0.0;
  size_t n = 0;
  m.samples.resize(size_t(a->count) * 10 + 2);
  // Written by index in stretches without a call, so that the sum stays in
  // a register (a push_back that might grow the store would keep it in memory).
  while (w.t < e) {
    if (n == m.samples.size()) m.samples.resize(2 * n);
    double* out = m.samples.data();
    const size_t room = m.samples.size();
    const double* x =
        Exact ? walk_positions(tenths_positions, a->start, a->start, step, a->resolution, e, room)
              : nullptr;
    if (x) {
      for (; n < room && w.t < e; w.advance()) {
        const double v = ts.slot_at(x[w.j]);
        out[n++] = v;
        sum += v;
      }
    } else {
      for (; n < room && w.t < e; w.advance()) {
        const double v = ts.slot(w.t);
        out[n++] = v;
        sum += v;
      }
    }
  }
  m.samples.resize(n);
  m.total = sum;
}

// The memo for a (filled now when it holds another table); null when a is not
// a plain table or is too large to keep.
const TenthsMemo* tenths_of(const realarray* a, double e, double step) {
  if (!TableSampler::usable(a) || a->count > tenths_memo_cells) return nullptr;
  TenthsMemo& m = tenths_memo;
  const size_t bytes = sizeof(double) * a->count;
  if (m.valid && m.start == a->start && m.resolution == a->resolution &&
      m.cells.size() == a->count && std::memcmp(m.cells.data(), a->values, bytes) == 0)
    return &m;
  m.valid = false;
  m.cells.assign(a->values, a->values + a->count);
  m.start = a->start;
  m.resolution = a->resolution;
  if (exact_walk(a->start, step, e))
    fill_tenths<true>(a, e, step, m);
  else
    fill_tenths<false>(a, e, step, m);
  m.valid = true;
  return &m;
}
}  // namespace

static void clear_tenths_memo() {
  tenths_memo.valid = false;
  std::vector<double>().swap(tenths_memo.cells);
  std::vector<double>().swap(tenths_memo.samples);
  clear_walk_positions(tenths_positions);
  clear_walk_positions(runs_positions);
}

// The sampling of trans at a tenth of a cell, for accumulations that only
// read: fn(value, acc) at every sample until it returns false. Like trans it
// resets the form.
template <class Fn>
static double read_tenths(realarray* a, double acc, Fn fn) {
  const double step = a->resolution / 10.0;
  const double e = a->start + double(a->count) * a->resolution;
  if (!steps_advance(a->start, e, step)) return acc;
  flush_dummy();
  if (const TenthsMemo* m = tenths_of(a, e, step)) {
    for (const double v : m->samples)
      if (!fn(v, acc)) break;
  } else if (exact_walk(a->start, step, e)) {
    read_tenths_walk<true>(a, e, step, acc, fn);
  } else {
    read_tenths_walk<false>(a, e, step, acc, fn);
  }
  flush_dummy();
  reset_form(a);
  return acc;
}

double integrate_it(realarray* a) {
  if (!is_table(a)) return 0.0;
  const double step = a->resolution / 10.0;
  const double e = a->start + double(a->count) * a->resolution;
  if (steps_advance(a->start, e, step)) {
    flush_dummy();
    if (const TenthsMemo* m = tenths_of(a, e, step)) {
      flush_dummy();
      reset_form(a);
      return m->total;
    }
  }
  return read_tenths(a, 0.0, [](double v, double& acc) {
    acc += v;
    return true;
  });
}

// Tidying shared by both range makers.
static void tidy_ranges(range_d* list, const realarray* a) {
  if (range_smooth == 1)
    smoothrange(list, a->resolution, 0.0);
  else if (range_smooth == 2)
    smoothrange(list, a->resolution, a->resolution);
  if (range_total) smoothrange(list, a->size, 0.0);
}

namespace {

// The runs of samples of a plain table where test holds, each summed with
// add, as makefoldrange makes them (times by repeated addition of step from
// t while t < end). Written out for the tests and sums that the range
// functions pass, so that each sample costs one evaluation and no calls.
// A stretch of samples that fail the test is passed over by whole cells: a
// sample's value lies between the two cells around it (before the first and
// after the last cell it is that cell), so where both cells fail, every
// sample between them fails too. After a failing sample, `pass_failing`
// moves the walk to two samples short of the first cell boundary from which a
// sample might pass (or to the end); the samples left out are exactly those
// the test would have refused.
template <class Test>
struct FailingCells {
  const TableSampler& ts;
  const Test& test;
  long n;
  FailingCells(const TableSampler& ts_, const Test& test_)
      : ts(ts_), test(test_), n(long(ts_.count)) {}
  // Region -1 lies before the first cell, n - 1 from the last cell on, i
  // between cells i and i + 1.
  bool fails(long i) const {
    if (i < 0) return !test(ts.v[0]);
    if (i >= n - 1) return !test(ts.v[n - 1]);
    return !test(ts.v[i]) && !test(ts.v[i + 1]);
  }
  long region(double t) const {
    if (t < ts.start) return -1;
    const double x = (t - ts.start) / ts.res;
    if (!(x < ts.last)) return n - 1;
    return long(uint32_t(x));
  }
  template <bool Exact>
  void pass_failing(WalkTimes<Exact>& w, double end) const {
    const long c = region(w.t);
    if (!fails(c)) return;
    long m = c + 1;
    while (m < n && fails(m)) ++m;
    if constexpr (Exact) {
      double k;
      if (m >= n) {
        k = std::ceil((end - w.t0) / w.step);  // the rest fails
      } else {
        const double boundary = ts.start + double(m) * ts.res;
        k = std::floor((boundary - w.t0) / w.step) - 2.0;
      }
      if (k > double(w.j + 1)) w.jump(int64_t(k) - 1);
    } else {
      // The times must still be summed one by one, but nothing is read.
      const double limit = m >= n ? end : ts.start + double(m) * ts.res - 2.0 * w.step;
      while (w.t + w.step < limit) w.advance();
    }
  }
};

// Moves the walk to the next sample at which test holds; false when there is
// none before end.
template <bool Exact, class Test>
inline bool next_passing(const TableSampler& ts, const FailingCells<Test>& cells, const Test& test,
                         WalkTimes<Exact>& w, double end, double* slot) {
  while (w.t < end && !test(ts.pair(w.t, slot))) {
    cells.pass_failing(w, end);
    w.advance();
  }
  return w.t < end;
}

template <bool Exact, class Test, class Add>
range_d* table_runs(const realarray* a, double t0, double end, double step, double init, Test test,
                    Add add) {
  const TableSampler ts(a);
  const FailingCells<Test> cells(ts, test);
  WalkTimes<Exact> w(t0, step);
  range_d* head = nullptr;
  range_d** tail = &head;
  double slot;
  while (w.t < end) {
    if (!next_passing(ts, cells, test, w, end, &slot)) break;
    const double s0 = w.t;
    double prob = init;
    while (w.t < end) {
      if (!test(ts.pair(w.t, &slot))) break;
      prob = add(prob, slot);
      w.advance();
    }
    const double t = w.t;
    range_d* r = new range_d{prob, s0 - step / 2.0, t >= end ? 0.0 : t - s0, nullptr};
    if (s0 <= a->start) {
      r->start = t;
      r->length = -1.0;
    }
    *tail = r;
    tail = &r->next;
  }
  return head;
}

template <class Test, class Add>
range_d* table_runs(const realarray* a, double t0, double end, double step, double init, Test test,
                    Add add) {
  if (exact_walk(t0, step, end)) return table_runs<true>(a, t0, end, step, init, test, add);
  return table_runs<false>(a, t0, end, step, init, test, add);
}

// The runs of table_runs with the sum of do_sum, for several levels at once
// (runs where the sample is at or above level[k] go to out[k]): the samples
// are read once, where at least one level passes, and each level's runs are
// the very runs, sums and limits of its own walk.
template <bool Exact>
void table_runs_levels(const realarray* a, double t0, double end, double step, const double* level,
                       int levels, range_d** out) {
  const TableSampler ts(a);
  double lowest = level[0];
  for (int k = 1; k < levels; ++k) lowest = lesser(lowest, level[k]);
  auto test = [lowest](double v) { return v >= lowest; };
  const FailingCells<decltype(test)> cells(ts, test);
  WalkTimes<Exact> w(t0, step);
  range_d** tail[confidence_levels];
  bool open[confidence_levels] = {};
  double s0[confidence_levels] = {}, prob[confidence_levels] = {};
  for (int k = 0; k < levels; ++k) tail[k] = &out[k];
  // Ends the run of level k at the sample at time t (or at the end).
  auto close = [&](int k, double t) {
    range_d* r = new range_d{prob[k], s0[k] - step / 2.0, t >= end ? 0.0 : t - s0[k], nullptr};
    if (s0[k] <= a->start) {
      r->start = t;
      r->length = -1.0;
    }
    *tail[k] = r;
    tail[k] = &r->next;
    open[k] = false;
  };
  // Positions of every sample up to the end (and one beyond), when known.
  const double* x = Exact ? walk_positions(runs_positions, a->start, t0, step, a->resolution, end,
                                           size_t(std::ceil((end - t0) / step)) + 2)
                          : nullptr;
  // Every sample is read once, and the walk moves on after each one: a
  // sample below every level ends the open runs and lets the walk pass over
  // the cells that cannot reach the lowest level.
  double slot;
  while (w.t < end) {
    const double v = x ? ts.pair_at(x[w.j], &slot) : ts.pair(w.t, &slot);
    const bool any = test(v);
    for (int k = 0; k < levels; ++k) {
      if (any && v >= level[k]) {
        if (!open[k]) {
          open[k] = true;
          s0[k] = w.t;
          prob[k] = 0.0;
        }
        prob[k] = prob[k] + slot;
      } else if (open[k]) {
        close(k, w.t);
      }
    }
    if (!any) cells.pass_failing(w, end);
    w.advance();
  }
  for (int k = 0; k < levels; ++k)
    if (open[k]) close(k, w.t);
}

template <class Test>
range_d* table_runs_sum(const realarray* a, double t, double end, double step, folder1 f, Test test,
                        bool* done) {
  *done = true;
  if (f.accumulate == do_sum)
    return table_runs(a, t, end, step, f.init, test, [](double acc, double v) { return acc + v; });
  if (f.accumulate == do_sum_var)
    return table_runs(a, t, end, step, f.init, test,
                      [](double acc, double v) { return acc + std::exp(-0.5 * v); });
  if (f.accumulate == nullproc2)
    return table_runs(a, t, end, step, f.init, test, [](double acc, double) { return acc; });
  *done = false;
  return nullptr;
}

}  // namespace

range_d* makefoldrange(int (*test_fn)(double), folder1 f, realarray* a) {
  if (!is_table(a)) return nullptr;
  const double step = a->resolution / 10.0;
  double t = a->start - step / 2.0;
  const double end = t + a->size;
  if (!steps_advance(t, end, step)) return nullptr;
  range_d* head = nullptr;
  bool done = false;
  flush_dummy();
  if (TableSampler::usable(a)) {
    // The tests and sums of the range functions on a plain table.
    const double level = testheight;
    if (test_fn == gte_test)
      head = table_runs_sum(
          a, t, end, step, f, [level](double v) { return v >= level; }, &done);
    else if (test_fn == lte_test)
      head = table_runs_sum(
          a, t, end, step, f, [level](double v) { return v <= level; }, &done);
  }
  if (!done) {
    range_d** tail = &head;
    // The accumulations of the range makers only read, so the samples are
    // read directly rather than through ring slots.
    while (t < end) {
      while (t < end && !test_fn(value(a, t))) t += step;
      if (!(t < end)) break;
      const double s0 = t;
      range_d* r = new range_d{f.init, s0 - step / 2.0, 0.0, nullptr};
      while (t < end) {
        if (!test_fn(value(a, t))) break;
        double v = read_at(a, t);
        f.accumulate(&r->prob, &v);
        t += step;
      }
      r->length = t >= end ? 0.0 : t - s0;
      if (s0 <= a->start) {
        r->start = t;
        r->length = -1.0;
      }
      *tail = r;
      tail = &r->next;
    }
  }
  flush_dummy();
  tidy_ranges(head, a);
  return head;
}

range_d* makeflorrange(int (*test_fn)(double), folder1 f, realarray* a) {
  if (!is_table(a)) return nullptr;
  const double step = a->resolution / 10.0;
  double t = a->start;
  const double end = a->start + a->size;
  if (!steps_advance(t, end, step)) return nullptr;
  flush_dummy();
  double acc = f.init;
  do {
    double v = read_at(a, t);
    f.accumulate(&acc, &v);
    t += step;
  } while (t <= end && !test_fn(acc));
  t -= step;
  range_d* r = nullptr;
  if (t < end) {
    double lo = t;
    if (lo > a->start && lo < a->start + a->resolution) lo = a->start + a->resolution;
    r = new range_d{0.0, lo, 0.0, nullptr};
    t = end - step;
    acc = f.init;
    do {
      double v = read_at(a, t);
      f.accumulate(&acc, &v);
      t -= step;
    } while (t >= lo && !test_fn(acc));
    const double hi = t + 2.0 * step;
    if (hi >= end) {
      r->length = 0.0;
    } else {
      const double lim = a->start + a->size - 2.0 * a->resolution;
      r->length = hi > lim ? lim + step - lo : hi - lo;
    }
    if (lo <= a->start) {
      r->start = hi;
      r->length = -1.0;
    }
  }
  flush_dummy();
  tidy_ranges(r, a);
  return r;
}

range_d* makerange(int (*test_fn)(double), realarray* a) {
  return makefoldrange(test_fn, folder1{1.0, nullproc2}, a);
}

range_d* var_range(realarray* a, int k) {
  if (!test(a, 1)) return nullptr;
  range_settings();
  testheight = double(k) * double(k);
  clear_oper_comment();
  return norm_range(makefoldrange(lte_test, folder1{0.0, do_sum_var}, a));
}

namespace {

// Cells that never fall, none negative, all finite and far from overflow: a
// cumulative distribution.
bool rising_cells(const realarray* a) {
  const double* v = a->values;
  if (!(v[0] >= 0.0) || !(v[a->count - 1] <= 1e300)) return false;
  for (uint32_t i = 1; i < a->count; ++i)
    if (!(v[i] >= v[i - 1])) return false;
  return true;
}

// The first sample at or above level (> 0) of a table with rising cells, and
// the time at which the walk passes the end.
template <bool Exact>
range_d* rising_run(const realarray* a, double t0, double end, double step, double level) {
  const TableSampler ts(a);
  auto test = [level](double v) { return v >= level; };
  const FailingCells<decltype(test)> cells(ts, test);
  WalkTimes<Exact> w(t0, step);
  double slot;
  if (!next_passing(ts, cells, test, w, end, &slot)) return nullptr;
  const double s0 = w.t;
  if (s0 > a->start) return new range_d{1.0, s0 - step / 2.0, 0.0, nullptr};
  // The run starts at the first sample: the range is open towards the
  // beginning and its limit is the time at which the walk ends.
  if constexpr (Exact) {
    const double k = std::ceil((end - w.t0) / step);
    if (k > double(w.j + 1)) w.jump(int64_t(k) - 1);
    while (w.t < end) w.advance();
  } else {
    while (w.t < end) w.advance();
  }
  return new range_d{1.0, w.t, -1.0, nullptr};
}

}  // namespace

void read_level_runs(realarray* a, const double level[confidence_levels], level_runs* runs) {
  *runs = level_runs{};
  runs->array = a;
  for (int k = 0; k < confidence_levels; ++k) runs->level[k] = level[k];
  // Only a plain table is walked so; a rising one has its own shortcut, and
  // a level that is not a number is never walked.
  if (!TableSampler::usable(a) || rising_cells(a)) return;
  for (int k = 0; k < confidence_levels; ++k)
    if (std::isnan(level[k])) return;
  const double step = a->resolution / 10.0;
  const double t0 = a->start - step / 2.0;
  const double end = t0 + a->size;
  if (!steps_advance(t0, end, step)) return;
  flush_dummy();
  if (exact_walk(t0, step, end))
    table_runs_levels<true>(a, t0, end, step, runs->level, confidence_levels, runs->runs);
  else
    table_runs_levels<false>(a, t0, end, step, runs->level, confidence_levels, runs->runs);
  flush_dummy();
  for (int k = 0; k < confidence_levels; ++k) runs->read[k] = true;
}

void lose_level_runs(level_runs* runs) {
  for (int k = 0; k < confidence_levels; ++k) {
    runs->runs[k] = loserange(runs->runs[k]);
    runs->read[k] = false;
  }
}

range_d* prob_range(realarray* a, double level) { return prob_range(a, level, nullptr); }

range_d* prob_range(realarray* a, double level, level_runs* runs) {
  if (!test(a, 1)) return nullptr;
  range_settings();
  testheight = level;
  if (!(level >= 1e-5)) return warn_fail(nullptr, txt_level_too_low, oper_comment);
  clear_oper_comment();
  if (TableSampler::usable(a) && std::isfinite(level) && rising_cells(a)) {
    // Every sample at or above the level then lies in one run that reaches
    // the end (a sample lies between its two cells, so the samples never
    // fall either), and all its samples are positive: the list is that one
    // range with probability 1, which is what summing the run and rescaling
    // give. Only the start of the run is looked for.
    const double step = a->resolution / 10.0;
    const double t0 = a->start - step / 2.0;
    const double end = t0 + a->size;
    if (!steps_advance(t0, end, step)) return nullptr;
    flush_dummy();
    range_d* list = exact_walk(t0, step, end) ? rising_run<true>(a, t0, end, step, level)
                                              : rising_run<false>(a, t0, end, step, level);
    flush_dummy();
    tidy_ranges(list, a);
    return norm_range(list);
  }
  if (runs && runs->array == a) {
    for (int k = 0; k < confidence_levels; ++k) {
      if (!runs->read[k] || runs->level[k] != level) continue;
      // The runs makefoldrange would have read, read already.
      range_d* list = runs->runs[k];
      runs->runs[k] = nullptr;
      runs->read[k] = false;
      flush_dummy();
      tidy_ranges(list, a);
      return norm_range(list);
    }
  }
  return norm_range(makefoldrange(gte_test, folder1{0.0, do_sum}, a));
}

range_d* flor_range(realarray* a, int k) {
  if (!test(a, 1)) return nullptr;
  range_settings();
  const double tail = (1.0 - propsd(k)) * integrate_it(a) / 2.0;
  testheight = tail;
  if (!(tail >= 1e-5)) return warn_fail(nullptr, txt_level_too_low, oper_comment);
  clear_oper_comment();
  return norm_range(makeflorrange(gte_test, folder1{0.0, do_sum}, a));
}

double find_level(realarray* s, int k) {
  const double p = propsd(k);
  if (!test(s, 1)) return p;
  double target = p * integrate_it(s);
  if (s->count == 3) target /= 2.0;
  // test_level by the tenth of a cell; once the target is used up it does
  // nothing more, so the walk ends there.
  read_tenths(s, target, [](double v, double& acc) {
    test_level(&v, &acc);
    return acc > 0.0;
  });
  return testheight;
}

void find_levels(realarray* s, double level[confidence_levels]) {
  if (!test(s, 1)) {
    for (int k = 0; k < confidence_levels; ++k) level[k] = propsd(k + 1);
    return;
  }
  const double total = integrate_it(s);
  double left[confidence_levels];
  bool reached[confidence_levels] = {};
  double found[confidence_levels] = {};
  for (int k = 0; k < confidence_levels; ++k) {
    left[k] = propsd(k + 1) * total;
    if (s->count == 3) left[k] /= 2.0;
  }
  // Each level's target is used up as test_level uses it up in find_level:
  // the same samples subtracted in the same order, so the same level. The
  // walk ends once every target is used up.
  read_tenths(s, 0.0, [&](double v, double&) {
    bool more = false;
    for (int k = 0; k < confidence_levels; ++k) {
      if (!(left[k] > 0.0)) continue;
      left[k] -= v;
      if (left[k] <= 0.0) {
        found[k] = v;
        reached[k] = true;
      } else {
        more = true;
      }
    }
    return more;
  });
  double before = testheight;
  for (int k = 0; k < confidence_levels; ++k) before = level[k] = reached[k] ? found[k] : before;
  testheight = before;
}

double integ_level(realarray* a, int k) {
  if (!test(a, 1)) return 0.0;
  return propsd(k) * arp_max(a);
}

int integrated(realarray* a) {
  if (!test(a, 1)) return 0;
  return a->cumulative != 0;
}

void sort_dist(realarray* a, int dir) {
  if (!test(a, 1)) return;
  shrink(a, 1e-6, 0, 0);
  if (dir != 0) {
    std::sort(a->values, a->values + a->count, std::greater<double>());
    // The sorted cells are no longer the shape of any analytic form: the
    // copy must read as the plain table it now is.
    reset_form(a);
    a->cumulative = 0;
  }
}

// Multiples of g below and above x, allowing for rounding in x (a limit a
// millionth of a step off a multiple is taken as that multiple).
static double floor_to(double x, double g) { return std::floor(x / g + 1e-6) * g; }
static double ceil_to(double x, double g) { return std::ceil(x / g - 1e-6) * g; }

void smoothrange(range_d* list, double gap, double res) {
  if (!list) return;
  if (res > 0.0) {
    double c = list->length > 0.0 ? list->length : -1.0;
    for (range_d* r = list->next; r; r = r->next)
      if (r->length > 0.0) c = r->start + r->length - list->start;
    double g = 0.0;
    if (c > 0.0) {
      if (range_res != 0) {
        g = range_res;
      } else {
        g = c / 10.0;
        if (g < res) g = res;
        if (1 < g && g < 5) g = 1;
        if (5 < g && g < 10) g = 5;
        if (10 < g && g < 50) g = 10;
        if (50 < g && g < 100) g = 50;
        if (100 < g && g < 500) g = 100;
        if (500 < g && g < 1000) g = 500;
        if (1000 < g && g < 5000) g = 1000;
        if (g > 5000) g = 5000;
      }
    }
    if (g > 1.0) {
      if (g > std::fabs(gap)) gap = g;
      for (range_d* r = list; r; r = r->next) {
        if (r->length > 0.0) {
          const double lo = floor_to(r->start, g);
          const double hi = ceil_to(r->start + r->length, g);
          r->start = lo;
          r->length = hi - lo;
        } else if (r->length == 0.0) {
          r->start = floor_to(r->start, g);
        } else {
          r->start = ceil_to(r->start, g);
        }
      }
    }
  }
  const double agap = std::fabs(gap), h = agap / 2.0;
  range_d* p = list;
  while (p && p->next) {
    range_d* q = p->next;
    const double d = q->start - p->start - p->length;
    if (d < agap) {
      if (p->length == -1.0)
        p->start = q->start + q->length;
      else if (q->length == 0.0)
        p->length = 0.0;
      else
        p->length = q->start - p->start + q->length;
      p->prob += q->prob;
      p->next = q->next;
      delete q;
    } else if (p->length > 0.0 && p->length < h) {
      if (q->length > h) {
        p->start = q->start;
        p->length = q->length;
        p->prob = q->prob;
        p->next = q->next;
        delete q;
      } else {
        p = q;
      }
    } else if (q->length > 0.0 && q->length < h) {
      p->next = q->next;
      delete q;
    } else {
      p = q;
    }
  }
}

range_d* norm_range(range_d* list) {
  // One walk: a range removed only lowers the total, so every range already
  // passed keeps its share of at least 0.001 and need not be looked at again.
  // (Rescaling and searching from the head after each removal made a list of
  // many slivers, as a very wide posterior gives, take minutes.)
  double total = 0.0;
  long remaining = 0;
  for (range_d* r = list; r; r = r->next) {
    total += r->prob;
    ++remaining;
  }
  if (total == 0.0 || !std::isfinite(total)) return list;
  range_d* prev = nullptr;
  range_d* r = list;
  while (r && total > 0.0) {
    if (remaining > 1 && r->prob / total < 0.001) {
      total -= r->prob;
      --remaining;
      range_d* gone = r->next;
      if (!prev) {
        // Keep the head node: it takes its successor's contents.
        *list = *gone;
      } else {
        prev->next = r->next;
        gone = r;
        r = prev->next;
      }
      delete gone;
      continue;
    }
    prev = r;
    r = r->next;
  }
  total = 0.0;
  for (range_d* q = list; q; q = q->next) total += q->prob;
  if (total == 0.0 || !std::isfinite(total)) return list;
  for (range_d* q = list; q; q = q->next) q->prob /= total;
  return list;
}

range_d* loserange(range_d* list) {
  while (list) {
    range_d* n = list->next;
    delete list;
    list = n;
  }
  return nullptr;
}
