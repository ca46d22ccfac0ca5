// Boundary groups: the priors by group type and pair of boundary ops, the
// products of likelihoods, filling of limits, the scale limit, the bend and
// shift moves with their Jacobians, weeding and the group lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

class GroupTest : public QuilmTest {
 protected:
  static CTimeSample* element(int n, double v = undefined_value) { return sampled_at(n, v); }
  // Group between boundaries 1 and 2 with members 3, 4, 5 (also associated).
  CBoundaryGroup* phase(int start_op, int end_op, int members = 3) {
    element(1, 0);
    element(2, 100);
    CBoundaryGroup* g = b_l.add(1, 2, 9, op_ordered_group, start_op, end_op);
    for (int m = 3; m < 3 + members; ++m) {
      element(m, 50);
      g->add(m);
      g->associate(m);
    }
    return g;
  }
  static std::vector<int> record(const CProportion* p) {
    return std::vector<int>(p->param, p->param + 5);
  }
};

TEST_F(GroupTest, PriorsByBoundaryPair) {
  struct Case {
    int start_op, end_op;
    TermFunction f;     // per-member function, or the one group term
    int terms;          // terms made
    int first, second;  // record entries 1 and 2
    int constraints;
  };
  const Case cases[] = {
      {op_boundary, op_boundary, PropUniformN, 1, 1, 2, 0},
      {op_boundary_gaussian, op_boundary_gaussian, PropGaussian, 3, 1, 2, 1},
      {op_boundary, op_boundary_gaussian, PropGaussianFall, 3, 1, 2, 1},
      {op_boundary_gaussian, op_boundary, PropGaussianFall, 3, 2, 1, 1},
      {op_boundary, op_boundary_exponential, PropExponential, 3, 1, 2, 1},
      {op_boundary_exponential, op_boundary, PropExponential, 3, 2, 1, 1},
      {op_boundary, op_boundary_ramp, PropRamp, 3, 1, 2, 0},
      {op_boundary_ramp, op_boundary, PropRamp, 3, 2, 1, 0},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    phase(c.start_op, c.end_op);
    b_l.find_probabilities();
    ASSERT_EQ(p_l.count, c.terms) << c.start_op << "," << c.end_op;
    for (int i = 0; i < p_l.count; ++i) {
      const CProportion* p = p_l.p(i);
      EXPECT_EQ(p->func, c.f);
      // Per-member terms name the member; the phase term names none.
      EXPECT_EQ(p->param[0], c.terms == 1 ? 0 : 3 + i);
      EXPECT_EQ(p->param[1], c.first);
      EXPECT_EQ(p->param[2], c.second);
    }
    ASSERT_EQ(c_l.count, c.constraints);
    if (c.constraints) {
      EXPECT_EQ(c_l.c(0)->earlier, 1);
      EXPECT_EQ(c_l.c(0)->later, 2);
    }
  }
  EXPECT_EQ(log_text().find(quilm_string(txt_model_invalid)), std::string::npos) << log_text();
}

// Each pair of edges has one row; a reversed row is the mirror image of the
// row with the edges swapped (same shapes, written from the other end).
TEST(BoundaryPairs, EachPairOnceAndReversedRowsMirrorTheirPairs) {
  auto mirrored = [](EdgeThinning t) {
    switch (t) {
      case EdgeThinning::gaussian_from_lower:
        return EdgeThinning::gaussian_from_upper;
      case EdgeThinning::gaussian_from_upper:
        return EdgeThinning::gaussian_from_lower;
      case EdgeThinning::exponential_from_lower:
        return EdgeThinning::exponential_from_upper;
      case EdgeThinning::exponential_from_upper:
        return EdgeThinning::exponential_from_lower;
      case EdgeThinning::ramp_down:
        return EdgeThinning::ramp_up;
      case EdgeThinning::ramp_up:
        return EdgeThinning::ramp_down;
      default:
        return t;
    }
  };
  int plain = 0;
  for (const BoundaryPairRow& row : boundary_pairs) {
    SCOPED_TRACE(std::string(p_op_name(row.start_op)) + "/" + p_op_name(row.end_op));
    EXPECT_EQ(boundary_pair(row.start_op, row.end_op), &row);
    plain += row.member_prior == nullptr;
    // Both calculators or neither; a Poisson model has a balance and a pressure term.
    EXPECT_EQ(row.balance == nullptr, row.pressure == nullptr);
    const BoundaryPairRow* mirror = boundary_pair(row.end_op, row.start_op);
    ASSERT_NE(mirror, nullptr);
    if (mirror == &row) {
      EXPECT_FALSE(row.reversed);
      continue;
    }
    EXPECT_NE(row.reversed, mirror->reversed);
    EXPECT_EQ(row.member_prior, mirror->member_prior);
    EXPECT_EQ(row.constrains, mirror->constrains);
    EXPECT_EQ(row.fixed_deposition, mirror->fixed_deposition);
    EXPECT_EQ(row.free_deposition, mirror->free_deposition);
    EXPECT_EQ(row.balance, mirror->balance);
    EXPECT_EQ(row.pressure, mirror->pressure);
    EXPECT_EQ(row.far_point, mirror->far_point);
    EXPECT_EQ(row.thinning, mirrored(mirror->thinning));
    // A reversed row's hard edge is its end: it folds draws below the upper value.
    EXPECT_EQ(row.fold, row.reversed ? EdgeFold::upper : EdgeFold::lower);
  }
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(boundary_pair(op_boundary_exponential, op_boundary_ramp), nullptr);
  EXPECT_EQ(boundary_pair(op_boundary, op_unknown), nullptr);
}

TEST_F(GroupTest, UniformPhaseCountsItsMembers) {
  phase(op_boundary, op_boundary);
  b_l.find_probabilities();
  ASSERT_EQ(p_l.count, 1);
  EXPECT_EQ(p_l.p(0)->n(), 3);
  // Without members no term.
  reset_sampler_state();
  phase(op_boundary, op_boundary, 0);
  b_l.find_probabilities();
  EXPECT_EQ(p_l.count, 0);
}

TEST_F(GroupTest, FullTermListStopsTheGroupsTerms) {
  for (int i = 0; i < max_model_entries; ++i) ASSERT_NE(p_l.add(PropRamp, 0, 0, 0), nullptr);
  phase(op_boundary_gaussian, op_boundary_gaussian);
  b_l.find_probabilities();
  EXPECT_EQ(p_l.count, max_model_entries);
  const std::string log = log_text();
  const std::string full = quilm_string(txt_model_list_full);
  ASSERT_NE(log.find(full), std::string::npos) << log;
  EXPECT_EQ(log.find(full), log.rfind(full));  // one warning, not one per member
  EXPECT_EQ(c_l.count, 1);
}

TEST_F(GroupTest, InvalidPairWarnsAndMakesNoTerm) {
  phase(op_boundary_ramp, op_boundary_ramp);
  b_l.find_probabilities();
  EXPECT_EQ(p_l.count, 0);
  EXPECT_EQ(c_l.count, 0);
  EXPECT_NE(log_text().find(p_op_name(op_ordered_group)), std::string::npos) << log_text();
}

TEST_F(GroupTest, TransitionsGiveTrapeziumTerms) {
  phase(op_boundary, op_boundary, 2);
  element(20, 10)->owner = 1;
  t_l.t(1)->transition = 20;
  b_l.find_probabilities();
  ASSERT_EQ(p_l.count, 2);
  EXPECT_EQ(p_l.p(0)->func, PropTrapezium);
  EXPECT_EQ(record(p_l.p(1)), (std::vector<int>{4, 1, 2, 20, 0}));
  EXPECT_EQ(c_l.count, 1);

  // With a transition list and span groups: one balance term that the
  // transitions' chains hold.
  reset_sampler_state();
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 2);
  element(20, 10);
  t_l.t(1)->transition = 20;
  g->transition_list.add(20);
  uniform_span_groups = 2;
  b_l.find_probabilities();
  ASSERT_EQ(p_l.count, 1);
  EXPECT_EQ(p_l.p(0)->func, PropTrapeziumBalance);
  EXPECT_EQ(p_l.p(0)->n(), g->index);
  EXPECT_TRUE(t_l.t(20)->proportionalities.contains(0));
  EXPECT_EQ(c_l.count, 0);

  // A transition on another pair is not valid, but the terms are made.
  reset_sampler_state();
  phase(op_boundary_gaussian, op_boundary_gaussian, 1);
  element(20, 10);
  t_l.t(2)->transition = 20;
  b_l.find_probabilities();
  EXPECT_EQ(p_l.count, 1);
  EXPECT_NE(log_text().find("trapezium invalid"), std::string::npos);
}

TEST_F(GroupTest, ProductMembersFollowTheParent) {
  element(10, 500);
  element(11, 0)->gap = 5;
  CTimeSample* derived = element(12, 0);
  derived->calculator = TimeEqual;
  derived->param.add(11);
  CBoundaryGroup* g = b_l.add(0, 10, 10, op_likelihood_product, op_unknown, op_likelihood_product);
  g->add(11);
  g->add(12);
  b_l.find_probabilities();
  const CTimeSample* m = t_l.t(11);
  EXPECT_EQ(m->calculator, TimeEqualwithshift);
  EXPECT_EQ(m->param.index_value(0), 11);
  EXPECT_EQ(m->param.index_value(1), 10);
  EXPECT_EQ(derived->calculator, TimeEqual);  // kept, with a warning
  EXPECT_NE(log_text().find(p_op_name(op_likelihood_product)), std::string::npos);
  EXPECT_EQ(p_l.count, 0);
}

TEST_F(GroupTest, LimitsFilledFromTheEnvelope) {
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 2);
  t_l.t(3)->lower = 10;
  t_l.t(3)->upper = 20;
  b_l.set_limits();
  (void)g;
  // hi 20, lo 10, span 10: undefined limits become 30 and 0.
  EXPECT_DOUBLE_EQ(t_l.t(1)->upper, 30);
  EXPECT_DOUBLE_EQ(t_l.t(1)->lower, 0);
  EXPECT_DOUBLE_EQ(t_l.t(2)->upper, 30);
  EXPECT_DOUBLE_EQ(t_l.t(4)->lower, 0);
  EXPECT_DOUBLE_EQ(t_l.t(3)->lower, 10);  // defined limits stay

  // Nothing defined: nothing filled.
  reset_sampler_state();
  phase(op_boundary, op_boundary, 2);
  b_l.set_limits();
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(t_l.t(n)->upper, undefined_value);
    EXPECT_EQ(t_l.t(n)->lower, undefined_value);
  }
}

TEST_F(GroupTest, LimitsOfABoundaryWithTransition) {
  phase(op_boundary, op_boundary, 2);
  t_l.t(3)->lower = 10;
  t_l.t(3)->upper = 20;
  CTimeSample* tr = element(20, 5);
  t_l.t(1)->transition = 20;
  b_l.set_limits();
  // The start (left out of the envelope) reaches up to the members' greatest
  // upper; its transition may last up to twice the envelope's span.
  EXPECT_DOUBLE_EQ(t_l.t(1)->upper, 20);
  EXPECT_DOUBLE_EQ(t_l.t(1)->lower, 0);
  EXPECT_DOUBLE_EQ(t_l.t(2)->upper, 30);
  EXPECT_DOUBLE_EQ(tr->lower, 0);
  EXPECT_DOUBLE_EQ(tr->upper, 20);
  // A transition with a fixed bound keeps its limits.
  tr->hard_upper = 7;
  tr->upper = 7;
  tr->lower = 1;
  b_l.set_limits();
  EXPECT_DOUBLE_EQ(tr->upper, 7);
  EXPECT_DOUBLE_EQ(tr->lower, 1);
}

TEST_F(GroupTest, RenumberingReachesBoundariesAndChains) {
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 2);
  g->associate(8);
  EXPECT_EQ(b_l.replace_refs(1, 8), 1);
  EXPECT_EQ(b_l.replace_refs(4, 3), 1);
  EXPECT_EQ(g->start, 8);
  EXPECT_EQ(g->contents.count(), 1);  // 4 became 3, which it already held
  EXPECT_EQ(g->associations.count(), 2);
}

TEST_F(GroupTest, ScaleLowerLimitFromDepthsAndRate) {
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 1);
  t_l.t(1)->z = 0;
  t_l.t(2)->z = 10;
  t_l.t(3)->z = 5;
  CTimeSample* scale = element(30);
  g->scale = 30;
  g->k = 2;
  scale->lower = -5;
  b_l.check_scales();
  // n = 3 points over 10 units at rate 2: log10(2 / 20) = -1.
  EXPECT_NEAR(scale->lower, -1, 1e-12);
  EXPECT_EQ(scale->fixed_range, 1);
  scale->lower = 3;  // above: kept
  b_l.check_scales();
  EXPECT_EQ(scale->lower, 3);
}

TEST_F(GroupTest, BendStretchesBelowAndAboveThePickedMember) {
  // s = 0, e = 100, member v = 50 moved to A = 75 (its own range pins it).
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 1);
  CTimeSample* m = t_l.t(3);
  m->lower = 75 - 1e-9;
  m->upper = 75 + 1e-9;
  g->associate(6);
  g->associate(7);
  element(6, 25);
  element(7, 75);
  const double j = g->bendertrial();
  EXPECT_NEAR(j, 0.75, 1e-9);
  EXPECT_NEAR(m->value(), 75, 1e-6);
  EXPECT_NEAR(t_l.t(6)->value(), 37.5, 1e-6);
  EXPECT_NEAR(t_l.t(7)->value(), 87.5, 1e-6);
  g->resetbend();
  EXPECT_EQ(t_l.t(6)->value(), 25);
  EXPECT_EQ(t_l.t(7)->value(), 75);
  EXPECT_EQ(m->value(), 50);
  EXPECT_EQ(t_l.t(6)->trial_pending, 0);
}

TEST_F(GroupTest, BendImpossibleChangesNothing) {
  CBoundaryGroup* g = phase(op_boundary, op_boundary, 1);
  t_l.t(3)->current_value = 150;  // beyond the end
  EXPECT_EQ(g->bendertrial(), undefined_value);
  EXPECT_EQ(t_l.t(3)->trial_pending, 0);
  EXPECT_EQ(t_l.t(3)->value(), 150);
  // Products and empty groups do not bend.
  CBoundaryGroup* empty = b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary);
  EXPECT_EQ(empty->bendertrial(), undefined_value);
}

TEST_F(GroupTest, ShiftMoves) {
  struct Case {
    int move_start, move_end;
    double shift;
    double jacobian;
    double start_after, end_after, member_after;
  };
  // Members at 40 between 0 and 100.
  const Case cases[] = {
      {1, 1, 10, 1, 10, 110, 50},    // both: translation
      {0, 1, -50, 0.5, 0, 50, 20},   // end only: scaled from the start
      {1, 0, 50, 0.5, 50, 100, 70},  // start only: scaled from the end
      {1, 0, 100, 0, 0, 100, 40},    // squeezed to width 0: undo
      {1, 0, 150, 0, 0, 100, 40},    // and beyond
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    phase(op_boundary, op_boundary, 1);
    t_l.t(3)->current_value = 40;
    const int s = c.move_start ? 1 : 0, e = c.move_end ? 2 : 0;
    const double j = b_l.shifttrial(0, c.shift, s, e);
    EXPECT_DOUBLE_EQ(j, c.jacobian) << c.shift;
    if (j == 0) {
      b_l.resettrial(0, s, e);
    } else {
      b_l.accepttrial(0, s, e);
    }
    EXPECT_DOUBLE_EQ(t_l.t(1)->value(), c.start_after) << c.shift;
    EXPECT_DOUBLE_EQ(t_l.t(2)->value(), c.end_after) << c.shift;
    EXPECT_DOUBLE_EQ(t_l.t(3)->value(), c.member_after) << c.shift;
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(t_l.t(n)->trial_pending, 0);
  }
  EXPECT_EQ(b_l.shifttrial(0, 1, 0, 0), 0);
}

TEST_F(GroupTest, WalksHoldTheElementsOfTheChains) {
  // Two phases of one parent, 1-2 and 2-3, the second with a transition on
  // its end; a third group without parent, 3-7.
  element(1, 0);
  element(2, 100);
  element(3, 250);
  element(7, 300);
  element(10, 20);  // a transition of boundary 3
  t_l.t(3)->transition = 10;
  CBoundaryGroup* a = b_l.add(1, 2, 9, op_ordered_group, op_boundary, op_boundary);
  CBoundaryGroup* b = b_l.add(2, 3, 9, op_ordered_group, op_boundary, op_boundary);
  b_l.add(3, 7, 0, op_ordered_group, op_boundary, op_boundary);
  for (int m : {4, 5, 6}) {
    element(m, 10 + 20 * m);
    (m < 6 ? a : b)->add(m);
    (m < 6 ? a : b)->associate(m);
  }
  b->associate(11);  // not an element: passed over
  b->add(11);        // a member that is not an element stays, as a null
  b->transition_list.add(10);
  // The first move resolves the walks.
  a->bendertrial();
  a->resetbend();
  ASSERT_TRUE(model_walks.fixed);
  const ModelWalks::GroupWalk& wa = model_walks.groups[0];
  const ModelWalks::GroupWalk& wb = model_walks.groups[1];
  const ModelWalks::GroupWalk& wc = model_walks.groups[2];
  using Elements = std::vector<CTimeSample*>;
  EXPECT_EQ(wa.associated, (Elements{t_l.t(4), t_l.t(5)}));
  EXPECT_EQ(wb.associated, (Elements{t_l.t(6)}));
  EXPECT_EQ(wb.members, (Elements{t_l.t(6), nullptr}));
  EXPECT_TRUE(wa.transitions.empty());
  EXPECT_EQ(wb.transitions, (Elements{t_l.t(10), t_l.t(10)}));  // the end's, then the list's
  EXPECT_EQ(wc.transitions, (Elements{t_l.t(10)}));             // the start's
  EXPECT_EQ(wb.start, t_l.t(2));
  EXPECT_EQ(wb.end, t_l.t(3));
  EXPECT_EQ(wa.shift_partners, (std::vector<int>{0, 1}));  // both have a parent
  EXPECT_EQ(wc.shift_partners, (std::vector<int>{2}));
  // Renumbering, or clearing the elements, drops the walks.
  b_l.replace_refs(6, 5);
  EXPECT_FALSE(model_walks.fixed);
  fix_model_walks();
  t_l.clear();
  EXPECT_FALSE(model_walks.fixed);
  EXPECT_TRUE(model_walks.groups.empty());
}

TEST_F(GroupTest, ShiftLimits) {
  // Two phases in a row, 1-2 and 2-3, both of one parent: boundary 2 may
  // move up to 3's value and down to 1's.
  element(1, 0);
  element(2, 100);
  element(3, 250);
  b_l.add(1, 2, 9, op_ordered_group, op_boundary, op_boundary);
  b_l.add(2, 3, 9, op_ordered_group, op_boundary, op_boundary);
  EXPECT_DOUBLE_EQ(b_l.shiftupperlimit(0, 0, 2), 150);
  EXPECT_DOUBLE_EQ(b_l.shiftlowerlimit(1, 2, 0), -100);
  // A boundary's own upper caps the room.
  t_l.t(2)->upper = 120;
  EXPECT_DOUBLE_EQ(b_l.shiftupperlimit(0, 0, 2), 20);
  EXPECT_EQ(b_l.shiftupperlimit(0, 0, 0), undefined_value);
  // No room without any limit: no shift rather than one of 1e99.
  EXPECT_EQ(b_l.shiftupperlimit(1, 0, 3), undefined_value);
}

TEST_F(GroupTest, WeedingDuplicateGroups) {
  CBoundaryGroup* a = phase(op_boundary, op_boundary, 2);
  CBoundaryGroup* b = b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary);
  CBoundaryGroup* other = b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary_ramp);
  for (int m : {3, 4, 8}) {
    b->add(m);
    b->associate(m);
    other->add(m);
  }
  b_l.weed_groups();
  EXPECT_EQ(a->contents.count(), 2);
  EXPECT_EQ(b->contents.count(), 1);
  EXPECT_TRUE(b->contents.contains(8));
  EXPECT_EQ(b->associations.count(), 1);
  EXPECT_EQ(other->contents.count(), 3);
}

TEST_F(GroupTest, GroupLines) {
  open_result_file();
  CBoundaryGroup* g = phase(op_boundary, op_boundary_ramp, 2);
  g->k = 0.5;
  g->scale = 7;
  b_l.report();
  const std::string text = result_text();
  const std::string head = "model.group[0]= { start:1, start_op:\"" +
                           std::string(p_op_name(op_boundary)) + "\", end:2, end_op:\"" +
                           p_op_name(op_boundary_ramp) + "\", parent:9, type:\"" +
                           p_op_name(op_ordered_group) + "\" };\n";
  const char* lines[] = {"model.group=[];\n", "model.group[0].contents=[3,4];\n",
                         "model.group[0].associations=[3,4];\n", "model.group[0].k=0.5;\n",
                         "model.group[0].scale=7;\n"};
  EXPECT_NE(text.find(head), std::string::npos) << text;
  for (const char* l : lines) EXPECT_NE(text.find(l), std::string::npos) << l << text;
  EXPECT_EQ(text.find("depth_list"), std::string::npos);
  EXPECT_EQ(text.find("transition_list"), std::string::npos);
}

}  // namespace
