// Trials along the chain of proxies, the joint (twister) move, the
// single-element Metropolis-Hastings move in states with and without
// probability, the interpolated depth point's move and the kernel scaler's
// threshold. Expected values follow from the proxy arithmetic by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "mcmc/calMCMC.h"
#include "runtime/calname.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

class McmcMoves : public QuilmTest {
 protected:
  void SetUp() override {
    setenv("QUILM_SEED", "20261214", 0);  // a seed given from outside is kept
    QuilmTest::SetUp();
  }

  // A sampled date element at n with value v.
  CTimeSample* sampled(int n, double v) {
    CTimeSample* e = sampled_at(n, v);
    e->op = op_calendar_date;
    return e;
  }
  // A derived element at n with calculator f over the listed parameters.
  CTimeSample* derived(int n, Calculator f, std::initializer_list<int> params) {
    EXPECT_EQ(t_l.addat(n), 1);
    CTimeSample* e = t_l.t(n);
    e->type = time_date;
    e->op = op_expression;
    e->calculator = f;
    for (int p : params) e->param.add(p);
    e->function_name();
    return e;
  }
  // Adds a term with function f on element n to n's proportionalities.
  void term(int n, TermFunction f) {
    CProportion* p = p_l.add(f, n, 0, 0);
    ASSERT_NE(p, nullptr);
    t_l.t(n)->proportionalities.add(p->param[term_entry_self]);
  }
  // Adds the constraint earlier < later to the chain of element `holder`.
  void constraint(int holder, int earlier, int later) {
    CConstraint* c = c_l.add(earlier, later);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < c_l.count; ++i)
      if (c_l.c(i) == c) t_l.t(holder)->constraints.add_unique(i);
  }
};

// Term functions of the tests, in the current probability mode.
double zero_term(int*) { return p_l.log_mode == prob_log ? undefined_value : 0.0; }
double unit_term(int*) { return p_l.log_mode == prob_log ? 0.0 : 1.0; }
// Zero below 5; from 5 a probability of 1e-200 (two of them underflow).
double tiny_above_five(int* param) {
  if (t_l.value(param[0]) < 5) return zero_term(param);
  return p_l.log_mode == prob_log ? std::log(1e-200) : 1e-200;
}

TEST_F(McmcMoves, TrialRefusedByElementsWithoutValue) {
  const int ops[] = {op_correlation_matrix, op_covariance_matrix,
                     op_kde_model,          op_kde_plot,
                     op_mcmc_sample,        op_order,
                     op_outlier_model,      op_sum};
  CTimeSample* e = sampled(1, 3);
  for (int op : ops) {
    e->op = op;
    const int64_t before = trialno;
    EXPECT_EQ(e->trial(5), 0) << op;
    EXPECT_EQ(e->current_value, 3) << op;
    EXPECT_EQ(e->saved_value, undefined_value) << op;
    EXPECT_EQ(e->trial_pending, 0) << op;
    EXPECT_EQ(trialno, before) << op;
  }
}

TEST_F(McmcMoves, TrialCarriedToTheProxy) {
  struct Case {
    const char* what;
    Calculator f;
    int proxy;
    int not_first;
    double v1, v2, x;
    double proxy_value;  // the proxy's pending value
    int result;
  };
  const Case cases[] = {
      // f = 10 - 4 = 6; the second parameter moves to v - x + f = 4 - 8 + 6.
      {"minus, proxy second", TimeMinus, 2, 1, 10, 4, 8, 2, 1},
      // The first parameter moves to v + x - f = 10 + 8 - 6.
      {"minus, proxy first", TimeMinus, 1, 0, 10, 4, 8, 12, 1},
      {"plus", TimePlus, 2, 1, 10, 4, 20, 10, 1},
      // f = 0: no factor reaches x, the proxy becomes undefined.
      {"times by zero", TimeTimes, 2, 1, 0, 5, 3, undefined_value, 0},
      {"times", TimeTimes, 2, 1, 2, 5, 30, 15, 1},
      // f = 12 / 4 = 3; the divisor moves to f / x * v = 3 / 6 * 4.
      {"divide, proxy second", TimeDivide, 2, 1, 12, 4, 6, 2, 1},
      {"divide by zero x", TimeDivide, 2, 1, 12, 4, 0, undefined_value, 0},
      {"equal", TimeEqual, 1, 0, 7, 0, 9, 9, 1},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    sampled(1, c.v1);
    sampled(2, c.v2);
    CTimeSample* d = c.f == TimeEqual ? derived(3, c.f, {1}) : derived(3, c.f, {1, 2});
    d->proxy = c.proxy;
    d->proxy_not_first = c.not_first;
    EXPECT_EQ(d->trial(c.x), c.result) << c.what;
    EXPECT_EQ(d->current_value, c.x) << c.what;
    CTimeSample* p = t_l.t(c.proxy);
    EXPECT_EQ(p->trial_pending, 1) << c.what;
    EXPECT_DOUBLE_EQ(p->current_value, c.proxy_value) << c.what;
    if (c.result) {
      ++trialno;  // the derived value follows its parameters
      EXPECT_DOUBLE_EQ(d->value(), c.x) << c.what;
    }
    // Undone along the chain.
    d->resettrial(0);
    EXPECT_EQ(p->trial_pending, 0) << c.what;
    EXPECT_EQ(p->current_value, c.proxy == 1 ? c.v1 : c.v2) << c.what;
  }
}

TEST_F(McmcMoves, TrialOfSampledAndUnreachableElements) {
  CTimeSample* s = sampled(1, 3);
  EXPECT_EQ(s->trial(4), 1);
  EXPECT_EQ(s->trial(5), 1);
  EXPECT_EQ(s->saved_value, 3);  // a second trial keeps the first saved value
  s->accepttrial(0);
  EXPECT_EQ(s->accept_stamp, trialno);
  EXPECT_EQ(s->resettrial(0), 0);  // nothing pending
  EXPECT_EQ(s->current_value, 5);
  EXPECT_EQ(s->trial(undefined_value), 0);
  // A Plus element without a proxy cannot be reached by any move.
  CTimeSample* d = derived(3, TimePlus, {1, 1});
  EXPECT_EQ(d->trial(2), 0);
}

TEST_F(McmcMoves, TrialWithoutProxyByCalculator) {
  // Without a proxy the derived elements that only a proxy moves are not
  // reached by a trial (0); every other calculator moves freely (1).
  const int unreachable[] = {calc_minus,  calc_plus,     calc_times,
                             calc_divide, calc_function, calc_equal_with_shift,
                             calc_equal,  calc_constant};
  sampled(1, 3);
  for (int code = calc_first; code < calc_code_count; ++code) {
    CTimeSample* d = derived(2, calculator_rows[code].function, {1});
    ASSERT_EQ(d->calc_type, code);
    d->proxy = 0;
    int expected = 1;
    for (int u : unreachable)
      if (u == code) expected = 0;
    EXPECT_EQ(d->trial(7), expected) << calculator_rows[code].name;
    EXPECT_EQ(d->current_value, 7) << calculator_rows[code].name;
    t_l.clear();
    sampled(1, 3);
  }
}

TEST_F(McmcMoves, TwisterKeepsTheDerivedValue) {
  struct Case {
    const char* what;
    Calculator f;
    int not_first;  // a fixed first parameter (element 4) comes before the proxies
  };
  const Case cases[] = {
      {"plus", TimePlus, 0},   {"minus", TimeMinus, 0},   {"minus, proxy second", TimeMinus, 1},
      {"times", TimeTimes, 0}, {"divide", TimeDivide, 0}, {"divide, proxy second", TimeDivide, 1}};
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* a = sampled(1, 6);
    sampled(2, 3);
    sampled(4, 50);
    a->lower = 1;
    a->upper = 20;
    CTimeSample* d = c.not_first ? derived(3, c.f, {4, 1, 2}) : derived(3, c.f, {1, 2});
    d->proxy = 1;
    d->proxy2 = 2;
    d->proxy_not_first = c.not_first;
    const double before = c.f(d->param);
    for (int k = 0; k < 20; ++k) {
      ASSERT_EQ(d->twisterTrial(), 1) << c.what;
      EXPECT_GE(a->current_value, 1) << c.what;
      EXPECT_LE(a->current_value, 20) << c.what;
      EXPECT_NEAR(c.f(d->param), before, 1e-9 * std::fabs(before)) << c.what;
      d->accepttrial(1);
      EXPECT_EQ(a->trial_pending + t_l.t(2)->trial_pending, 0) << c.what;
    }
  }
  // No joint move without limits on the proxy or without a second proxy.
  CTimeSample* d = t_l.t(3);
  t_l.t(1)->upper = undefined_value;
  EXPECT_EQ(d->twisterTrial(), 0);
  d->proxy2 = 0;
  EXPECT_EQ(d->twisterTrial(), 0);
}

// The zero-state rule: elements 3 and 4 are derived from 1 and must each stay
// below element 2 (value 5); element 1's own limits are [6, 6.000001], so
// every move puts both derived elements in violation (2 failures).
TEST_F(McmcMoves, ZeroStateMoveFollowsTheFailureCount) {
  struct Case {
    const char* what;
    double old_value;
    double accepted_share;  // expected share of accepted moves
  };
  const Case cases[] = {
      {"fewer failures: own limit and both constraints before", 100, 1},
      {"more failures: only the own lower limit before", 3, 0},
      {"equal failures", 6.0000005, 0.5},
  };
  const int moves = 4000;
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* e = sampled(1, c.old_value);
    e->lower = 6;
    e->upper = 6.000001;
    sampled(2, 5);
    for (int n : {3, 4}) {
      CTimeSample* d = derived(n, TimeEqual, {1});
      d->lower = -1000;  // wide own limits: only the constraints count
      d->upper = 1000;
    }
    e->dependencies.add(3);
    e->dependencies.add(4);
    constraint(3, 3, 2);
    constraint(4, 4, 2);
    term(1, zero_term);
    int accepted = 0;
    for (int k = 0; k < moves; ++k) {
      e->current_value = c.old_value;
      ++trialno;
      accepted += e->MetropolisHastings(0);
      EXPECT_EQ(e->defined, 0) << c.what;
      EXPECT_EQ(e->trial_pending, 0) << c.what;
      if (e->current_value != c.old_value) {
        EXPECT_NEAR(e->current_value, 6, 1e-5) << c.what;
      }
    }
    const double share = double(accepted) / moves;
    EXPECT_NEAR(share, c.accepted_share, 5 * std::sqrt(0.25 / moves)) << c.what;
  }
}

TEST_F(McmcMoves, CrossedLimitsAndUndefinedStart) {
  t_l.early = 0;
  // Move limits crossed to a single point: a jump over the whole own range.
  CTimeSample* e = sampled(1, 3);
  e->lower = 0;
  e->upper = 10;
  sampled(2, -5);
  constraint(1, 1, 2);  // upper move limit -5, below the lower limit 0
  term(1, unit_term);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(e->MetropolisHastings(0), 0);
    EXPECT_EQ(e->defined, 0);
    EXPECT_EQ(e->trial_pending, 0);
    EXPECT_GE(e->current_value, 0);
    EXPECT_LE(e->current_value, 10);
  }
  // ... within the hard bounds where they are set.
  e->hard_lower = 2;
  e->hard_upper = 3;
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(e->MetropolisHastings(0), 0);
    EXPECT_GE(e->current_value, 2);
    EXPECT_LE(e->current_value, 3);
  }
  // Crossed to an interval: moves inside it under the probability test.
  reset_sampler_state();
  t_l.early = 0;
  e = sampled(1, 0);
  e->lower = -10;
  e->upper = 10;
  sampled(2, -5);
  sampled(3, 5);
  constraint(1, 1, 2);  // upper move limit -5
  constraint(1, 3, 1);  // lower move limit 5
  term(1, unit_term);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(e->MetropolisHastings(0), 1);
    EXPECT_GE(e->current_value, -5);
    EXPECT_LE(e->current_value, 5);
  }
  // An element without a value always keeps the move.
  reset_sampler_state();
  e = sampled(1, undefined_value);
  e->lower = 0;
  e->upper = 10;
  term(1, zero_term);
  EXPECT_EQ(e->MetropolisHastings(0), 0);
  EXPECT_EQ(e->defined, 0);
  EXPECT_EQ(e->trial_pending, 0);
  EXPECT_GE(e->current_value, 0);
  EXPECT_LE(e->current_value, 10);
}

// From a state with probability 0 (linear) into one whose two terms underflow:
// the list switches to logs and the old state, judged again in log mode, is
// still a zero probability, so the move is taken.
TEST_F(McmcMoves, SwitchToLogsJudgesBothStatesAgain) {
  CTimeSample* e = sampled(1, 1);
  e->lower = 5;
  e->upper = 6;
  term(1, tiny_above_five);
  term(1, tiny_above_five);
  ASSERT_EQ(p_l.log_mode, prob_linear);
  EXPECT_EQ(e->MetropolisHastings(0), 1);
  EXPECT_EQ(p_l.log_mode, prob_log);
  EXPECT_GE(e->current_value, 5);
  EXPECT_NE(log_text().find("Using logs"), std::string::npos);
}

// Depth-model interval probability of the tests: defined only while the
// point's fraction is below one half.
double fraction_below_half(int* rec) {
  return t_l.t(rec[0])->fraction < 0.5 ? -1.0 : undefined_value;
}

TEST_F(McmcMoves, InterpolatedPointNeverMovesIntoAnUndefinedState) {
  p_l.log_mode = prob_log;
  sampled(1, 100);
  sampled(2, 200);
  CTimeSample* e = derived(3, TimeInterpolate, {3, 1, 2});
  CBoundaryGroup* g = b_l.add(1, 2, 0, op_ordered_deposition, op_boundary, op_boundary);
  ASSERT_NE(g, nullptr);
  g->pressure_fn = fraction_below_half;
  e->boundary_group = g->index;
  e->fraction = 0.25;
  int moved = 0;
  for (int k = 0; k < 200; ++k) {
    EXPECT_EQ(e->MetropolisHastings(0), 1);
    EXPECT_LT(e->fraction, 0.5);
    moved += e->fraction != 0.25;
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(g->pressure_params[0], 3);
}

TEST_F(McmcMoves, KernelScalerWaitsForTenRecordedValues) {
  CTimeSample* k = derived(5, TimeSum, {1, 2});
  k->op = op_kde_model;
  sampled(1, 10);
  sampled(2, 20);
  k->mean_n = kde_scaler_min_samples - 1;
  EXPECT_EQ(k->MetropolisHastings(0), 0);
  EXPECT_EQ(t_l.t(1)->current_value, 10);
  EXPECT_EQ(t_l.t(2)->trial_pending, 0);
}

// Linear density of a normal of mean 100 and sd 10 at element param[0].
double normal_at_100(int* param) {
  const double x = t_l.value(param[0]);
  return std::exp(-(x - 100) * (x - 100) / 200);
}

// The common shift keeps the members' spacing and, as a symmetric random
// walk under the term, samples element 1 about the normal's mean.
TEST_F(McmcMoves, KernelScalerShiftsAllMembersTogether) {
  CTimeSample* k = derived(5, TimeSum, {1, 2});
  k->op = op_kde_model;
  sampled(1, 130);
  sampled(2, 180);
  p_l.add(normal_at_100, 1, 0, 0);
  // Ten recorded values of spread 20: the shift is uniform over +-10.
  k->mean_n = 10;
  k->mean_sum = 0;
  k->mean_sumsq = 10 * 400;
  const int steps = 20000;
  double sum = 0;
  for (int i = 0; i < steps; ++i) {
    ASSERT_EQ(k->MetropolisHastings(0), 1);
    const double v1 = t_l.t(1)->current_value;
    EXPECT_NEAR(t_l.t(2)->current_value - v1, 50, 1e-9);
    ASSERT_EQ(t_l.t(1)->trial_pending, 0);
    if (i >= 1000) sum += v1;
  }
  // About five standard errors of the chain's mean (0.31 over 30 seeds, the
  // walk's steps being correlated).
  EXPECT_NEAR(sum / (steps - 1000), 100, 1.6);
}

}  // namespace
