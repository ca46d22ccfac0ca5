// Ordering constraints: the strict test with gaps and transitions, the list's
// storage limits, linking to both ends, limit propagation in both modes, the
// quiet and verbose checks, renumbering and the model lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

using McmcConstraints = QuilmTest;

TEST_F(McmcConstraints, StrictTestWithGapsAndTransitions) {
  struct Case {
    const char* what;
    double a, b;     // values of earlier (1) and later (2)
    double gap;      // gap of the earlier element
    int op_a, op_b;  // ops of the two ends
    double ta, tb;   // values of their transition elements (0: none)
    int holds;
  };
  const double u = undefined_value;
  const Case cases[] = {
      {"equal values, gap 0", 5, 5, 0, op_calendar_date, op_calendar_date, 0, 0, 0},
      {"later by more than the gap", 5, 8, 2, op_calendar_date, op_calendar_date, 0, 0, 1},
      {"later by the gap exactly", 5, 7, 2, op_calendar_date, op_calendar_date, 0, 0, 0},
      {"undefined earlier", u, 7, 0, op_calendar_date, op_calendar_date, 0, 0, 0},
      {"undefined later", 5, u, 0, op_calendar_date, op_calendar_date, 0, 0, 0},
      // Two boundaries: more than the mean transition (15) plus the gap.
      {"boundaries, 15 + gap 1 exceeded", 100, 116.5, 1, op_boundary, op_boundary, 10, 20, 1},
      {"boundaries, 15 + gap 1 reached", 100, 116, 1, op_boundary, op_boundary, 10, 20, 0},
      // Boundary with a transition of 10 and a date: the difference may be 5 short.
      {"boundary and date", 100, 95.5, 0, op_boundary, op_calendar_date, 10, 0, 1},
      {"boundary and date, too early", 100, 95, 0, op_boundary, op_calendar_date, 10, 0, 0},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* a = sampled_as(1, c.a, c.op_a);
    CTimeSample* b = sampled_as(2, c.b, c.op_b);
    a->gap = c.gap;
    if (c.ta) a->transition = sampled_as(3, c.ta, op_transition)->element_no;
    if (c.tb) b->transition = sampled_as(4, c.tb, op_transition)->element_no;
    CConstraint* k = c_l.add(1, 2);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->gap, c.gap) << c.what;
    EXPECT_EQ(k->check_constraint(), c.holds) << c.what;
    EXPECT_EQ(c_l.check_constraints(0), c.holds) << c.what;
  }
  // A disabled constraint always holds.
  CConstraint* k = c_l.c(0);
  k->later = 0;
  EXPECT_EQ(k->check_constraint(), 1);
}

TEST_F(McmcConstraints, GapOnlyWithoutGapError) {
  CTimeSample* a = sampled_as(1, 0);
  sampled_as(2, 0);
  a->gap = 25;
  a->gerror = 3;  // a gap with an error is a term, not a constraint
  EXPECT_EQ(c_l.add(1, 2)->gap, 0);
}

TEST_F(McmcConstraints, AddReturnsTheExistingPairAndRefusesAFullList) {
  for (int n = 1; n <= 3; ++n) sampled_as(n, n);
  CConstraint* first = c_l.add(1, 2);
  EXPECT_EQ(c_l.add(1, 2), first);
  EXPECT_NE(c_l.add(2, 1), first);
  EXPECT_EQ(c_l.count, 2);
  // New pairs up to the list's capacity (a later end need not exist yet).
  while (c_l.count < max_model_entries) ASSERT_NE(c_l.add(1, 100 + c_l.count), nullptr);
  EXPECT_EQ(c_l.count, 8000);
  EXPECT_EQ(c_l.add(3, 1), nullptr);
  EXPECT_EQ(c_l.count, 8000);
}

TEST_F(McmcConstraints, LinkingReachesBothEndsAndTheirTransitions) {
  CTimeSample* a = sampled_as(1, 0, op_boundary);
  CTimeSample* b = sampled_as(2, 0);
  CTimeSample* t = sampled_as(3, 10, op_transition);
  sampled_as(4, 0);
  a->transition = 3;
  b->questioned = 1;
  c_l.add(1, 2);
  c_l.add(4, 1);
  c_l.add(4, 2)->later = 0;  // inactive: linked nowhere
  c_l.define_contstraint_lists();
  struct Case {
    int element;
    std::vector<int> chain;
  };
  const Case cases[] = {{1, {0, 1}}, {2, {0}}, {3, {0, 1}}, {4, {1}}};
  for (const Case& c : cases) {
    std::vector<int> got;
    for (int i : t_l.t(c.element)->constraints) got.push_back(i);
    EXPECT_EQ(got, c.chain) << c.element;
  }
  EXPECT_EQ(c_l.c(0)->questioned, 1);  // its later end is questioned
  EXPECT_EQ(c_l.c(1)->questioned, 0);
  EXPECT_EQ(t->constraints.count(), 2);
}

TEST_F(McmcConstraints, LimitsTightenAndWiden) {
  const double u = undefined_value;
  struct Case {
    const char* what;
    int mode;
    double e_lower, e_upper, l_lower, l_upper;  // before
    double E_lower, E_upper, L_lower, L_upper;  // after
  };
  // Earlier element E (1), later L (2), gap 10.
  const Case cases[] = {
      {"tighten", limits_tighten, 0, 100, 0, 50, 0, 40, 10, 50},
      {"tighten, missing limits filled", limits_tighten, 0, u, u, 50, 0, 40, 10, 50},
      {"tighten, already tight", limits_tighten, 0, 30, 20, 50, 0, 30, 20, 50},
      {"tighten, lower raised", limits_tighten, 25, 30, 20, 50, 25, 30, 35, 50},
      {"widen, upper raised", limits_widen, 25, 30, 20, 50, 25, 40, 20, 50},
      {"widen, two sweeps", limits_widen, 50, 60, 0, 20, 10, 60, 0, 50},
      {"widen, missing limits filled", limits_widen, 0, u, u, 50, 0, 40, 10, 50},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* E = sampled_as(1, 0);
    CTimeSample* L = sampled_as(2, 0);
    E->gap = 10;
    E->lower = c.e_lower;
    E->upper = c.e_upper;
    L->lower = c.l_lower;
    L->upper = c.l_upper;
    c_l.add(1, 2);
    c_l.set_limits(c.mode);
    EXPECT_EQ(E->lower, c.E_lower) << c.what;
    EXPECT_EQ(E->upper, c.E_upper) << c.what;
    EXPECT_EQ(L->lower, c.L_lower) << c.what;
    EXPECT_EQ(L->upper, c.L_upper) << c.what;
  }
  // Propagation runs through a chain 1 < 2 < 3 until nothing changes.
  reset_sampler_state();
  for (int n = 1; n <= 3; ++n) sampled_as(n, 0);
  t_l.t(1)->lower = 0;
  t_l.t(3)->upper = 100;
  c_l.add(1, 2);
  c_l.add(2, 3);
  c_l.set_limits(limits_tighten);
  EXPECT_EQ(t_l.t(2)->lower, 0);
  EXPECT_EQ(t_l.t(3)->lower, 0);
  EXPECT_EQ(t_l.t(1)->upper, 100);
  // Questioned constraints and ends with transitions (unless both are
  // boundaries) are passed over when tightening.
  reset_sampler_state();
  sampled_as(1, 0)->upper = u;
  sampled_as(2, 0)->upper = 50;
  sampled_as(3, 0)->upper = 50;
  sampled_as(4, 5, op_transition);
  t_l.t(3)->transition = 4;
  c_l.add(1, 2)->questioned = 1;
  c_l.add(1, 3);
  c_l.set_limits(limits_tighten);
  EXPECT_EQ(t_l.t(1)->upper, u);
}

TEST_F(McmcConstraints, QuietCheckStopsAtTheFirstFailureVerboseWarnsForEach) {
  sampled_as(1, 10)->name = "Alpha";
  sampled_as(2, 5)->name = "Beta";
  sampled_as(3, 1)->name = "Gamma";
  c_l.add(1, 2);
  c_l.add(2, 3);
  c_l.add(3, 1);                  // holds
  c_l.add(1, 3)->questioned = 1;  // fails, but only reported
  EXPECT_EQ(c_l.check_constraints(0), 0);
  const std::string date = p_op_name(op_calendar_date);
  EXPECT_EQ(std::string(lasterror), date + " Alpha < " + date + " Beta");
  EXPECT_EQ(log_text().find("Alpha"), std::string::npos);  // no warning when quiet
  EXPECT_EQ(c_l.check_constraints(1), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find(date + " Alpha [1]:10 < " + date + " Beta [2]:5"), std::string::npos);
  EXPECT_NE(log.find(date + " Beta [2]:5 < " + date + " Gamma [3]:1"), std::string::npos);
  EXPECT_EQ(log.find("Gamma [3]:1 < "), std::string::npos);
  t_l.t(1)->current_value = 0;
  t_l.t(3)->current_value = 9;
  t_l.t(3)->op = op_boundary;
  c_l.c(2)->later = 0;
  drop_model_walks();  // the checks hold the ends: changed by hand, they go
  EXPECT_EQ(c_l.check_constraints(1), 1);
  EXPECT_EQ(c_l.all_ok, 1);
}

TEST_F(McmcConstraints, ResolvedChecksFollowTheValuesUntilTheElementsGo) {
  sampled_as(1, 10)->name = "Alpha";
  sampled_as(2, 5)->name = "Beta";
  sampled_as(3, 20, op_boundary);
  sampled_as(4, 30, op_boundary);
  sampled_as(5, 6, op_transition);
  t_l.t(4)->transition = 5;
  c_l.add(1, 2);
  c_l.add(3, 4);                  // 30 > 20 + 6 / 2
  c_l.add(2, 1)->questioned = 1;  // not checked
  c_l.add(1, 9)->later = 0;       // inactive for now
  EXPECT_EQ(c_l.check_constraints(0), 0);  // resolves the checks
  EXPECT_TRUE(model_walks.fixed);
  EXPECT_EQ(model_walks.checks.size(), 2u);
  const std::string date = p_op_name(op_calendar_date);
  EXPECT_EQ(std::string(lasterror), date + " Alpha < " + date + " Beta");
  t_l.t(2)->current_value = 11;
  EXPECT_EQ(c_l.check_constraints(0), 1);
  t_l.t(5)->current_value = 21;  // 30 > 20 + 10.5 fails
  EXPECT_EQ(c_l.check_constraints(0), 0);
  t_l.t(5)->current_value = 6;
  // An end that is not in the list fails (the record changed by hand: the
  // checks are resolved again).
  c_l.c(3)->later = 9;
  drop_model_walks();
  EXPECT_EQ(c_l.check_constraints(0), 0);
  EXPECT_EQ(std::string(lasterror), date + " Alpha < " + p_op_name(op_unknown) + " ");
  t_l.clear();
  EXPECT_FALSE(model_walks.fixed);
  EXPECT_EQ(c_l.check_constraints(0), 0);  // its ends are gone
}

TEST_F(McmcConstraints, ModelLines) {
  for (int n = 1; n <= 4; ++n) sampled_as(n, n);
  t_l.t(3)->gap = 25;
  c_l.add(1, 2);
  c_l.add(3, 4);
  c_l.add(2, 4)->questioned = 1;
  c_l.add(1, 4)->earlier = 0;  // inactive: not written
  c_l.report();                // no result file: nothing, no failure
  open_result_file();
  c_l.report();
  EXPECT_EQ(result_text(),
            "model.constr=[];\n"
            "model.constr[0]=[1,2,0,];\n"
            "model.constr[1]=[3,4,25,];\n"
            "model.constr[2]=[2,4,0,\"Q\"];\n");
}

TEST_F(McmcConstraints, ReplacingAnEndRenumbersAndDisables) {
  for (int n = 1; n <= 3; ++n) sampled_as(n, n);
  c_l.add(1, 2);
  c_l.add(3, 2);
  EXPECT_EQ(c_l.replace_refs(3, 1), 2);
  EXPECT_EQ(c_l.c(1)->earlier, 1);
  EXPECT_EQ(c_l.replace_refs(2, 1), 2);
  EXPECT_EQ(c_l.c(0)->earlier, 0);  // both ends agree: disabled
  EXPECT_EQ(c_l.c(0)->later, 0);
  EXPECT_EQ(c_l.c(0)->check_constraint(), 1);
}

}  // namespace
