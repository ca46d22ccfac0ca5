// Uranium-series likelihoods: the 230Th/234U and 231Pa/230Th activity ratios
// as functions of age, their inversion by Newton steps, and the likelihood
// of a measured ratio on the calendar grid.
#include "dist/uranium.h"

#include <algorithm>
#include <cmath>

#include "dist/calinter.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

// Newton iteration: relative tolerance on the ratio, and step limit.
constexpr double newton_tolerance = 1e-10;
constexpr int newton_steps = 100;
// Starting ages of the root search: 1, 10, ..., 1e9 years.
constexpr int root_starts = 10;

// Age at which fn reaches the ratio r: the first root found by Newton steps
// from 1, 10, ..., 1e9 years; 0 when none is found.
double solve(u_ratio_fn fn, u_ratio_fn dfn, double r, double d) {
  double t0 = 1.0;
  for (int i = 0; i < root_starts; i++, t0 *= 10.0) {
    const double t = Newton(fn, dfn, d, r, t0);
    if (t != 0.0) return t;
  }
  return 0.0;
}

}  // namespace

void reset_uranium_state() {}

double L(double t) { return t < 0.0 ? 0.0 : 1.0 - std::exp(-lambda_230 * t); }
double dL(double t) { return t < 0.0 ? 0.0 : lambda_230 * std::exp(-lambda_230 * t); }
double M(double t) { return t < 0.0 ? 0.0 : lambda_ratio * (1.0 - std::exp(-lambda_230_234 * t)); }
double dM(double t) { return t < 0.0 ? 0.0 : lambda_230 * std::exp(-lambda_230_234 * t); }

double cr_230_234(double d, double t) {
  const double m = M(t);
  return (L(t) - m) / d + m;
}
double dr_230_234(double d, double t) {
  const double dm = dM(t);
  return (dL(t) - dm) / d + dm;
}

double cr_231_235(double t) { return t < 0.0 ? 0.0 : 1.0 - std::exp(-lambda_231 * t); }
double dr_231_235(double t) { return t < 0.0 ? 0.0 : lambda_231 * std::exp(-lambda_231 * t); }

double cr_231_230(double d, double t) {
  const double D = ratio_238_235 * (L(t) + M(t) * (d - 1.0));
  if (D == 0.0) return 0.0;
  return cr_231_235(t) / D;
}
double dr_231_230(double d, double t) {
  const double D = ratio_238_235 * (L(t) + M(t) * (d - 1.0));
  if (D == 0.0) return 0.0;
  const double dD = ratio_238_235 * (dM(t) * (d - 1.0) + dL(t));
  return (dr_231_235(t) * D - cr_231_235(t) * dD) / (D * D);
}

double Newton(u_ratio_fn fn, u_ratio_fn dfn, double p, double target, double t0) {
  double t = t0;
  for (int i = 0; i < newton_steps; i++) {
    const double v = fn(p, t);
    if (std::fabs(v - target) <= newton_tolerance * target) return t;
    const double slope = dfn(p, t);
    if (slope == 0.0) return 0.0;
    const double step = (v - target) / slope;
    if (step == 0.0 || !std::isfinite(step)) return 0.0;
    t -= step;
  }
  return 0.0;
}

double ct_230_234(double r, double d) { return solve(cr_230_234, dr_230_234, r, d); }
double ct_231_230(double r, double d) { return solve(cr_231_230, dr_231_230, r, d); }

double ct_231_235(double r) {
  if (!(r >= 0.0 && r < 1.0)) return 0.0;
  return std::log(1.0 - r) / -lambda_231;
}

double gauss(double x, double s) {
  if (s == 0.0) return x == 0.0 ? 1.0 : 0.0;
  return std::exp(-x * x / (2.0 * s * s));
}

double prob(u_ratio_fn fn, u_ratio_fn dfn, double d0, double r, double sd, double sr, double t) {
  double num = 0.0;
  double den = 0.0;
  // With an exact 234U/238U ratio every point of the average is the same.
  const int half = sd == 0.0 ? 0 : u_average_half;
  for (int i = -half; i <= half; i++) {
    const double d = d0 + (i / 10.0) * sd;
    if (!(d > 0.0)) continue;  // no activity ratio of 0 or below
    const double w = gauss(d - d0, sd) * std::fabs(dfn(d, t));
    num += w * gauss(fn(d, t) - r, sr);
    den += w;
  }
  // Every weight 0 (an age before 0, or no ratio there): no likelihood.
  if (!(den > 0.0)) return 0.0;
  return 0.1 * num / den;
}

realarray* make_u_dist(int type, double d, double derr, double r, double rerr) {
  u_ratio_fn fn, dfn;
  if (type == 0) {
    fn = cr_230_234;
    dfn = dr_230_234;
  } else if (type == 1) {
    fn = cr_231_230;
    dfn = dr_231_230;
  } else {
    return nullptr;
  }
  if (!std::isfinite(d) || !(d > 0.0) || !std::isfinite(r) || !std::isfinite(derr) ||
      !std::isfinite(rerr) || derr < 0.0 || rerr < 0.0)
    return refuse_distribution(txt_u_bad_input);

  const double o = solve(fn, dfn, r, d);
  // No age above 0 reaches the ratio. Beyond the young end (r lies past the
  // ratio of a very young sample, away from the older ratios) the sample is
  // younger than the ratio can resolve, and its likelihood falls from age 0:
  // placing it on the early span would put its peak 50000 years back. A root
  // below age 0 (a ratio of 0, where the ratios are flat at 0) is the same.
  const bool young = !(o > 0.0) && (fn(d, u_young_age) - r) * dfn(d, u_young_age) > 0.0;
  // The age the likelihood centres on: the root, or the young age.
  const double at = young ? u_young_age : o;
  if (derr == 0.0) warn(txt_u_exact_ratio, oper_comment);
  if (rerr == 0.0) {
    // An exact measured ratio: a likelihood about one grid cell of age wide
    // (or wide enough to join the spread that the 234U/238U error gives).
    warn(txt_u_exact_measured, oper_comment);
    if (at != 0.0) {
      const double cell = resol > 0.0 ? resol : 1.0;
      double spread = std::fabs(dfn(d, at)) * cell;
      if (derr > 0.0) {
        const double h = 1e-6 * d;
        const double dfd = (fn(d + h, at) - fn(d - h, at)) / (2.0 * h);
        const double step = std::fabs(dfd) * 0.1 * derr;
        if (step > spread) spread = step;
      }
      rerr = spread;
    }
    if (!(rerr > 0.0)) rerr = 1e-6 * (std::fabs(r) > 0.0 ? std::fabs(r) : 1.0);
  }

  double start, end;
  // Age of the spike that a likelihood narrower than the grid becomes; none
  // (negative) for a ratio beyond the old end.
  double spike = -1.0;
  if (young) {
    const double u = prob(fn, dfn, d, r, derr, rerr, u_young_age);
    if (!(u > 0.0)) return refuse_distribution(txt_u_zero_likelihood);
    double v = 1.0;
    while (v < u_old_reach && prob(fn, dfn, d, r, derr, rerr, v) / u > u_tail) v *= 2.0;
    start = present - v;
    end = present;
    spike = 0.0;
  } else if (o != 0.0) {
    const double u = prob(fn, dfn, d, r, derr, rerr, o);
    if (!(u > 0.0)) return refuse_distribution(txt_u_zero_likelihood);
    // Not ten times the age alone: a young sample's likelihood may reach much
    // further back, and a grid cut short would carry its last value flat
    // through all earlier time.
    const double reach = std::max(10.0 * o, u_old_reach);
    double v = 1.0;
    while (v < reach && prob(fn, dfn, d, r, derr, rerr, o + v) / u > u_tail) v *= 2.0;
    double w = 1.0;
    while (w < o && prob(fn, dfn, d, r, derr, rerr, o - w) / u > u_tail) w *= 2.0;
    if (w > o) w = o;  // the young end stops at age 0
    start = present - (o + v);
    end = present - (o - w);
    spike = o;
  } else {
    // No age reaches the ratio (it lies beyond the ratios that decay and
    // ingrowth can give for this 234U/238U ratio): the likelihood is only the
    // faint tail of a misfit over the early span, which must not pass for a
    // date; it is warned about below, once it is known to be there at all.
    start = u_noroot_start;
    end = u_noroot_end;
  }

  realarray* a = make(start, end - start, resol);
  if (!a) return nullptr;
  double top = 0.0;
  for (uint32_t i = 0; i < a->count; i++) {
    const double h = a->start + i * a->resolution;
    const double p = prob(fn, dfn, d, r, derr, rerr, present - h);
    a->values[i] = p;
    if (p > top) top = p;
  }
  if (top == 0.0 && spike >= 0.0) {
    // Narrower than the grid can show: the likelihood is the date itself.
    lose(a);
    return make_prob_delta(present - spike, 1.0);
  }
  if (spike < 0.0) {
    // Beyond the ratios any age gives by more than the errors reach: not
    // even a tail on the early span, so no distribution (one warning).
    if (top == 0.0) {
      lose(a);
      return refuse_distribution(txt_u_zero_likelihood);
    }
    warn(txt_u_no_root, oper_comment);
  }
  normalise(a);
  return a;
}
