// Calculation of element trees without sampling: items, combinations of
// children, functions of distributions, grid distributions and the guards
// against values that no grid can hold.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "model/calcalc.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

namespace {

class CalcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kill_string_manager();
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
    reset_settings();
    reset_report_state();
    reset_calrep_state();
    reset_calstruc_state();
    reset_caloper_state();
    reset_calcalc_state();
    reset_working();
    output = nullptr;
    reportbat = 0;  // no summary records: no fallback file in the current directory
    report = std::tmpfile();
    reportfile = report;
    init_caloper();
  }
  void TearDown() override {
    delete tree;
    tree = nullptr;
    reportfile = nullptr;
    if (report) std::fclose(report);
    reset_calstruc_state();
    reset_calcurve_state();
  }

  // Everything written to the result file so far.
  std::string written() {
    std::fflush(report);
    std::rewind(report);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, report)) > 0) s.append(buf, n);
    std::fseek(report, 0, SEEK_END);
    return s;
  }

  void load_curve() {
    std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
    ASSERT_EQ(initcalcurv(), 1);
    ASSERT_NE(bp, nullptr);
    ASSERT_GT(bp->count, 100u);
  }

  // A tree under an op-70 container, numbered as the main loop numbers it.
  CDateGroup* top(std::vector<CDateGroup*> children) {
    tree = new CDateGroup(op_container, "");
    for (CDateGroup* c : children) tree->append_child(c);
    tree->number_group();
    return tree;
  }

  static CDateGroup* item(int op, const char* name, double v, double e, double res = 0) {
    CDateGroup* g = new CDateGroup(op, name);
    g->item_value = v;
    g->item_error = e;
    g->item_res = res != 0 ? res : e;
    return g;
  }

  static CDateGroup* group(int op, const char* name, std::vector<CDateGroup*> children) {
    CDateGroup* g = new CDateGroup(op, name);
    for (CDateGroup* c : children) g->append_child(c);
    return g;
  }

  static CDateGroup* constant(double v) {
    CDateGroup* g = new CDateGroup(op_expression, "");
    g->operator_char = '$';
    g->constant.type = result_real;
    g->constant.real = v;
    return g;
  }

  static CDateGroup* expression(char op, std::vector<CDateGroup*> operands) {
    CDateGroup* g = group(op_expression, "", operands);
    g->operator_char = op;
    return g;
  }

  static realarray* normal(double mean, double sd, double res) {
    realarray* a = makenormal(mean, sd, res);
    var_prob(a);
    return a;
  }

  // Whether the last warning carries text n.
  static bool last_warning_is(int n) { return std::strstr(lasterror, quilm_string(n)) != nullptr; }

  FILE* report = nullptr;
  CDateGroup* tree = nullptr;
};

// Mean of a distribution computed directly from its cells.
double direct_mean(const realarray* a) {
  double s = 0, st = 0;
  for (unsigned i = 0; i < a->count; ++i) {
    s += a->values[i];
    st += a->values[i] * (a->start + i * a->resolution);
  }
  return st / s;
}

// ---------------------------------------------------------------------------
// Functions of a distribution.

TEST_F(CalcTest, FunctionsThatAreNotMonotonicGatherEveryPreimage) {
  struct Case {
    char code;
    double centre, halfwidth, res;
    double expected_mean, tolerance;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      // |X| for X uniform on [-10, 10]: uniform on [0, 10].
      {'M', 0, 10, 0.05, 5.0, 0.15},
      // |X| for X uniform on [-2, 6]: mean (2*1 + 6*3)/8 = 2.5.
      {'M', 2, 4, 0.05, 2.5, 0.1},
      // sin X for X uniform on [0, pi]: mean 2/pi.
      {'S', pi / 2, pi / 2, 0.005, 2 / pi, 0.02},
      // cos X for X uniform on [-pi/2, pi/2]: mean 2/pi.
      {'C', 0, pi / 2, 0.005, 2 / pi, 0.02},
      // exp X is monotonic: X uniform on [0, 1] gives mean e - 1.
      {'E', 0.5, 0.5, 0.002, std::exp(1.0) - 1, 0.02},
  };
  for (const Case& c : cases) {
    realarray* x = maketophat(c.centre, c.halfwidth, c.res);
    ASSERT_NE(x, nullptr);
    realarray* y = calc_func(c.code, x);
    ASSERT_NE(y, nullptr) << c.code;
    EXPECT_NEAR(direct_mean(y), c.expected_mean, c.tolerance) << "function " << c.code;
    // The probability lies only where f takes values.
    EXPECT_DOUBLE_EQ(y->values[0], 0.0);
    EXPECT_DOUBLE_EQ(y->values[y->count - 1], 0.0);
    lose(x);
    lose(y);
  }
}

TEST_F(CalcTest, FunctionOfAConstantDistributionUsesCellWidthOne) {
  // sqrt gives 0 for every negative argument, so all images are equal.
  realarray* z = make(-10, 5, 1);
  ASSERT_NE(z, nullptr);
  for (unsigned i = 0; i < z->count; ++i) z->values[i] = 1;
  realarray* y = calc_func('Q', z);
  ASSERT_NE(y, nullptr);
  EXPECT_DOUBLE_EQ(y->resolution, 1.0);
  EXPECT_NEAR(direct_mean(y), 0.0, 1e-9);
  lose(y);
  lose(z);
}

// ---------------------------------------------------------------------------
// Guards: grid sizes, densities and non-finite values.

TEST_F(CalcTest, GridDistributionRefusesCellWidthOfZeroOrBelow) {
  for (double w : {0.0, -1.0, std::nan("")}) {
    CDateGroup* list = new CDateGroup(op_value_list, "");
    CDateGroup* g = item(op_grid_distribution, "grid", 0, 10, 0);
    g->item_res = w;
    g->append_child(list);
    top({g});
    lasterror[0] = 0;
    realarray* r = calc_group(tree, nullptr, 0);
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(last_warning_is(403)) << "width " << w << ": " << lasterror;
    EXPECT_EQ(likelihood_memory[g->own_number], nullptr);
    delete tree;
    tree = nullptr;
  }
}

TEST_F(CalcTest, GridDistributionFromAListNeverWritesPastItsCells) {
  CDateGroup* list = new CDateGroup(op_value_list, "");
  ttdataholder** tail = &list->data;
  for (int i = 0; i < 50; ++i) {  // far more values than the grid has cells
    ttdataholder* d = new ttdataholder{};
    d->datum.type = result_real;
    d->datum.real = 1 + i;
    *tail = d;
    tail = &d->next;
  }
  CDateGroup* g = item(op_grid_distribution, "grid", 10, 12, 1);
  g->item_res = 1;
  g->append_child(list);
  top({g});
  lose(calc_group(tree, nullptr, 0));
  realarray* kept = likelihood_memory[g->own_number];
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->count, 3u);
  // 1, 2, 3 normalised to a maximum of 1.
  EXPECT_NEAR(kept->values[0], 1.0 / 3, 1e-9);
  EXPECT_NEAR(kept->values[2], 1.0, 1e-9);
}

TEST_F(CalcTest, GridDistributionFromAListDownwardsStopsAtANonNumber) {
  CDateGroup* list = new CDateGroup(op_value_list, "");
  ttdataholder* a = new ttdataholder{};
  a->datum.type = result_real;
  a->datum.real = 2;
  ttdataholder* b = new ttdataholder{};
  b->datum.type = result_string;
  std::strcpy(b->datum.text, "x");
  ttdataholder* c = new ttdataholder{};
  c->datum.type = result_real;
  c->datum.real = 4;
  a->next = b;
  b->next = c;
  list->data = a;
  // From 14 down to 10: the first value fills the top cell.
  CDateGroup* g = item(op_grid_distribution, "grid", 14, 10, 1);
  g->item_res = 1;
  g->append_child(list);
  top({g});
  lose(calc_group(tree, nullptr, 0));
  realarray* kept = likelihood_memory[g->own_number];
  ASSERT_NE(kept, nullptr);
  EXPECT_NEAR(value(kept, 14), 1.0, 1e-9);
  EXPECT_NEAR(value(kept, 13), 0.0, 1e-9);
}

TEST_F(CalcTest, DensityAtWithoutADistributionGivesNoneAndWarns) {
  CDateGroup* d = new CDateGroup(op_density_at, "density");
  d->item_value = 5;
  d->append_child(item(op_item_no_distribution, "nothing", 0, 0));
  top({d});
  lasterror[0] = 0;
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(d->constant.type, result_none);
  EXPECT_TRUE(last_warning_is(403)) << lasterror;
}

TEST_F(CalcTest, DensityAtGivesTheDensityOfTheCombination) {
  CDateGroup* d = new CDateGroup(op_density_at, "density");
  d->item_value = 100;
  d->append_child(item(op_normal, "n", 100, 10, 0.1));
  top({d});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_EQ(d->constant.type, result_real);
  EXPECT_NEAR(d->constant.real, 1 / (10 * std::sqrt(2 * std::acos(-1.0))), 2e-3);
}

TEST_F(CalcTest, NonFiniteValuesMakeNoDistribution) {
  // An item whose parameter is not a finite number.
  CDateGroup* n = item(op_normal, "bad item", std::numeric_limits<double>::infinity(), 10, 1);
  // An expression multiplying a distribution by an infinite constant.
  CDateGroup* e = expression(
      '*', {item(op_normal, "x", 100, 10, 1), constant(std::numeric_limits<double>::infinity())});
  // A grid whose limit is not finite.
  CDateGroup* g = item(op_grid_distribution, "bad grid", 0, std::nan(""), 1);
  g->item_res = 1;
  g->append_child(new CDateGroup(op_value_list, ""));
  top({n, e, g});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(likelihood_memory[n->own_number], nullptr);
  EXPECT_EQ(likelihood_memory[e->own_number], nullptr);
  EXPECT_EQ(likelihood_memory[g->own_number], nullptr);
  const std::string out = written();
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("inf"), std::string::npos);
}

TEST_F(CalcTest, NonFiniteCurveOffsetIsRefusedAndLeavesTheCurveUsable) {
  load_curve();
  CDateGroup* offset = new CDateGroup(op_curve_offset, "dR");
  offset->item_value = std::numeric_limits<double>::infinity();
  offset->item_error = 10;
  CDateGroup* date = item(op_c14_bp, "after", 3000, 30);
  top({offset, date});
  lasterror[0] = 0;
  lose(calc_group(tree, nullptr, 0));
  EXPECT_TRUE(last_warning_is(403)) << lasterror;
  const realarray* d = likelihood_memory[date->own_number];
  ASSERT_NE(d, nullptr);
  for (unsigned i = 0; i < d->count; ++i) ASSERT_TRUE(std::isfinite(d->values[i])) << i;
  const std::string out = written();
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("inf"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Combinations.

TEST_F(CalcTest, SumDifferenceAndSpanMeansMatchDirectComputation) {
  const double res = 1;
  CDateGroup* s = group(
      op_sum, "sum", {item(op_normal, "s1", 1000, 20, res), item(op_normal, "s2", 1200, 30, res)});
  CDateGroup* a = item(op_normal, "a", 1000, 20, res);
  CDateGroup* b = item(op_normal, "b", 700, 15, res);
  CDateGroup* diff = new CDateGroup(op_minus, "a - b");
  diff->fill_oper("a", "b");
  CDateGroup* span =
      group(op_span, "span",
            {item(op_normal, "p1", 1000, 20, res), item(op_normal, "p2", 1060, 20, res)});
  top({s, a, b, diff, span});
  diff->number1 = a->own_number;
  diff->number2 = b->own_number;
  lose(calc_group(tree, nullptr, 0));

  // Sum: the mean of the unit-area members.
  ASSERT_NE(likelihood_memory[s->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[s->own_number]), 1100, res);

  // Difference: mean(a) - mean(b) from the members' written distributions.
  ASSERT_NE(likelihood_memory[diff->own_number], nullptr);
  const double expected_diff =
      direct_mean(likelihood_memory[a->own_number]) - direct_mean(likelihood_memory[b->own_number]);
  EXPECT_NEAR(direct_mean(likelihood_memory[diff->own_number]), expected_diff, res);

  // Span: E|max - min| computed directly from the two members' distributions.
  const realarray* p1 = likelihood_memory[span->first->own_number];
  const realarray* p2 = likelihood_memory[span->first->next->own_number];
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  double w = 0, wt = 0;
  for (unsigned i = 0; i < p1->count; ++i)
    for (unsigned j = 0; j < p2->count; ++j) {
      const double t1 = p1->start + i * p1->resolution, t2 = p2->start + j * p2->resolution;
      const double p = p1->values[i] * p2->values[j];
      w += p;
      wt += p * std::fabs(t1 - t2);
    }
  ASSERT_NE(likelihood_memory[span->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[span->own_number]), wt / w, res);
}

TEST_F(CalcTest, CombineWritesProductAgreementAndPosteriors) {
  CDateGroup* m1 = item(op_normal, "m1", 1000, 20, 1);
  CDateGroup* m2 = item(op_normal, "m2", 1010, 20, 1);
  CDateGroup* c = group(op_likelihood_product, "combined", {m1, m2});
  top({c});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_NE(likelihood_memory[c->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[c->own_number]), 1005, 1);
  // Each member's posterior is the product.
  ASSERT_NE(posterior_memory[m1->own_number], nullptr);
  ASSERT_NE(posterior_memory[m2->own_number], nullptr);
  EXPECT_NEAR(direct_mean(posterior_memory[m1->own_number]), 1005, 1);
  const std::string out = written();
  char key[64];
  std::snprintf(key, sizeof key, "qmd[%d].posterior.agreement=", m1->own_number);
  EXPECT_NE(out.find(key), std::string::npos);
  std::snprintf(key, sizeof key, "qmd[%d].likelihood.overallAgreement=", c->own_number);
  const size_t at = out.find(key);
  ASSERT_NE(at, std::string::npos);
  // Two close dates agree well: the combined index is near 100%.
  EXPECT_GT(std::atof(out.c_str() + at + std::strlen(key)), 90.0);
  std::snprintf(key, sizeof key,
                "qmd[%d].likelihood.overallAgreementText=\"n=2 Acomb=", c->own_number);
  EXPECT_NE(out.find(key), std::string::npos);
}

TEST_F(CalcTest, CombineOfASingleMemberWritesNoTestAndAcombEqualsA) {
  CDateGroup* m1 = item(op_normal, "m1", 1000, 20, 1);
  CDateGroup* c = group(op_likelihood_product, "single", {m1});
  top({c});
  lose(calc_group(tree, nullptr, 0));
  const std::string out = written();
  EXPECT_EQ(out.find(quilm_string(57)), std::string::npos);
  char key[64];
  std::snprintf(key, sizeof key, "qmd[%d].posterior.agreement=", m1->own_number);
  const size_t a = out.find(key);
  std::snprintf(key, sizeof key, "qmd[%d].likelihood.overallAgreement=", c->own_number);
  const size_t ac = out.find(key);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(ac, std::string::npos);
  const double A = std::atof(out.c_str() + a + std::strlen("qmd[].posterior.agreement=") +
                             std::to_string(m1->own_number).size());
  EXPECT_NEAR(A, std::atof(out.c_str() + ac + std::strlen(key)), 0.05);
}

TEST_F(CalcTest, RadiocarbonWeightedMeanIsFormedInF14C) {
  load_curve();
  CDateGroup* a = item(op_c14_bp, "Lab A", 3000, 30);
  CDateGroup* b = item(op_c14_bp, "Lab B", 3040, 35);
  CDateGroup* m = group(op_c14_weighted_mean, "mean", {a, b});
  top({m});
  lose(calc_group(tree, nullptr, 0));

  double sw = 0, swx = 0, J = 0;
  const double ages[2] = {3000, 3040}, errs[2] = {30, 35};
  double x[2], e[2];
  for (int i = 0; i < 2; ++i) {
    x[i] = std::exp(-ages[i] / 8033);
    e[i] = x[i] * errs[i] / 8033;
    sw += 1 / (e[i] * e[i]);
    swx += x[i] / (e[i] * e[i]);
  }
  const double mean = swx / sw;
  for (int i = 0; i < 2; ++i) J += (x[i] - mean) * (x[i] - mean) / (e[i] * e[i]);
  const double age = -8033 * std::log(mean);
  const double err = 8033 * std::sqrt(1 / sw) / mean;
  EXPECT_DOUBLE_EQ(m->item_value, std::round(age));
  EXPECT_DOUBLE_EQ(m->item_error, std::ceil(err));
  ASSERT_NE(likelihood_memory[m->own_number], nullptr);

  char text[128];
  std::snprintf(text, sizeof text, "qmd[%d].likelihood.testText=\"df=1 T=%3.1lf(5%% %3.1lf)\";",
                m->own_number, J, t_level(1));
  EXPECT_NE(written().find(text), std::string::npos) << text;
}

TEST_F(CalcTest, QuestionedMembersCountNeitherInTheMeanNorInItsTest) {
  CDateGroup* a = item(op_calendar_date, "a", 1000, 10);
  CDateGroup* q = item(op_calendar_date, "q", 2000, 10);
  q->question = 1;
  CDateGroup* m = group(op_calendar_weighted_mean, "mean", {a, q});
  top({m});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_DOUBLE_EQ(m->item_value, 1000);
  EXPECT_DOUBLE_EQ(m->item_error, 10);
  // A mean of one member writes no test line.
  EXPECT_EQ(written().find("testText"), std::string::npos);
}

TEST_F(CalcTest, CurveChosenInsideAGroupIsRestoredAfterIt) {
  load_curve();
  CDateGroup* offset = new CDateGroup(op_curve_offset, "dR");
  offset->item_value = 100;
  offset->item_error = 20;
  CDateGroup* inside = item(op_c14_bp, "inside", 3000, 30);
  CDateGroup* g = group(op_group, "phase", {offset, inside});
  CDateGroup* after = item(op_c14_bp, "after", 3000, 30);
  top({g, after});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(inside->deltaR, offset->own_number);
  EXPECT_EQ(after->deltaR, 0);
  EXPECT_EQ(calno, 0);
  // The offset shifts the calibrated distribution to later (younger) dates.
  ASSERT_NE(likelihood_memory[inside->own_number], nullptr);
  ASSERT_NE(likelihood_memory[after->own_number], nullptr);
  EXPECT_GT(direct_mean(likelihood_memory[inside->own_number]),
            direct_mean(likelihood_memory[after->own_number]));
}

TEST_F(CalcTest, ExpressionsOfConstantsAndDistributions) {
  // 2000 - X for X ~ N(100, 10): mirrored and moved.
  CDateGroup* e = expression('-', {constant(2000), item(op_normal, "X", 100, 10, 0.5)});
  // X / 2: stretched by one half.
  CDateGroup* h = expression('/', {item(op_normal, "Y", 100, 10, 0.5), constant(2)});
  // 3 * 4 of two constants is a constant.
  CDateGroup* k = expression('*', {constant(3), constant(4)});
  // X ^ 2 for X uniform on [1, 2]: mean 7/3; 2 ^ Y for Y uniform on [0, 1]: mean 1/ln 2.
  CDateGroup* sq = expression('^', {item(op_tophat, "U1", 1.5, 0.5, 0.001), constant(2)});
  CDateGroup* pw = expression('^', {constant(2), item(op_tophat, "U2", 0.5, 0.5, 0.001)});
  top({e, h, k, sq, pw});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_NE(likelihood_memory[sq->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[sq->own_number]), 7.0 / 3, 0.02);
  ASSERT_NE(likelihood_memory[pw->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[pw->own_number]), 1 / std::log(2.0), 0.02);
  ASSERT_NE(likelihood_memory[e->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[e->own_number]), 1900, 0.5);
  ASSERT_NE(likelihood_memory[h->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[h->own_number]), 50, 0.5);
  ASSERT_EQ(k->constant.type, result_real);
  EXPECT_DOUBLE_EQ(k->constant.real, 12);
}

TEST_F(CalcTest, SapEstimateNeedsBothCoefficients) {
  EXPECT_EQ(make_sap(100, 0, 10, 5), nullptr);
  EXPECT_EQ(make_sap(100, 10, 10, 0), nullptr);
  realarray* a = make_sap(100, 20, 5, 30);
  ASSERT_NE(a, nullptr);
  // Nothing below the minimum number of rings.
  EXPECT_DOUBLE_EQ(value(a, 102), 0.0);
  EXPECT_GT(arp_max(a), 0.99);
  lose(a);
}

TEST_F(CalcTest, OffsetWithErrorConvolvesAndWithoutMoves) {
  realarray* a = normal(100, 10, 0.5);
  a = do_offs(a, 50, 0, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(direct_mean(a), 150, 0.1);
  a = do_offs(a, 0, 20, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(direct_mean(a), 150, 0.5);
  double s = 0, s2 = 0, m = direct_mean(a);
  for (unsigned i = 0; i < a->count; ++i) {
    const double t = a->start + i * a->resolution;
    s += a->values[i];
    s2 += a->values[i] * (t - m) * (t - m);
  }
  EXPECT_NEAR(std::sqrt(s2 / s), std::sqrt(10.0 * 10 + 20 * 20), 1.0);
  lose(a);
}

}  // namespace
