// The sampled element: value and its stamps, derived limits, proxies and
// dependencies, move limits, the checks, statistics and the model line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

constexpr double U = undefined_value;

int calculations = 0;
double counting_plus(CChain& p) {
  ++calculations;
  return TimePlus(p);
}

class Element : public QuilmTest {
 protected:
  // Element n, sampled, at value x with limits [lo, hi].
  CTimeSample* at(int n, double x, double lo = U, double hi = U) {
    return sampled_at(n, x, lo, hi);
  }
  // Element n calculated by f from the listed elements.
  CTimeSample* derived(int n, Calculator f, std::vector<int> param) {
    CTimeSample* e = at(n, U);
    e->calculator = f;
    for (int p : param) e->param.add(p);
    e->function_name();
    return e;
  }
};

TEST_F(Element, ValueRecalculatesOncePerTrial) {
  at(1, 10);
  at(2, 5);
  CTimeSample* d = derived(3, counting_plus, {1, 2});
  calculations = 0;
  trialno = 7;
  EXPECT_EQ(d->value(), 15);
  EXPECT_EQ(d->value(), 15);
  EXPECT_EQ(calculations, 1);
  EXPECT_EQ(d->calc_stamp, trialno);
  EXPECT_EQ(d->defined, 1);
  // A change anywhere advances trialno: the next value() recalculates.
  t_l.t(1)->current_value = 20;
  ++trialno;
  EXPECT_EQ(d->value(), 25);
  EXPECT_EQ(calculations, 2);
  // An undefined result clears `defined`.
  t_l.t(2)->current_value = U;
  ++trialno;
  EXPECT_EQ(d->value(), U);
  EXPECT_EQ(d->defined, 0);
}

TEST_F(Element, ChainsCalculateEachElementOncePerState) {
  // Each element of the chain uses the one before it twice, with another
  // calculated element read in between.
  constexpr int links = 24;
  at(1, 10);
  derived(2, TimeEqual, {1});
  for (int n = 3; n <= links + 2; n++) derived(n, counting_plus, {n - 1, 2, n - 1});
  auto expected = [](double x) {
    double v = x;
    for (int k = 0; k < links; k++) v = 2 * v + x;
    return v;
  };
  calculations = 0;
  ++trialno;
  EXPECT_EQ(t_l.t(links + 2)->value(), expected(10));
  EXPECT_EQ(calculations, links);
  t_l.t(1)->current_value = 1;
  ++trialno;
  EXPECT_EQ(t_l.t(links + 2)->value(), expected(1));
  EXPECT_EQ(calculations, 2 * links);
}

TEST_F(Element, CyclesOfCalculatorsEnd) {
  CTimeSample* a = derived(1, TimeEqual, {2});
  CTimeSample* b = derived(2, TimeEqual, {1});
  ++trialno;
  EXPECT_EQ(a->value(), U);
  EXPECT_EQ(a->defined, 0);
  EXPECT_EQ(a->findProxy(), 0);
  EXPECT_EQ(b->proxy, 0);
  a->setdependency(3);
  EXPECT_TRUE(b->dependencies.contains(3));
}

TEST_F(Element, LoopsOfCalculatorsGetNoProxy) {
  at(1, 10);
  at(2, 20);
  // 3 = 4 - 1 and 4 = 3 - 2: each has a sampled parameter, but a move handed
  // from one to the other would go round the loop. 5 = 3 + 1 lies outside it
  // and moves through 1.
  CTimeSample* a = derived(3, TimeMinus, {4, 1});
  CTimeSample* b = derived(4, TimeMinus, {3, 2});
  CTimeSample* outside = derived(5, TimePlus, {3, 1});
  struct Row {
    CTimeSample* e;
    int found, proxy, proxy2;
  } rows[] = {{outside, 5, 1, 0}, {a, 0, 0, 0}, {b, 0, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.e->findProxy(), r.found) << r.e->element_no;
    EXPECT_EQ(r.e->proxy, r.proxy) << r.e->element_no;
    EXPECT_EQ(r.e->proxy2, r.proxy2) << r.e->element_no;
  }
  // Elements that only lead into the loop are not part of it.
  EXPECT_EQ(derived(6, TimeEqual, {5})->findProxy(), 6);
}

TEST_F(Element, ElementsWithoutAValueOfTheirOwn) {
  at(1, 10);
  const int ops[] = {op_correlation_matrix, op_covariance_matrix,
                     op_kde_model,          op_kde_plot,
                     op_mcmc_sample,        op_order,
                     op_outlier_model,      op_sum};
  for (int op : ops) {
    CTimeSample* d = derived(5, counting_plus, {1});
    d->op = op;
    calculations = 0;
    EXPECT_EQ(d->value(), U) << op;
    EXPECT_EQ(calculations, 0) << op;
    delete t_l.items[5];
    t_l.items[5] = nullptr;
  }
  // Neither calculated nor sampled (type 0): undefined, yet `defined`.
  CTimeSample* plain = at(6, 3);
  plain->type = time_none;
  EXPECT_EQ(plain->sampled(), 0);
  EXPECT_EQ(plain->value(), U);
  EXPECT_EQ(plain->defined, 1);
  // An Interpolate element is moved (its fraction is).
  EXPECT_EQ(derived(7, TimeInterpolate, {7, 1, 1})->sampled(), 1);
  EXPECT_EQ(derived(8, TimeEqual, {1})->sampled(), 0);
  EXPECT_EQ(at(9, 0)->sampled(), 1);
}

TEST_F(Element, DerivedLimits) {
  at(1, 0, 0, 10);
  at(2, 0, 20, 50);
  at(3, 0, 100, 200);
  at(4, 0, 10, 20);
  at(5, 0, 0, 30);  // transition of element 6
  at(6, 0, 100, 200)->transition = 5;
  at(7, 0, -5, 5);  // outlier shift distribution
  at(8, 0, U, 1);   // scale: log10 of 10
  at(9, 0, U, 4);   // scale: log10 of 10^4
  at(10, 0);        // a boundary in no group: no limits
  static const double c = 7;
  struct Case {
    const char* what;
    Calculator f;
    std::vector<int> param;
    char outlier_type;
    double lower, upper;
  };
  const double cap = outlier_limit_cells * resol;
  const Case cases[] = {
      {"Span", TimeSpan, {1, 2}, 't', 0, 50},
      {"Interval", TimeInterval, {1, 0, 2}, 't', 0, 50},
      // A width is never negative, even when a member leaves it unbounded.
      {"Span of a member without limits", TimeSpan, {3, 10}, 't', 0, U},
      {"Interval of a member without limits", TimeInterval, {3, 0, 10}, 't', 0, U},
      {"First", TimeFirst, {1, 3}, 't', 0, 10},
      {"Last", TimeLast, {1, 3}, 't', 100, 200},
      {"Minus", TimeMinus, {3, 4}, 't', 100 - 20, 200 - 10},
      {"Plus", TimePlus, {3, 4}, 't', 110, 220},
      {"Times", TimeTimes, {3, 4}, 't', 1000, 4000},
      {"Divide", TimeDivide, {3, 4}, 't', 100.0 / 20, 200.0 / 10},
      {"Start with a transition", TimeStart, {6}, 't', 70, 200},
      {"End with a transition", TimeEnd, {6}, 't', 100, 230},
      {"Equal", TimeEqual, {3}, 't', 100, 200},
      {"OutlierModel", TimeQModel, {7, 8}, 't', -50, 50},
      {"OutlierModel, sigma", TimeQModel, {7, 8}, 's', -5000, 5000},
      {"OutlierModel, capped", TimeQModel, {7, 9}, 's', -cap, cap},
      {"OutlierModel without scale", TimeQModel, {7}, 't', -5, 5},
  };
  int n = 100;
  for (const Case& k : cases) {
    CTimeSample* d = derived(++n, k.f, k.param);
    d->outlier_type = k.outlier_type;
    d->set_limits();
    EXPECT_DOUBLE_EQ(d->lower, k.lower) << k.what;
    EXPECT_DOUBLE_EQ(d->upper, k.upper) << k.what;
    EXPECT_EQ(d->limits_busy, 0) << k.what;
  }
  EXPECT_EQ(t_l.t(8)->fixed_range, 1);
  // Dividing by a limit of 0 gives no finite bound: undefined, never inf.
  CTimeSample* q = derived(++n, TimeDivide, {3, 1});
  q->set_limits();
  EXPECT_EQ(q->upper, U);
  EXPECT_EQ(q->lower, 100.0 / 10);
  ++n;
  CTimeSample* k = derived(n, TimeConstant, {n});
  k->constant = &c;
  k->set_limits();
  EXPECT_EQ(k->lower, 7);
  EXPECT_EQ(k->upper, 7);
  // Equal with limits of its own hands them to a parameter without limits.
  CTimeSample* free = at(60, 0);
  CTimeSample* eq = derived(61, TimeEqual, {60});
  eq->lower = -1;
  eq->upper = 1;
  eq->set_limits();
  EXPECT_EQ(free->lower, -1);
  EXPECT_EQ(free->upper, 1);
  EXPECT_EQ(eq->lower, -1);
  // A cycle of calculators ends.
  CTimeSample* x = derived(62, TimeEqual, {63});
  derived(63, TimeEqual, {62});
  x->set_limits();
  EXPECT_EQ(x->limits_busy, 0);
  // A sampled element keeps its limits.
  CTimeSample* s = at(64, 0, 1, 2);
  s->set_limits();
  EXPECT_EQ(s->lower, 1);
}

TEST_F(Element, ProxiesAndDependencies) {
  static const double c = 5;
  CTimeSample* k = derived(1, TimeConstant, {1});
  k->constant = &c;
  at(2, 10);
  at(3, 20);
  // Minus of a constant and a sampled element: the second is the proxy.
  CTimeSample* m = derived(4, TimeMinus, {1, 2});
  EXPECT_EQ(m->findProxy(), 4);
  EXPECT_EQ(m->proxy, 2);
  EXPECT_EQ(m->proxy2, 0);
  EXPECT_EQ(m->proxy_not_first, 1);
  // Plus of two sampled elements: proxy and proxy2.
  CTimeSample* p = derived(5, TimePlus, {2, 3});
  EXPECT_EQ(p->findProxy(), 5);
  EXPECT_EQ(p->proxy, 2);
  EXPECT_EQ(p->proxy2, 3);
  EXPECT_EQ(p->proxy_not_first, 0);
  // Equal of a derived element with a proxy passes the move down.
  CTimeSample* e = derived(6, TimeEqual, {5});
  EXPECT_EQ(e->findProxy(), 6);
  EXPECT_EQ(e->proxy, 5);
  // No movable parameter: no proxy.
  CTimeSample* f = derived(7, TimeFirst, {2, 3});
  EXPECT_EQ(f->findProxy(), 0);
  EXPECT_EQ(f->proxy, 0);
  EXPECT_EQ(derived(8, TimePlus, {1})->findProxy(), 0);
  EXPECT_EQ(at(9, 0)->findProxy(), 9);

  // Dependencies: 6 = Equal(5), 5 = Plus(2, 3); a Sum stops the chain.
  t_l.t(5)->setdependency(6);
  EXPECT_TRUE(t_l.t(5)->dependencies.contains(6));
  EXPECT_TRUE(t_l.t(2)->dependencies.contains(6));
  EXPECT_TRUE(t_l.t(3)->dependencies.contains(6));
  t_l.t(2)->setdependency(2);
  EXPECT_FALSE(t_l.t(2)->dependencies.contains(2));
  CTimeSample* sum = derived(10, TimeSum, {3});
  sum->setdependency(11);
  EXPECT_FALSE(t_l.t(3)->dependencies.contains(11));

  // Proxy implications: constraints and terms of the proxies.
  t_l.t(2)->constraints.add(0);
  t_l.t(2)->proportionalities.add(4);
  t_l.t(3)->proportionalities.add(5);
  t_l.t(3)->dependencies.add(12);
  p->findProxyImplications();
  EXPECT_TRUE(p->constraints.contains(0));
  EXPECT_TRUE(p->proportionalities.contains(4));
  EXPECT_TRUE(p->twister_proportionalities.contains(5));
  EXPECT_TRUE(p->twister_dependencies.contains(12));
  EXPECT_TRUE(p->twister_dependencies.contains(6));  // its own dependencies too
  EXPECT_EQ(p->affectsprobability(), 1);
  EXPECT_EQ(f->affectsprobability(), 0);
}

TEST_F(Element, FixedMoveLimitsFollowTheNeighboursValues) {
  t_l.early = 0;
  CTimeSample* a = at(1, 10, U, 100);
  CTimeSample* b = at(2, 20, 0, U);
  CTimeSample* c = at(3, 30, U, U);
  c_l.add(1, 2)->gap = 3;
  c_l.add(2, 3)->questioned = 1;  // not a bound
  for (CTimeSample* e : {a, b, c}) {
    e->constraints.add(0);
    e->constraints.add(1);
  }
  fix_model_walks();
  EXPECT_EQ(a->later_neighbours.size(), 1u);
  EXPECT_TRUE(b->later_neighbours.empty());  // the questioned one is no bound
  EXPECT_EQ(a->upperlimit(), 17);
  EXPECT_EQ(b->lowerlimit(), 13);
  EXPECT_EQ(b->upperlimit(), U);
  EXPECT_EQ(c->lowerlimit(), U);
  b->current_value = 40;
  a->current_value = 2;
  EXPECT_EQ(a->upperlimit(), 37);
  EXPECT_EQ(b->lowerlimit(), 5);
  b->current_value = U;
  a->defined = 1;
  EXPECT_EQ(a->upperlimit(), 100);
  EXPECT_EQ(a->defined, 0);
}

TEST_F(Element, MoveLimitsFromConstraints) {
  t_l.early = 0;
  CTimeSample* a = at(1, 10, U, 100);
  CTimeSample* b = at(2, 20, 0, U);
  c_l.add(1, 2);
  a->constraints.add(0);
  b->constraints.add(0);
  EXPECT_EQ(a->upperlimit(), 20);
  EXPECT_EQ(b->lowerlimit(), 10);
  // With a gap of 3 on the earlier element. (The walks hold the gap and
  // whether both ends are boundaries: changed by hand, they are dropped.)
  c_l.c(0)->gap = 3;
  drop_model_walks();
  EXPECT_EQ(a->upperlimit(), 17);
  EXPECT_EQ(b->lowerlimit(), 13);
  c_l.c(0)->gap = 0;
  // Two boundaries with transitions 10 (a) and 20 (b): 15 between them.
  a->op = b->op = op_boundary;
  at(3, 10);
  at(4, 20);
  a->transition = 3;
  b->transition = 4;
  EXPECT_EQ(a->upperlimit(), 20 - 15);
  EXPECT_EQ(b->lowerlimit(), 10 + 15);
  // A boundary before an element: half the transition as room.
  b->op = op_unknown;
  b->transition = 0;
  drop_model_walks();
  EXPECT_EQ(a->upperlimit(), 20 + 5);
  a->transition = 0;
  a->op = op_unknown;
  // An undefined neighbour: not defined, and the hard bound applies.
  a->hard_upper = 50;
  b->current_value = U;
  a->defined = 1;
  EXPECT_EQ(a->upperlimit(), 50);
  EXPECT_EQ(a->defined, 0);
  // A questioned element ignores its constraints.
  a->questioned = 1;
  EXPECT_EQ(a->upperlimit(), 100);
  a->questioned = 0;
  // `early` applies the hard bounds too.
  b->current_value = 200;
  t_l.early = 1;
  EXPECT_EQ(a->upperlimit(), 50);
  t_l.early = 0;
  EXPECT_EQ(a->upperlimit(), 100);
  // A transition element with no room on either side of its boundary.
  CTimeSample* bound = at(5, 100, U, U);
  bound->op = op_boundary;
  CTimeSample* tr = at(6, 10);
  tr->op = op_transition;
  tr->owner = 5;
  bound->lower = bound->upper = 100;
  EXPECT_EQ(tr->upperlimit(), resol);
  EXPECT_EQ(tr->lowerlimit(), 0);
  bound->lower = 70;  // 30 below, 0 above
  EXPECT_EQ(tr->upperlimit(), 10 + 30);
}

TEST_F(Element, Checks) {
  struct Case {
    double x, lo, hi;
    int ok;
    int fails;
  };
  const Case cases[] = {
      {U, 0, 10, 1, 1},                     // undefined value: within limits; U > upper counts
      {5, 0, 10, 1, 0},  {0, 0, 10, 0, 0},  // on a limit
      {5, 5, 5, 1, 0},                      // equal to both
      {5, U, U, 1, 1},                      // no limits; the undefined lower is a large number
      {5, U, 10, 0, 1},                     // lower undefined, upper defined
      {11, 0, 10, 0, 1},
  };
  for (const Case& k : cases) {
    CTimeSample* e = at(1, k.x, k.lo, k.hi);
    EXPECT_EQ(e->checkLimits(), k.ok) << k.x << " " << k.lo << " " << k.hi;
    EXPECT_EQ(e->checkConstraintFails(0), k.fails) << k.x << " " << k.lo << " " << k.hi;
    delete t_l.items[1];
    t_l.items[1] = nullptr;
  }
  CTimeSample* a = at(2, 10, 0, 100);
  CTimeSample* b = at(3, 5, 0, 100);
  c_l.add(2, 3);
  a->constraints.add(0);
  b->constraints.add(0);
  EXPECT_EQ(a->checkConstraints(), 0);
  EXPECT_EQ(a->checkQuestion(), 0);
  EXPECT_EQ(a->checkConstraintFails(0), 1);
  c_l.c(0)->questioned = 1;
  EXPECT_EQ(a->checkConstraints(), 1);
  EXPECT_EQ(a->checkQuestion(), 0);
  EXPECT_EQ(a->checkConstraintFails(0), 0);
  // deep: the dependencies' violations count too.
  c_l.c(0)->questioned = 0;
  b->dependencies.add(2);
  EXPECT_EQ(b->checkConstraintFails(1), 1 + 1);
}

TEST_F(Element, StatisticsAndParameters) {
  CTimeSample* e = at(1, 0);
  EXPECT_EQ(e->mean(), U);
  EXPECT_EQ(e->sd(), U);
  e->mean_sum = 30;
  e->mean_sumsq = 300;
  e->mean_n = 3;
  EXPECT_EQ(e->mean(), 10);
  EXPECT_EQ(e->sd(), 0);  // the variance clamps at 0, never sqrt of -0 or less
  e->mean_sumsq = 299.99999999;
  EXPECT_EQ(e->sd(), 0);
  e->mean_sumsq = 500;
  EXPECT_NEAR(e->sd(), std::sqrt(200.0 / 3), 1e-12);
  // Likelihood agreement: 0 without a likelihood or a posterior.
  e->op = op_c14_bp;
  EXPECT_EQ(e->likelihood(), 0);
  likelihood_memory[1] = make(0, 10, 1);
  EXPECT_EQ(e->likelihood(), 0);
  for (uint32_t i = 0; i < likelihood_memory[1]->count; ++i) likelihood_memory[1]->values[i] = 1;
  posterior_memory[1] = makecopy(likelihood_memory[1]);
  EXPECT_NEAR(e->likelihood(), 1, 1e-9);

  // clear_parameters and make_equal.
  e->name = "Phase A";
  EXPECT_EQ(e->clear_parameters(), 1);
  e->param.add(4);
  e->param.add(5);
  e->make_equal(9);
  EXPECT_EQ(e->param.count(), 1);
  EXPECT_EQ(e->param.index_value(0), 9);
  EXPECT_EQ(e->calculator, TimeEqual);
  EXPECT_STREQ(e->function_name(), "Equal");
  EXPECT_EQ(e->calc_type, calc_equal);
  const std::string log = log_text();
  EXPECT_NE(log.find("Phase A"), std::string::npos);
  // replace_refs renumbers parameters and dependencies.
  e->dependencies.add(3);
  e->dependencies.add(9);
  e->replace_refs(9, 3);
  EXPECT_EQ(e->param.index_value(0), 3);
  EXPECT_EQ(e->dependencies.count(), 1);
}

TEST_F(Element, ModelLine) {
  open_result_file();
  CTimeSample* s = at(2, 0);
  s->op = op_c14_bp;
  s->name = "Sample \"1\"";
  s->pos = 3;
  s->z = 12.5;
  s->lower = -100;
  s->gap = 5;
  s->constraints.add(0);
  s->constraints.add(4);
  s->report();
  const std::string line = std::string("model.element[2]= {op: \"") + p_op_name(op_c14_bp) +
                           "\", type: \"date\", name: \"Sample \\\"1\\\"\", pos: 3, timepos: 3, "
                           "lower: -100, upper: NaN, z: 12.5, gap: 5, gerror: 0, "
                           "transition: 0 };\n"
                           "model.element[2].constraints=[0,4];\n";
  EXPECT_EQ(result_text(), line);

  clear_result_file();
  static const double c = 2.5;
  CTimeSample* k = derived(3, TimeConstant, {3});
  k->constant = &c;
  k->type = time_number;
  k->op = op_unknown;
  k->report();
  EXPECT_EQ(result_text(), std::string("model.element[3]= {op: \"") + p_op_name(op_unknown) +
                               "\", type: \"number\", calculator: \"Constant\", proxy: 0, "
                               "proxy2: 0, name: \"\", pos: 0, timepos: 0, lower: NaN, "
                               "upper: NaN, z: NaN, constant: 2.5, gap: 0, gerror: 0, "
                               "transition: 0 };\n"
                               "model.element[3].param=[3];\n");

  // An age-depth list and a kernel sampler add their lines.
  clear_result_file();
  CTimeSample* d = at(4, 0);
  d->type = time_date;
  d->z = 1;
  s->age_depth.add(4);
  s->age_depth.add(2);
  s->constraints.clear();
  s->report();
  const std::string text = result_text();
  EXPECT_NE(text.find("model.element[2].age_depth=[4,2];\n"
                      "model.element[2].age_depth_z=[1,12.5];\n"
                      "model.element[2].age_depth_ensembles=[];\n"),
            std::string::npos);
  EXPECT_EQ(text.find("constraints"), std::string::npos);
}

}  // namespace
