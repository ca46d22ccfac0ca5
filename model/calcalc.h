// Calculation of a statement's element tree without sampling: every element
// gets its distribution on the calendar grid, its ranges, statistics and
// distribution in the result file, and the combining elements (groups, sums,
// first/last/span, differences, expressions, weighted means, grid
// distributions, samples and densities) combine their children's results.
#pragma once

class CDateGroup;
struct realarray;

// ---------------------------------------------------------------------------
// Process-wide state. reset_calcalc_state() restores the defaults (all 0) for
// test fixtures.
//   sapmodelno     element number of the current sap model, 0 = none
//   qmodelno       element number of the current outlier model, 0 = none
//   curve_gap, curve_gerror, curve_offset, curve_oerror
//                  reservoir gap and offset of the last calculated curve element
// The current calibration curve itself (calno, bp, sigma) belongs to the curve
// module; the calculation saves it around every group and restores it after.
// ---------------------------------------------------------------------------
extern int sapmodelno;
extern int qmodelno;
extern double curve_gap, curve_gerror, curve_offset, curve_oerror;

void reset_calcalc_state();

// Default coefficients of the sap model used when no sap model element is current.
constexpr double sap_default_const = 2.77292;
constexpr double sap_default_coef_b = 0.100001;
constexpr double sap_default_coef_d = -0.275445;
constexpr double sap_default_sigma = 0.314286;

// Calculates and reports element and, recursively, its children.
// Returns the element's distribution after multiplier and offset, owned by the
// caller (free with lose), or null when the element has none. `given` is
// returned unchanged when element is null, when the work file has been
// removed, and by elements that make no distribution of their own; every
// caller passes null. `level` is the nesting depth written with the item.
realarray* calc_group(CDateGroup* element, realarray* given, int level);

// Warns of each curve offset (Delta_R) and curve mixture of the statement
// whose tree is top that no radiocarbon date was calibrated with after the
// statement's calculation and no mixture reads: another curve setting after
// it took its place (the warning names the curves those dates used), or no
// date follows it in its group. Nothing to free; nothing on failure.
void warn_unused_curve_settings(CDateGroup* top);

// Writes the ranges at the three probability levels of a into the open item
// and, for flag 1 on an array that is not cumulative, its mean, sigma and
// median. flag 0 takes chi-square ranges. Nothing when a is null or empty.
void find_ranges(realarray* a, int flag, int type);

// Applies a multiplier and then an offset to a, writing their labels. a is
// consumed (freed when replaced); the result belongs to the caller; null when
// a convolution with the offset's error was abandoned.
realarray* do_offs(realarray* a, double offset, double oerror, double mult, double merror);

// Cells that the sum of a distribution and an offset's error (find_shift on
// the run's grid) may visit before a wide distribution takes the error on its
// own cells instead: about two seconds of that sum.
constexpr double max_offset_visits = 5e7;

// The distribution of a + an offset of value `offset` and normal error
// `oerror` (> 0) on a's own grid: the error, as the share of its probability
// in each of a's cells, is summed with a, and the sum is then moved by the
// value exactly (its grid start moves by it). Warning 330 when the error is
// narrower than a cell. c is the error on the run's grid (probabilities),
// summed with a as do_offs sums it when the cells cannot be made. a and c are
// untouched; the result belongs to the caller; null as find_shift (a or c
// without cells, memory, the work file removed).
realarray* offset_on_grid(realarray* a, realarray* c, double offset, double oerror);

// Sap estimate distribution; null when b or d is 0. Owned by the caller.
realarray* make_sap(double start, double b, double minimum, double d);

// Distribution of f(X) for the one-letter function code (see real_function)
// of a distribution X; a is left to the caller, the result is the caller's.
// Null when a is missing, empty or f gives no finite values on its grid.
realarray* calc_func(int code, realarray* a);
