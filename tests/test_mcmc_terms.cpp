// Likelihood and prior terms at chosen element values against values worked
// out by hand, the probability modes, the outlier helpers, the bandwidth rule
// and the distribution sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "support/draws.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

constexpr double U = undefined_value;

class Terms : public QuilmTest {
 protected:
  void SetUp() override {
    setenv("QUILM_SEED", "16016", 1);  // before the generator is reseeded
    QuilmTest::SetUp();
    init_caloper();
  }
  void TearDown() override {
    QuilmTest::TearDown();
    unsetenv("QUILM_SEED");
  }
  // Element n, sampled, at value x.
  CTimeSample* at(int n, double x) { return sampled_at(n, x); }
  // A term of f on elements p0, p1, p2 with n.
  CProportion* term(TermFunction f, int p0, int p1, int p2, int n = 1) {
    CProportion* t = p_l.add(f, p0, p1, p2);
    t->n() = n;
    return t;
  }
  // Occurrences of text in the log.
  int log_count(const std::string& text) {
    const std::string log = log_text();
    int n = 0;
    for (size_t i = log.find(text); i != std::string::npos; i = log.find(text, i + 1)) ++n;
    return n;
  }
};

void expect_rel(double got, double want, const char* what, double tol = 1e-9) {
  if (want == U || want == 0)
    EXPECT_EQ(got, want) << what;
  else
    EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST_F(Terms, ProbabilityModes) {
  EXPECT_EQ(PropReturn(0.25), 0.25);
  EXPECT_EQ(PropReturn(0), 0);
  EXPECT_EQ(PropReturn(std::nan("")), 0);  // not finite: zero probability
  EXPECT_EQ(ExpPropReturn(U), 0);
  EXPECT_DOUBLE_EQ(ExpPropReturn(std::log(0.5)), 0.5);
  // Underflow: zero, one comment, and log mode for the rest of the model.
  EXPECT_EQ(ExpPropReturn(-1000), 0);
  EXPECT_EQ(p_l.log_mode, prob_log);
  EXPECT_EQ(ExpPropReturn(-1000), -1000);
  EXPECT_EQ(ExpPropReturn(-2000), -2000);
  EXPECT_EQ(log_count("Using logs"), 1);
  EXPECT_EQ(PropReturn(0), U);
  EXPECT_EQ(PropReturn(-1), U);
  EXPECT_DOUBLE_EQ(PropReturn(std::exp(2.0)), 2);
  EXPECT_EQ(ExpPropReturn(std::nan("")), U);
  // The next model starts linear again and may say so once more.
  p_l.clear();
  EXPECT_EQ(p_l.log_mode, prob_linear);
  EXPECT_EQ(ExpPropReturn(-1000), 0);
  EXPECT_EQ(log_count("Using logs"), 2);
}

TEST_F(Terms, PriorsBetweenElements) {
  // R = resol / 50 = 0.1 with the default resolution 5.
  ASSERT_EQ(resol, 5);
  const double R = 0.1;
  at(1, 0);   // start
  at(2, 10);  // end
  at(3, 4);   // the element
  at(4, 10);  // an end equal to the start below
  at(5, 10);
  CTimeSample* e1 = t_l.t(1);
  e1->gap = 2;
  e1->gerror = 4;
  e1->upper = 5;
  t_l.t(2)->lower = 10;  // lower(2) - upper(1) = 5 > R
  struct Case {
    const char* what;
    TermFunction f;
    int p0, p1, p2, n;
    double linear;
  };
  const Case cases[] = {
      {"GaussianGap", PropGaussianGap, 0, 1, 2, 1, std::exp(-2.0)},
      {"Ramp", PropRamp, 3, 1, 2, 1, R * 6 / 100},
      {"Ramp, zero span", PropRamp, 3, 4, 5, 1, 1},
      {"Exponential", PropExponential, 3, 1, 2, 1, R * std::exp(-0.4) / 10},
      {"Exponential, zero span", PropExponential, 3, 4, 5, 1, 1},
      {"Gaussian", PropGaussian, 3, 1, 2, 1, R * std::exp(-1.0 / 50) / 10},
      {"Gaussian, zero span", PropGaussian, 3, 4, 5, 1, 1},
      {"GaussianFall", PropGaussianFall, 3, 1, 2, 1, R * std::exp(-16.0 / 200) / 10},
      {"GaussianFall, zero span", PropGaussianFall, 3, 4, 5, 1, 1},
      {"UniformN n = 5, spread ratio 0.5", PropUniformN, 0, 1, 2, 5, 0.03125},
      {"UniformN n = 6, on the log route", PropUniformN, 0, 1, 2, 6, 0.015625},
      {"UniformN n = 2", PropUniformN, 0, 1, 2, 2, 0.25},
      {"UniformN, end equal to start", PropUniformN, 0, 4, 5, 5, 0},
      {"UniformN, end before start", PropUniformN, 0, 2, 1, 5, 0},
      {"UniformN, end before start, logs", PropUniformN, 0, 2, 1, 7, 0},
      {"UniformN, undefined end", PropUniformN, 0, 1, 9, 5, 0},
      {"Ramp, undefined element", PropRamp, 9, 1, 2, 1, 0},
  };
  for (int mode : {prob_linear, prob_log}) {
    for (const Case& k : cases) {
      p_l.clear();
      p_l.log_mode = mode;
      CProportion* t = term(k.f, k.p0, k.p1, k.p2, k.n);
      const double want = mode == prob_linear ? k.linear : (k.linear > 0 ? std::log(k.linear) : U);
      if (mode == prob_log && k.linear > 0)
        EXPECT_NEAR(t->proportionalto(), want, 1e-12 * (1 + std::fabs(want))) << k.what;
      else
        expect_rel(t->proportionalto(), want, k.what, 1e-12);
    }
  }
  EXPECT_EQ(log_count("Using logs"), 0);
}

TEST_F(Terms, TrapeziumAndItsBalance) {
  at(1, 0);   // start boundary, transition 11 of 4: rise -2..2
  at(2, 10);  // end boundary, no transition: fall at 10
  at(11, 4);
  at(12, 2);
  t_l.t(1)->transition = 11;
  struct Case {
    const char* what;
    double v0;
    int end_transition;  // 0 or 12 (fall 9..11)
    char end_shape;
    double want;
  };
  const Case cases[] = {
      {"plateau", 5, 0, 't', 0.1},  // A = 12 + 8 = 20
      {"on the rise", 0, 0, 't', 0.1 * 2 / 4},
      {"at the outer start", -2, 0, 't', 0},
      {"at the end", 10, 0, 't', 0},
      {"on the fall", 10.5, 12, 't', 0.1 * 0.5 / 2},  // A = 13 + 7 = 20
      {"on the fall, shape s", 10.5, 12, 's', 0.1 * 0.5 / 2},
      {"on the fall, unknown shape", 10.5, 12, 'x', 0},
      {"plateau, unknown end shape", 5, 12, 'x', 0.1},
  };
  for (const Case& k : cases) {
    at(3, k.v0);
    t_l.t(2)->transition = k.end_transition;
    t_l.t(2)->edge_shape = k.end_shape;
    p_l.clear();
    expect_rel(term(PropTrapezium, 3, 1, 2)->proportionalto(), k.want, k.what);
  }
  // A negative transition duration makes the trapezium zero.
  t_l.t(11)->current_value = -1;
  at(3, 5);
  expect_rel(term(PropTrapezium, 3, 1, 2)->proportionalto(), 0, "negative transition");
  t_l.t(11)->current_value = 4;

  // Balance: group of 3 members with transitions 4 and 2 (u = 6); the span
  // 10 + 4/2 + 2/2 = 13; (1 - 2) ln 6 - 0 ln 7 - (3 - 2 + 3) ln 13.
  t_l.t(2)->transition = 12;
  CBoundaryGroup* g = b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary);
  for (int m : {3, 4, 5}) g->add(m);
  g->transition_list.add(11);
  g->transition_list.add(12);
  p_l.clear();
  CProportion* t = term(PropTrapeziumBalance, 0, 1, 2, g->index);
  expect_rel(t->proportionalto(), 1 / (6 * std::pow(13.0, 4)), "balance");
  t_l.t(11)->current_value = 20;  // u = 22 >= span 10 + 10 + 1
  expect_rel(t->proportionalto(), 0, "transitions filling the span");
  t_l.t(11)->current_value = 0;
  expect_rel(t->proportionalto(), 0, "transition of 0");
}

TEST_F(Terms, WithinlimitsPiecewise) {
  // Element 1 in [0, 100], element 2 in [50, 300].
  CTimeSample* e1 = at(1, 0);
  CTimeSample* e2 = at(2, 0);
  e1->lower = 0;
  e1->upper = 100;
  e2->lower = 50;
  e2->upper = 300;
  struct Case {
    const char* what;
    int setting;
    double span;
    double want;
  };
  // Setting 2: m = 100, Smax = 300, Smin = -50, Smax - Smin = 350.
  // Setting 1: the common range [0, 300]: m = 300, Smax = 300, Smin = -300.
  const Case cases[] = {
      {"S = Smax", 2, 300, 350},
      {"S = Smin", 2, -50, 350},
      {"S near Smin", 2, 25, 350.0 / 75},
      {"S near Smax", 2, 250, 350.0 / 50},
      {"S in the middle", 2, 100, 3.5},
      {"S beyond Smax", 2, 301, 0},
      {"common range, above the middle", 1, 100, 600.0 / 200},
      {"common range, below the middle", 1, -100, 600.0 / 200},
      {"common range, setting 0", 0, 150, 600.0 / 150},
  };
  for (const Case& k : cases) {
    uniform_span_limits = k.setting;
    e2->current_value = k.span;
    p_l.clear();
    expect_rel(term(PropWithinlimits, 0, 1, 2)->proportionalto(), k.want, k.what);
  }
  // No room (m <= 0): the neutral 1.
  uniform_span_limits = 2;
  e1->upper = 0;
  p_l.clear();
  expect_rel(term(PropWithinlimits, 0, 1, 2)->proportionalto(), 1, "no room");
  // A second Withinlimits on the same pair is the first.
  CProportion* first = p_l.p(0);
  EXPECT_EQ(p_l.add(PropWithinlimits, 9, 1, 2), first);
  EXPECT_EQ(p_l.count, 1);
}

TEST_F(Terms, DepositionPriors) {
  CTimeSample* a = at(1, 100);
  CTimeSample* b = at(2, 150);
  a->z = 0;
  b->z = 5;
  at(6, 0);  // scale element: 10^0
  at(3, 0);  // rate-shaping boundaries of the varying forms
  at(4, 200);
  const double k = 2;
  const double plain = 9 * std::log(50.0);                        // (k dz - 1) ln dt
  const double scaled = 9 * std::log(50.0) - std::lgamma(10.0);   // a = 10
  const double ed = std::fabs(std::exp(-0.5) - std::exp(-0.75));  // D, E of 100, 150
  const double lin = std::fabs((100.0 * 100 - 50.0 * 50) / (200.0 * 200));
  struct Case {
    const char* what;
    TermFunction f;
    int scale;
    double ln_want;  // U: zero
  };
  const Case cases[] = {
      {"Pressure", LnPropPressure, 0, plain},
      {"Pressure with scale", LnPropPressure, 6, scaled},
      {"ExpPressure", LnPropExponentialPressure, 0, 9 * std::log(ed)},
      {"LinPressure", LnPropLinearPressure, 0, 9 * std::log(lin)},
      {"Balance", LnPropBalance, 0, -plain},
      {"ExpBalance", LnPropExponentialBalance, 6, -(9 * std::log(ed) - std::lgamma(10.0))},
      {"LinBalance", LnPropLinearBalance, 0, -9 * std::log(lin)},
  };
  for (int mode : {prob_linear, prob_log}) {
    for (const Case& c : cases) {
      p_l.clear();
      p_l.log_mode = mode;
      CProportion* t = p_l.add(c.f, 0, 1, 2);
      t->param[3] = 3;
      t->param[4] = 4;
      t->param[6] = c.scale;
      t->k = k;
      if (mode == prob_log)
        EXPECT_NEAR(t->proportionalto(), c.ln_want, 1e-8 * std::fabs(c.ln_want)) << c.what;
      else
        expect_rel(t->proportionalto(), std::exp(c.ln_want), c.what, 1e-7);
    }
  }
  // Two points at one depth with a scale: a = 0 is a pole of ln Gamma; the
  // term is zero, never NaN, and so is its balance.
  b->z = 0;
  for (int mode : {prob_linear, prob_log}) {
    p_l.clear();
    p_l.log_mode = mode;
    CProportion* t = p_l.add(LnPropPressure, 0, 1, 2);
    t->param[6] = 6;
    t->k = k;
    EXPECT_EQ(t->proportionalto(), mode == prob_linear ? 0 : U);
    t->func = LnPropBalance;
    EXPECT_EQ(t->proportionalto(), mode == prob_linear ? 0 : U);
  }
  // Out of order: zero.
  b->z = 5;
  b->current_value = 50;
  p_l.clear();
  EXPECT_EQ(p_l.add(LnPropPressure, 0, 1, 2)->proportionalto(), 0);
}

TEST_F(Terms, Bandwidth) {
  CChain list;
  for (int n : {1, 2, 3}) list.add(n);
  at(1, 0);
  at(2, 10);
  at(3, 20);
  EXPECT_NEAR(silverman(list, 0, -1), 7.579, 5e-4);
  EXPECT_NEAR(silverman(list, 0, 2), std::sqrt(200.0) * std::pow(3.0 / 8, 0.2), 1e-9);
  EXPECT_DOUBLE_EQ(meanlist(list), 10);
  at(2, 1e4);  // large values keep their precision
  at(1, 1e4);
  at(3, 1e4);
  EXPECT_EQ(silverman(list, 0, -1), 0);
  EXPECT_NEAR(silverman(list, 1, -1), resol * std::pow(0.25, 0.2), 1e-12);
  CChain one;
  one.add(1);
  EXPECT_EQ(silverman(one, 1, -1), 0);
  CChain none;
  EXPECT_EQ(meanlist(none), U);
}

TEST_F(Terms, KernelDensityTerms) {
  // A normal kernel exp(-t^2/2) on a fine grid in slot 70; members 1, 2, 3 at
  // 0, 10, 20 of the kernel model 60; scale element 4 at 1.
  realarray* K = make(-10, 20, 0.001);
  for (uint32_t i = 0; i < K->count; ++i) {
    const double t = K->start + i * K->resolution;
    K->values[i] = std::exp(-t * t / 2);
  }
  likelihood_memory[70] = K;
  CTimeSample* model = at(60, U);
  model->op = op_kde_model;
  for (int n : {1, 2, 3}) model->param.add(n);
  at(1, 0);
  at(2, 10);
  at(3, 20);
  at(4, 1);
  const double h = 10 * std::pow(0.25, 0.2);
  auto k = [](double t) { return std::exp(-t * t / 2); };
  const double total1 = k(10 / h) + k(20 / h);
  const double want = std::exp(std::log(total1 / h) / 3);
  CProportion* t = term(LnPropKDE, 1, 70, 4, 60);
  EXPECT_EQ(p_l.kde_terms, 1);
  expect_rel(t->proportionalto(), want, "KDEModel", 1e-5);
  const double f1 = total1, f2 = 2 * k(10 / h), f3 = total1;
  const double plot = std::exp((std::log(f1 / h) + std::log(f2 / h) + std::log(f3 / h)) / 3);
  CProportion* tp = term(LnPropKDEPlot, 0, 70, 4, 60);
  expect_rel(tp->proportionalto(), plot, "KDEPlot", 1e-5);

  // Equal values: a bandwidth of 0 makes both terms zero.
  for (int n : {1, 2, 3}) t_l.t(n)->current_value = 5;
  EXPECT_EQ(t->proportionalto(), 0);
  EXPECT_EQ(tp->proportionalto(), 0);
  // Fewer than two members.
  model->param.clear();
  model->param.add(1);
  EXPECT_EQ(t->proportionalto(), 0);
  EXPECT_EQ(tp->proportionalto(), 0);
  // A member whose kernel sum is 0 makes the plot term zero (top-hat kernel).
  realarray* hat = make(-3, 6, 0.01);
  for (uint32_t i = 0; i < hat->count; ++i)
    hat->values[i] = std::fabs(hat->start + i * hat->resolution) < 1 ? 1 : 0;
  likelihood_memory[71] = hat;
  model->param.clear();
  for (int n : {1, 2, 3}) model->param.add(n);
  at(1, 0);
  at(2, 1);
  at(3, 100);
  p_l.log_mode = prob_log;
  EXPECT_EQ(term(LnPropKDEPlot, 0, 71, 4, 60)->proportionalto(), U);
  EXPECT_EQ(term(LnPropKDE, 3, 71, 4, 60)->proportionalto(), U);
  EXPECT_EQ(log_count("Using logs"), 0);
}

TEST_F(Terms, LikelihoodWithOutliers) {
  // A likelihood rising linearly as t / 100 over [0, 100].
  realarray* L = make(0, 101, 1);
  for (uint32_t i = 0; i < L->count; ++i) L->values[i] = i / 100.0;
  likelihood_memory[30] = L;
  at(1, 25);
  CProportion* t = term(PropLikelihood, 1, 0, 0, 30);
  EXPECT_DOUBLE_EQ(t->proportionalto(), 0.25);
  EXPECT_TRUE(t->is_likelihood());
  EXPECT_STREQ(t->function_string(), "Likelihood");
  // A 't' outlier without a model: moved by 100 s, factor exp(-s^2/2) P.
  t->outlier_possible = 1;
  t->outlier_prior = 0.1;
  t->outlier_shift = 0.1;
  t->is_outlier = 1;
  EXPECT_DOUBLE_EQ(OutlierValue(t->param), 35);
  EXPECT_NEAR(t->proportionalto(), 0.35 * std::exp(-0.005) * 0.1, 1e-12);
  t->is_outlier = 0;
  EXPECT_DOUBLE_EQ(OutlierValue(t->param), 25);
  EXPECT_NEAR(OutlierMultiplier(t->param), 0.9 * std::exp(-0.005), 1e-15);
  t->outlier_shift = U;
  EXPECT_EQ(OutlierMultiplier(t->param), 0);
  t->is_outlier = 1;
  EXPECT_EQ(OutlierValue(t->param), U);
  // With a model: shift distribution in slot 31, scale element 5 at log10 2.
  realarray* d = make(-10, 20, 0.5);
  for (uint32_t i = 0; i < d->count; ++i) d->values[i] = 0.5;
  d->values[28] = 0.8;  // the density at a shift of 4
  likelihood_memory[31] = d;
  CTimeSample* m = at(40, U);
  m->op = op_outlier_model;
  m->param.add(31);
  m->param.add(5);
  at(5, std::log10(2.0));
  t->outlier_model = 40;
  t->outlier_shift = 3;
  EXPECT_NEAR(OutlierValue(t->param), 25 + 6, 1e-12);
  EXPECT_NEAR(OutlierMultiplier(t->param), 0.5 * 0.1, 1e-15);
  // A new shift, the old one again and another distribution are each read
  // afresh, however often the factor was read before.
  struct Step {
    double shift;
    realarray* dist;
    double want;
  };
  realarray* d2 = make(-10, 20, 0.5);
  for (uint32_t i = 0; i < d2->count; ++i) d2->values[i] = 0.25;
  const Step steps[] = {{4, d, 0.8}, {4, d, 0.8}, {3, d, 0.5}, {3, d2, 0.25}, {4, d2, 0.25}};
  for (const Step& k : steps) {
    likelihood_memory[31] = k.dist;
    t->outlier_shift = k.shift;
    EXPECT_NEAR(OutlierMultiplier(t->param), k.want * 0.1, 1e-15) << k.shift << " " << k.want;
  }
  // The model's 10^scale serves all its terms: each reads its own shift
  // scaled by the current scale, whichever term read a scale first, and a
  // scale seen before is as right as a new one.
  CProportion* u = term(PropLikelihood, 1, 0, 0, 30);
  u->outlier_possible = 1;
  u->outlier_model = 40;
  u->is_outlier = 1;
  u->outlier_shift = 1.5;
  t->outlier_shift = 3;
  for (const double scale : {1.0, std::log10(2.0), 0.5, 1.0, 0.5}) {
    t_l.t(5)->current_value = scale;
    EXPECT_NEAR(OutlierValue(u->param), 25 + 1.5 * std::pow(10, scale), 1e-9) << scale;
    EXPECT_NEAR(OutlierValue(t->param), 25 + 3 * std::pow(10, scale), 1e-9) << scale;
  }
  lose(d);
}

TEST_F(Terms, RadiocarbonAgesWithOutliers) {
  at(1, 1000);
  CProportion* t = term(PropRCLikelihood, 1, 0, 0);
  t->k = 1000;
  t->e = 30;
  t->outlier_possible = 1;
  t->outlier_shift = 0.5;
  struct Case {
    char type;
    int outlier;
    double want;
  };
  const Case cases[] = {{outlier_sigma, 1, 1000 - 2 * 0.5 * 30},
                        {outlier_radiocarbon, 1, 1000 - 100 * 0.5},
                        {outlier_time, 1, 1000},
                        {outlier_sigma, 0, 1000}};
  for (const Case& k : cases) {
    t->outlier_type = k.type;
    t->is_outlier = k.outlier;
    EXPECT_DOUBLE_EQ(OutlierRValue(t->param), k.want) << k.type;
  }
  // A combination takes the inverse-variance mean of its members in F14C.
  CProportion* c = term(PropRCLikelihood, 1, 0, 0);
  const int ci = c->param[term_entry_self];
  CProportion* a = term(PropRCHolder, 1, ci, 0);
  CProportion* b = term(PropRCHolder, 1, ci, 0);
  a->k = 1000;
  a->e = 30;
  b->k = 1100;
  b->e = 30;
  c->members.add(a->param[term_entry_self]);
  c->members.add(b->param[term_entry_self]);
  const double fa = std::exp(-1000 / 8033.0), fb = std::exp(-1100 / 8033.0);
  const double wa = 1 / std::pow(fa * 30 / 8033, 2), wb = 1 / std::pow(fb * 30 / 8033, 2);
  const double want = -8033 * std::log((fa * wa + fb * wb) / (wa + wb));
  EXPECT_NEAR(OutlierRValue(c->param), want, 1e-6);
  EXPECT_NEAR(c->k, want, 1e-6);
  EXPECT_GT(c->k, 1050);
  // The member term: exp(-((Fm - Fc)/sF)^2) against the combined age.
  const double sf = fa * 30 / 8033;
  const double z = (fa - std::exp(-want / 8033)) / sf;
  EXPECT_NEAR(a->proportionalto(), std::exp(-z * z), 1e-6);
}

// A radiocarbon term remembers its recent values: every reading after a
// change of any input must be the value worked out afresh, and a reading at
// inputs seen before the same value again.
TEST_F(Terms, RadiocarbonTermRecomputesWhenAnInputChanges) {
  // A straight curve in slot 0: age 1950 - t, error 20.
  auto straight = [](double offset) {
    realarray* a = make(-3000, 3000, 1);
    realarray* s = make(-3000, 3000, 1);
    for (uint32_t i = 0; i < a->count; ++i) {
      a->values[i] = 1950 - (a->start + i) + offset;
      s->values[i] = 20;
    }
    lose(likelihood_memory[0]);
    lose(posterior_memory[0]);
    likelihood_memory[0] = a;
    posterior_memory[0] = s;
  };
  straight(0);
  CTimeSample* el = at(1, -1040);
  CProportion* t = term(PropRCLikelihood, 1, 0, 0);
  t->k = 3000;
  t->e = 30;
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"first reading", [] {}},
      {"same inputs", [] {}},
      {"element moved", [el] { el->current_value = -1020; }},
      {"element back", [el] { el->current_value = -1040; }},
      {"age", [t] { t->k = 3010; }},
      {"error", [t] { t->e = 45; }},
      {"log mode", [] { p_l.log_mode = prob_log; }},
      {"curve shifted in place",
       [] { offset_curve(likelihood_memory[0], posterior_memory[0], 15, 0); }},
      {"curve replaced", [&straight] { straight(-25); }},
      {"ages not in F14C", [] { use_fm = 0; }},
      {"outlier shift",
       [t] {
         t->outlier_possible = 1;
         t->outlier_shift = 0.05;
         t->is_outlier = 1;
         t->outlier_prior = 0.1;
       }},
      {"outlier shift again", [t] { t->outlier_shift = 0.07; }},
      // An inlier keeps its calendar value: only the outlier factor changes.
      {"inlier", [t] { t->is_outlier = 0; }},
      {"inlier's shift", [t] { t->outlier_shift = 0.03; }},
      {"linear mode again", [] { p_l.log_mode = prob_linear; }},
      {"inlier's shift again", [t] { t->outlier_shift = 0.04; }},
  };
  for (const Case& c : cases) {
    c.change();
    const double r = OutlierRValue(t->param);
    const double l =
        likelihood_c14(0, r, t->e, OutlierValue(t->param)) * OutlierMultiplier(t->param);
    ASSERT_GT(l, 0) << c.what;
    const double want = p_l.log_mode == prob_log ? std::log(l) : l;
    EXPECT_EQ(t->proportionalto(), want) << c.what;
    EXPECT_EQ(t->proportionalto(), want) << c.what << " (remembered)";
  }
}

// Each row holds its own kind, a keyword and function of its own, and the
// lookups find the row again from its function.
TEST_F(Terms, TermRowsHoldEachKindKeywordAndFunctionOnce) {
  for (int k = 0; k < term_kind_count; ++k) {
    const TermRow& row = term_rows[k];
    SCOPED_TRACE(row.keyword);
    EXPECT_EQ(row.kind, k);
    EXPECT_EQ(term_kind(row.function), k);
    EXPECT_STREQ(CProportion::function_string(row.function), row.keyword);
    EXPECT_EQ(k == term_other, row.function == nullptr);
    EXPECT_EQ(k == term_other, row.keyword[0] == 0);
    for (int j = 0; j < k; ++j) {
      EXPECT_STRNE(term_rows[j].keyword, row.keyword);
      EXPECT_NE(term_rows[j].function, row.function);
    }
  }
  const TermFunction other = [](int*) { return 1.0; };
  EXPECT_EQ(term_kind(other), term_other);
  CProportion* r = p_l.add(PropRCLikelihood, 1, 0, 0);
  CProportion* g = p_l.add(PropGaussianGap, 0, 1, 2);
  EXPECT_TRUE(r->is_likelihood());
  EXPECT_FALSE(g->is_likelihood());
  EXPECT_EQ(g->param[term_entry_self], 1);
  EXPECT_EQ(g->n(), 1);
  EXPECT_EQ(g->c(), 0);
}

// The sampler of N(0, 1) against the normal's own quantiles and moments,
// within about five Monte Carlo standard errors. Its draws interpolate
// linearly between 1001 quantile levels whose ends are the ends of the
// distribution's mass (six sd each side): between the levels it follows the
// normal, but the outermost thousandth on each side is spread evenly out to
// the end, which lifts the sd by about 1% (4 standard errors here). The sd
// is compared with that distribution's, worked out from the normal's
// quantiles.
TEST_F(Terms, DistributionSamplerOfANormal) {
  // N(0, 1) as the N command builds it: six sd each side, cells of 0.1.
  realarray* a = makenormal(0, 1, 0.1);
  ASSERT_NE(a, nullptr);
  var_prob(a);
  CDistSample* s = CDistSample::create(a, kde_quantile_levels, "N");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->quantiles->count, 1001u);
  lose(a);  // the sampler keeps its own copy
  const auto normal_quantile = [](double p) {
    return quantile_by_bisection([](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }, p,
                                 -10, 10);
  };
  // The moments of the draws by design: uniform between the normal's
  // quantiles at levels j / 1000, with the ends at -6 and 6.
  const int levels = kde_quantile_levels;
  double m2 = 0, m4 = 0;
  for (int j = 0; j < levels; ++j) {
    const double lo = j == 0 ? -6 : normal_quantile(double(j) / levels);
    const double hi = j + 1 == levels ? 6 : normal_quantile(double(j + 1) / levels);
    m2 += (lo * lo + lo * hi + hi * hi) / 3 / levels;
    m4 += (std::pow(lo, 4) + std::pow(lo, 3) * hi + lo * lo * hi * hi + lo * std::pow(hi, 3) +
           std::pow(hi, 4)) /
          5 / levels;
  }
  const double design_sd = std::sqrt(m2);  // 1.0100

  const int n = 100000;
  std::vector<double> x(n);
  double sum = 0, sumsq = 0;
  for (double& v : x) {
    v = s->sample();
    sum += v;
    sumsq += v * v;
  }
  const double mean = sum / n;
  const double sd = std::sqrt(sumsq / n - mean * mean);
  EXPECT_NEAR(mean, 0, 5 * design_sd / std::sqrt(n));
  // The standard error of a sample's sd: sd sqrt((kurtosis - 1) / 4n).
  EXPECT_NEAR(sd, design_sd, 5 * design_sd * std::sqrt((m4 / (m2 * m2) - 1) / (4.0 * n)));
  std::size_t next = 0;
  EXPECT_TRUE(draws_match_quantiles([&] { return x[next++]; }, normal_quantile, n));
  // The ends of the table are the ends of the distribution's mass.
  EXPECT_NEAR(s->quantiles->values[0], -6, 0.2);
  EXPECT_NEAR(s->quantiles->values[1000], 6, 0.2);
  delete s;
}

TEST_F(Terms, DistributionSamplerRefusesWhatItCannotUse) {
  EXPECT_EQ(CDistSample::create(nullptr, 1000, "none"), nullptr);
  realarray* empty = make(0, 0, 1);
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(empty->count, 0u);
  EXPECT_EQ(CDistSample::create(empty, 1000, "empty"), nullptr);
  const std::string log = log_text();
  EXPECT_NE(log.find("none"), std::string::npos);
  EXPECT_NE(log.find("empty"), std::string::npos);
  // A sampler built without cells draws undefined rather than reading nothing.
  CDistSample direct(empty, 1000);
  EXPECT_EQ(direct.sample(), U);
  lose(empty);
}

}  // namespace
