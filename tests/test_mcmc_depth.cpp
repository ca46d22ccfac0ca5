// Depth models: interpolated points (numbers, depths, order of creation and
// their place beyond every number the run has used), the rate cap, the
// deposition terms of a Poisson-process model and the calculators of a
// fixed-shape model, automatic boundary depths, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"
#include "runtime/stringma.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

class DepthTest : public QuilmTest {
 protected:
  // A sampled element n at depth z.
  static CTimeSample* element(int n, double z) {
    CTimeSample* s = sampled_at(n, undefined_value);
    s->z = z;
    return s;
  }
  // A depth model of type `type` from boundary 1 (depth zs) to boundary 2
  // (depth ze), parent 3, with members 4, 5, ... at the given depths.
  CBoundaryGroup* model(int type, double zs, double ze, std::vector<double> depths, double rate = 1,
                        int start_op = op_boundary, int end_op = op_boundary) {
    element(1, zs)->op = start_op;
    element(2, ze)->op = end_op;
    element(3, undefined_value)->op = type;
    CBoundaryGroup* g = b_l.add(1, 2, 3, type, start_op, end_op);
    g->rate = rate;
    g->k = 1;
    int n = 4;
    for (double z : depths) {
      element(n, z);
      g->add(n);
      g->associate(n);
      ++n;
    }
    return g;
  }
  static std::vector<int> values(const CChain& c) {
    std::vector<int> v;
    for (int x : c) v.push_back(x);
    return v;
  }
  bool warned(const char* detail) const {
    return log_text().find(std::string(quilm_string(txt_model_invalid)) + " - " + detail) !=
           std::string::npos;
  }
};

TEST_F(DepthTest, PointsAtSuccessiveHalvings) {
  CBoundaryGroup* g = model(op_ordered_pressure, 0, 1, {});
  const int first = t_l.n_slots;
  g->interpolate_model(1, 2, 0.25);
  // Three points, numbered in a row in depth order, the middle one made first.
  EXPECT_EQ(values(g->depth_list), (std::vector<int>{1, first + 1, first, first + 2, 2}));
  EXPECT_EQ(values(t_l.t(3)->age_depth), values(g->depth_list));
  const double depth[] = {0.25, 0.5, 0.75};
  const int below[] = {1, 1, first + 1};
  const int above[] = {first + 1, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const CTimeSample* p = t_l.t(first + i);
    EXPECT_DOUBLE_EQ(p->z, depth[i]);
    EXPECT_EQ(p->op, op_item_no_distribution);
    EXPECT_EQ(p->name, depthModel);
    EXPECT_EQ(p->type, time_date);
    EXPECT_EQ(p->calculator, TimeInterpolate);
    EXPECT_EQ(values(p->param), (std::vector<int>{first + i, below[i], above[i]}));
    EXPECT_EQ(p->boundary_group, g->index);
  }
  EXPECT_EQ(t_l.n_slots, first + 3);
  EXPECT_GE(dgmax, first + 3);  // never handed out again in the run
}

TEST_F(DepthTest, NumbersBeyondEveryNumberInUse) {
  // The run has numbered up to 49 in earlier statements: the model's two
  // items take 50 and 51, its points 52 upwards, and the counter moves on.
  dgmax = 50;
  CBoundaryGroup* g = model(op_ordered_deposition, 0, 1, {}, 2);
  g->create_depth_model(0);
  EXPECT_EQ(values(g->depth_list), (std::vector<int>{1, 52, 2}));
  EXPECT_DOUBLE_EQ(t_l.t(52)->z, 0.5);
  EXPECT_EQ(t_l.t(52)->calculator, nullptr);  // fixed-shape points get theirs later
  EXPECT_FALSE(t_l.exists(50));
  EXPECT_FALSE(t_l.exists(51));
  EXPECT_EQ(dgmax, 53);
}

TEST_F(DepthTest, TooManyPointsStopsInterpolation) {
  // Room for 7 points (7992..7998) after the two items: 15 do not fit.
  dgmax = max_elements - 10;
  CBoundaryGroup* g = model(op_ordered_deposition, 0, 16, {}, 1);
  g->create_depth_model(0);
  EXPECT_TRUE(warned("too many points")) << log_text();
  EXPECT_EQ(values(g->depth_list), (std::vector<int>{1, 2}));
  EXPECT_EQ(t_l.n_slots, max_elements - 8);
  EXPECT_LE(dgmax, max_elements);

  // Seven fit.
  reset_sampler_state();
  dgmax = max_elements - 10;
  g = model(op_ordered_deposition, 0, 8, {}, 1);
  g->create_depth_model(0);
  EXPECT_EQ(g->depth_list.count(), 9);
  EXPECT_TRUE(t_l.exists(max_elements - 2));
}

TEST_F(DepthTest, RateCappedAtAThousandPoints) {
  CBoundaryGroup* g = model(op_ordered_deposition, 0, 2000, {}, 1);
  g->create_depth_model(0);
  EXPECT_DOUBLE_EQ(g->rate, 0.5);
}

TEST_F(DepthTest, MembersSortedInTheModelsDirection) {
  struct Case {
    double zs, ze;
    std::vector<int> order;
  };
  const Case cases[] = {{0, 30, {5, 6, 4}}, {30, 0, {4, 6, 5}}};
  for (const Case& c : cases) {
    reset_sampler_state();
    CBoundaryGroup* g = model(op_ordered_deposition, c.zs, c.ze, {25, 5, 15}, 0.01);
    g->create_depth_model(0);
    EXPECT_EQ(values(g->contents), c.order);
    std::vector<int> all = {1};
    all.insert(all.end(), c.order.begin(), c.order.end());
    all.push_back(2);
    EXPECT_EQ(values(g->depth_list), all);
  }
  // Without rate the depth list is the member list.
  reset_sampler_state();
  CBoundaryGroup* g = model(op_ordered_deposition, 0, 30, {25, 5, 15}, 0);
  g->create_depth_model(0);
  EXPECT_EQ(values(g->depth_list), (std::vector<int>{4, 5, 6}));
}

TEST_F(DepthTest, PoissonModelTermsAndConstraints) {
  CBoundaryGroup* g = model(op_ordered_pressure, 0, 30, {25, 5, 15}, 0.1);
  g->k = 2;
  g->scale = 7;
  b_l.find_probabilities();
  EXPECT_EQ(p_l.log_mode, prob_log);
  struct Want {
    TermFunction f;
    int x, y;
  };
  const Want want[] = {{LnPropBalance, 1, 2},
                       {LnPropPressure, 1, 5},
                       {LnPropPressure, 5, 6},
                       {LnPropPressure, 6, 4},
                       {LnPropPressure, 4, 2}};
  ASSERT_EQ(p_l.count, 5);
  for (int i = 0; i < 5; ++i) {
    const CProportion* p = p_l.p(i);
    EXPECT_EQ(p->func, want[i].f) << i;
    EXPECT_EQ(p->param[0], 0);
    EXPECT_EQ(p->param[1], want[i].x) << i;
    EXPECT_EQ(p->param[2], want[i].y) << i;
    EXPECT_EQ(p->param[6], 7);
    EXPECT_EQ(p->k, 2);
  }
  // The first deposition term drives the fraction moves.
  EXPECT_EQ(g->pressure_fn, LnPropPressure);
  EXPECT_EQ(g->pressure_params[term_entry_self], 1);
  EXPECT_EQ(g->pressure_params[6], 7);
  // start < end, and each link of the depth order once.
  const int links[][2] = {{1, 2}, {1, 5}, {5, 6}, {6, 4}, {4, 2}};
  EXPECT_EQ(c_l.count, 5);
  for (const auto& l : links) {
    bool found = false;
    for (int i = 0; i < c_l.count; ++i)
      found = found || (c_l.c(i)->earlier == l[0] && c_l.c(i)->later == l[1]);
    EXPECT_TRUE(found) << l[0] << "<" << l[1];
  }
}

TEST_F(DepthTest, EdgePairsOfPoissonModels) {
  struct Case {
    int start_op, end_op;
    std::vector<TermFunction> f;
    std::vector<std::vector<int>> rec;  // entries 0..4
  };
  const Case cases[] = {
      {op_boundary,
       op_boundary_exponential,
       {LnPropExponentialBalance, PropExponential, PropExponential, LnPropExponentialPressure,
        LnPropExponentialPressure},
       {{0, 1, 5, 1, 2}, {4, 1, 2, 0, 0}, {5, 1, 2, 0, 0}, {0, 1, 4, 1, 2}, {0, 4, 5, 1, 2}}},
      {op_boundary_ramp,
       op_boundary,
       {LnPropLinearBalance, PropRamp, PropRamp, LnPropLinearPressure, LnPropLinearPressure,
        LnPropLinearPressure},
       {{0, 2, 1, 2, 1},
        {4, 2, 1, 0, 0},
        {5, 2, 1, 0, 0},
        {0, 4, 1, 2, 1},
        {0, 5, 4, 2, 1},
        {0, 2, 5, 2, 1}}},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    model(op_ordered_pressure, 0, 30, {10, 20}, 0.1, c.start_op, c.end_op);
    b_l.find_probabilities();
    ASSERT_EQ(p_l.count, static_cast<int>(c.f.size()));
    for (int i = 0; i < p_l.count; ++i) {
      EXPECT_EQ(p_l.p(i)->func, c.f[i]) << i;
      EXPECT_EQ(std::vector<int>(p_l.p(i)->param, p_l.p(i)->param + 5), c.rec[i]) << i;
    }
  }
}

TEST_F(DepthTest, NoDesignatedTermNoPoints) {
  // An exponential edge without members designates no deposition term: no
  // point is made whose fraction move would need one.
  CBoundaryGroup* g = model(op_ordered_pressure, 0, 1, {}, 4, op_boundary, op_boundary_exponential);
  const int first = t_l.n_slots;
  b_l.find_probabilities();
  EXPECT_EQ(g->pressure_fn, nullptr);
  for (int n = first; n < t_l.n_slots; ++n) EXPECT_FALSE(t_l.exists(n)) << n;
  EXPECT_EQ(values(g->depth_list), (std::vector<int>{1, 2}));
  // No term names element 0 as a point.
  for (int i = 0; i < p_l.count; ++i) {
    EXPECT_NE(p_l.p(i)->param[1], 0);
    EXPECT_NE(p_l.p(i)->param[2], 0);
  }
}

TEST_F(DepthTest, FixedShapeCalculators) {
  CBoundaryGroup* g = model(op_ordered_deposition, 0, 1, {}, 4);
  b_l.find_probabilities();
  const std::vector<int> list = values(g->depth_list);
  ASSERT_EQ(list.size(), 5u);
  for (int d : list) {
    const CTimeSample* s = t_l.t(d);
    if (d == 1 || d == 2) {
      EXPECT_EQ(s->calculator, nullptr);  // the boundaries stay sampled
      continue;
    }
    EXPECT_EQ(s->calculator, TimeUniformDeposition);
    EXPECT_EQ(values(s->param), (std::vector<int>{d, 1, 2}));
  }
  EXPECT_EQ(c_l.count, 1);
  EXPECT_EQ(p_l.count, 0);
}

TEST_F(DepthTest, FixedShapeModelLeftWithoutPoints) {
  // Without a rate the depth list is the one member, which the start boundary
  // takes as its automatic depth: nothing is left to place, and the model
  // says so instead of reading the empty list.
  CBoundaryGroup* g = model(op_ordered_deposition, undefined_value, undefined_value, {10}, 0,
                            op_boundary, op_boundary_exponential);
  b_l.find_probabilities();
  EXPECT_TRUE(g->depth_list.empty());
  EXPECT_TRUE(warned(p_op_name(op_ordered_deposition)));
  EXPECT_EQ(t_l.t(1)->calculator, TimeEqual);
  EXPECT_EQ(t_l.t(2)->calculator, nullptr);
  EXPECT_EQ(c_l.count, 0);
}

TEST_F(DepthTest, AutomaticStartDepth) {
  open_result_file();
  CBoundaryGroup* g = model(op_ordered_pressure, undefined_value, 30, {10, 20}, 0.01);
  c_l.add(4, 5);
  b_l.find_probabilities();
  EXPECT_DOUBLE_EQ(t_l.t(1)->z, 10);
  EXPECT_NE(result_text().find("qmd[1].autoz=true;\nqmd[1].data.z=10;\n"), std::string::npos)
      << result_text();
  EXPECT_FALSE(g->contents.contains(4));
  EXPECT_FALSE(g->associations.contains(4));
  EXPECT_EQ(t_l.t(1)->calculator, TimeEqual);
  EXPECT_EQ(values(t_l.t(1)->param), (std::vector<int>{4}));
  EXPECT_EQ(c_l.c(0)->earlier, 1);  // the constraint 4 < 5 now starts at the boundary
}

TEST_F(DepthTest, Failures) {
  struct Case {
    double zs, ze;
    std::vector<double> depths;
    double k;
    const char* detail;  // null: the op name of the group type
    int terms;
  };
  const Case cases[] = {
      {0, 30, {10}, 0, "k value not above 0", 0},
      {undefined_value, undefined_value, {undefined_value}, 1, nullptr, -1},
      {5, 5, {5}, 1, nullptr, -1},
      {0, undefined_value, {5}, 1, nullptr, -1},  // no direction
      {0, 0, {0, 5}, 1, "z range zero", 4},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    std::fflush(log_);
    const size_t before = log_text().size();
    CBoundaryGroup* g = model(op_ordered_pressure, c.zs, c.ze, c.depths, 1);
    g->k = c.k;
    b_l.find_probabilities();
    const std::string log = log_text().substr(before);
    const std::string want = std::string(quilm_string(txt_model_invalid)) + " - " +
                             (c.detail ? c.detail : p_op_name(op_ordered_pressure));
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    if (c.terms >= 0) {
      EXPECT_EQ(p_l.count, c.terms) << want;
    }
  }
}

}  // namespace
