// Probability ranges and levels: highest-density, chi-square and central
// ranges, levels, tidying, rounding and normalising of range lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

class Ranges : public QuilmTest {
 protected:
  // Sum of normals (weight, mean, sigma) as a probability table of peak 1.
  realarray* normals(double start, double length, double res,
                     std::vector<std::vector<double>> parts) {
    realarray* a = keep(make(start, length, res));
    for (uint32_t i = 0; i < a->count; ++i) {
      const double t = a->start + i * res;
      double v = 0;
      for (auto& p : parts) v += p[0] * std::exp(-0.5 * std::pow((t - p[1]) / p[2], 2));
      a->values[i] = v;
    }
    normalise(a);
    return a;
  }
  // Highest-probability-density ranges, as the item writers make them.
  range_d* hpd(realarray* a, int k) {
    realarray* copy = makecopy(a);
    sort_dist(copy, -1);
    range_d* r = prob_range(a, find_level(copy, k));
    lose(copy);
    return keep(r);
  }
  static range_d* node(double start, double length, double prob, range_d* next = nullptr) {
    return new range_d{prob, start, length, next};
  }
  static int length_of(const range_d* r) {
    int n = 0;
    for (; r; r = r->next) ++n;
    return n;
  }
};

TEST_F(Ranges, HighestDensityRangesOfANormal) {
  // A normal as a constructor leaves it: the cells and the analytic form.
  for (int round : {0, 1}) {
    for (double res : {1.0, 5.0}) {
      round_it = round;
      realarray* a = normals(820, 360, res, {{1, 1000, 30}});
      a->form = form_normal;
      a->centre = 1000;
      a->width = 30;
      struct Case {
        int k;
        double lo, hi;
      } cases[] = {{1, 970, 1030}, {2, 940, 1060}};
      for (auto c : cases) {
        range_d* r = hpd(a, c.k);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(length_of(r), 1);
        EXPECT_NEAR(r->start, c.lo, res) << "k=" << c.k << " res=" << res << " round=" << round;
        EXPECT_NEAR(r->start + r->length, c.hi, res) << "k=" << c.k << " res=" << res;
        EXPECT_DOUBLE_EQ(r->prob, 1.0);
        if (round) {  // rounded symmetrically about the mean
          EXPECT_DOUBLE_EQ(1000 - r->start, r->start + r->length - 1000) << "k=" << c.k;
        }
      }
    }
  }
}

TEST_F(Ranges, TwoSeparateNormalsGiveTwoRanges) {
  round_it = 0;
  realarray* a = normals(0, 1000, 1, {{1, 300, 20}, {0.5, 700, 20}});
  range_d* r = hpd(a, 2);
  ASSERT_EQ(length_of(r), 2);
  // One density level for both: 0.09997 of the peak, solved by hand.
  EXPECT_NEAR(r->prob, 0.6762, 0.003);
  EXPECT_NEAR(r->next->prob, 0.3238, 0.003);
  EXPECT_NEAR(r->start, 257.08, 1);
  EXPECT_NEAR(r->next->start + r->next->length, 735.89, 1);
}

TEST_F(Ranges, ChiSquareAndCentralRanges) {
  realarray* chi = keep(make(820, 360, 1));
  for (uint32_t i = 0; i < chi->count; ++i) chi->values[i] = std::pow((820.0 + i - 1000) / 30, 2);
  range_d* r = keep(var_range(chi, 1));
  ASSERT_EQ(length_of(r), 1);
  EXPECT_NEAR(r->start, 970, 1);
  EXPECT_NEAR(r->start + r->length, 1030, 1);

  round_it = 0;
  realarray* a = normals(820, 360, 1, {{1, 1000, 30}});
  range_d* f = keep(flor_range(a, 2));
  ASSERT_EQ(length_of(f), 1);
  EXPECT_NEAR(f->start, 940, 1.5);
  EXPECT_NEAR(f->start + f->length, 1060, 1.5);
  // Level 4 leaves no tail: warning 405 and no ranges.
  EXPECT_EQ(propsd(4), 1.0);
  EXPECT_EQ(propsd(0), 0.0);
  EXPECT_EQ(flor_range(a, 4), nullptr);
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_level_too_low)), nullptr) << lasterror;
  EXPECT_EQ(prob_range(a, 1e-6), nullptr);
}

TEST_F(Ranges, MissingOrEmptyArraysWarn) {
  EXPECT_EQ(prob_range(nullptr, 0.5), nullptr);
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_no_distribution)), nullptr);
  realarray* c = keep(make(0, 0, 0));
  std::strcpy(oper_comment, "Item A");
  EXPECT_EQ(var_range(c, 1), nullptr);
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_no_values)), nullptr);
  EXPECT_NE(std::strstr(lasterror, "Item A"), nullptr);
  EXPECT_EQ(find_level(nullptr, 2), propsd(2));
  EXPECT_EQ(integ_level(nullptr, 2), 0.0);
}

TEST_F(Ranges, CumulativeArraysAreKnownByHowTheyWereMade) {
  // A date peaking at the start of its grid is still a density.
  realarray* edge = normals(1000, 100, 1, {{1, 1000, 20}});
  EXPECT_EQ(integrated(edge), 0);
  range_d* r = hpd(edge, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, -1);  // open towards the beginning
  EXPECT_NEAR(r->start, 1019, 1.5);
  realarray* c = keep(makecopy(edge));
  integrate(c, 1);
  EXPECT_EQ(integrated(c), 1);
  EXPECT_NEAR(integ_level(c, 1), 0.682689492, 1e-9);
}

TEST_F(Ranges, FindLevelHalvesTheTargetForThreeCells) {
  realarray* a = keep(make(0, 3, 1));
  a->values[0] = 3;
  a->values[1] = 2;
  a->values[2] = 1;
  // Samples 3, 2.9, ..., 2.4 first exceed half of 0.6827 x 51.
  EXPECT_NEAR(find_level(a, 1), 2.4, 1e-9);
}

TEST_F(Ranges, RangeMakers) {
  realarray* a = keep(make(0, 10, 1));
  for (uint32_t i = 0; i < a->count; ++i) a->values[i] = 1;
  testheight = 0.5;
  range_d* r = keep(makefoldrange(gte_test, folder1{0, do_sum}, a));
  ASSERT_EQ(length_of(r), 1);
  EXPECT_EQ(r->length, -1);
  range_d* m = keep(makerange(gte_test, a));
  EXPECT_EQ(m->prob, 1.0);
  EXPECT_EQ(makefoldrange(gte_test, folder1{0, do_sum}, nullptr), nullptr);
  // Times so large that a tenth of a cell does not move them: no endless walk.
  realarray* far = keep(make(1e17, 30, 10));
  far->values[1] = 1;
  EXPECT_EQ(makefoldrange(gte_test, folder1{0, do_sum}, far), nullptr);
  EXPECT_EQ(integrate_it(far), 0.0);
}

TEST_F(Ranges, RoundingOfLimits) {
  struct Case {
    int res_setting;
    double start, length, lo, hi;
  } cases[] = {
      {0, 1234, 555, 1200, 1800},                  // step 55.5 snapped to 50
      {10, 1234, 555, 1230, 1790},                 // fixed step
      {0, 1234, 20000, 1000, 22000},               // step 2000 snapped to 1000
      {0, 1200, 50, 1200, 1250},                   // step 5 stays 5
      {0, 1234.3, 8, 1234.3, 1242.3},              // a step of 1 or less rounds nothing
      {10, 969.99999999, 60.00000002, 970, 1030},  // within rounding of a multiple
  };
  for (auto c : cases) {
    range_res = c.res_setting;
    range_d* r = keep(node(c.start, c.length, 1));
    smoothrange(r, 1, 1);
    EXPECT_NEAR(r->start, c.lo, 1e-9) << c.start << "+" << c.length;
    EXPECT_NEAR(r->start + r->length, c.hi, 1e-9) << c.start << "+" << c.length;
  }
  range_res = 10;
  range_d* open = keep(node(1234, -1, 0.5, node(1300, 100, 0.5)));
  smoothrange(open, 1, 1);
  EXPECT_EQ(open->start, 1240);
  range_d* alone = keep(node(1234, 0, 1));
  smoothrange(alone, 1, 1);
  EXPECT_EQ(alone->start, 1234);
}

TEST_F(Ranges, MergingAndSlivers) {
  range_d* r = keep(node(100, 50, 0.3, node(160, 50, 0.2)));
  smoothrange(r, 20, 0);
  ASSERT_EQ(length_of(r), 1);
  EXPECT_EQ(r->start, 100);
  EXPECT_EQ(r->length, 110);
  EXPECT_DOUBLE_EQ(r->prob, 0.5);
  range_d* s = keep(node(100, 3, 0.1, node(123, 100, 0.9)));
  smoothrange(s, 10, 0);
  ASSERT_EQ(length_of(s), 1);
  EXPECT_EQ(s->start, 123);
  EXPECT_EQ(s->prob, 0.9);
}

TEST_F(Ranges, NormRange) {
  range_d* r = keep(node(0, 1, 0.9995, node(5, 1, 0.0005)));
  EXPECT_EQ(norm_range(r), r);
  ASSERT_EQ(length_of(r), 1);
  EXPECT_DOUBLE_EQ(r->prob, 1);
  range_d* h = keep(node(0, 1, 0.0001, node(5, 1, 0.3)));
  EXPECT_EQ(norm_range(h), h);  // the head node stays, holding its successor
  ASSERT_EQ(length_of(h), 1);
  EXPECT_EQ(h->start, 5);
  EXPECT_DOUBLE_EQ(h->prob, 1);
  range_d* one = keep(node(0, 1, 0.0001));
  norm_range(one);
  EXPECT_DOUBLE_EQ(one->prob, 1);
  EXPECT_EQ(loserange(nullptr), nullptr);
}

// Each removal raises the shares of the ranges left: of 1000 slivers of
// 0.0015 behind a range of 1, slivers go from the front while the total is
// above 1.5 (a share below 0.001), and the last 333 stay.
TEST_F(Ranges, NormRangeStopsRemovingOnceTheSharesRise) {
  range_d* tail = nullptr;
  for (int i = 1000; i >= 1; --i) tail = node(10.0 * i, 1, 0.0015, tail);
  range_d* r = keep(node(0, 1, 1, tail));
  EXPECT_EQ(norm_range(r), r);
  ASSERT_EQ(length_of(r), 334);
  EXPECT_EQ(r->start, 0);
  EXPECT_EQ(r->next->start, 6680);
  const double total = 1 + 333 * 0.0015;
  EXPECT_NEAR(r->prob, 1 / total, 1e-12);
  EXPECT_NEAR(r->next->prob, 0.0015 / total, 1e-12);
}

}  // namespace
