// Uranium-series dating: ratio functions, root finding, and the calendar
// likelihood of a measured ratio, including the inputs that once gave NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dist/uranium.h"
#include "likelihood_support.h"

namespace {

using UraniumTest = LikelihoodTest;

double mode_time(const realarray* a) { return cell_time(a, max_index(a)); }

TEST_F(UraniumTest, ConstantsFollowFromTheHalfLives) {
  const double ln2 = 0.69314718;
  EXPECT_DOUBLE_EQ(lambda_230, ln2 / 75200);
  EXPECT_DOUBLE_EQ(lambda_230_234, ln2 / 75200 - ln2 / 248000);
  EXPECT_DOUBLE_EQ(lambda_ratio, lambda_230 / lambda_230_234);
  EXPECT_DOUBLE_EQ(lambda_231, ln2 / 34300);
}

TEST_F(UraniumTest, RatioHalfIsTheHalfLife) {
  // With 234U in equilibrium (d = 1) the 230Th/234U ratio is 1 - exp(-l t):
  // a ratio of 0.5 is reached after -ln(0.5)/lambda230 years (75200 years
  // scaled by the ln 2 of the constants).
  const double root = -std::log(0.5) / lambda_230;
  const double t = ct_230_234(0.5, 1.0);
  EXPECT_NEAR(t, root, 1e-4);
  // Newton stops once the ratio is within 1e-10 of the target, relatively.
  EXPECT_LE(std::fabs(cr_230_234(1.0, t) - 0.5), 1e-10 * 0.5);
  EXPECT_NEAR(cr_230_234(1.0, root), 0.5, 1e-12);
  EXPECT_NEAR(ct_231_235(0.5), -std::log(0.5) / lambda_231, 1e-6);
}

TEST_F(UraniumTest, RootsInvertTheRatios) {
  struct {
    int type;
    double d, t;
  } cases[] = {
      {0, 1.15, 123456}, {0, 0.9, 2000}, {0, 1.5, 400000}, {1, 1.0, 50000}, {1, 1.1, 30000}};
  for (auto& c : cases) {
    const double r = c.type == 0 ? cr_230_234(c.d, c.t) : cr_231_230(c.d, c.t);
    const double t = c.type == 0 ? ct_230_234(r, c.d) : ct_231_230(r, c.d);
    EXPECT_NEAR(t, c.t, 1e-6 * c.t) << c.type << " " << c.d;
  }
  // Derivatives against central differences.
  const double h = 1.0;
  EXPECT_NEAR(dr_230_234(1.2, 1e4), (cr_230_234(1.2, 1e4 + h) - cr_230_234(1.2, 1e4 - h)) / 2,
              1e-12);
  EXPECT_NEAR(dr_231_230(1.2, 1e4), (cr_231_230(1.2, 1e4 + h) - cr_231_230(1.2, 1e4 - h)) / 2,
              1e-12);
}

TEST_F(UraniumTest, UnreachableRatioHasNoRoot) {
  EXPECT_EQ(Newton(cr_230_234, dr_230_234, 1.0, 2.0, 1000.0), 0.0);
  EXPECT_EQ(ct_230_234(2.0, 1.0), 0.0);
  EXPECT_EQ(ct_231_235(1.0), 0.0);
  EXPECT_EQ(L(-5), 0.0);
  EXPECT_EQ(cr_231_230(1.0, -5), 0.0);
}

TEST_F(UraniumTest, LikelihoodIsZeroNotNaNWhereNoWeightRemains) {
  EXPECT_EQ(prob(cr_230_234, dr_230_234, 1.0, 0.5, 0.01, 0.01, -100.0), 0.0);
  // Points of the average at a ratio of 0 or below are left out.
  const double p = prob(cr_230_234, dr_230_234, 0.02, 0.5, 0.01, 0.01, 1e5);
  EXPECT_TRUE(std::isfinite(p));
  EXPECT_EQ(gauss(0, 0), 1.0);
  EXPECT_EQ(gauss(1e-9, 0), 0.0);
  EXPECT_NEAR(gauss(1, 1), std::exp(-0.5), 1e-15);
}

TEST_F(UraniumTest, LikelihoodOfTheHalfLifeRatio) {
  realarray* a = make_u_dist(0, 1.0, 0.01, 0.5, 0.005);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(all_finite(a));
  EXPECT_EQ(a->resolution, resol);
  EXPECT_NEAR(present - mode_time(a), -std::log(0.5) / lambda_230, 2 * resol);
  EXPECT_NEAR(arp_max(a), 1.0, 1e-12);
  EXPECT_NEAR(a->values[0], 0.0, 1e-3);  // the grid reaches the tails
  EXPECT_NEAR(a->values[a->count - 1], 0.0, 1e-3);
  lose(a);
  // The protactinium ratio of the same age.
  const double r = cr_231_230(1.0, 50000);
  realarray* b = make_u_dist(1, 1.0, 0.01, r, 0.001);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(all_finite(b));
  EXPECT_NEAR(present - mode_time(b), 50000, 0.02 * 50000);
  lose(b);
}

TEST_F(UraniumTest, YoungSampleStopsAtAgeZero) {
  // A ratio reached after about 100 years whose likelihood spreads past
  // the present: no cell after age 0, and no NaN.
  realarray* a = make_u_dist(0, 1.0, 0.01, 0.001, 0.002);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(all_finite(a));
  EXPECT_LE(cell_time(a, a->count - 1), present + 1e-9);
  EXPECT_GT(a->values[a->count - 1], 0.0);  // still likely at the present
  lose(a);
}

TEST_F(UraniumTest, YoungRatiosKeepTheirLikelihoodNearThePresent) {
  // Ratios that no age above 0 reaches at the young end (0.102 lies above
  // every 231Pa/230Th ratio, 0 and -0.001 below every 230Th/234U ratio), and
  // a young root whose likelihood reaches far beyond ten times its age: the
  // grid runs from where the likelihood has fallen to 1e-4 of its peak up to
  // the present, and peaks near the present, not 50000 years back.
  struct {
    int type;
    double r, rerr, mode_age;
  } cases[] = {
      {1, 0.102, 0.005, 0}, {0, 0.0, 0.002, 0}, {0, -0.001, 0.002, 0}, {1, 0.1009, 0.005, 280}};
  for (auto& c : cases) {
    realarray* a = make_u_dist(c.type, 1.0, 0.01, c.r, c.rerr);
    ASSERT_NE(a, nullptr) << c.r;
    EXPECT_TRUE(all_finite(a));
    EXPECT_NEAR(arp_max(a), 1.0, 1e-12);
    EXPECT_LT(a->values[0], 1e-3) << c.r;  // the old tail is inside the grid
    EXPECT_LE(cell_time(a, a->count - 1), present + 1e-9);
    EXPECT_NEAR(present - mode_time(a), c.mode_age, 2 * resol) << c.r;
    lose(a);
  }
}

TEST_F(UraniumTest, ZeroErrorsWarnAndGiveADefinedLikelihood) {
  const double root = -std::log(0.5) / lambda_230;
  struct {
    double derr, rerr;
    int text;
  } cases[] = {
      {0, 0.005, txt_u_exact_ratio}, {0.01, 0, txt_u_exact_measured}, {0, 0, txt_u_exact_measured}};
  for (auto& c : cases) {
    lasterror[0] = '\0';
    realarray* a = make_u_dist(0, 1.0, c.derr, 0.5, c.rerr);
    ASSERT_NE(a, nullptr) << c.derr << " " << c.rerr;
    EXPECT_NE(std::strstr(lasterror, quilm_string(c.text)), nullptr) << lasterror;
    ASSERT_GT(a->count, 0u);
    EXPECT_TRUE(all_finite(a));
    EXPECT_NEAR(arp_max(a), 1.0, 1e-12);
    EXPECT_NEAR(present - mode_time(a), root, 0.01 * root);
    lose(a);
  }
}

TEST_F(UraniumTest, RatioWithoutRootGetsTheFixedEarlySpan) {
  // 230Th/234U never reaches 1.05 for a 234U/238U ratio of 1.1 (it levels off
  // near 1.04), but comes within the errors.
  realarray* a = make_u_dist(0, 1.1, 0.01, 1.05, 0.01);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->start, u_noroot_start);
  EXPECT_LE(a->count, max_cells);
  EXPECT_NEAR(a->start + a->size, u_noroot_end, 2 * a->resolution);
  EXPECT_TRUE(all_finite(a));
  EXPECT_NEAR(arp_max(a), 1.0, 1e-12);  // the tail of the misfit, scaled
  lose(a);
}

// A ratio beyond the young or the old end by far more than its error gives
// no distribution, and says why.
TEST_F(UraniumTest, RatioFarBeyondTheYoungEndSaysWhy) {
  struct {
    int type;
    double r;
  } cases[] = {
      // 231Pa/230Th starts at 0.101 at age 0 for a 234U/238U ratio of 1;
      // 230Th/234U starts at 0 and never exceeds 1.
      {1, 0.5},
      {0, -0.5},
      {0, 2.0},
  };
  // Beyond the old end every cell of the fixed early span is reckoned before
  // its likelihood is known to be 0: cells of 1000 years say as much as the
  // run's and take a thousandth of the time.
  resol = 1000;
  for (auto& c : cases) {
    lasterror[0] = '\0';
    realarray* a = make_u_dist(c.type, 1.0, 0.01, c.r, 0.01);
    EXPECT_EQ(a, nullptr) << c.r;
    lose(a);
    EXPECT_NE(std::strstr(lasterror, quilm_string(txt_u_zero_likelihood)), nullptr)
        << c.r << " " << lasterror;
  }
}

TEST_F(UraniumTest, RefusedInput) {
  EXPECT_EQ(make_u_dist(2, 1.0, 0.01, 0.5, 0.01), nullptr);  // no such ratio
  struct {
    double d, derr, r, rerr;
  } bad[] = {{NAN, 0.01, 0.5, 0.01},
             {1, -0.01, 0.5, 0.01},
             {1, 0.01, INFINITY, 0.01},
             {1, 0.01, 0.5, -1},
             {0, 0.01, 0.5, 0.01}};
  for (auto& c : bad) {
    lasterror[0] = '\0';
    EXPECT_EQ(make_u_dist(0, c.d, c.derr, c.r, c.rerr), nullptr);
    EXPECT_NE(std::strstr(lasterror, quilm_string(txt_no_distribution)), nullptr) << lasterror;
    EXPECT_NE(std::strstr(lasterror, quilm_string(txt_u_bad_input)), nullptr) << lasterror;
  }
}

}  // namespace
