// Constructors of the likelihood of one measurement or one parametric
// distribution, each a new grid distribution (`realarray`) on calendar time.
//
// Measurements with normal errors (makeradio, makecal, makeasym, makenormal)
// come back as chi-square arrays: misfits that the caller turns into relative
// probabilities with `var_prob`. Every other family comes back as a
// probability array scaled to a maximum of 1.
//
// Every constructor returns a new array owned by the caller (free it with
// `lose`), or null when the array cannot be made or the input has no
// likelihood. A width, error, scale or resolution that is negative (where a
// sign has no meaning) or not a finite number, and a centre that is not
// finite, is refused: warning 403 with `oper_comment` (the item being
// calculated) as detail, and null.
#pragma once

#include "dist/arrayalg.h"

// ---------------------------------------------------------------------------
// Process-wide state. The constructors read the settings `resol` and
// `present` (runtime/calopt.h) and write `oper_comment`'s warnings;
// reset_calinter_state() sets the count to 0, for test fixtures.
//
//   refusals   warnings 403 given by refuse_distribution in the run so far: a
//              caller that compares it before and after a constructor knows
//              whether the item's missing distribution has been said already
// ---------------------------------------------------------------------------
extern long refusals;

void reset_calinter_state();

// Chi-square values that stand for an impossible date.
constexpr double chi_impossible = 100.0;     // outside a curve, before 0 BP
constexpr double chi_beyond_pole = 10000.0;  // beyond the pole of makeasym
constexpr double chi_delta_off = 1e100;      // the off cells of a chi-square delta
// Number of cells of a delta array (width 1 each, the middle one at x).
constexpr int delta_cells = 5;
// Normal distributions reach 6 standard deviations each side.
constexpr double normal_reach = 6.0;
// Poisson means above this use the normal approximation.
constexpr double poisson_normal_limit = 200.0;
// Largest number of cells a log-normal grid is given.
constexpr double lnn_max_cells = 639996.0;
// Earliest calendar time of a radiocarbon likelihood without a curve whose
// date lies before -30000 at a cell width of 10 or more.
constexpr double radio_early_limit = -1000000.0;

// Warning 403 (no distribution) for input that has no likelihood, with the
// item being calculated (`oper_comment`) and the reason, text number
// `reason`, as detail. Returns null, for the constructor to pass on.
realarray* refuse_distribution(int reason);

// Chi-square delta: five cells of width w from x - 2w holding 1e100, 1e100,
// 0, 1e100, 1e100. Null when memory fails.
realarray* make_chi_delta(double x, double w);
// Probability delta: five cells of width w from x - 2w holding 0, 0, 1, 0, 0.
// Null when memory fails.
realarray* make_prob_delta(double x, double w);

// Likelihood of an F14C value F with error Ferr against calendar time with
// radiocarbon age = calendar age (no curve). Chi-square; an F of 0 or below
// gives an array without cells. Null when memory fails or the input is refused.
realarray* makeradio(double F, double Ferr);
// Normal of a date t with error sigma, chi-square, form 5. sigma < 0 is an
// error in F14C space (makeradio); sigma 0 a chi-square delta. Null when
// memory fails or the input is not finite.
realarray* makecal(double t, double sigma);
// A date t with error e1 towards later dates and e2 towards earlier ones,
// chi-square. A zero error on one side gives the symmetric date with the
// other error. Null when memory fails or the input is refused.
realarray* makeasym(double t, double e1, double e2);
// Normal of centre t and error sigma (> 0) as the share of its probability
// in each cell of width res (> 0), the cells centred on whole multiples of res
// and one empty cell at each end: a plain table bounded on both sides, so an
// error far below the cell width still puts all its weight in the cells next
// to t. Probability, peak 1. Null when the input is not finite or positive,
// or the cells would pass max_cells (nothing is said).
realarray* make_normal_cells(double t, double sigma, double res);
// Normal of mean and sigma on a grid of cell width res (0 takes sigma/10),
// chi-square, form 5; sigma 0 gives the chi-square delta at mean. Null when
// memory fails or the input is refused.
realarray* makenormal(double mean, double sigma, double res);
// Exponential over [from, to] with time constant tau (tau > 0 rising to 1 at
// to, tau < 0 falling from 1 at from), probability, form 0, zero outside the
// range; tau 0 (warning) gives its limiting form, a spike at from; from >= to
// the probability delta at from. res 0 takes (to - from)/100. Null when
// memory fails or the input is refused.
realarray* makeexp(double tau, double from, double to, double res);
// Top hat of the given centre and half width, probability, form 4; cells at
// exactly the edges hold 0.5. res 0 takes halfwidth/100; halfwidth 0 gives
// the probability delta. Null when memory fails or the input is refused.
realarray* maketophat(double centre, double halfwidth, double res);
// Student t centred on 0 with dof degrees of freedom and the given scale
// (0 taken as 1), probability, form 3; dof <= 0 the probability delta at 0.
// res 0 takes scale/20. Null when memory fails or the input is refused.
realarray* maketdist(double dof, double scale, double res);
// Poisson distribution of the given mean, one cell per count of width step
// (0 taken as 1); means above 200 the normal approximation; mean <= 0 the
// probability delta at 0. Null when memory fails or the input is refused.
realarray* makepoissondist(double mean, double step);
// Log-normal with mu and s (of ln t), probability scaled to 1 at its mode
// exp(mu - s^2), form 2; s 0 the probability delta at exp(mu). res 0 takes 1.
// Null when memory fails or the input is refused.
realarray* makelnndist(double mu, double s, double res);
