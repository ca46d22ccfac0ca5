// Calibration curves: loading a curve file, gridding it onto the run's
// calendar grid, choosing the current curve (loaded, offset, reservoir or
// mixed), the conversions between radiocarbon age and F14C, and the
// radiocarbon likelihood on the grid and at a single calendar time.
//
// A curve is two grid arrays on one grid: `bp` (radiocarbon age, years BP, at
// each calendar time) and `sigma` (its 1-sigma error). Each loaded curve is
// filed under its curve number in the element slots: ages in
// likelihood_memory[n], errors in posterior_memory[n]. Curve 0 is the start-up
// curve; any other curve number is the element number of a loaded curve
// (op_curve), an offset curve (op_curve_offset) or a mixture (op_curve_mix).
#pragma once

#include <algorithm>
#include <cmath>

#include "dist/arrayalg.h"
#include "runtime/calopt.h"

// ---------------------------------------------------------------------------
// Limits and constants.
// ---------------------------------------------------------------------------
constexpr int max_curve_rows = 64000;       // rows of one curve file kept in `raw`
constexpr double f14c_mean_life = 8033.0;   // years; F14C = exp(-age / 8033)
constexpr double tiny_variance = 1e-300;    // keeps a zero variance from dividing by 0
constexpr double f14c_zero_age = 100000.0;  // age given to an F14C of 0 or below
constexpr double no_calendar_error = -999;  // 4th column of a row without one
constexpr double c14_cut = 1e-6;            // likelihood_c14: smaller factors count as 0
constexpr double min_curve_age = -1e6;      // curve rows: youngest usable age (years BP)
constexpr double max_curve_error = 1e100;   // curve rows: largest usable error (years)

// ---------------------------------------------------------------------------
// Process-wide state. reset_calcurve_state() frees the loader's buffers and
// restores every entry to its start value (curve slots are left alone: they
// belong to the element tables) for test fixtures.
//
//   raw[64000][4]     rows of the last curve file read (date, age, error,
//                     calendar-date error or -999); null until first used
//   rawlen            used rows (0..64000), ascending date order after a load
//   bp, sigma         age and error arrays of the current curve (not owned:
//                     they live in the curve's slots); null until the first load
//   calno             number of the current curve (0 = start-up curve)
//   abmax, aboffs     length of and index offset into the likelihood work arrays
//   compare_dirn      sort direction of compare_raw: 1 ascending, -1 descending
//   calcurveref       reference text of the current curve (at most 255 characters)
//   defaultcalfilename  start-up curve file name up to the first '.' of its
//                     last path component
//   curve_rows_dropped  rows of the last file dropped because they lay outside
//                     the grid, beyond the row limit or held no usable numbers
//                     (reported in one warning)
//   maxrange          length of the work arrays (64000.0)
//   threshold         half-width in years of the likelihood window (1000.0)
//   sampled_parameter_hook  set by the sampler (see below); null by default
//   unloaded curves   the numbers of the curves whose file gave no curve (not
//                     found, not a regular file, no usable row), each with
//                     its file name; dates on such a curve are not calibrated
//   curve_generation  counts the loads and in-place transforms of curves (see
//                     curve_reading); it only grows, reset included
// Internal to calcurve.cpp: the work arrays `a`, `b` (squared misfits and
// summed variances), the interpolation window (x, y, d, xx, yy, aa, bb,
// do_cubic), the mask of the cells written while a curve is built, and the
// largest and smallest age of the curve last asked about with the cells that
// hold them (forgotten by every load and transform).
// ---------------------------------------------------------------------------
extern double (*raw)[4];
extern unsigned long long curve_generation;
extern int rawlen;
extern realarray* bp;
extern realarray* sigma;
extern int calno;
extern int abmax;
extern int aboffs;
extern int compare_dirn;
extern char calcurveref[max_line + 1];
extern char defaultcalfilename[max_line + 1];
extern int curve_rows_dropped;
extern double maxrange;
extern double threshold;

// The sampler's current value of a model parameter. The sampler sets this
// hook: it returns 1 and stores in *value the current sampled value of
// element n when its element list holds n, else 0. While the hook is null
// (no sampler) or returns 0, the curve functions use the value drawn for the
// element when it was calculated (`item_extra` of an offset curve,
// `mix_sample` of a curve mix).
extern int (*sampled_parameter_hook)(int n, double* value);

void reset_calcurve_state();

// ---------------------------------------------------------------------------
// Loading and gridding.
// ---------------------------------------------------------------------------

// Loads `calfilename` as curve `calno`, grids it and files the new arrays in
// slot `calno` (replacing and freeing the slot's previous arrays). Returns 1;
// 0 when the file gave no curve (not found, not a regular file or no usable
// row: warned, an empty curve filed and the curve recorded as unloaded).
// Memory failures end the process through error level 3.
int initcalcurv();
// The file name of a curve that curve n rests on (through offsets and
// mixtures) and that could not be loaded; null when all of them are loaded.
// The text belongs to the loader and lasts until the next load of that curve.
const char* unloaded_curve(int n);
// Makes |n| the current curve number and loads `name` under it (the curve
// extension is added when the last path component has no '.'). Leaves
// bp/sigma on the new arrays and calfilename set to `name`.
void readcalcurve(int n, const char* name);
// Frees the rows and the work arrays. The curve arrays stay in their slots.
void killcalcurv();
// Reads `calfilename` into the rows. The file is looked for in the program's
// directory, then the input file's directory, then by the name alone; in each
// place as given, with the curve extension added, then in another letter case.
// Returns 1, or 0 when the file cannot be found (warning, no rows, empty
// reference).
int readincal();
// Why the curve file `name` would give no curve, looked for as readincal
// looks (without its warnings): 0 when it is found and holds a row of
// numbers; txt_file_not_found, txt_not_regular_file or txt_curve_unusable
// otherwise. Rows that lie beyond the curve grid are counted as rows: the
// load itself tells of those.
int curve_file_fault(const char* name);
// Bins the rows and interpolates the bins onto bp/sigma. Returns 1.
int constructcurve();
// Merges n consecutive rows into one bin (weighted in F14C). Returns n; 0 for
// n <= 0 (out untouched).
int bincurve(double out[4], double rows[][4], int n);
// qsort comparison of two rows by date, in the direction compare_dirn.
int compare_raw(const void* p, const void* q);
// Grid index of the current bp array for a fractional position f: the first
// grid point at or after it, limited to 0 .. count - 1.
int checkind(double f);
// The interpolant over the window of four bins (dates and values).
void make_linear();
void make_cube();
double interpolate(double t);

// ---------------------------------------------------------------------------
// Conversions between radiocarbon age and F14C (8033-year mean life).
// ---------------------------------------------------------------------------
double Date_F14C(double age);                    // exp(-age/8033)
double DateErr_F14CErr(double age, double err);  // exp(-age/8033) err/8033
double F14C_Date(double F);                      // -8033 ln F; 100000 for F <= 0
double F14CErr_DateErr(double F, double Ferr);   // 8033 Ferr/F (F <= 0: F of age 100000)

// ---------------------------------------------------------------------------
// Curve values. n is a curve number; undefined_value when n is not a curve.
// ---------------------------------------------------------------------------
double bp_calc(int n, double t);        // age at calendar time t (fixed offsets/proportions)
double sigma_calc(int n, double t);     // its 1-sigma error
double bp_calc_ind(int n, unsigned i);  // the same at grid point i of the current bp
double sigma_calc_ind(int n, unsigned i);
double bp_calc_samp(int n, double t);  // the sampler's versions (sampled offsets/proportions)
double sigma_calc_samp(int n, double t);

// ---------------------------------------------------------------------------
// Curve selection.
// ---------------------------------------------------------------------------
// The loaded curve behind n: 0 for 0; n for a curve or a mix; for an offset curve that of
// its calib; 0 otherwise.
int getcalcurve(int n);
// n for a curve offset element (op_curve_offset), else 0.
int getcaldelta(int n);
// Makes curve |n| current: bp/sigma are the arrays of the loaded curve behind
// it, calno names n itself.
void setcalcurve(int n);
// Grid index of the current curve where its age crosses `age` (binary search).
int findindex(double age);
// Calendar time of findindex(age).
double findcal(double age);

// ---------------------------------------------------------------------------
// Transforms of a curve in place. Return 1, or 0 (nothing changed) when
// either array is null or the two grids differ (reservoir: or 9 cells or fewer).
// ---------------------------------------------------------------------------
int offset_curve(realarray* bp, realarray* sigma, double d, double err);
int reservoir_curve(realarray* bp, realarray* sigma, double tau, double err);
// Loads two curve files and makes their mixture (P percent of the second,
// error Perr) the current curve under |n|. Returns 1, or 0 when the two
// curves have no common range (the current curve and its reference stay).
int mixcalcurves(int n, const char* name, const char* file1, const char* file2, double P,
                 double Perr);

// ---------------------------------------------------------------------------
// Radiocarbon likelihood.
// ---------------------------------------------------------------------------
// Chi-square misfit of a measurement (age, err in years BP) against the
// current curve over the window of calendar time where it matters. New array
// owned by the caller; null when there is no curve or memory fails.
realarray* makevar(double age, double err);
// Turns makevar's result in place into relative probabilities with peak 1.
void var_prob_c14(realarray* r, double age, double err);
// Likelihood of the measurement at calendar time t against curve n with the
// sampler's offsets and proportions; undefined_value when n's slots are empty.
// Allocates nothing.
double likelihood_c14(int n, double age, double err, double t);

// A measurement as likelihood_c14 compares it with a curve: its F14C and F14C
// error when use_fm, else the age and error as given.
struct c14_measurement {
  double age = 0;
  double err = 0;
};
c14_measurement c14_reading(double age, double err);
// likelihood_c14 of a measurement already read by c14_reading (with the same
// use_fm): the same value, without converting the measurement again.
double likelihood_c14_read(int n, c14_measurement m, double t);

// What curve n's values as the sampler reads them are made of, for callers
// that remember likelihoods: two readings with equal identities and equal
// arguments give equal likelihoods. `fixed` is 0 when the values depend on
// sampled offsets or proportions (or n is not a loaded curve); nothing may be
// remembered then.
struct curve_identity {
  int fixed = 0;
  unsigned long long generation = 0;  // the curve generation when read
  const realarray* ages = nullptr;
  const realarray* errors = nullptr;
  bool operator==(const curve_identity& o) const {
    return fixed == o.fixed && generation == o.generation && ages == o.ages && errors == o.errors;
  }
};
curve_identity curve_reading(int n);

// The likelihood of measurement meas against curve age m and error s at
// one calendar time; undefined_value when either is. Inline: the sampler
// forms one for every move of a radiocarbon date.
inline double c14_factor(c14_measurement meas, double m, double s) {
  if (m == undefined_value || s == undefined_value) return undefined_value;
  if (use_fm) {
    m = std::exp(-m / f14c_mean_life);  // Date_F14C
    s = m * s / f14c_mean_life;         // DateErr_F14CErr of the curve's age
  }
  const double age = meas.age, err = meas.err;
  const double v = std::max(s * s + err * err, tiny_variance);
  // The root is taken first so that it runs while exp does.
  const double root = std::sqrt(v);
  const double p = std::exp(-(age - m) * (age - m) / (2 * v));
  if (p < c14_cut) return 0.0;
  return p / root;
}

// True when ages A and errors S (neither null) are two plain tables on one
// grid, so that a reading shares the position of t between them. It holds
// for as long as the arrays are unchanged (the same curve identity).
inline bool plain_curve_pair(const realarray* A, const realarray* S) {
  return A->start == S->start && A->resolution == S->resolution && A->count == S->count &&
         A->count > 0 && A->resolution != 0.0 && !analytic_form(A->form) && !analytic_form(S->form);
}

// The likelihood of meas at t against a plain pair of ages A and errors S
// (plain_curve_pair); undefined_value when a cell read is undefined.
inline double plain_curve_likelihood(const realarray* A, const realarray* S, c14_measurement meas,
                                     double t) {
  if (t < A->start) return c14_factor(meas, A->values[0], S->values[0]);
  const double x = (t - A->start) / A->resolution;
  return c14_factor(meas, interpolate_cells(A->values, A->count, x),
                    interpolate_cells(S->values, S->count, x));
}
// likelihood_c14_read of a curve whose identity, just read, is fixed.
double likelihood_c14_fixed(const curve_identity& curve, c14_measurement m, double t);
// err combined with the current offset curve's error (op_curve_offset), else err.
double effective_bperror(double err);
// Fills the work entries of grid point i for the measurement.
void calcvalues(unsigned i, double age, double err);

// Replaces the calendar date *t by a simulated radiocarbon age for it; *err stays.
void randomdate(double* t, double* err);
