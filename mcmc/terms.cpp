// The likelihood and prior terms of the sampler's target density, the
// conversion of a value into the current probability mode, the outlier
// shifts and factors, the kernel bandwidth rule and CDistSample.
//
// Term functions run twice for every proposed move of every element they
// touch: they allocate nothing and read element values in O(1). A value that
// is not finite (an overflow, ln 0, lgamma at a pole) is zero probability.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

// Width of the edge priors' density unit: a fiftieth of a grid cell.
constexpr double edge_prior_cells = 50;

inline int is_log() { return p_l.log_mode == prob_log; }
// Zero probability in the current mode.
inline double zero() { return is_log() ? undefined_value : 0.0; }
// The term a record belongs to (entry 7); null when the record names none.
inline CProportion* own_term(const int* param) {
  const int i = param[term_entry_self];
  return i >= 0 && i < p_l.count ? p_l.p(i) : nullptr;
}
// A likelihood_memory slot; null outside the table.
inline realarray* likelihood_slot(int n) {
  return n >= 0 && n < max_elements ? likelihood_memory[n] : nullptr;
}
// The edge priors' unit R.
inline double edge_unit() { return resol / edge_prior_cells; }

// The scaled shift of an outlier term: 100 s without a model, s with a model
// without scale element, s x 10^(the scale's value) otherwise; undefined when
// s (or the scale) is.
double scaled_shift(CProportion* t) {
  const double s = t->outlier_shift;
  if (s == undefined_value) return undefined_value;
  if (!t->outlier_model) return outlier_scale_no_model * s;
  CTimeSample* m = element(t->outlier_model);
  if (!m) return s;
  const int scale = m->param.index_value(1);
  if (scale < 1) return s;
  const double x = value_at(scale);
  if (x == undefined_value) return undefined_value;
  PairMemory& mem = m->scale_factors;
  const int i = mem.find(x);
  const double factor = i >= 0 ? mem.out[i] : mem.put(x, std::pow(10.0, x));
  return finite_or_undefined(s * factor);
}

// curve_reading(n), formed here for the start-up curve (0) that most dates
// are read against: a radiocarbon term asks for it on every reading.
inline curve_identity curve_of(int n) {
  if (n != 0) return curve_reading(n);
  curve_identity id;
  id.fixed = 1;
  id.generation = curve_generation;
  id.ages = likelihood_memory[0];
  id.errors = posterior_memory[0];
  return id;
}

// The combined age of a combination term from its members' (shifted) ages.
void combine_members(CProportion* t) {
  double sum_f = 0, sum_w = 0;
  for (int i : t->members) {
    if (i < 0 || i >= p_l.count) continue;
    CProportion* m = p_l.p(i);
    const double a = OutlierRValue(m->param);
    const double f = Date_F14C(a);
    const double sf = DateErr_F14CErr(a, m->e);
    const double w = 1 / (sf * sf);
    if (!std::isfinite(w) || !std::isfinite(f)) continue;
    sum_f += f * w;
    sum_w += w;
  }
  if (sum_w > 0) t->k = F14C_Date(sum_f / sum_w);
}
}  // namespace

// ---------------------------------------------------------------------------
// Probability mode
// ---------------------------------------------------------------------------

double PropReturn(double p) {
  if (p == undefined_value || !std::isfinite(p)) return zero();
  if (!is_log()) return p;
  return p > 0 ? std::log(p) : undefined_value;
}

double ExpPropReturn(double l) {
  if (is_log()) return (l == undefined_value || !std::isfinite(l)) ? undefined_value : l;
  if (l == undefined_value || std::isnan(l)) return 0;
  const double p = std::exp(l);
  if (p == 0) {
    error(level_comment, "Using logs", "function probability low");
    p_l.log_mode = prob_log;
    return 0;
  }
  return std::isfinite(p) ? p : DBL_MAX;
}

// ---------------------------------------------------------------------------
// Outlier helpers
// ---------------------------------------------------------------------------

double OutlierValue(int* param) {
  const double x = value_at(param[term_entry_element]);
  if (x == undefined_value) return undefined_value;
  CProportion* t = own_term(param);
  if (t && t->is_outlier && t->outlier_type == outlier_time) {
    const double s = scaled_shift(t);
    return s == undefined_value ? undefined_value : x + s;
  }
  return x;
}

double OutlierRValue(int* param) {
  CProportion* t = own_term(param);
  if (!t) return undefined_value;
  if (!t->members.empty()) combine_members(t);
  const double r = t->k;
  if (!t->is_outlier || t->outlier_shift == undefined_value) return r;
  if (t->outlier_type == outlier_radiocarbon) {
    const double s = scaled_shift(t);
    return s == undefined_value ? r : r - s;
  }
  if (t->outlier_type == outlier_sigma) {
    if (!t->outlier_model) return r - outlier_sigma_no_model * t->outlier_shift * t->e;
    const double s = scaled_shift(t);
    return s == undefined_value ? r : r - t->e * s;
  }
  return r;
}

double OutlierMultiplier(int* param) {
  CProportion* t = own_term(param);
  if (!t || !t->outlier_possible) return 1;
  const double s = t->outlier_shift;
  if (s == undefined_value) return 0;
  double d;
  if (t->outlier_model) {
    const CTimeSample* m = element(t->outlier_model);
    const realarray* dist = m ? likelihood_slot(m->param.index_value(0)) : nullptr;
    ShiftDensityMemory& mem = t->shift_density;
    if (!dist) {
      d = 0;
    } else {
      if (mem.dist != dist) {
        mem.density.forget();
        mem.dist = dist;
      }
      const int i = mem.density.find(s);
      d = i >= 0 ? mem.density.out[i] : mem.density.put(s, value(dist, s));
    }
  } else {
    d = std::exp(-s * s / 2);
  }
  return t->is_outlier ? d * t->outlier_prior : d * (1 - t->outlier_prior);
}

// ---------------------------------------------------------------------------
// Likelihoods
// ---------------------------------------------------------------------------

double PropLikelihood(int* param) {
  const double x = OutlierValue(param);
  if (x == undefined_value) return zero();
  return PropReturn(value(likelihood_slot(param[term_entry_n]), x) * OutlierMultiplier(param));
}

namespace {

// A radiocarbon term that no outlier helper changes: its calendar value is
// its element's value, its age k and its factor 1.
inline bool plain_rc_term(const CProportion* t) {
  return !t->outlier_possible && !t->is_outlier && t->members.empty();
}

// The value of radiocarbon term t (record param) at calendar value x with
// age r and outlier factor `factor`, in the current mode; what
// PropRCLikelihood returns once it has formed them.
double rc_value(CProportion* t, const int* param, double x, double r, double factor);

}  // namespace

double PropRCLikelihood(int* param) {
  CProportion* t = own_term(param);
  if (!t) return zero();
  if (plain_rc_term(t)) {
    // What the outlier helpers give for a plain date, without asking them.
    return rc_value(t, param, value_at(param[term_entry_element]), t->k, 1);
  }
  const double x = OutlierValue(param);
  if (x == undefined_value) return zero();
  const double r = OutlierRValue(param);
  const double factor = OutlierMultiplier(param);
  return rc_value(t, param, x, r, factor);
}

namespace {

double rc_value(CProportion* t, const int* param, double x, double r, double factor) {
  if (x == undefined_value) return zero();
  const int mode = p_l.log_mode;
  const curve_identity curve = curve_of(param[1]);
  if (!curve.fixed) {
    const double l = likelihood_c14(param[1], r, t->e, x);
    if (l == undefined_value) return zero();  // a curve without values gives no likelihood
    return PropReturn(l * factor);
  }
  // A value read before from exactly the same inputs is the same value.
  RCMemory& m = t->rc_memory;
  if (m.filled && m.curve == curve && m.fm == use_fm && same_bits(m.age, r) &&
      same_bits(m.err, t->e)) {
    const int i = m.likelihood.find(x);
    if (i >= 0) {
      if (m.mode[i] != mode || !same_bits(m.factor[i], factor)) {
        m.mode[i] = static_cast<signed char>(mode);
        m.factor[i] = factor;
        m.value[i] = PropReturn(m.likelihood.out[i] * factor);
      }
      return m.value[i];
    }
  } else {
    m.filled = 1;
    m.curve = curve;
    m.fm = use_fm;
    m.age = r;
    m.err = t->e;
    m.reading = c14_reading(r, t->e);
    m.likelihood.forget();
    m.plain_pair = curve.ages && curve.errors && plain_curve_pair(curve.ages, curve.errors);
  }
  // The same curve identity means the same arrays: the pair stays plain.
  const double l = m.plain_pair ? plain_curve_likelihood(curve.ages, curve.errors, m.reading, x)
                                : likelihood_c14_fixed(curve, m.reading, x);
  if (l == undefined_value) return zero();  // a curve without values gives no likelihood
  const double p = PropReturn(l * factor);
  const int i = m.likelihood.keep(x, l);
  m.value[i] = p;
  m.factor[i] = factor;
  m.mode[i] = static_cast<signed char>(mode);
  return p;
}

}  // namespace

double PropRCHolder(int* param) {
  const CProportion* t = own_term(param);
  const int c = param[1];
  if (!t || c < 0 || c >= p_l.count) return zero();
  const double fm = Date_F14C(OutlierRValue(param));
  const double sf = DateErr_F14CErr(t->k, t->e);
  const double fc = Date_F14C(p_l.p(c)->k);
  const double z = (fm - fc) / sf;
  return PropReturn(std::exp(-z * z) * OutlierMultiplier(param));
}

// ---------------------------------------------------------------------------
// Priors between elements
// ---------------------------------------------------------------------------

double PropGaussianGap(int* param) {
  const CTimeSample* e1 = element(param[1]);
  const double v1 = value_at(param[1]), v2 = value_at(param[2]);
  if (!e1 || v1 == undefined_value || v2 == undefined_value) return zero();
  const double z = (v2 - v1 - e1->gap) / e1->gerror;
  return PropReturn(std::exp(-z * z / 2));
}

double PropUniformN(int* param) {
  const CTimeSample* e1 = element(param[1]);
  const CTimeSample* e2 = element(param[2]);
  const double v1 = value_at(param[1]), v2 = value_at(param[2]);
  // An end before (or at) the start has no probability.
  if (!e1 || !e2 || v1 == undefined_value || v2 == undefined_value || !(v2 > v1)) return zero();
  const double r = edge_unit();
  double least = r;
  if (e2->lower != undefined_value && e1->upper != undefined_value && e2->lower - e1->upper > r)
    least = e2->lower - e1->upper;
  const double q = least / (v2 - v1);
  const int n = param[term_entry_n];
  if (n > uniform_n_product_max) return ExpPropReturn(n * std::log(q));
  double p = 1;
  for (int i = 0; i < n; ++i) p *= q;
  return PropReturn(p);
}

namespace {
// The three values of an edge prior (element, start, end); 0 when one is undefined.
inline int edge_values(const int* param, double* v0, double* v1, double* v2) {
  *v0 = value_at(param[0]);
  *v1 = value_at(param[1]);
  *v2 = value_at(param[2]);
  return *v0 != undefined_value && *v1 != undefined_value && *v2 != undefined_value;
}
}  // namespace

double PropRamp(int* param) {
  double v0, v1, v2;
  if (!edge_values(param, &v0, &v1, &v2)) return zero();
  if (v2 == v1) return PropReturn(1);
  const double d = v2 - v1;
  return PropReturn(edge_unit() * std::fabs(v2 - v0) / (d * d));
}

double PropExponential(int* param) {
  double v0, v1, v2;
  if (!edge_values(param, &v0, &v1, &v2)) return zero();
  if (v2 == v1) return PropReturn(1);
  return PropReturn(edge_unit() * std::exp(-(v0 - v1) / (v2 - v1)) / std::fabs(v2 - v1));
}

double PropGaussian(int* param) {
  double v0, v1, v2;
  if (!edge_values(param, &v0, &v1, &v2)) return zero();
  const double s = std::fabs(v2 - v1);
  if (s == 0) return PropReturn(1);
  const double d = v0 - (v1 + v2) / 2;
  return PropReturn(edge_unit() * std::exp(-d * d / (2 * (s / 2) * (s / 2))) / s);
}

double PropGaussianFall(int* param) {
  double v0, v1, v2;
  if (!edge_values(param, &v0, &v1, &v2)) return zero();
  const double s = std::fabs(v2 - v1);
  if (s == 0) return PropReturn(1);
  const double d = v0 - v1;
  return PropReturn(edge_unit() * std::exp(-d * d / (2 * s * s)) / s);
}

namespace {
// The edges of boundary b at `at`: the ends of its transition, or the point
// itself. 0 when it has a transition whose width is undefined or not
// positive.
int boundary_edges(const CTimeSample* b, double at, double* from, double* to) {
  const double w = transition_width(*b);
  if (b->transition && (w == undefined_value || !(w > 0))) return 0;
  *from = lower_edge(at, w);
  *to = upper_edge(at, w);
  return 1;
}

inline int edge_shape_ok(const CTimeSample* b) {
  return b->edge_shape == edge_shape_default || b->edge_shape == edge_shape_s;
}

// Half the transition width of a boundary; 0 without a transition,
// undefined while its width is.
double half_transition(const CTimeSample* b) {
  const double w = transition_width(*b);
  return w == undefined_value ? undefined_value : w / 2;
}
}  // namespace

double PropTrapezium(int* param) {
  const CTimeSample* b1 = element(param[1]);
  const CTimeSample* b2 = element(param[2]);
  double v0, v1, v2;
  if (!b1 || !b2 || !edge_values(param, &v0, &v1, &v2)) return zero();
  double rise_start, rise_end, fall_start, fall_end;
  if (!boundary_edges(b1, v1, &rise_start, &rise_end)) return zero();
  if (!boundary_edges(b2, v2, &fall_start, &fall_end)) return zero();
  if (rise_end > fall_start) return zero();
  if (v0 <= rise_start || v0 >= fall_end) return zero();
  const double area = (fall_end - rise_start) + (fall_start - rise_end);
  if (!(area > 0)) return zero();
  const double top = 2 / area;
  if (v0 < rise_end) {
    if (!edge_shape_ok(b1)) return zero();
    return PropReturn(top * (v0 - rise_start) / (rise_end - rise_start));
  }
  if (v0 > fall_start) {
    if (!edge_shape_ok(b2)) return zero();
    return PropReturn(top * (fall_end - v0) / (fall_end - fall_start));
  }
  return PropReturn(top);
}

double PropTrapeziumBalance(int* param) {
  const int g = param[term_entry_n];
  const CTimeSample* b1 = element(param[1]);
  const CTimeSample* b2 = element(param[2]);
  if (g < 0 || g >= b_l.count || !b1 || !b2) return zero();
  const CBoundaryGroup* group = b_l.b(g);
  int d = 0;
  double u = 0;
  for (int x : group->transition_list) {
    const double w = value_at(x);
    if (w == undefined_value || !(w > 0)) return zero();
    u += w;
    ++d;
  }
  const int n = group->contents.count();
  const double v1 = value_at(param[1]), v2 = value_at(param[2]);
  const double h1 = half_transition(b1), h2 = half_transition(b2);
  if (v1 == undefined_value || v2 == undefined_value || h1 == undefined_value ||
      h2 == undefined_value)
    return zero();
  const double span = v2 - v1 + h1 + h2;
  if (u >= span) return zero();
  return ExpPropReturn((1 - d) * std::log(u) - (d - 2) * std::log(span - u) -
                       (n - d + 3) * std::log(span));
}

double PropWithinlimits(int* param) {
  const CTimeSample* e1 = element(param[1]);
  const CTimeSample* e2 = element(param[2]);
  const double v1 = value_at(param[1]), v2 = value_at(param[2]);
  if (!e1 || !e2 || v1 == undefined_value || v2 == undefined_value) return zero();
  double u1 = e1->upper, l1 = e1->lower, u2 = e2->upper, l2 = e2->lower;
  if (uniform_span_limits <= 1) {
    u1 = u2;
    l2 = l1;
  }
  // Without limits there is nothing to correct for.
  if (u1 == undefined_value || l1 == undefined_value || u2 == undefined_value ||
      l2 == undefined_value)
    return PropReturn(1);
  const double s = v2 - v1;
  const double m = std::fmin(u1 - l1, u2 - l2);
  const double smax = u2 - l1, smin = l2 - u1;
  if (m <= 0 || smin >= smax) return PropReturn(1);
  // A span outside what the limits allow has no probability.
  if (s < smin || s > smax) return zero();
  const double range = smax - smin;
  if (s == smax || s == smin) return PropReturn(range);
  if (s < smin + m) return PropReturn(range / (s - smin));
  if (s > smax - m) return PropReturn(range / (smax - s));
  return PropReturn(range / m);
}

double PropPrior(int* param) {
  double v0, v1, v2;
  if (!edge_values(param, &v0, &v1, &v2) || v1 == 0) return zero();
  return PropReturn(value(likelihood_slot(param[3]), (v0 - v2) / v1) / v1);
}

// ---------------------------------------------------------------------------
// Kernel density terms
// ---------------------------------------------------------------------------

double silverman(const CChain& list, int raise_to_resol, int leave_out) {
  int k = 0;
  double x0 = 0, sum = 0, sumsq = 0;
  for (int n : list) {
    if (n == leave_out) continue;
    const double x = value_at(n);
    if (x == undefined_value) continue;
    if (k == 0) x0 = x;  // sums about the first value keep their precision
    const double d = x - x0;
    sum += d;
    sumsq += d * d;
    ++k;
  }
  if (k < 2) return 0;
  double var = (k * sumsq - sum * sum) / ((k - 1.0) * k);
  if (!(var > 0)) var = 0;
  double sd = std::sqrt(var);
  if (raise_to_resol && sd < resol) sd = resol;
  return sd * std::pow(3.0 / (4.0 * k), 0.2);
}

double meanlist(const CChain& list) {
  int k = 0;
  double sum = 0;
  for (int n : list) {
    const double x = value_at(n);
    if (x == undefined_value) continue;
    sum += x;
    ++k;
  }
  return k ? sum / k : undefined_value;
}

namespace {
// Kernel, bandwidth and members of a kernel term; 0 (zero probability) when
// the term cannot be formed: fewer than two members, a bandwidth that is not
// positive (all values equal), or an undefined member or scale.
struct KernelSetup {
  const realarray* kernel;
  double h;
  const CChain* members;
  int k;
};

int kernel_setup(const int* param, KernelSetup* s) {
  const CTimeSample* model = element(param[term_entry_n]);
  if (!model) return 0;
  s->members = &model->param;
  s->kernel = likelihood_slot(param[1]);
  int k = 0;
  for (int n : *s->members) {
    if (value_at(n) == undefined_value) return 0;
    ++k;
  }
  s->k = k;
  if (k < 2) return 0;
  double scale = 1;
  if (param[2]) {
    scale = value_at(param[2]);
    if (scale == undefined_value) return 0;
  }
  s->h = silverman(*s->members, 0, -1) * scale;
  return s->h > 0 && std::isfinite(s->h);
}
}  // namespace

double LnPropKDE(int* param) {
  KernelSetup s;
  if (!kernel_setup(param, &s)) return zero();
  const int a = param[0];
  const double va = value_at(a);
  if (va == undefined_value) return zero();
  double total = 0;
  for (int b : *s.members)
    if (b != a) total += value(s.kernel, (value_at(b) - va) / s.h);
  if (!(total > 0)) return zero();
  return ExpPropReturn(std::log(total / s.h) * (s.k - 2) / s.k);
}

double LnPropKDEPlot(int* param) {
  KernelSetup s;
  if (!kernel_setup(param, &s)) return zero();
  double sum = 0;
  for (int a : *s.members) {
    const double va = value_at(a);
    double f = 0;
    for (int b : *s.members)
      if (b != a) f += value(s.kernel, (va - value_at(b)) / s.h);
    if (!(f > 0)) return zero();
    sum += std::log(f / s.h);
  }
  return ExpPropReturn(double(s.k - 2) / s.k * sum);
}

// ---------------------------------------------------------------------------
// Deposition priors
// ---------------------------------------------------------------------------

namespace {
enum PressureForm { pressure_plain, pressure_exponential, pressure_linear };

// The log of a deposition prior (before conversion); undefined when the term
// is zero.
double ln_pressure(const int* param, PressureForm form) {
  const CProportion* t = own_term(param);
  const CTimeSample* e1 = element(param[1]);
  const CTimeSample* e2 = element(param[2]);
  if (!t || !e1 || !e2) return undefined_value;
  const double z1 = e1->z, z2 = e2->z;
  const double v1 = value_at(param[1]), v2 = value_at(param[2]);
  if (z1 == undefined_value || z2 == undefined_value || v1 == undefined_value ||
      v2 == undefined_value)
    return undefined_value;
  double ln_dt;
  if (form == pressure_plain) {
    if (!(v2 > v1)) return undefined_value;
    ln_dt = std::log(v2 - v1);
  } else {
    const double v3 = value_at(param[3]), v4 = value_at(param[4]);
    if (v3 == undefined_value || v4 == undefined_value || v1 == v2 || v3 == v4)
      return undefined_value;
    if (form == pressure_exponential) {
      const double r = v4 - v3;
      ln_dt = std::log(std::fabs(std::exp(-(v1 - v3) / r) - std::exp(-(v2 - v3) / r)));
    } else {
      const double a = v4 - v1, b = v4 - v2, c = v4 - v3;
      ln_dt = std::log(std::fabs((a * a - b * b) / (c * c)));
    }
  }
  const double dz = std::fabs(z2 - z1);
  double l;
  if (!param[6]) {
    l = (t->k * dz - 1) * ln_dt;
  } else {
    const double x = value_at(param[6]);
    if (x == undefined_value) return undefined_value;
    const double a = t->k * dz * std::pow(10.0, x);
    // Two points at one depth (a = 0) sit at a pole of ln Gamma: no probability.
    if (!(a > 0)) return undefined_value;
    l = (a - 1) * ln_dt - log_gamma(a);
  }
  return finite_or_undefined(l);
}

// The reciprocal of a pressure term in the mode the call began in.
double balance(int* param, double (*f)(int*)) {
  const int was_log = is_log();
  const double x = f(param);
  if (was_log) return x == undefined_value ? undefined_value : ExpPropReturn(-x);
  if (!(x > 0)) return 0;
  const double r = 1 / x;
  return std::isfinite(r) ? r : DBL_MAX;
}
}  // namespace

double LnPropPressure(int* param) { return ExpPropReturn(ln_pressure(param, pressure_plain)); }

double LnPropExponentialPressure(int* param) {
  return ExpPropReturn(ln_pressure(param, pressure_exponential));
}

double LnPropLinearPressure(int* param) {
  return ExpPropReturn(ln_pressure(param, pressure_linear));
}

double LnPropBalance(int* param) { return balance(param, LnPropPressure); }
double LnPropExponentialBalance(int* param) { return balance(param, LnPropExponentialPressure); }
double LnPropLinearBalance(int* param) { return balance(param, LnPropLinearPressure); }

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------

constexpr TermRow term_rows[term_kind_count] = {
    {term_other, "", nullptr, false, true},
    {term_likelihood, "Likelihood", PropLikelihood, true, true},
    {term_rc_likelihood, "R_Date", PropRCLikelihood, true, true},
    {term_rc_holder, "R_DateCombined", PropRCHolder, false, false},
    {term_gaussian_gap, "GaussianGap", PropGaussianGap, false, true},
    {term_uniform_n, "UniformN", PropUniformN, false, true},
    {term_ramp, "Ramp", PropRamp, false, true},
    {term_exponential, "Exponential", PropExponential, false, true},
    {term_gaussian, "Gaussian", PropGaussian, false, true},
    {term_gaussian_fall, "GaussianFall", PropGaussianFall, false, true},
    {term_trapezium, "Trapezium", PropTrapezium, false, true},
    {term_trapezium_balance, "TrapeziumBalance", PropTrapeziumBalance, false, true},
    {term_withinlimits, "Withinlimits", PropWithinlimits, false, true},
    {term_prior, "Prior", PropPrior, false, true},
    {term_kde_plot, "KDEPlot", LnPropKDEPlot, false, false},
    {term_kde_model, "KDEModel", LnPropKDE, false, false},
    {term_pressure, "Pressure", LnPropPressure, false, true},
    {term_exp_pressure, "ExpPressure", LnPropExponentialPressure, false, true},
    {term_lin_pressure, "LinPressure", LnPropLinearPressure, false, true},
    {term_balance, "Balance", LnPropBalance, false, true},
    {term_exp_balance, "ExpBalance", LnPropExponentialBalance, false, true},
    {term_lin_balance, "LinBalance", LnPropLinearBalance, false, true},
};

static_assert(rows_in_order(term_rows, &TermRow::kind), "row k of the term rows describes kind k");

TermKind term_kind(TermFunction f) {
  if (!f) return term_other;
  for (const TermRow& row : term_rows)
    if (row.function == f) return row.kind;
  return term_other;
}

// ---------------------------------------------------------------------------
// CDistSample
// ---------------------------------------------------------------------------

CDistSample::CDistSample(const realarray* a, int n) {
  if (!a || a->count == 0 || !a->values || n < 1) return;
  dist = makecopy(a);
  realarray* c = makecopy(a);
  if (!dist || !c) {
    lose(c);
    return;
  }
  // About max_cells cells of cumulative probability, for a fine inverse.
  const double per_cell = std::floor(double(max_cells) / a->count);
  if (per_cell > 1) newres(c, a->resolution / per_cell);
  integrate(c, 1);
  quantiles = make(0, 1 + 1.0 / n, 1.0 / n);
  if (!quantiles || quantiles->count == 0 || c->count == 0) {
    quantiles = lose(quantiles);
    lose(c);
    return;
  }
  const double* cv = c->values;
  const uint32_t last = c->count - 1;
  uint32_t i = 0;
  double h = 0;
  for (uint32_t j = 0; j < quantiles->count; ++j) {
    const double level = double(j) / n;
    while (cv[i] < level && i < last) {
      h = cv[i];
      ++i;
    }
    double t = c->start + i * c->resolution;
    if (cv[i] > level && h < cv[i]) t -= (cv[i] - level) * c->resolution / (cv[i] - h);
    quantiles->values[j] = t;
  }
  lose(c);
}

CDistSample::~CDistSample() {
  dist = lose(dist);
  quantiles = lose(quantiles);
}

CDistSample* CDistSample::create(const realarray* a, int n, const char* name) {
  if (!a) return warn_fail<CDistSample*>(nullptr, txt_no_distribution, name);
  if (a->count == 0 || !a->values || n < 1)
    return warn_fail<CDistSample*>(nullptr, txt_no_values, name);
  CDistSample* s = sampler_new<CDistSample>("kernel", a, n);
  if (s->quantiles) return s;
  delete s;
  return warn_fail<CDistSample*>(nullptr, txt_no_values, name);
}

double CDistSample::sample() const {
  if (!quantiles) return undefined_value;
  // Plain linear interpolation between levels: a quantile that happens to be
  // the time 0 is a time like any other, not an empty cell.
  const double* q = quantiles->values;
  const uint32_t last = quantiles->count - 1;
  const double x = (real_random() - quantiles->start) / quantiles->resolution;
  if (!(x > 0)) return q[0];
  if (!(x < last)) return q[last];
  const uint32_t i = uint32_t(x);
  return q[i] + (q[i + 1] - q[i]) * (x - i);
}
