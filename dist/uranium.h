// Uranium-series dating: the calendar-date likelihood of a measured
// 230Th/234U or 231Pa/230Th activity ratio, integrated over the uncertain
// 234U/238U activity ratio. Ages t are in years before `present`.
#pragma once

#include "dist/arrayalg.h"

// ---------------------------------------------------------------------------
// Process-wide state: none of its own (reads `resol` and `present`).
// reset_uranium_state() exists for symmetry with the other modules.
// ---------------------------------------------------------------------------
void reset_uranium_state();

// Decay constants, computed with ln 2 = 0.69314718 and half-lives of 75200
// (230Th), 248000 (234U) and 34300 (231Pa) years.
constexpr double lambda_230 = 9.217382712765957e-6;
constexpr double lambda_230_234 = 6.4224344063143434e-6;  // lambda230 - lambda234
constexpr double lambda_ratio = 1.4351851851851853;       // lambda230 / (lambda230 - lambda234)
constexpr double lambda_231 = 2.0208372594752185e-5;
constexpr double ratio_238_235 = 21.7;  // 238U/235U activity ratio

// Points of the average over the 234U/238U ratio (d0 +- 5 sd in steps of sd/10).
constexpr int u_average_half = 50;
// Relative likelihood at which the search for the ends of the grid stops.
constexpr double u_tail = 1e-4;
// Calendar span given to a ratio that has no root.
constexpr double u_noroot_start = -5000000.0;
constexpr double u_noroot_end = -50000.0;
// A ratio without a root that lies beyond the ratio of this age (in years),
// on the side away from older ages, belongs to a sample younger than the
// ratio can resolve: its grid runs from age 0.
constexpr double u_young_age = 1.0;
// The search for the old end of a grid goes on while the likelihood is above
// u_tail of its peak, up to ten times the central age or this many years
// (about the early end of the span of a ratio without a root), whichever is
// more.
constexpr double u_old_reach = 5000000.0;

// Ratio function of (234U/238U ratio d, age t) and its derivative in t.
typedef double (*u_ratio_fn)(double d, double t);

// Growth terms; all 0 for t < 0.
double L(double t);
double dL(double t);
double M(double t);
double dM(double t);

// 230Th/234U activity ratio at age t for 234U/238U ratio d, and its derivative.
double cr_230_234(double d, double t);
double dr_230_234(double d, double t);
// 231Pa/235U activity ratio at age t, and its derivative.
double cr_231_235(double t);
double dr_231_235(double t);
// 231Pa/230Th activity ratio at age t for 234U/238U ratio d, and its
// derivative; 0 where the 230Th term vanishes.
double cr_231_230(double d, double t);
double dr_231_230(double d, double t);

// Solves fn(p, t) = target for t from t0 by Newton steps. Returns the root,
// or 0 when it does not settle within 100 steps, the derivative vanishes or
// a step is exactly 0.
double Newton(u_ratio_fn fn, u_ratio_fn dfn, double p, double target, double t0);
// Age of a 230Th/234U ratio r for 234U/238U ratio d; 0 when no root is found
// from any of the starts 1, 10, ..., 1e9.
double ct_230_234(double r, double d);
// Age of a 231Pa/230Th ratio r for 234U/238U ratio d; 0 when no root is found.
double ct_231_230(double r, double d);
// Age of a 231Pa/235U ratio r: ln(1 - r)/(-lambda231); 0 for r outside [0, 1).
double ct_231_235(double r);

// exp(-x^2/(2 s^2)); for s = 0 (an exact value) 1 at x = 0 and 0 elsewhere.
double gauss(double x, double s);
// Likelihood of the ratio r +- sr at age t, averaged over d around d0 +- sd
// (101 points weighted by the normal density and |dfn|). 0 where every
// weight vanishes (for example before age 0).
double prob(u_ratio_fn fn, u_ratio_fn dfn, double d0, double r, double sd, double sr, double t);

// Likelihood on calendar time of a measured ratio r +- rerr with 234U/238U
// ratio d +- derr: type 0 230Th/234U, type 1 231Pa/230Th. Probability array
// scaled to 1, owned by the caller. A ratio beyond the young end (no age
// above 0 reaches it) gives a likelihood from age 0 on; one beyond the old end
// the fixed early span, with warning 446. Null for any other type, refused
// input or a likelihood of 0 at every age (warning 403 with its reason), or
// when no likelihood can be made. A zero error on either ratio gives a
// warning and a defined result.
realarray* make_u_dist(int type, double d, double derr, double r, double rerr);
