// Constructors of the likelihood kinds: normal measurements as chi-square
// misfits, the parametric families as probability arrays with a maximum of 1.
#include "dist/calinter.h"

#include <cmath>
#include <cstdio>

#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

// Cells across the width where a constructor is given no resolution (the
// same number the command reader uses for a resolution left out).
constexpr double default_cells = 100.0;

// Relative difference under which two errors of makeasym count as equal.
constexpr double asym_equal = 1e-9;

// Fraction of a cell within which a grid time counts as lying on a limit.
constexpr double on_grid = 1e-6;

bool is_finite(double x) { return std::isfinite(x); }

// A width, error or resolution that may be 0 but never negative or non-finite.
bool good_width(double x) { return std::isfinite(x) && x >= 0.0; }

// Cell width of the deltas and narrow normals of makecal: one year, or the
// run's resolution when that is finer, so that the grid never has fewer
// cells than the shape needs.
double narrow_cell() { return resol > 1.0 ? 1.0 : resol; }

// Chi-square misfit of a normal of the given centre and sigma (> 0) in every
// cell of a, which becomes form 5 with that centre and width.
void fill_normal(realarray* a, double centre, double sigma) {
  const double inv = 1.0 / sigma;
  for (uint32_t i = 0; i < a->count; i++) {
    const double z = (a->start + i * a->resolution - centre) * inv;
    a->values[i] = z * z;
  }
  a->form = form_chi_square_normal;
  a->centre = centre;
  a->width = sigma;
}

// Refusal of a width, error, scale or resolution that is negative or not
// finite, or of a centre that is not finite: warning 403, null.
realarray* refuse() { return refuse_distribution(txt_bad_width); }

realarray* make_delta(double x, double w, double off, double on) {
  if (!(w > 0.0)) w = 1.0;
  realarray* a = make(x - 2.0 * w, delta_cells * w, w);
  if (!a || a->count != uint32_t(delta_cells)) return lose(a);
  for (int i = 0; i < delta_cells; i++) a->values[i] = off;
  a->values[2] = on;
  return a;
}

}  // namespace

long refusals = 0;

void reset_calinter_state() { refusals = 0; }

realarray* refuse_distribution(int reason) {
  ++refusals;
  char detail[max_line + 1];
  if (oper_comment[0])
    std::snprintf(detail, sizeof detail, "%s: %s", oper_comment, quilm_string(reason));
  else
    std::snprintf(detail, sizeof detail, "%s", quilm_string(reason));
  return warn_fail(nullptr, txt_no_distribution, detail);
}

realarray* make_chi_delta(double x, double w) { return make_delta(x, w, chi_delta_off, 0.0); }

realarray* make_prob_delta(double x, double w) { return make_delta(x, w, 0.0, 1.0); }

realarray* makeradio(double F, double Ferr) {
  if (!is_finite(F) || !good_width(Ferr)) return refuse();
  double h = present;
  double s = 0.0;
  if (F > 0.0) {
    s = F14CErr_DateErr(F, Ferr);
    h = present - F14C_Date(F);
  }
  if (Ferr == 0.0 && h < present) {
    // An exact F14C value: the date itself, impossible on either side.
    realarray* a = make(h - 1.0, 3.0, 1.0);
    if (!a || a->count != 3) return lose(a);
    a->values[0] = chi_impossible;
    a->values[1] = 0.0;
    a->values[2] = chi_impossible;
    return a;
  }
  realarray* a;
  if (resol >= 10.0 && h < -30000.0)
    a = make(radio_early_limit, 6.0 * s + (h - radio_early_limit), resol);
  else
    a = make(h - normal_reach * s, 2.0 * normal_reach * s, resol);
  if (!a) return nullptr;
  const double inv_var = Ferr > 0.0 ? 1.0 / (Ferr * Ferr) : 0.0;
  for (uint32_t i = 0; i < a->count; i++) {
    const double t = a->start + i * a->resolution;
    if (t >= present) {
      a->values[i] = chi_impossible;
    } else {
      const double f = Date_F14C(present - t) - F;
      a->values[i] = f * f * inv_var;
    }
  }
  return a;
}

realarray* makecal(double t, double sigma) {
  if (!is_finite(t) || !is_finite(sigma)) return refuse();
  if (sigma < 0.0) return makeradio(Date_F14C(present - t), DateErr_F14CErr(present - t, -sigma));
  if (sigma == 0.0) return make_chi_delta(t, narrow_cell());
  realarray* a;
  if (resol > sigma)
    a = make(t - normal_reach * resol, 2.0 * normal_reach * resol, narrow_cell());
  else
    a = make(t - normal_reach * sigma, 2.0 * normal_reach * sigma, resol);
  if (a) fill_normal(a, t, sigma);
  return a;
}

realarray* makeasym(double t, double e1, double e2) {
  if (!is_finite(t) || !good_width(e1) || !good_width(e2)) return refuse();
  // A zero error on one side means the error was given once: symmetric.
  if (e2 == 0.0) return makecal(t, e1);
  if (e1 == 0.0) return makecal(t, e2);
  const double mean_err = (e1 + e2) / 2.0;
  // Errors equal to within rounding would put the pole so far off that its
  // scale is lost in rounding: they are the symmetric date.
  if (std::fabs(e1 - e2) <= asym_equal * mean_err || resol > mean_err) return makecal(t, mean_err);
  // Errors that differ: a log scale whose pole m lies beyond the narrower
  // side, so that chi is -1 at t - e2, 0 at t and +1 at t + e1.
  const double m = t + e1 * e2 / (e2 - e1);
  const double lnq = std::log((t + e1 - m) / (t - m));
  if (!std::isfinite(lnq) || lnq == 0.0) return makecal(t, mean_err);
  realarray* a = make(t - normal_reach * e2, normal_reach * (e1 + e2), resol);
  if (!a) return nullptr;
  for (uint32_t i = 0; i < a->count; i++) {
    const double h = a->start + i * a->resolution;
    const double y = (h - m) / (t - m);
    const double chi = y > 0.0 ? std::log(y) / lnq : chi_impossible;
    a->values[i] = chi * chi;
  }
  return a;
}

realarray* makenormal(double mean, double sigma, double res) {
  if (!is_finite(mean) || !good_width(sigma) || !good_width(res)) return refuse();
  if (sigma == 0.0) return make_chi_delta(mean, 1.0);
  if (res == 0.0) res = 10.0 * sigma / default_cells;
  realarray* a = make(mean - normal_reach * sigma, 2.0 * normal_reach * sigma, res);
  if (a) fill_normal(a, mean, sigma);
  return a;
}

realarray* make_normal_cells(double t, double sigma, double res) {
  if (!is_finite(t) || !is_finite(sigma) || !is_finite(res) || !(sigma > 0.0) || !(res > 0.0))
    return nullptr;
  const double lo = std::floor((t - normal_reach * sigma) / res) - 1.0;
  const double hi = std::ceil((t + normal_reach * sigma) / res) + 1.0;
  if (!(hi - lo + 1.0 <= double(max_cells))) return nullptr;
  const uint32_t n = uint32_t(hi - lo + 1.0);
  realarray* a = make(lo * res, double(n) * res, res);
  if (!a || a->count != n) return lose(a);
  const double scale = 1.0 / (sigma * std::sqrt(2.0));
  // The share of cell i is the fall of the upper tail across it.
  for (uint32_t i = 1; i + 1 < n; i++) {
    const double centre = (lo + double(i)) * res;
    a->values[i] = 0.5 * (std::erfc((centre - res / 2.0 - t) * scale) -
                          std::erfc((centre + res / 2.0 - t) * scale));
  }
  normalise(a);
  return a;
}

realarray* makeexp(double tau, double from, double to, double res) {
  if (!is_finite(tau) || !is_finite(from) || !is_finite(to) || !good_width(res)) return refuse();
  if (from >= to) return make_prob_delta(from, 1.0);
  const double span = to - from;
  if (res == 0.0) res = span / default_cells;
  if (tau == 0.0) warn(txt_exp_tau_zero, oper_comment);
  // The grid is laid from the end that holds the peak (to when rising, from
  // when falling or in the limit tau = 0), so that the peak cell holds 1,
  // with one zero cell beyond each end: nothing outside the range carries a
  // value that would continue flat beyond the grid.
  const double n = std::ceil(span / res - on_grid);
  const bool rising = tau > 0.0;
  const double start = rising ? to - (n + 1.0) * res : from - res;
  realarray* a = make(start, (n + 3.0) * res, res);
  if (!a) return nullptr;
  const double eps = on_grid * a->resolution;
  const double peak = rising ? to : from;
  for (uint32_t i = 0; i < a->count; i++) {
    const double h = a->start + i * a->resolution;
    if (h < from - eps || h > to + eps) {
      a->values[i] = 0.0;
      continue;
    }
    const double dist = std::fabs(h - peak);  // distance from the peak end
    if (dist <= eps)
      a->values[i] = 1.0;
    else
      a->values[i] = tau == 0.0 ? 0.0 : std::exp(-dist / std::fabs(tau));
  }
  return a;
}

realarray* maketophat(double centre, double halfwidth, double res) {
  if (!is_finite(centre) || !good_width(halfwidth) || !good_width(res)) return refuse();
  if (halfwidth == 0.0) return make_prob_delta(centre, 1.0);
  if (res == 0.0) res = halfwidth / default_cells;
  realarray* a = make(centre - halfwidth - 2.0 * res, 2.0 * halfwidth + 4.0 * res, res);
  if (!a) return nullptr;
  // A cell on an edge holds half the height, so that the area and the width
  // at half maximum are those of the top hat itself.
  const double eps = on_grid * a->resolution;
  for (uint32_t i = 0; i < a->count; i++) {
    const double d = std::fabs(a->start + i * a->resolution - centre) - halfwidth;
    a->values[i] = std::fabs(d) <= eps ? 0.5 : (d < 0.0 ? 1.0 : 0.0);
  }
  a->form = form_tophat;
  a->centre = centre;
  a->width = halfwidth;
  return a;
}

realarray* maketdist(double dof, double scale, double res) {
  if (!is_finite(dof) || !good_width(scale) || !good_width(res)) return refuse();
  if (scale == 0.0) scale = 1.0;
  if (dof <= 0.0) return make_prob_delta(0.0, 1.0);
  if (res == 0.0) res = scale / 20.0;
  double H;
  if (dof > 10.0)
    H = 20.0 * scale;
  else if (dof > 2.0)
    H = 200.0 * scale / dof;
  else if (dof > 1.0)
    H = 400.0 * scale / dof;
  else
    H = 1100.0 * scale / dof;
  realarray* a = make(-H - 2.0 * res, 2.0 * H + 4.0 * res, res);
  if (!a) return nullptr;
  const double power = -(1.0 + dof) / 2.0;
  for (uint32_t i = 0; i < a->count; i++) {
    const double z = (a->start + i * a->resolution) / scale;
    a->values[i] = std::exp(power * std::log1p(z * z / dof));
  }
  a->form = form_student_t;
  a->centre = 0.0;
  a->width = scale;
  a->dof = dof;
  return a;
}

realarray* makepoissondist(double mean, double step) {
  if (!is_finite(mean) || !good_width(step)) return refuse();
  if (step == 0.0) step = 1.0;
  if (mean <= 0.0) return make_prob_delta(0.0, step);
  if (mean > poisson_normal_limit) {
    const double sigma = std::sqrt(mean) * step;
    realarray* a = makenormal(mean * step, sigma, sigma / 20.0);
    if (a) var_prob(a);
    return a;
  }
  const double cells = 7.0 * std::floor(mean) + 12.0;
  realarray* a = make(-2.0 * step, cells * step, step);
  if (!a) return nullptr;
  if (a->count < 3) return lose(a);
  a->values[0] = 0.0;
  a->values[1] = 0.0;
  a->values[2] = std::exp(-mean);
  for (uint32_t i = 3; i < a->count; i++) {
    // The factor first, so that two equal modes (an integral mean) stay equal.
    const double f = mean / double(i - 2);
    a->values[i] = a->values[i - 1] * f;
  }
  normalise(a);
  return a;
}

realarray* makelnndist(double mu, double s, double res) {
  if (!is_finite(mu) || !good_width(s) || !good_width(res)) return refuse();
  if (res == 0.0) res = 1.0;
  if (s == 0.0) {
    const double x = std::exp(mu);
    if (!is_finite(x)) return refuse();
    return make_prob_delta(x, 1.0);
  }
  double lo = std::exp(mu - 4.0 * s);
  const double hi = std::exp(mu + 4.0 * s);
  if (!is_finite(hi)) return refuse();
  if (lo < hi / 3.0) lo = 0.0;
  // The grid runs from lo - res over a length of hi; at most 639996 cells.
  if (hi / res > lnn_max_cells) res = hi / lnn_max_cells;
  realarray* a = make(lo - res, hi, res);
  if (!a) return nullptr;
  const double half_var = s * s / 2.0;
  const double two_var = 2.0 * s * s;
  for (uint32_t i = 0; i < a->count; i++) {
    const double h = a->start + i * a->resolution;
    if (h <= 0.0) {
      a->values[i] = 0.0;
      continue;
    }
    const double lh = std::log(h);
    const double y = lh - mu;
    a->values[i] = std::exp(-y * y / two_var - lh - half_var + mu);
  }
  a->form = form_lognormal;
  a->centre = mu;
  a->width = s;
  return a;
}
