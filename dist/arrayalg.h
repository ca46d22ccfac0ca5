// Grid distributions (`realarray`), their traversals and regridding, and the
// probability ranges (`range_d`) drawn from them.
//
// A realarray holds values at equally spaced times: cell i is the value at
// start + i x resolution. Every distribution, likelihood, chi-square misfit
// table, sample histogram and curve column of the program is one. Records
// and their cells come only from `make` and `makecopy` (and the operations
// built on them) and go only through `lose`; the regridding operations swap
// the cells of a record in place.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "runtime/quilm.h"

// ---------------------------------------------------------------------------
// The grid distribution.
// ---------------------------------------------------------------------------
// Forms of a realarray: a table read as its cells stand, or an analytic shape
// (centre, width, dof) that point evaluation computes between the cells.
enum DistForm : int {
  form_table = 0,
  form_normal = 1,
  form_lognormal = 2,
  form_student_t = 3,
  form_tophat = 4,
  form_chi_square_normal = 5,  // a normal held as chi-square values
};
// 1 for the forms that point evaluation computes from their shape.
inline bool analytic_form(int form) { return form >= form_normal && form <= form_tophat; }

// Cells across a distribution's width where its resolution is left to the
// program (a command without one, a histogram without a grid to follow).
constexpr int default_res = 100;

struct realarray {
  double start;       // time of cell 0
  double size;        // count x resolution; start + size is one cell beyond the last
  double resolution;  // cell spacing; 0 marks a constant array (value 1, no cells)
  uint32_t count;     // number of cells, at most max_cells
  double* values;     // count cells, owned by the record
  int form;           // DistForm; form_table after any traversal
  double centre;      // centre of the analytic forms (log-normal: the mean of ln t)
  double width;       // their width (log-normal: the sd of ln t; top hat: half width)
  double dof;         // degrees of freedom of the Student t form
  int cumulative;     // 1 when the cells hold a cumulative distribution (set by
                      // `integrate` or by whoever builds one); never guessed from the cells
};

// Fold descriptors, passed by value: an initial value and an accumulation.
struct folder1 {
  double init;
  void (*accumulate)(double* acc, double* v);
};
struct folder2 {
  double init;
  void (*accumulate)(double* acc, double* a, double* b);
};

// Number of slots of the write-back ring used by `pvalue`.
constexpr int dummy_slots = 100;

// ---------------------------------------------------------------------------
// Process-wide state. reset_arrayalg_state() restores the defaults (ring in
// state 2 with no links, range settings 1/0/0, testheight 0, tenths memo and
// walk positions empty) for test fixtures.
//
//   dummy_value[100]    the ring's value slots
//   dummy_source[100]   cell linked to each slot (null when none)
//   dummy_index         slot used last (0 at start)
//   dummy_used          2 never used, 1 slots may be pending, 0 flushed
//   range_smooth        tidying of range lists: 0 none, 1 merge, 2 merge and round (1)
//   range_res           fixed rounding step of range limits; 0 automatic (0)
//   range_total         1: every list merged into one range (0)
//   testheight          level compared by gte_test / lte_test; result of find_level
//   the tenths memo     the samples at tenths of a cell (and their sum) of the
//                       last plain table of at most 65536 cells read by
//                       integrate_it / find_level(s), kept with a copy of its
//                       grid and cells and used only for a table equal to that
//                       copy (a sorted copy is read for its total, then for its levels)
//   the walk positions  the positions in cells of the samples of the last
//                       exact walks at tenths of a cell (from a table's start,
//                       and from half a step before it), by step and resolution
// ---------------------------------------------------------------------------
extern double dummy_value[dummy_slots];
extern double* dummy_source[dummy_slots];
extern int dummy_index;
extern int dummy_used;
extern int range_smooth;
extern int range_res;
extern int range_total;
extern double testheight;

void reset_arrayalg_state();

// ---------------------------------------------------------------------------
// Construction and release.
// ---------------------------------------------------------------------------

// New zeroed table (form 0) of length/resolution cells from start; a length a
// little short of a whole number of cells still gives that number. Resolution
// 0 gives a constant array. More than max_cells cells: coarsened to max_cells
// with a level-1 message. Returns null for a negative or non-finite request or
// when memory fails; the caller owns the result (free with `lose`).
realarray* make(double start, double length, double resolution);
// Deep copy (grid, cells, form and parameters); null for null or on memory
// failure. The caller owns the result.
realarray* makecopy(const realarray* a);
// Every cell 0, form and parameters 0, not cumulative; the grid stays. Null ignored.
void zero(realarray* a);
// Frees cells and record (null accepted). Returns null: a = lose(a).
realarray* lose(realarray* a);

// The one owner of a grid array inside a function: lose()s it when the scope
// ends, so no early return can leak it or free it twice. release() hands it
// on to the caller; get() lends it.
struct array_loser {
  void operator()(realarray* a) const { lose(a); }
};
using owned_array = std::unique_ptr<realarray, array_loser>;

inline double greater(double x, double y) { return x > y ? x : y; }
inline double lesser(double x, double y) { return x < y ? x : y; }

// ---------------------------------------------------------------------------
// Point evaluation.
// ---------------------------------------------------------------------------

// The cells v (n > 0 of them) read at x cells from the first, x not below
// 0: flat beyond the last cell, linear between cells, nearest cell next to a
// zero cell (the midpoint giving 0).
inline double interpolate_cells(const double* v, uint32_t n, double x) {
  if (!(x < double(n - 1))) return v[n - 1];  // also catches a NaN time
  const uint32_t i = uint32_t(x);
  const double f = x - double(i);
  const double v0 = v[i];
  if (f == 0.0) return v0;
  const double v1 = v[i + 1];
  if (v0 == 0.0) return f <= 0.5 ? 0.0 : v1;
  if (v1 == 0.0) return f >= 0.5 ? 0.0 : v0;
  return v0 + (v1 - v0) * f;
}

// The on-grid rule: a time within on_grid_tolerance cells of a grid point
// stands on that point, so a read there gives the point's own cell (and a ring
// slot taken there writes back to it). Every look-up of a cell by time uses it.
constexpr double on_grid_tolerance = 1e-5;
// Index of the cell whose grid point the grid position x ((t - start) /
// resolution) stands on, in an array of n cells; -1 when it stands on none.
inline long on_grid_cell(double x, double n) {
  const double q = x + on_grid_tolerance;
  if (!(q > 0.0) || !(q < n)) return -1;
  const double i = double(uint32_t(q));  // 0 < q < n: truncation is the floor
  return q - i < 2 * on_grid_tolerance ? long(i) : -1;
}
// The same for the time t of an array that has cells.
inline long on_grid_cell(const realarray* a, double t) {
  return on_grid_cell((t - a->start) / a->resolution, double(a->count));
}

// Value of a plain table (forms 0 and 5) at t: flat continuation outside the
// grid, linear interpolation inside, nearest cell next to a zero cell.
inline double table_value(const realarray* a, double t) {
  const uint32_t n = a->count;
  if (n == 0) return 0.0;
  if (t < a->start) return a->values[0];
  return interpolate_cells(a->values, n, (t - a->start) / a->resolution);
}

// The analytic forms (a width that is not positive reads the cells).
double form_value(const realarray* a, double t);

// Value of a at time t: 0 for a null array, 1 for a constant array; the
// analytic forms from their shape, every other form from the cells. The sampler's hot path.
inline double value(const realarray* a, double t) {
  if (!a) return 0.0;
  if (a->resolution == 0.0) return 1.0;
  if (analytic_form(a->form)) return form_value(a, t);
  return table_value(a, t);
}

// Pointer to a ring slot holding the value at t; linked to the cell when t
// lies on the grid, so a write through it reaches the cell at the next flush
// or when the slot is reused. Valid until 100 further calls. Follow the ring
// protocol: flush_dummy() before the first call and after the last.
double* pvalue(realarray* a, double t);
// Writes every pending slot back (oldest first) and empties the ring.
void flush_dummy();

// ---------------------------------------------------------------------------
// Regridding in place. Null or constant arrays are left unchanged; when a new
// grid cannot be made the array stays as it was.
// ---------------------------------------------------------------------------
void newstart(realarray* a, double s);
void shift(realarray* a, double dt);
// f >= 0 scales the time axis; f < 0 mirrors through 0. f = 0 leaves a
// single-cell spike at 0 (a table of one cell of the peak value).
void stretch(realarray* a, double f);
void newres(realarray* a, double r);
// a is made to cover the union of a and b at the finer resolution; b untouched.
void align(realarray* a, const realarray* b);
// Trims flat (or, in zeromode, zero) ends.
void shrink(realarray* a, double eps, int zeromode, int nomargin);
// accommodate for a t that does not fall inside the grid's inner cells: the
// grid is widened by whole cells to cover it.
void accommodate_outside(realarray* a, double t, int add);
// Widens a sample histogram so that it covers t; add != 0 counts t.
// Inline: the sampler counts every recorded value here, and nearly every
// count falls inside the grid (q at least 1, t a cell or more below the
// end): the grid stays and the count goes to cell trunc(q), q being t's
// position on the grid half a cell on.
inline void accommodate(realarray* a, double t, int add) {
  if (!a || a->resolution == 0.0 || !std::isfinite(t)) return;
  const double r = a->resolution;
  const double q = (t - a->start + r / 2.0) / r;
  if (q >= 1.0 && (t - a->start - a->size) / r <= -1.0) {
    if (add && q < double(a->count)) a->values[uint32_t(q)] += 1.0;
    return;
  }
  accommodate_outside(a, t, add);
}

// ---------------------------------------------------------------------------
// Traversals. They reset form, centre, width and dof (except fold/foldcross,
// which only read). Operations passed to them never call a traversal or pvalue.
// ---------------------------------------------------------------------------

// Accumulates every cell; result acc x resolution / norm (norm 0: acc).
double fold(folder1 f, const realarray* a, double norm);
// Accumulates a and b over the union of spans at the finer resolution;
// result acc x step / norm (norm 0: acc).
double foldcross(folder2 f, realarray* a, realarray* b, double norm);
// op(value, acc) at steps of `step` (negative: from the end down). Returns acc.
double trans(void (*op)(double* v, double* acc), realarray* a, double init, double step);
// op(a's value, b's value) at every cell of a; b is only read.
void map(void (*op)(double* a, double* b), realarray* a, realarray* b);
// op on every cell.
void mutate(void (*op)(double* v), realarray* a);
// Two-array trans over the union of both spans: op(a's value, b's value, acc).
double transcross(void (*op)(double* a, double* b, double* acc), realarray* a, realarray* b,
                  double init, double step);
// op(a, b, c values) at every grid time of c; resets a's form.
void mapcross(void (*op)(double* a, double* b, double* c), realarray* a, realarray* b,
              realarray* c);
// fn(time, value) for every cell.
void report(void (*fn)(double t, double v), const realarray* a);

// ---------------------------------------------------------------------------
// Probability ranges.
// ---------------------------------------------------------------------------

// One range of a list in ascending order of start; the caller owns the list
// and frees it with `loserange` (nodes are made with new).
struct range_d {
  double prob;    // probability (share of the list's total after norm_range)
  double start;   // lower limit; for length -1 the upper limit
  double length;  // > 0 closed; 0 open towards the end; -1 open towards the beginning
  range_d* next;
};

// Element operations of the range makers.
int gte_test(double v);  // v >= testheight
int lte_test(double v);  // v <= testheight
void test_level(double* v, double* acc);
void do_integrate(double* v, double* acc);
void do_sum_var(double* acc, double* v);
void nullproc2(double* acc, double* v);
// qsort comparators: sort_up orders doubles from largest to smallest; sort_down gives 0.
int sort_up(const void* x, const void* y);
int sort_down(const void* x, const void* y);

// Probability of confidence level k: 0.682689492, 0.954499736, 0.997300204
// for 1..3; 0 for 0; 1 for any other k.
double propsd(int k);

// Ranges where the chi-square array a is at most k^2. New list or null.
range_d* var_range(realarray* a, int k);
// Ranges where the probability array a is at least level. New list or null
// (level below 1e-5: warning 405).
range_d* prob_range(realarray* a, double level);
// The central range leaving (1 - propsd(k))/2 in each tail. New list or null.
range_d* flor_range(realarray* a, int k);
// Density level above which propsd(k) of the probability lies, for an array
// whose cells sort_dist has sorted in descending order. propsd(k) when the
// array fails `test`.
double find_level(realarray* s, int k);
// Number of confidence levels reported for a distribution (1, 2 and 3).
constexpr int confidence_levels = 3;
// The density levels of confidence levels 1, 2 and 3 of an array whose cells
// sort_dist has sorted in descending order, found in one walk of its samples:
// level[k - 1] is the very number find_level(s, k) gives when it is called for
// k = 1, 2 and 3 in turn (a level the walk never reaches keeps the one before
// it, and level 1 keeps testheight as it was); testheight ends as level[2].
// When s fails `test` (one warning), level[k - 1] is propsd(k).
void find_levels(realarray* s, double level[confidence_levels]);

// The runs of samples of an array at or above each of the three density
// levels of its ranges, read in one walk before any tidying: the runs
// prob_range would read for each level on its own. Filled by read_level_runs
// and owned by the caller, who frees what prob_range did not take with
// lose_level_runs.
struct level_runs {
  const realarray* array = nullptr;      // the array walked
  double level[confidence_levels] = {};  // the levels
  range_d* runs[confidence_levels] = {};
  bool read[confidence_levels] = {};  // false: not read (or taken); prob_range walks itself
};
// Reads the runs of a at level[0..2] in one walk (a plain table that does not
// rise; for any other array nothing is read). Fails only on memory.
void read_level_runs(realarray* a, const double level[confidence_levels], level_runs* runs);
void lose_level_runs(level_runs* runs);
// prob_range(a, level), taking the runs of that level from `runs` (when read
// there for a at that very level) instead of walking a again: the same list,
// warnings and settings. runs may be null.
range_d* prob_range(realarray* a, double level, level_runs* runs);
// propsd(k) x the array's maximum; 0 when `test` fails.
double integ_level(realarray* a, int k);
// 1 when a holds a cumulative distribution (by how it was made); 0 otherwise
// or when `test` fails.
int integrated(realarray* a);
// Trims a (shrink 1e-6) and, for dir != 0, sorts the cells from largest to
// smallest; the result reads as a plain table (form 0).
void sort_dist(realarray* a, int dir);
// Sum of the values sampled ten times per cell; resets a's form to 0.
double integrate_it(realarray* a);

// Range makers: null for a null or constant array; otherwise a new list (may be empty: null).
range_d* makefoldrange(int (*test)(double), folder1 f, realarray* a);
range_d* makeflorrange(int (*test)(double), folder1 f, realarray* a);
range_d* makerange(int (*test)(double), realarray* a);
// Tidies a list in place: rounding of limits to a step, merging, slivers.
void smoothrange(range_d* list, double gap, double res);
// Rescales the probabilities to shares of their total and drops ranges under
// 0.001 (never a lone range). Returns the list (same head).
range_d* norm_range(range_d* list);
// Frees every node (null accepted). Returns null.
range_d* loserange(range_d* list);
// The one owner of a range list inside a function (loserange at scope end).
struct range_loser {
  void operator()(range_d* list) const { loserange(list); }
};
using owned_ranges = std::unique_ptr<range_d, range_loser>;
