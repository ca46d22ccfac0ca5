// Trials and Metropolis-Hastings moves of a sampled element: a trial value
// carried along the chain of proxies and then kept or undone, the probability
// of the terms that a move touches, the single-element move, the joint
// (twister) move of a derived element's two proxies, the fraction move of an
// interpolated depth point and the common shift of a kernel model's members.
//
// Nothing here allocates: every move reads values in O(1) per element or term
// touched.
#include <cmath>

#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"

namespace {

// The zero probability of the current mode: 0 (linear) or undefined_value (log).
double zero_prob() { return p_l.log_mode == prob_log ? undefined_value : 0.0; }

// 1 when p is the zero probability of the current mode.
int is_zero(double p) { return p_l.log_mode == prob_log ? p == undefined_value : p == 0.0; }

// Acceptance ratio of a move between two probabilities that are not zero.
double move_ratio(double now, double before) {
  if (now > before) return 2;
  return p_l.log_mode == prob_log ? std::exp(now - before) : now / before;
}

// Keeps e's pending move (1) when ratio beats a uniform deviate, else undoes
// it and advances trialno (0); `both` settles proxy2 as well.
int settle(CTimeSample* e, double ratio, int both) {
  if (ratio > real_random()) {
    e->accepttrial(both);
    return 1;
  }
  e->resettrial(both);
  ++trialno;
  return 0;
}

// The joint move of e's two proxies that keeps e's derived value (a twister
// move); 1 when accepted.
int joint_move(CTimeSample* e) {
  CTimeSample* a = element(e->proxy);
  CTimeSample* b = element(e->proxy2);
  if (!a || !b) return 0;
  int mode = p_l.log_mode;
  double before = e->localprob(1);
  if (p_l.log_mode != mode) before = e->localprob(1);
  if (is_zero(before)) {
    e->defined = 0;
    return 0;
  }
  mode = p_l.log_mode;
  if (!e->twisterTrial()) return 0;
  double now = e->localprob(1);
  if (p_l.log_mode != mode) {
    // Both states again in the new mode: undo, judge the old state, and
    // make the same joint move again.
    double va = a->current_value, vb = b->current_value;
    e->resettrial(1);
    before = e->localprob(1);
    a->trial(va);
    b->trial(vb);
    now = e->localprob(1);
    if (is_zero(before)) {
      e->resettrial(1);
      ++trialno;
      e->defined = 0;
      return 0;
    }
  }
  return settle(e, is_zero(now) ? 0 : move_ratio(now, before), 1);
}

}  // namespace

double CTimeSample::localprob(int twister) {
  CChain* deps = &dependencies;
  CChain* props = &proportionalities;
  if (twister) {
    CTimeSample* a = element(proxy);
    CTimeSample* b = element(proxy2);
    if ((a && !a->checkLimits()) || (b && !b->checkLimits()) || !checkConstraints())
      return zero_prob();
    deps = &twister_dependencies;
    props = &twister_proportionalities;
  }
  if (op == op_transition && !checkConstraints()) return zero_prob();
  for (int d : *deps) {
    CTimeSample* e = element(d);
    if (e && !e->checkConstraints()) return zero_prob();
  }
  if (p_l.log_mode == prob_log) {
    double s = 0;
    for (int k : *props) {
      double v = p_l.p(k)->proportionalto();
      if (v == undefined_value) return undefined_value;
      s += v;
    }
    return s;
  }
  double prod = 1;
  for (int k : *props) {
    double v = p_l.p(k)->proportionalto();
    // A term may have switched the list to logs while it was evaluated: the
    // caller then evaluates both states again in the new mode.
    if (p_l.log_mode == prob_log) return undefined_value;
    // An undefined term value is a zero probability; read as a number it
    // would be the largest probability of all.
    if (v == undefined_value || v == 0) return 0;
    prod *= v;
    if (prod == 0) {
      error(level_comment, "Using logs", "local probility low");
      p_l.log_mode = prob_log;
      return undefined_value;
    }
  }
  return prod;
}

namespace {

// The move of derived element e to x handed to the proxy that carries it;
// the result of trial. Out of line, so that the move of a sampled element
// stays short.
__attribute__((noinline)) int carry_to_proxy(CTimeSample& e, double x) {
  const TrialRule rule = calculator_rows[e.calc_type].trial;
  CTimeSample* p = e.calculator ? element(e.proxy) : nullptr;
  int carried = rule == TrialRule::free;
  if (p) {
    // The value before the move, from the parameters, which the move has
    // not changed yet: read in the state before it, so that what was worked
    // out in that state is not worked out again at every step down the
    // chain of proxies. The state advances once the move has reached them.
    const double f = e.calculator(e.param);
    const double v = p->current_value;
    switch (rule) {
      case TrialRule::sum:
        carried = p->trial(v + x - f);
        break;
      case TrialRule::difference:
        carried = p->trial(e.proxy_not_first ? v - x + f : v + x - f);
        break;
      case TrialRule::product:
        carried = p->trial(f != 0 ? x / f * v : undefined_value);
        break;
      case TrialRule::quotient:
        if (e.proxy_not_first)
          carried = p->trial(x != 0 ? f / x * v : undefined_value);
        else
          carried = p->trial(f != 0 ? x / f * v : undefined_value);
        break;
      case TrialRule::shift:
        carried = p->trial(x + e.gap);
        break;
      case TrialRule::equal:
        carried = p->trial(x);
        break;
      case TrialRule::function:
        if (is_function_letter(e.function_char)) p->trial(real_function(e.function_char, x, 1));
        carried = 0;
        break;
      case TrialRule::free:
      case TrialRule::fixed:
        break;
    }
  }
  ++trialno;
  return carried;
}

}  // namespace

int CTimeSample::trial(double x) {
  if (op_holds_no_value(op)) return 0;
  if (!trial_pending) saved_value = current_value;
  current_value = x;
  trial_pending = 1;
  if (x == undefined_value) {
    ++trialno;
    return 0;
  }
  // A sampled element (no calculator, code 0) carries no trial to a proxy:
  // it moves freely.
  if (!calculator && calc_type == calc_none) {
    ++trialno;
    return 1;
  }
  return carry_to_proxy(*this, x);
}

int CTimeSample::twisterTrial() {
  CTimeSample* a = element(proxy);
  CTimeSample* b = element(proxy2);
  if (!a || !b) return 0;
  double hi = a->upper, lo = a->lower;
  if (hi == undefined_value || lo == undefined_value) return 0;
  double x = lo + real_random() * (hi - lo);
  double d = x - a->current_value;
  double v = a->current_value, w = b->current_value;
  const TrialRule rule = calculator_rows[calc_type].trial;
  switch (rule) {
    case TrialRule::sum:
      a->trial(v + d);
      b->trial(w - d);
      return 1;
    case TrialRule::difference:
      a->trial(v + d);
      b->trial(proxy_not_first ? w - d : w + d);
      return 1;
    case TrialRule::product:
    case TrialRule::quotient: {
      if (v == 0) return 0;
      double r = (v + d) / v;
      if (r == 0) return 0;
      a->trial(v * r);
      b->trial(rule == TrialRule::quotient && !proxy_not_first ? w * r : w / r);
      return 1;
    }
    default:
      return 0;
  }
}

int CTimeSample::resettrial(int both) {
  if (trial_pending) {
    current_value = saved_value;
    trial_pending = 0;
    ++trialno;
  } else if (!both) {
    return 0;
  }
  if (CTimeSample* p = element(proxy)) p->resettrial(0);
  if (both)
    if (CTimeSample* q = element(proxy2)) q->resettrial(0);
  return 1;
}

int CTimeSample::accepttrial(int both) {
  accept_stamp = trialno;
  trial_pending = 0;
  if (CTimeSample* p = element(proxy)) p->accepttrial(0);
  if (both)
    if (CTimeSample* q = element(proxy2)) q->accepttrial(0);
  return 1;
}

int CTimeSample::MetropolisHastings(int twister) {
  defined = 1;
  if (calc_type == calc_interpolate) return MCMCInterpolate();
  if (calc_type == calc_sum) return op == op_kde_model ? KDEScaler() : 0;
  if (twister) return joint_move(this);

  if (!sampled()) return 0;
  double lo = lowerlimit();
  double hi = upperlimit();
  if (lo >= hi) {
    if (op == op_transition) {
      trial(0);
      accepttrial(0);
      defined = 0;
      return 0;
    }
    double t = lo;
    lo = hi;
    hi = t;
    // An undefined own limit clips nothing.
    if (upper != undefined_value && hi > upper) hi = upper;
    if (lower != undefined_value && lower > lo) lo = lower;
    if (hi == lo) {
      hi = hard_upper != undefined_value ? hard_upper : upper;
      lo = hard_lower != undefined_value ? hard_lower : lower;
      ++trialno;
      if (hi != undefined_value && lo != undefined_value) {
        trial(lo + real_random() * (hi - lo));
        accepttrial(0);
      }
      defined = 0;
      return 0;
    }
  }
  int mode = p_l.log_mode;
  double before = localprob(0);
  if (p_l.log_mode != mode) before = localprob(0);
  mode = p_l.log_mode;
  int fails_before = is_zero(before) ? checkConstraintFails(1) : 0;
  ++trialno;
  trial(lo + real_random() * (hi - lo));
  if (saved_value == undefined_value) {
    accepttrial(0);
    defined = 0;
    return 0;
  }
  double now = localprob(0);
  if (p_l.log_mode != mode) {
    // The list switched to logs during this move: both states are judged
    // again in log mode (a linear 0 must never be read as a logarithm).
    double x = current_value;
    resettrial(0);
    before = localprob(0);
    fails_before = is_zero(before) ? checkConstraintFails(1) : 0;
    trial(x);
    now = localprob(0);
  }
  double ratio;
  if (is_zero(before) && is_zero(now)) {
    defined = 0;
    int fails_now = checkConstraintFails(1);
    ratio = fails_now > fails_before ? 0 : fails_now < fails_before ? 2 : 0.5;
  } else if (is_zero(now)) {
    ratio = 0;
  } else if (is_zero(before)) {
    ratio = 2;
  } else {
    ratio = move_ratio(now, before);
  }
  return settle(this, ratio, 0);
}

namespace {

// Log-likelihood of the two depth intervals around interpolated point `self`
// of group g; undefined_value when either interval has none.
double interpolation_lnprob(CBoundaryGroup* g, int self, int p1, int p2) {
  int* rec = g->pressure_params;
  auto interval = [g, rec](int a, int b) {
    rec[1] = a;
    rec[2] = b;
    return g->pressure_fn(rec);
  };
  int first = rec[4] < rec[3] ? p2 : p1;
  int second = rec[4] < rec[3] ? p1 : p2;
  double l1 = interval(first, self);
  if (l1 == undefined_value) return undefined_value;
  double l2 = interval(self, second);
  if (l2 == undefined_value) return undefined_value;
  return l1 + l2;
}

}  // namespace

int CTimeSample::MCMCInterpolate() {
  defined = 1;
  if (boundary_group < 0 || boundary_group >= b_l.count) return 1;
  CBoundaryGroup* g = b_l.b(boundary_group);
  if (!g || !g->pressure_fn) return 1;
  int p1 = param.index_value(1);
  int p2 = param.index_value(2);
  g->pressure_params[0] = element_no;
  double f0 = fraction;
  ++trialno;
  int mode = p_l.log_mode;
  double before = interpolation_lnprob(g, element_no, p1, p2);
  if (p_l.log_mode != mode) before = interpolation_lnprob(g, element_no, p1, p2);
  mode = p_l.log_mode;
  fraction = real_random();
  ++trialno;
  double now = interpolation_lnprob(g, element_no, p1, p2);
  if (p_l.log_mode != mode) {
    double f1 = fraction;
    fraction = f0;
    ++trialno;
    before = interpolation_lnprob(g, element_no, p1, p2);
    fraction = f1;
    ++trialno;
    now = interpolation_lnprob(g, element_no, p1, p2);
  }
  double ratio;
  if (now != undefined_value && now > before)
    ratio = 2;
  else if (before == undefined_value)
    ratio = 2;
  else if (now == undefined_value)
    ratio = 0;  // never from a state with probability into one without
  else
    ratio = std::exp(now - before);
  if (ratio > real_random()) {
    accept_stamp = trialno;
  } else {
    ++trialno;
    fraction = f0;
  }
  return 1;
}

int CTimeSample::KDEScaler() {
  if (mean_n < kde_scaler_min_samples) return 0;
  double s = sd();
  if (s == undefined_value) return 0;
  double before = p_l.lnglobalprob(lnprob_sum);
  if (before == undefined_value) return 0;
  double delta = (real_random() - 0.5) * s;
  for (int m : param) {
    CTimeSample* e = element(m);
    double v = e ? e->value() : undefined_value;
    if (v != undefined_value) e->trial(v + delta);
  }
  double now = p_l.lnglobalprob(lnprob_sum);
  if (now == undefined_value || real_random() > std::exp(now - before)) {
    for (int m : param)
      if (CTimeSample* e = element(m)) e->resettrial(0);
    ++trialno;
  } else {
    for (int m : param)
      if (CTimeSample* e = element(m)) e->accepttrial(0);
  }
  return 1;
}
