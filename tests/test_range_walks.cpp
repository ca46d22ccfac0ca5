// The range and level walks against plain reference walks: every sample read
// with `value` and a ring slot, times by repeated addition. The walks of the
// library pass over failing cells, compute exact times directly, keep the
// samples of a sorted copy and shortcut rising tables; their results must be
// the very same numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

struct Range {
  double prob, start, length;
};

std::vector<Range> to_vector(range_d* list) {
  std::vector<Range> v;
  for (range_d* r = list; r; r = r->next) v.push_back({r->prob, r->start, r->length});
  loserange(list);
  return v;
}

// The runs where test holds, summed from ring slots, without tidying.
std::vector<Range> reference_runs(int (*test_fn)(double), realarray* a) {
  std::vector<Range> out;
  const double step = a->resolution / 10.0;
  double t = a->start - step / 2.0;
  const double end = t + a->size;
  flush_dummy();
  while (t < end) {
    while (t < end && !test_fn(value(a, t))) t += step;
    if (!(t < end)) break;
    const double s0 = t;
    Range r{0.0, s0 - step / 2.0, 0.0};
    while (t < end && test_fn(value(a, t))) {
      r.prob += *pvalue(a, t);
      t += step;
    }
    r.length = t >= end ? 0.0 : t - s0;
    if (s0 <= a->start) {
      r.start = t;
      r.length = -1.0;
    }
    out.push_back(r);
  }
  flush_dummy();
  return out;
}

// The sum of the ring slots at tenths of a cell, and the level at which the
// running subtraction of target first reaches 0.
double reference_tenths_sum(realarray* a) {
  const double step = a->resolution / 10.0;
  const double e = a->start + double(a->count) * a->resolution;
  double acc = 0.0;
  flush_dummy();
  for (double t = a->start; t < e; t += step) acc += *pvalue(a, t);
  flush_dummy();
  return acc;
}
double reference_level(realarray* s, int k, double before) {
  double target = propsd(k) * reference_tenths_sum(s);
  if (s->count == 3) target /= 2.0;
  const double step = s->resolution / 10.0;
  const double e = s->start + double(s->count) * s->resolution;
  double level = before;
  flush_dummy();
  for (double t = s->start; t < e && target > 0.0; t += step) {
    const double v = *pvalue(s, t);
    target -= v;
    if (target <= 0.0) level = v;
  }
  flush_dummy();
  return level;
}

void expect_same(const std::vector<Range>& got, const std::vector<Range>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].prob, want[i].prob) << "range " << i;
    EXPECT_EQ(got[i].start, want[i].start) << "range " << i;
    EXPECT_EQ(got[i].length, want[i].length) << "range " << i;
  }
}

class RangeWalks : public QuilmTest {
 protected:
  // A table with peaks, flat zero stretches and tiny tails: shape 0 a few
  // narrow peaks on zeros, 1 noise with zero holes, 2 a broad double peak.
  realarray* table(double start, int cells, double res, int shape, unsigned seed) {
    realarray* a = make(start, cells * res, res);
    for (uint32_t i = 0; i < a->count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const double u = double((seed >> 8) & 0xffff) / 65536.0;
      double v = 0.0;
      if (shape == 0) v = (i % 37 < 4) ? 0.2 + u : 0.0;
      if (shape == 1) v = u < 0.25 ? 0.0 : u;
      if (shape == 2)
        v = std::exp(-0.5 * std::pow((i - cells * 0.3) / (cells * 0.05 + 1), 2)) +
            0.6 * std::exp(-0.5 * std::pow((i - cells * 0.7) / (cells * 0.08 + 1), 2)) + 1e-200;
      a->values[i] = v;
    }
    return a;
  }
};

// The grids of the walks: exact ones (times on halves, whole and double
// years) and inexact ones (a start off the grid, tenths of 1 and 0.25).
struct Grid {
  double start, res;
};
const Grid walk_grids[] = {{-2629.5, 5}, {777, 5}, {12.3, 5}, {-40, 1}, {0.1, 0.25}, {1000, 20}};

TEST_F(RangeWalks, RunsAreThoseOfTheSampleBySampleWalk) {
  range_smooth = 0;  // the raw runs
  range_total = 0;
  for (const auto& g : walk_grids)
    for (int shape = 0; shape < 3; ++shape) {
      realarray* a = table(g.start, 150, g.res, shape, 7u + unsigned(shape));
      for (const double level : {0.05, 0.3, 0.7, 0.95}) {
        SCOPED_TRACE(testing::Message() << "start " << g.start << " res " << g.res << " shape "
                                        << shape << " level " << level);
        testheight = level;
        const auto want_gte = reference_runs(gte_test, a);
        expect_same(to_vector(makefoldrange(gte_test, folder1{0.0, do_sum}, a)), want_gte);
        const auto want_lte = reference_runs(lte_test, a);
        expect_same(to_vector(makefoldrange(lte_test, folder1{0.0, do_sum}, a)), want_lte);
      }
      lose(a);
    }
}

TEST_F(RangeWalks, LevelsOfASortedCopyFollowItsCells) {
  for (const double res : {5.0, 1.0, 0.25}) {
    realarray* a = table(-500, 120, res, 2, 3u);
    realarray* s = makecopy(a);
    sort_dist(s, -1);
    for (int k = 1; k <= 3; ++k) {
      const double want = reference_level(s, k, testheight);
      EXPECT_EQ(find_level(s, k), want) << "res " << res << " k " << k;
    }
    EXPECT_EQ(integrate_it(s), reference_tenths_sum(s));
    // Cells changed in place: the levels are those of the new cells.
    for (uint32_t i = 0; i < s->count; ++i) s->values[i] *= (i < 10 ? 1.0 : 0.5);
    for (int k = 1; k <= 3; ++k) {
      const double want = reference_level(s, k, testheight);
      EXPECT_EQ(find_level(s, k), want) << "changed, res " << res << " k " << k;
    }
    EXPECT_EQ(integrate_it(s), reference_tenths_sum(s));
    lose(s);
    lose(a);
  }
}

TEST_F(RangeWalks, ThreeLevelsInOneWalkAreTheLevelsOneByOne) {
  for (const auto& g : walk_grids)
    for (int shape = 0; shape < 3; ++shape)
      for (const int cells : {3, 40, 150}) {
        SCOPED_TRACE(testing::Message() << "start " << g.start << " res " << g.res << " shape "
                                        << shape << " cells " << cells);
        realarray* a = table(g.start, cells, g.res, shape, 5u + unsigned(shape));
        sort_dist(a, -1);
        double want[confidence_levels];
        testheight = 0.123;
        for (int k = 1; k <= confidence_levels; ++k) want[k - 1] = find_level(a, k);
        testheight = 0.123;
        double got[confidence_levels];
        find_levels(a, got);
        for (int k = 0; k < confidence_levels; ++k) EXPECT_EQ(got[k], want[k]) << "level " << k;
        EXPECT_EQ(testheight, want[confidence_levels - 1]);
        lose(a);
      }
  // A table of zeros reaches no level: each keeps the level before it.
  realarray* z = make(0, 50, 5);
  testheight = 0.25;
  double got[confidence_levels];
  find_levels(z, got);
  for (const double level : got) EXPECT_EQ(level, 0.25);
  lose(z);
}

TEST_F(RangeWalks, RangesOfThreeLevelsFromOneWalkAreThoseOfEachLevel) {
  const double level_sets[][confidence_levels] = {
      {0.7, 0.3, 0.05}, {0.05, 0.3, 0.7}, {0.3, 0.3, 0.95}, {0.5, 1e-6, 0.2}, {0.4, NAN, 0.1}};
  for (const auto& g : walk_grids)
    for (int shape = 0; shape < 3; ++shape) {
      realarray* a = table(g.start, 150, g.res, shape, 7u + unsigned(shape));
      for (const auto& level : level_sets) {
        SCOPED_TRACE(testing::Message()
                     << "start " << g.start << " res " << g.res << " shape " << shape << " levels "
                     << level[0] << " " << level[1] << " " << level[2]);
        level_runs runs;
        read_level_runs(a, level, &runs);
        for (int k = 0; k < confidence_levels; ++k) {
          auto want = to_vector(prob_range(a, level[k]));
          expect_same(to_vector(prob_range(a, level[k], &runs)), want);
        }
        lose_level_runs(&runs);
      }
      lose(a);
    }
}

TEST_F(RangeWalks, RunsReadForOneArrayAreNotTakenForAnother) {
  realarray* a = table(777, 150, 5, 2, 3u);
  realarray* b = table(777, 150, 5, 1, 4u);
  const double level[confidence_levels] = {0.6, 0.3, 0.1};
  level_runs runs;
  read_level_runs(a, level, &runs);
  auto want = to_vector(prob_range(b, 0.3));
  expect_same(to_vector(prob_range(b, 0.3, &runs)), want);
  EXPECT_TRUE(runs.read[1]);  // still there for a
  lose_level_runs(&runs);
  lose(a);
  lose(b);
}

TEST_F(RangeWalks, RisingTableGivesTheOneRangeOfTheFullWalk) {
  // Cumulative tables: from 0 up to 1, and from 0.5 up (the run then starts
  // at the first sample and the range is open towards the beginning).
  for (const double res : {5.0, 1.0})
    for (const double first : {0.0, 0.5}) {
      realarray* a = make(1000.5, 80 * res, res);
      for (uint32_t i = 0; i < a->count; ++i)
        a->values[i] = first + (1.0 - first) * double(i) / double(a->count - 1);
      for (const double level : {0.2, 0.5, 0.9}) {
        SCOPED_TRACE(testing::Message()
                     << "res " << res << " first " << first << " level " << level);
        testheight = level;
        auto want = reference_runs(gte_test, a);
        ASSERT_LE(want.size(), 1u);
        for (auto& r : want) r.prob = 1.0;  // the list's only range: all of it
        expect_same(to_vector(prob_range(a, level)), want);
        // Read with the other levels in one walk: nothing is read for a
        // rising table, and prob_range gives the same single range.
        const double levels[confidence_levels] = {level, 0.1, 0.95};
        level_runs runs;
        read_level_runs(a, levels, &runs);
        EXPECT_FALSE(runs.read[0]);
        expect_same(to_vector(prob_range(a, level, &runs)), want);
        lose_level_runs(&runs);
      }
      lose(a);
    }
}

}  // namespace
