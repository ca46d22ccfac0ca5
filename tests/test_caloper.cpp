// Distribution algebra, statistics, the two tests and the random numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/draws.h"
#include "support/quilm_state.h"

namespace {

// Fixture that fixes the random seed for every test, with helpers that build a normal curve on a
// grid and look for a message in lasterror.
class CalOper : public QuilmTest {
 protected:
  void SetUp() override {
    setenv("QUILM_SEED", "20261214", 1);  // before the generator is reseeded
    QuilmTest::SetUp();
  }
  void TearDown() override {
    // The variable is removed after the base teardown, so later fixtures draw from their own seed.
    QuilmTest::TearDown();
    unsetenv("QUILM_SEED");
  }
  // Builds a grid from mean - 6 sigma spanning 12 sigma in cells of width res, filled with an
  // unscaled Gaussian whose peak is 1 at the mean; at mean 1000, sigma 30, res 1 that is 360 cells
  // from 820.
  realarray* normal(double mean, double sigma, double res) {
    realarray* a = keep(make(mean - 6 * sigma, 12 * sigma, res));
    for (uint32_t i = 0; i < a->count; ++i)
      a->values[i] = std::exp(-0.5 * std::pow((a->start + i * res - mean) / sigma, 2));
    return a;
  }
  // True when lasterror contains the text numbered text in the string table.
  bool warned(int text) { return std::strstr(lasterror, quilm_string(text)) != nullptr; }
};

// test reports a null operand as txt_no_distribution, adding " - " and oper_comment to the
// message, and an empty array checked with 0 as txt_no_values; a filled array checked with 1
// passes.
TEST_F(CalOper, OperandCheck) {
  std::strcpy(oper_comment, "Item B");
  EXPECT_EQ(test(nullptr, 1), 0);
  EXPECT_TRUE(warned(txt_no_distribution));
  EXPECT_NE(std::strstr(lasterror, " - Item B"), nullptr) << lasterror;
  lasterror[0] = 0;
  EXPECT_EQ(test(keep(make(0, 0, 0)), 0), 0);
  EXPECT_TRUE(warned(txt_no_values));
  EXPECT_EQ(test(table(0, 1, {1}), 1), 1);
}

// var_prob turns chi-square cells v into probabilities exp(-v/2): 110 is one width from the
// centre, so v = 1 and the value is exp(-0.5), while the centre cell becomes 1.
TEST_F(CalOper, ChiSquareToProbability) {
  realarray* a = keep(make(50, 100, 1));
  for (uint32_t i = 0; i < a->count; ++i) a->values[i] = std::pow((50.0 + i - 100) / 10, 2);
  a->form = form_chi_square_normal;
  a->centre = 100;
  a->width = 10;
  // The chi-square normal form becomes form_normal and keeps its centre, while a plain table stays
  // form_table.
  var_prob(a);
  EXPECT_EQ(a->form, form_normal);
  EXPECT_EQ(a->centre, 100);
  EXPECT_NEAR(value(a, 110), std::exp(-0.5), 1e-12);
  EXPECT_EQ(a->values[50], 1.0);
  realarray* b = table(0, 1, {0, 2, -3000});
  var_prob(b);
  EXPECT_EQ(b->form, form_table);
  EXPECT_NEAR(b->values[1], std::exp(-1.0), 1e-12);
  // A cell of -3000 must not give an infinite probability.
  EXPECT_TRUE(std::isfinite(b->values[2]));
}

// integrate sums the cells into a cumulative curve scaled to end at 1 and moves the start by half
// a cell: sums 1, 3, 4 over 4 give 0.25, 0.75, 1 from 10.5; differentiate undoes this, with the
// peak scaled to 1.
TEST_F(CalOper, IntegrateAndDifferentiate) {
  realarray* a = table(10, 1, {1, 2, 1});
  integrate(a, 1);
  EXPECT_EQ(cells(a), (std::vector<double>{0.25, 0.75, 1}));
  EXPECT_EQ(a->start, 10.5);
  EXPECT_EQ(a->cumulative, 1);
  differentiate(a, 1);
  EXPECT_EQ(cells(a), (std::vector<double>{0.5, 1, 0.5}));
  EXPECT_EQ(a->start, 10);
  EXPECT_EQ(a->cumulative, 0);
  realarray* b = table(0, 2, {1, 2, 1});
  // Direction -1 sums from the top end, so the curve falls from 1, and the start moves half of
  // width 2 down to -1.
  integrate(b, -1);
  EXPECT_EQ(cells(b), (std::vector<double>{1, 0.75, 0.25}));
  EXPECT_EQ(b->start, -1);
}

// multiply puts the product on the finer grid, reading a between its cells: 1, 1.5, 2, 2.5, 3,
// then 3 kept flat past its end, each times 2; b is left as it was.
TEST_F(CalOper, MultiplyFactorNormalise) {
  realarray* a = table(0, 2, {1, 2, 3});
  realarray* b = table(0, 1, {2, 2, 2, 2, 2, 2});
  multiply(a, b);
  EXPECT_EQ(a->resolution, 1);
  EXPECT_EQ(cells(a), (std::vector<double>{2, 3, 4, 5, 6, 6}));
  EXPECT_EQ(b->count, 6u);
  // normalise scales the peak to 1, so 2..6 becomes 1/3..1.
  normalise(a);
  EXPECT_DOUBLE_EQ(arp_max(a), 1);
  EXPECT_DOUBLE_EQ(arp_min(a), 2.0 / 6);
  // Scaling by infinity is refused and leaves every cell as it was.
  factor(a, INFINITY);  // refused: no infinity reaches a cell
  EXPECT_DOUBLE_EQ(arp_max(a), 1);
  normalise(nullptr);
  EXPECT_TRUE(warned(txt_no_distribution));
  realarray* z = table(0, 1, {0, 0});
  normalise(z);
  EXPECT_TRUE(warned(txt_no_values));
  EXPECT_EQ(cells(z), (std::vector<double>{0, 0}));
  realarray* f = table(0, 1, {2, 4});
  f->form = form_normal;
  // A curve held in the normal form is left as it is by normalise.
  normalise(f);
  EXPECT_EQ(cells(f), (std::vector<double>{2, 4}));
}

// sum and sumsqr weight each cell by the width: (1+2+1)·2 = 8 and (1+4+1)·2 = 12; convergence is 1
// for a curve against itself and 0 for curves that do not overlap.
TEST_F(CalOper, SumsOverlapsAndConvergence) {
  realarray* a = table(0, 2, {1, 2, 1});
  EXPECT_DOUBLE_EQ(sum(a), 8);
  EXPECT_DOUBLE_EQ(sumsqr(a), 12);
  EXPECT_DOUBLE_EQ(convergence(a, a), 1);
  realarray* far = table(100, 2, {0, 1, 0});
  realarray* near = table(0, 2, {0, 1, 0});
  EXPECT_DOUBLE_EQ(convergence(near, far), 0);
  EXPECT_DOUBLE_EQ(overlap_integral(a, nullptr), 0);
  EXPECT_TRUE(warned(txt_no_distribution));
  // Pairs on different grids: never above 1. A pass histogram with a filled
  // end cell, read flat beyond it, against a longer posterior (samples 0..39
  // at width 1: overlap 1 + 2 x 38, squares 1 + 4 x 38 and 39); two normals
  // 10 apart (sigma 30) on shifted grids of widths 1 and 5: exp(-10^2/(4 30^2))
  // squared; a normal cut at 3.3 sigma against the whole one.
  std::vector<double> ones(40, 1.0);
  // The first sample cell is emptied so the histogram starts at 0 and rises.
  ones[0] = 0;
  struct Case {
    realarray *x, *y;
    double want, tol;
  } cases[] = {
      {table(0, 1, {0, 1, 2}), table(0, 1, ones), 77.0 * 77 / (153 * 39), 1e-12},
      {normal(1000, 30, 1), keep(make(830, 360, 5)), std::exp(-100.0 / 1800), 0.003},
      {keep(make(900, 200, 1)), normal(1000, 30, 1), 0.9999, 1e-4},
  };
  // The coarse operand is filled after it is built, with a normal at 1010, 10 away from the 1000
  // of its partner.
  for (uint32_t i = 0; i < cases[1].y->count; ++i)
    cases[1].y->values[i] = std::exp(-0.5 * std::pow((830.0 + 5 * i - 1010) / 30, 2));
  // A normal at 1000 on 900..1100, cut at about 3.3 sigma, to compare with the whole curve.
  for (uint32_t i = 0; i < cases[2].x->count; ++i)
    cases[2].x->values[i] = std::exp(-0.5 * std::pow((900.0 + i - 1000) / 30, 2));
  for (auto& c : cases) {
    const double v = convergence(c.x, c.y);
    EXPECT_LE(v, 1.0) << c.want;
    EXPECT_NEAR(v, c.want, c.tol);
    // convergence gives the same value with its operands in either order.
    EXPECT_DOUBLE_EQ(convergence(c.y, c.x), v);
  }
}

// addto with no total returns a new array whose cells sum to 1 and leaves b as it was; add_prop
// mixes 0.75 of a with 0.25 of c into a and scales the peak to 1, giving 1 and 1/3.
TEST_F(CalOper, AddtoAndAddProp) {
  realarray* b = table(0, 1, {1, 1});
  realarray* s = keep(addto(nullptr, b));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cells(s), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(cells(b), (std::vector<double>{1, 1}));
  realarray* a = table(0, 1, {1, 0});
  realarray* c = table(0, 1, {0, 1});
  realarray* m = add_prop(a, c, 0.25);
  EXPECT_EQ(m, a);
  EXPECT_EQ(cells(m), (std::vector<double>{1, 1.0 / 3}));
  // With no first operand add_prop warns and returns c's cells.
  realarray* copy = keep(add_prop(nullptr, c, 0.25));
  EXPECT_TRUE(warned(txt_no_distribution));
  EXPECT_EQ(cells(copy), cells(c));
}

// For 1, 2, 1 the mean is 1 and the variance (1 + 0 + 1)/4 = 0.5.
TEST_F(CalOper, Statistics) {
  realarray* a = table(0, 1, {1, 2, 1});
  EXPECT_DOUBLE_EQ(find_mean(a), 1);
  EXPECT_DOUBLE_EQ(find_sigma(a), std::sqrt(0.5));
  realarray* n = normal(1000, 30, 1);
  EXPECT_NEAR(find_mean(n), 1000, 1e-6);
  EXPECT_NEAR(find_sigma(n), 30, 0.05);
  EXPECT_NEAR(find_median(n), 1000, 0.5);
  // Far from 0 the moments keep their precision.
  realarray* d = table(1e7, 1, {1, 2, 1});
  // At 1e7 the spread still comes out as sqrt(0.5) to double precision.
  EXPECT_DOUBLE_EQ(find_sigma(d), std::sqrt(0.5));
  EXPECT_EQ(find_mean(nullptr), 0);
}

// find_shift gives the difference (sign -1) or the sum (+1) of two distributions: 1000 and 400
// give 600 or 1400, and sigmas 30 and 40 give sqrt(900 + 1600) = 50, with the peak scaled to 1.
TEST_F(CalOper, SumAndDifferenceOfNormals) {
  realarray* a = normal(1000, 30, 1);
  realarray* b = normal(400, 40, 1);
  struct Case {
    int sign;
    double mean;
  } cases[] = {{-1, 600}, {1, 1400}};
  for (auto c : cases) {
    realarray* r = keep(find_shift(a, b, c.sign));
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(find_mean(r), c.mean, 0.005 * c.mean) << c.sign;
    EXPECT_NEAR(find_sigma(r), 50, 0.25) << c.sign;
    EXPECT_DOUBLE_EQ(arp_max(r), 1);
    EXPECT_NEAR(value(r, c.mean + 50), std::exp(-0.5), 2e-3);
    EXPECT_NEAR(value(r, c.mean - 100), std::exp(-2.0), 2e-3);
    for (uint32_t i = 0; i < r->count; ++i) ASSERT_TRUE(std::isfinite(r->values[i]));
  }
  // Operands on different grids: the result is at the coarser width.
  realarray* c = normal(200, 20, 5);
  realarray* r = keep(find_shift(a, c, -1));
  EXPECT_EQ(r->resolution, 5);
  EXPECT_NEAR(find_mean(r), 800, 4);
  // Sigmas 30 and 20 give sqrt(1300), about 36.06.
  EXPECT_NEAR(find_sigma(r), std::sqrt(30 * 30 + 20 * 20.0), 0.01 * 36.06 + 0.5);
  EXPECT_NEAR(value(r, 800 + 36.06), std::exp(-0.5), 0.01);
  // Normals held in their analytic form are read as such between the cells
  // of the coarser operand: the difference is the normal N(600, 50) itself.
  realarray* fa = normal(1000, 30, 1);
  realarray* fb = normal(400, 40, 5);
  fa->form = fb->form = form_normal;
  fa->centre = 1000;
  fa->width = 30;
  fb->centre = 400;
  fb->width = 40;
  realarray* fr = keep(find_shift(fa, fb, -1));
  ASSERT_NE(fr, nullptr);
  EXPECT_EQ(fr->resolution, 5);
  for (uint32_t i = 0; i < fr->count; ++i) {
    const double z = (fr->start + 5.0 * i - 600) / 50;
    ASSERT_NEAR(fr->values[i], std::exp(-0.5 * z * z), 1e-5) << i;
  }
  EXPECT_EQ(fa->form, form_normal);  // the operands are untouched
  // A null operand gives a null result.
  EXPECT_EQ(find_shift(nullptr, a, 1), nullptr);
}

TEST_F(CalOper, VeryWideOperandsGoOntoACoarserGrid) {
  // Two normals of sigma 30000 and 40000 at 1-year cells would need about
  // 1e11 cell products: the operands are coarsened, and the result is still
  // the normal of the difference. A narrow operand takes little work and
  // keeps the grid.
  realarray* a = normal(1000, 30000, 1);
  realarray* b = normal(-5000, 40000, 1);
  realarray* narrow = normal(200, 3, 1);
  struct Case {
    realarray* x;
    realarray* y;
    int sign;
    double mean, sigma, resolution;
  } cases[] = {
      {a, b, -1, 6000, 50000, 10}, {a, b, 1, -4000, 50000, 10}, {b, narrow, -1, -5200, 40000, 1}};
  for (const auto& c : cases) {
    realarray* r = keep(find_shift(c.x, c.y, c.sign));
    ASSERT_NE(r, nullptr) << c.mean;
    if (c.resolution > 1)
      EXPECT_GT(r->resolution, c.resolution) << c.mean;
    else
      EXPECT_EQ(r->resolution, 1) << c.mean;
    EXPECT_NEAR(find_mean(r), c.mean, 0.01 * c.sigma) << c.mean;
    EXPECT_NEAR(find_sigma(r), c.sigma, 0.01 * c.sigma) << c.mean;
    EXPECT_DOUBLE_EQ(arp_max(r), 1);
  }
}

TEST_F(CalOper, InterruptionStopsASumAndReturnsNothing) {
  // A work file that cannot exist is found missing at the first poll.
  std::snprintf(workfilename, sizeof workfilename, "%s", "/nonexistent-dir/quilm.work");
  realarray* a = normal(1000, 300, 1);
  realarray* b = normal(400, 400, 1);
  // The progress depth before the calls, which must hold again after an interrupted sum.
  const int depth = workdepth;
  EXPECT_EQ(find_shift(a, b, 1), nullptr);
  reset_working();  // the existence test is made at most every 2 seconds
  EXPECT_EQ(find_shift(a, b, -1), nullptr);
  EXPECT_EQ(workdepth, depth);  // the progress level was closed
  workfilename[0] = 0;          // no work file: work goes on
  realarray* r = keep(find_shift(a, b, -1));
  EXPECT_NE(r, nullptr);
}

// arp_inv refuses a range that includes 0 and maps 2..4 onto 0.25..0.5; products and quotients of
// narrow normals follow the means, and for 10·20 the spread is sqrt(20²·0.5² + 10²·0.5²).
TEST_F(CalOper, ProductsAndQuotients) {
  realarray* x = table(-1, 0.5, {1, 1, 1, 1});  // -1 .. 1
  EXPECT_EQ(arp_inv(x), nullptr);
  realarray* y = table(2, 0.5, {1, 1, 1, 1});  // 2 .. 4
  realarray* inv = keep(arp_inv(y));
  ASSERT_NE(inv, nullptr);
  EXPECT_DOUBLE_EQ(inv->start, 0.25);
  EXPECT_EQ(inv->count, 4u);
  EXPECT_NEAR(inv->start + inv->size, 0.5, 1e-12);
  realarray* p = normal(10, 0.5, 0.05);
  realarray* q = normal(20, 0.5, 0.05);
  realarray* pq = keep(arp_mult(p, q));
  ASSERT_NE(pq, nullptr);
  EXPECT_NEAR(find_mean(pq), 200, 1);
  EXPECT_NEAR(find_sigma(pq), std::sqrt(100 * 0.25 + 400 * 0.25), 0.5);
  realarray* qp = keep(arp_divide(q, p));
  ASSERT_NE(qp, nullptr);
  EXPECT_NEAR(find_mean(qp), 2, 0.02);
  // find_mult with a third argument of 0 multiplies the mean by 3 exactly; 0.1 keeps the mean
  // within 0.1 of 30.
  realarray* m = keep(find_mult(p, 3, 0));
  EXPECT_NEAR(find_mean(m), 30, 1e-6);
  realarray* me = keep(find_mult(p, 3, 0.1));
  EXPECT_NEAR(find_mean(me), 30, 0.1);
}

// ttestval(n, T) checks T against t_level(n - 1): for n = 3, T = 6.0 fails with the message shown
// and T = 5.0 passes, clearing oper_comment; a single item always passes and NaN fails.
TEST_F(CalOper, ChiSquareTest) {
  EXPECT_DOUBLE_EQ(t_level(0), 0);
  EXPECT_DOUBLE_EQ(t_level(2), 5.991);
  EXPECT_DOUBLE_EQ(t_level(30), 36.415 + 6 * 1.157);
  EXPECT_EQ(ttestval(3, 6.0), 0);
  EXPECT_TRUE(warned(txt_xtest_failed));
  EXPECT_NE(std::strstr(lasterror, " - X2-Test: df=2 T=6.000(5% 6.0)"), nullptr) << lasterror;
  lasterror[0] = 0;
  std::strcpy(oper_comment, "Group");
  EXPECT_EQ(ttestval(3, 5.0), 1);
  EXPECT_EQ(lasterror[0], 0);
  EXPECT_EQ(oper_comment[0], 0);
  EXPECT_EQ(ttestval(1, 1e9), 1);
  EXPECT_EQ(ttestval(3, NAN), 0);
  EXPECT_EQ(std::strstr(lasterror, "nan"), nullptr) << lasterror;
}

// atestval fails when A is below the level for n and writes both values after " - " in the forms
// listed, with labels that depend on the sign of n; A equal to the level passes.
TEST_F(CalOper, AgreementTest) {
  EXPECT_DOUBLE_EQ(a_level(0), 60);
  EXPECT_NEAR(a_level(2), 50.0, 1e-9);
  EXPECT_NEAR(a_level(-4), 100 * std::pow(0.7071067811865 / 2, 0.5), 1e-9);
  struct Case {
    int n;
    double A;
    const char* detail;
  } cases[] = {
      {0, 59.9, "A= 59.9%(A'c= 60.0%)"},    {2, 40, "n=2 Acomb= 40.0%(An= 50.0%)"},
      {1, 40, "Acomb= 40.0%(A1= 70.7%)"},   {-1, 40, "A= 40.0%(A'1= 70.7%)"},
      {-4, 10, "n=4 A= 10.0%(A'n= 59.5%)"},
  };
  for (auto c : cases) {
    lasterror[0] = 0;
    EXPECT_EQ(atestval(c.n, c.A), 0) << c.n;
    EXPECT_TRUE(warned(txt_poor_agreement));
    const char* dash = std::strstr(lasterror, " - ");
    ASSERT_NE(dash, nullptr);
    EXPECT_STREQ(dash + 3, c.detail);
  }
  EXPECT_EQ(atestval(0, 60), 1);
}

// real_random stays strictly inside (0, 1) and reaches both ends; randsd stays within ±3 with mean
// near 0.
TEST_F(CalOper, RandomNumbers) {
  double lo = 1, hi = 0, total = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double u = real_random();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    total += u;
  }
  EXPECT_NEAR(total / n, 0.5, 0.005);
  EXPECT_LT(lo, 1e-4);
  EXPECT_GT(hi, 1 - 1e-4);
  double s = 0, s2 = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = randsd();
    ASSERT_GT(x, -3);
    ASSERT_LT(x, 3);
    s += x;
    s2 += x * x;
  }
  // The extreme draws stay strictly inside (0, 1).
  EXPECT_LT(unit_uniform(~uint64_t(0)), 1.0);
  // unit_uniform keeps the top 53 bits k and returns (k + 0.5)·2^-53: 0 gives 2^-54, 2^11 gives k
  // = 1 and so 1.5·2^-53, and all ones gives just under 1.
  EXPECT_EQ(unit_uniform(0), 0x1.0p-54);
  EXPECT_EQ(unit_uniform(uint64_t(1) << 11), 1.5 * 0x1.0p-53);
  EXPECT_NEAR(s / 20000, 0, 0.05);
  // A standard normal cut at ±3 has a spread of about 0.986 rather than 1.
  EXPECT_NEAR(std::sqrt(s2 / 20000), 0.986, 0.03);  // normal cut at 3 sd
  // QUILM_SEED makes a run repeatable.
  init_caloper();
  const double first = real_random();
  init_caloper();
  EXPECT_EQ(real_random(), first);
  EXPECT_NEAR(ErfInverse(std::erf(0.5)), 0.5, 1e-12);
  EXPECT_NEAR(ErfInverse(-std::erf(1.2)), -1.2, 1e-12);
  // An input of 1 returns 0 rather than an infinite value.
  EXPECT_EQ(ErfInverse(1), 0);
}

// With the fixed seed the draws follow their distributions: the share of
// draws below each quantile (derived here from the distribution's own cdf)
// agrees with its level.
TEST_F(CalOper, RandomDrawsMatchTheirQuantiles) {
  // The mass below -3, removed from both tails so that randsd's cut normal still has a total
  // probability of 1.
  const double phi3 = 0.5 * std::erfc(3 / std::sqrt(2.0));  // P(Z < -3)
  const auto truncated_normal_cdf = [phi3](double x) {
    return (0.5 * std::erfc(-x / std::sqrt(2.0)) - phi3) / (1 - 2 * phi3);
  };
  struct Case {
    const char* what;
    std::function<double()> draw;
    std::function<double(double)> quantile;
  } cases[] = {
      {"real_random", [] { return real_random(); }, [](double p) { return p; }},
      {"norm_random", [] { return norm_random(250); }, [](double p) { return 250 * p; }},
      {"randsd", [] { return randsd(); },
       [&](double p) { return quantile_by_bisection(truncated_normal_cdf, p, -3, 3); }},
      {"real_random_norm", [] { return real_random_norm(); },
       [](double p) {
         // The cdf erf(x) on 0..10 is inverted by bisection to give the quantiles for
         // real_random_norm.
         return quantile_by_bisection([](double x) { return std::erf(x); }, p, 0, 10);
       }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(draws_match_quantiles(c.draw, c.quantile, 100000)) << c.what;
  // The check tells a wrong distribution apart.
  EXPECT_FALSE(draws_match_quantiles([] { return real_random(); },
                                     [](double p) { return std::sqrt(p); }, 100000));
}

TEST_F(CalOper, SmallHelpers) {
  EXPECT_EQ(log_gamma(1), 0);
  EXPECT_EQ(log_gamma(2), 0);
  EXPECT_NEAR(log_gamma(0.5), std::log(std::sqrt(M_PI)), 1e-12);
  EXPECT_NEAR(log_gamma(10.3), std::lgamma(10.3), 1e-12);
  // A negative argument gives 1e308 rather than a log-gamma value.
  EXPECT_EQ(log_gamma(-1), 1e308);
  // std::round takes halves away from zero, so -2.5 gives -3 and 2.5 gives 3.
  EXPECT_EQ(std::round(-2.5), -3);
  EXPECT_EQ(std::round(2.5), 3);
  EXPECT_EQ(sqrtsqr(3, 4), 5);
  // fabs_greater returns the larger absolute value of its arguments, 7 for -7 and 3.
  EXPECT_EQ(fabs_greater(-7, 3), 7);
}

}  // namespace
