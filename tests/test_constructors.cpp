// Distribution constructors: one table of properties run over every
// constructor (peak, width at half maximum and area against the analytic
// distribution, grid, finite cells), then the cell values, degenerate inputs
// and refusals of each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "likelihood_support.h"

namespace {

constexpr double kFwhmNormal = 2.3548200450309493;  // 2 sqrt(2 ln 2)
const double kSqrt2Pi = std::sqrt(2.0 * M_PI);

using ConstructorTest = LikelihoodTest;

double area(const realarray* a) {
  double s = 0.0;
  for (uint32_t i = 0; i < a->count; i++) s += a->values[i];
  return s * a->resolution;
}

// The mode: the middle of a plateau of equal maxima, else the vertex of the
// parabola through the highest cell and two non-zero neighbours, else the
// highest cell.
double peak_time(const realarray* a) {
  const uint32_t im = max_index(a);
  const double* v = a->values;
  uint32_t last = im;
  while (last + 1 < a->count && std::fabs(v[last + 1] - v[im]) <= 1e-12 * v[im]) last++;
  if (last > im) return (cell_time(a, im) + cell_time(a, last)) / 2.0;
  if (im > 0 && im + 1 < a->count && v[im - 1] > 0.0 && v[im + 1] > 0.0) {
    const double den = v[im - 1] - 2.0 * v[im] + v[im + 1];
    if (den != 0.0) return cell_time(a, im) + 0.5 * (v[im - 1] - v[im + 1]) / den * a->resolution;
  }
  return cell_time(a, im);
}

// Width at half maximum, the crossings interpolated linearly between cells;
// NaN when the half maximum is not crossed on both sides.
double fwhm(const realarray* a) {
  const uint32_t im = max_index(a);
  const double* v = a->values;
  const double half = v[im] / 2.0;
  int64_t j = im;
  while (j >= 0 && v[j] > half) j--;
  if (j < 0) return NAN;
  const double left = cell_time(a, uint32_t(j)) + a->resolution * (half - v[j]) / (v[j + 1] - v[j]);
  uint32_t k = im;
  while (k < a->count && v[k] > half) k++;
  if (k >= a->count) return NAN;
  const double right = cell_time(a, k - 1) + a->resolution * (v[k - 1] - half) / (v[k - 1] - v[k]);
  return right - left;
}

// Student t: the half-maximum width and the area of (1 + z^2/dof)^(-(dof+1)/2).
double t_fwhm(double dof, double scale) {
  return 2.0 * scale * std::sqrt(dof * (std::pow(2.0, 2.0 / (dof + 1.0)) - 1.0));
}
double t_area(double dof, double scale) {
  return scale * std::sqrt(dof) *
         std::exp(std::lgamma(0.5) + std::lgamma(dof / 2.0) - std::lgamma((dof + 1.0) / 2.0));
}

// Log-normal scaled to 1 at its mode, and its half-maximum width found by
// bisection on the analytic function.
double lnn_scaled(double mu, double s, double t) {
  const double y = std::log(t) - mu;
  return std::exp(-y * y / (2 * s * s) - std::log(t) - s * s / 2 + mu);
}
double lnn_fwhm(double mu, double s) {
  const double mode = std::exp(mu - s * s);
  auto cross = [&](double lo, double hi) {  // lnn - 0.5 changes sign in [lo, hi]
    const double flo = lnn_scaled(mu, s, lo) - 0.5;
    for (int i = 0; i < 200; i++) {
      const double mid = (lo + hi) / 2;
      if ((lnn_scaled(mu, s, mid) - 0.5 > 0) == (flo > 0))
        lo = mid;
      else
        hi = mid;
    }
    return (lo + hi) / 2;
  };
  return cross(mode, mode * 100) - cross(mode * 1e-6, mode);
}

// Poisson probabilities from ln Gamma (independent of the constructor's
// recurrence), scaled to the mode: the half-maximum width on the unit grid
// and the area.
std::vector<double> poisson_scaled(double mean, int n) {
  std::vector<double> p(n);
  double top = 0;
  for (int k = 0; k < n; k++) {
    p[k] = std::exp(k * std::log(mean) - mean - std::lgamma(k + 1.0));
    top = std::max(top, p[k]);
  }
  for (double& x : p) x /= top;
  return p;
}
double poisson_fwhm(double mean) {
  realarray r{};
  std::vector<double> p = poisson_scaled(mean, 7 * int(mean) + 10);
  r.start = 0;
  r.resolution = 1;
  r.count = uint32_t(p.size());
  r.values = p.data();
  return fwhm(&r);
}
double poisson_area(double mean) {
  double s = 0;
  for (double x : poisson_scaled(mean, 7 * int(mean) + 10)) s += x;
  return s;
}

// Calendar date with errors 30 after and 20 before 1000: chi = ln(y)/ln(q)
// with y = (h - m)/(t - m), m = t - 60, q = 1.5.
double asym_point(double chi) { return 940.0 + 60.0 * std::pow(1.5, chi); }

struct PropertyCase {
  const char* name;
  realarray* (*build)();
  bool chi_square;               // turned into probabilities with var_prob before measuring
  double peak, width, integral;  // analytic; NaN: not compared
  double start, resolution;
  uint32_t count;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

const PropertyCase kProperties[] = {
    {"N_1000_50", [] { return makenormal(1000, 50, 5); }, true, 1000, kFwhmNormal * 50,
     50 * kSqrt2Pi, 700, 5, 120},
    {"N_default_res", [] { return makenormal(-30, 2, 0); }, true, -30, kFwhmNormal * 2,
     2 * kSqrt2Pi, -42, 0.2, 120},
    {"C_Date_20", [] { return makecal(1000, 20); }, true, 1000, kFwhmNormal * 20, 20 * kSqrt2Pi,
     880, 5, 48},
    {"C_Date_asym", [] { return makeasym(1000, 30, 20); }, true, 1000,
     asym_point(std::sqrt(2 * M_LN2)) - asym_point(-std::sqrt(2 * M_LN2)),
     60 * std::log(1.5) * kSqrt2Pi* std::exp(std::pow(std::log(1.5), 2) / 2), 880, 5, 60},
    // An F14C value against calendar time without a curve, its error chosen
    // to be 20 years: half maximum where F14C is F (1 +- 1.1774 x 20/8033).
    {"R_F14C_no_curve", [] { return makeradio(Date_F14C(1000), 20 * Date_F14C(1000) / 8033); },
     true, 950.5,
     8033 * std::log((1 + kFwhmNormal / 2 * 20 / 8033) / (1 - kFwhmNormal / 2 * 20 / 8033)),
     20 * kSqrt2Pi, 830.5, 5, 48},
    {"T_5", [] { return maketdist(5, 10, 0); }, false, 0, t_fwhm(5, 10), t_area(5, 10), -401, 0.5,
     1604},
    {"T_30", [] { return maketdist(30, 10, 0); }, false, 0, t_fwhm(30, 10), t_area(30, 10), -201,
     0.5, 804},
    {"T_1_5", [] { return maketdist(1.5, 1, 0); }, false, 0, t_fwhm(1.5, 1), t_area(1.5, 1),
     -400 / 1.5 - 0.1, 0.05, 10670},
    {"T_Cauchy", [] { return maketdist(1, 2, 0); }, false, 0, t_fwhm(1, 2), 2 * M_PI, -2200.2, 0.1,
     44004},
    {"LnN_narrow", [] { return makelnndist(std::log(1000.0), 0.1, 1); }, false,
     std::exp(std::log(1000.0) - 0.01), lnn_fwhm(std::log(1000.0), 0.1),
     0.1 * kSqrt2Pi* std::exp(std::log(1000.0) - 0.005), std::exp(std::log(1000.0) - 0.4) - 1, 1,
     1491},
    {"LnN_wide", [] { return makelnndist(2, 0.5, 0.01); }, false, std::exp(1.75), lnn_fwhm(2, 0.5),
     0.5 * kSqrt2Pi* std::exp(2 - 0.125), -0.01, 0.01, 5459},
    {"Exp_rising", [] { return makeexp(100, 0, 1000, 0.1); }, false, 1000, 100 * M_LN2,
     100 * (1 - std::exp(-10.0)), -0.1, 0.1, 10003},
    {"Exp_falling", [] { return makeexp(-50, 200, 400, 0.05); }, false, 200, 50 * M_LN2,
     50 * (1 - std::exp(-4.0)), 199.95, 0.05, 4003},
    {"Poisson_10", [] { return makepoissondist(10, 1); }, false, 9.5, poisson_fwhm(10),
     poisson_area(10), -2, 1, 82},
    {"Poisson_250", [] { return makepoissondist(250, 1); }, false, 250,
     kFwhmNormal* std::sqrt(250.0), std::sqrt(250.0) * kSqrt2Pi, 250 - 6 * std::sqrt(250.0),
     std::sqrt(250.0) / 20, 240},
    {"Top_Hat", [] { return maketophat(500, 50, 0); }, false, 500, 100, 100, 449, 0.5, 204},
    {"U_0_100", [] { return maketophat(50, 50, 1); }, false, 50, 100, 100, -2, 1, 104},
};

class PropertyTable : public ConstructorTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(PropertyTable, MatchesAnalyticDistribution) {
  const PropertyCase& c = GetParam();
  realarray* a = c.build();
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(a->start, c.start, 1e-6 * std::max(1.0, std::fabs(c.start)));
  EXPECT_NEAR(a->resolution, c.resolution, 1e-9 * c.resolution);
  EXPECT_EQ(a->count, c.count);
  EXPECT_NEAR(a->size, a->count * a->resolution, 1e-9 * a->size);
  ASSERT_TRUE(all_finite(a));
  if (c.chi_square) var_prob(a);
  ASSERT_TRUE(all_finite(a));
  EXPECT_NEAR(a->values[max_index(a)], 1.0, 1e-3) << "peak height";
  EXPECT_NEAR(peak_time(a), c.peak, 0.005 * c.width) << "peak position";
  EXPECT_NEAR(fwhm(a), c.width, 0.005 * c.width) << "width at half maximum";
  EXPECT_NEAR(area(a), c.integral, 0.005 * c.integral) << "integral";
  lose(a);
}

INSTANTIATE_TEST_SUITE_P(EveryConstructor, PropertyTable, ::testing::ValuesIn(kProperties),
                         [](const ::testing::TestParamInfo<PropertyCase>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Cell values at hand-computed points, forms and parameters.
// ---------------------------------------------------------------------------

TEST_F(ConstructorTest, NormalHoldsChiSquareAsForm5) {
  realarray* a = makenormal(1000, 50, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_chi_square_normal);
  EXPECT_EQ(a->centre, 1000);
  EXPECT_EQ(a->width, 50);
  EXPECT_DOUBLE_EQ(a->values[60], 0.0);  // 1000
  EXPECT_DOUBLE_EQ(a->values[70], 1.0);  // 1050
  EXPECT_DOUBLE_EQ(a->values[0], 36.0);  // 700, six sigma
  lose(a);
}

TEST_F(ConstructorTest, CalendarDateNarrowerThanResolutionUsesYearCells) {
  realarray* a = makecal(1000, 2);  // resol 5 > 2: +-30 at one year
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->start, 970);
  EXPECT_EQ(a->resolution, 1);
  EXPECT_EQ(a->count, 60u);
  EXPECT_DOUBLE_EQ(a->values[30], 0.0);
  EXPECT_DOUBLE_EQ(a->values[32], 1.0);
  lose(a);
  // A run finer than a year keeps every cell count: never a grid that misses
  // the date.
  resol = 0.1;
  realarray* f = makecal(1000, 0.05);
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(f->resolution, 0.1, 1e-12);
  EXPECT_EQ(f->count, 12u);
  EXPECT_NEAR(f->values[6], 0.0, 1e-9);
  lose(f);
}

TEST_F(ConstructorTest, CalendarDateWithF14CErrorIsTheRadiocarbonLikelihood) {
  realarray* a = makecal(950.5, -0.002);
  realarray* b = makeradio(Date_F14C(1000), DateErr_F14CErr(1000, 0.002));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->start, b->start);
  ASSERT_EQ(a->count, b->count);
  for (uint32_t i = 0; i < a->count; i++) EXPECT_EQ(a->values[i], b->values[i]);
  lose(a);
  lose(b);
}

TEST_F(ConstructorTest, RadiocarbonWithoutCurve) {
  const double F = Date_F14C(1000);
  realarray* a = makeradio(F, 0.002);
  ASSERT_NE(a, nullptr);
  const double s = F14CErr_DateErr(F, 0.002);
  EXPECT_NEAR(a->start, 950.5 - 6 * s, 1e-9);
  EXPECT_EQ(a->resolution, 5);
  EXPECT_EQ(a->count, uint32_t((12 * s + 0.5) / 5));
  for (uint32_t i = 0; i < a->count; i++) {
    const double t = cell_time(a, i);
    const double f = Date_F14C(1950.5 - t) - F;
    EXPECT_NEAR(a->values[i], f * f / (0.002 * 0.002), 1e-9 * (1 + a->values[i]));
  }
  lose(a);
  realarray* exact = makeradio(F, 0);  // exact: the date itself
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->count, 3u);
  EXPECT_NEAR(exact->start, 949.5, 1e-9);
  EXPECT_EQ(exact->values[0], 100);
  EXPECT_EQ(exact->values[1], 0);
  EXPECT_EQ(exact->values[2], 100);
  lose(exact);
  realarray* none = makeradio(0, 0.01);  // no F14C: an array without cells
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0u);
  lose(none);
  realarray* future = makeradio(1.2, 0.01);  // after 0 BP: impossible cells hold 100
  ASSERT_NE(future, nullptr);
  ASSERT_GT(future->count, 0u);
  EXPECT_EQ(future->values[future->count - 1], 100);
  lose(future);
  // Before -30000 at cells of 10 years or more: from the fixed early limit
  // to six errors after the date.
  resol = 10;
  const double Fold = Date_F14C(40000);
  const double hold = present - F14C_Date(Fold), sold = F14CErr_DateErr(Fold, 0.001);
  realarray* old = makeradio(Fold, 0.001);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->start, -1000000);
  EXPECT_EQ(old->resolution, 10);
  EXPECT_EQ(old->count, uint32_t((6 * sold + hold + 1000000 + 1) / 10));
  EXPECT_TRUE(all_finite(old));
  lose(old);
}

TEST_F(ConstructorTest, AsymmetricErrors) {
  // Equal errors, a mean error under the resolution, and one zero side are
  // all the symmetric calendar date.
  struct {
    double e1, e2, sigma;
  } same[] = {{20, 20, 20},
              {6, 3, 4.5},
              {30, 0, 30},
              {0, 30, 30},
              {20, 20 + 1e-13, (40 + 1e-13) / 2},
              {20, std::nextafter(20.0, 21.0), (20 + std::nextafter(20.0, 21.0)) / 2}};
  for (auto& c : same) {
    realarray* a = makeasym(1000, c.e1, c.e2);
    realarray* b = makecal(1000, c.sigma);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->start, b->start) << c.e1 << " " << c.e2;
    ASSERT_EQ(a->count, b->count);
    for (uint32_t i = 0; i < a->count; i++) EXPECT_EQ(a->values[i], b->values[i]);
    EXPECT_TRUE(all_finite(a));
    lose(a);
    lose(b);
  }
  // Different errors: chi is -1 one error before, +1 one error after; cells
  // at or beyond the pole (t + e1 e2/(e2 - e1) = 1030 for 10 after, 15 before)
  // are impossible.
  realarray* a = makeasym(1000, 30, 20);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_table);
  EXPECT_NEAR(a->values[(980 - 880) / 5], 1.0, 1e-12);
  EXPECT_NEAR(a->values[(1000 - 880) / 5], 0.0, 1e-12);
  EXPECT_NEAR(a->values[(1030 - 880) / 5], 1.0, 1e-12);
  lose(a);
  realarray* p = makeasym(1000, 10, 15);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->values[(1030 - 910) / 5], 10000);
  EXPECT_EQ(p->values[p->count - 1], 10000);
  EXPECT_LT(p->values[(1025 - 910) / 5], 10000);
  EXPECT_TRUE(all_finite(p));
  lose(p);
}

TEST_F(ConstructorTest, ExponentialKeepsItsPeakAndNothingOutsideItsRange) {
  // Rising to its end point, on a span that is not a whole number of cells.
  realarray* a = makeexp(20, 3, 100, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_table);
  EXPECT_EQ(a->values[0], 0.0);
  EXPECT_EQ(a->values[a->count - 1], 0.0);
  const uint32_t im = max_index(a);
  EXPECT_EQ(a->values[im], 1.0);
  EXPECT_NEAR(cell_time(a, im), 100, 1e-9);
  EXPECT_NEAR(a->values[im - 1], std::exp(-2.0 / 20), 1e-12);
  EXPECT_EQ(value(a, 100 + 50), 0.0);  // nothing continues flat beyond the grid
  EXPECT_EQ(value(a, 3 - 50), 0.0);
  for (uint32_t i = 0; i < a->count; i++) {
    const double t = cell_time(a, i);
    if (t < 3 - 1e-9 || t > 100 + 1e-9) {
      EXPECT_EQ(a->values[i], 0.0) << t;
    }
  }
  lose(a);
  // Falling from its start point.
  realarray* b = makeexp(-20, 3, 100, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->start, 1);
  EXPECT_EQ(b->values[0], 0.0);
  EXPECT_EQ(b->values[1], 1.0);
  EXPECT_NEAR(b->values[2], std::exp(-2.0 / 20), 1e-12);
  EXPECT_EQ(b->values[b->count - 1], 0.0);
  lose(b);
  // No resolution given: a hundredth of the span.
  realarray* c = makeexp(10, 0, 100, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->start, -1);
  EXPECT_EQ(c->resolution, 1);
  EXPECT_EQ(c->count, 103u);
  EXPECT_EQ(c->values[101], 1.0);  // 100
  lose(c);
}

TEST_F(ConstructorTest, ExponentialWithZeroTimeConstantWarnsAndSpikesAtItsStart) {
  realarray* a = makeexp(0, 10, 20, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_exp_tau_zero)), nullptr) << lasterror;
  EXPECT_TRUE(all_finite(a));
  const uint32_t im = max_index(a);
  EXPECT_EQ(a->values[im], 1.0);
  EXPECT_NEAR(cell_time(a, im), 10, 1e-9);
  EXPECT_NEAR(area(a), 1.0, 1e-12);  // one cell
  lose(a);
}

TEST_F(ConstructorTest, TopHatEdgesHoldHalfHeight) {
  realarray* a = maketophat(50, 50, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_tophat);
  EXPECT_EQ(a->centre, 50);
  EXPECT_EQ(a->width, 50);
  EXPECT_EQ(a->values[1], 0.0);    // -1
  EXPECT_EQ(a->values[2], 0.5);    // 0
  EXPECT_EQ(a->values[3], 1.0);    // 1
  EXPECT_EQ(a->values[102], 0.5);  // 100
  EXPECT_EQ(a->values[103], 0.0);  // 101
  EXPECT_EQ(value(a, 99.9), 1.0);  // analytic form
  EXPECT_EQ(value(a, 100.1), 0.0);
  lose(a);
}

TEST_F(ConstructorTest, StudentT) {
  realarray* a = maketdist(3, 0, 0);  // scale 0 is 1, resolution 1/20
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_student_t);
  EXPECT_EQ(a->width, 1);
  EXPECT_EQ(a->dof, 3);
  EXPECT_NEAR(a->resolution, 0.05, 1e-15);
  EXPECT_NEAR(a->start, -200.0 / 3 - 0.1, 1e-9);
  const uint32_t i = uint32_t((1 - a->start) / a->resolution);
  const double z = cell_time(a, i);
  EXPECT_NEAR(a->values[i], std::pow(1 + z * z / 3, -2.0), 1e-12);
  EXPECT_NEAR(value(a, 1), std::pow(1 + 1.0 / 3, -2.0), 1e-12);  // analytic form
  lose(a);
}

TEST_F(ConstructorTest, PoissonDiscreteUpTo200ThenNormal) {
  realarray* a = makepoissondist(200, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count, 7u * 200 + 12);
  EXPECT_EQ(a->values[0], 0.0);
  EXPECT_EQ(a->values[1], 0.0);
  EXPECT_EQ(a->values[202], a->values[201]);  // modes 199 and 200
  EXPECT_EQ(a->values[202], 1.0);
  EXPECT_TRUE(all_finite(a));
  lose(a);
  realarray* b = makepoissondist(200.5, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->form, form_normal);
  EXPECT_NEAR(b->centre, 200.5, 1e-12);
  lose(b);
  realarray* s = makepoissondist(3, 10);  // cells of width step
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->start, -20);
  EXPECT_EQ(s->resolution, 10);
  EXPECT_NEAR(s->values[3] / s->values[2], 3.0, 1e-12);
  lose(s);
}

TEST_F(ConstructorTest, LogNormal) {
  realarray* a = makelnndist(2, 0.5, 0.01);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->form, form_lognormal);
  EXPECT_EQ(a->centre, 2);
  EXPECT_EQ(a->width, 0.5);
  EXPECT_EQ(a->values[0], 0.0);  // times at or below 0
  EXPECT_EQ(a->values[1], 0.0);
  lose(a);
  // A grid that would be too fine is widened to 639996 cells.
  realarray* w = makelnndist(10, 1, 0.01);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->count, 639996u);
  EXPECT_NEAR(w->resolution, std::exp(14.0) / 639996, 1e-9);
  lose(w);
}

// ---------------------------------------------------------------------------
// Degenerate input: five cells with the middle one at x, which holds 1 (0 for
// a chi-square delta) and every other cell 0 (1e100).
// ---------------------------------------------------------------------------

struct DeltaCase {
  const char* name;
  realarray* (*build)();
  bool chi_square;
  double x, width;
};

const DeltaCase kDeltas[] = {
    {"normal_zero_sigma", [] { return makenormal(10, 0, 5); }, true, 10, 1},
    {"cal_zero_error", [] { return makecal(1000, 0); }, true, 1000, 1},
    {"asym_zero_errors", [] { return makeasym(1000, 0, 0); }, true, 1000, 1},
    {"exp_from_at_to", [] { return makeexp(20, 50, 50, 2); }, false, 50, 1},
    {"tophat_zero_width", [] { return maketophat(7, 0, 1); }, false, 7, 1},
    {"t_no_dof", [] { return maketdist(0, 5, 1); }, false, 0, 1},
    {"poisson_zero_mean", [] { return makepoissondist(0, 2); }, false, 0, 2},
    {"poisson_negative_mean", [] { return makepoissondist(-3, 0); }, false, 0, 1},
    {"lnn_zero_spread_at_exp_mu", [] { return makelnndist(std::log(50.0), 0, 1); }, false, 50, 1},
};

void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

class Deltas : public ConstructorTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(Deltas, FiveCellsCentredOnTheValue) {
  const DeltaCase& c = GetParam();
  realarray* a = c.build();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 5u);
  EXPECT_NEAR(a->start, c.x - 2 * c.width, 1e-9);
  EXPECT_EQ(a->resolution, c.width);
  const double on = c.chi_square ? 0.0 : 1.0, off = c.chi_square ? 1e100 : 0.0;
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(a->values[i], i == 2 ? on : off) << i;
  lose(a);
}

INSTANTIATE_TEST_SUITE_P(EveryConstructor, Deltas, ::testing::ValuesIn(kDeltas),
                         [](const ::testing::TestParamInfo<DeltaCase>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Refusals: warning 403 (with the reason) and no distribution.
// ---------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  realarray* (*build)();
};

const RefusalCase kRefusals[] = {
    {"normal_negative_sigma", [] { return makenormal(1000, -1, 5); }},
    {"normal_nan_mean", [] { return makenormal(NAN, 10, 5); }},
    {"normal_negative_res", [] { return makenormal(0, 1, -1); }},
    {"cal_nan_error", [] { return makecal(1000, NAN); }},
    {"cal_infinite_date", [] { return makecal(INFINITY, 5); }},
    {"asym_negative_side", [] { return makeasym(1000, -5, 5); }},
    {"radio_negative_error", [] { return makeradio(0.5, -0.01); }},
    {"exp_infinite_end", [] { return makeexp(10, 0, INFINITY, 1); }},
    {"exp_nan_tau", [] { return makeexp(NAN, 0, 10, 1); }},
    {"tophat_infinite_width", [] { return maketophat(0, INFINITY, 1); }},
    {"tophat_negative_width", [] { return maketophat(0, -3, 1); }},
    {"t_negative_scale", [] { return maketdist(5, -1, 0); }},
    {"t_nan_dof", [] { return maketdist(NAN, 1, 0); }},
    {"poisson_nan_mean", [] { return makepoissondist(NAN, 1); }},
    {"poisson_negative_step", [] { return makepoissondist(5, -1); }},
    {"lnn_negative_spread", [] { return makelnndist(1, -0.5, 0); }},
    {"lnn_beyond_doubles", [] { return makelnndist(800, 1, 0); }},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ConstructorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, WarnNoDistribution) {
  std::strcpy(oper_comment, "Item7");
  EXPECT_EQ(GetParam().build(), nullptr);
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_no_distribution)), nullptr) << lasterror;
  EXPECT_NE(std::strstr(lasterror, "Item7"), nullptr) << lasterror;
  EXPECT_NE(std::strstr(lasterror, quilm_string(txt_bad_width)), nullptr) << lasterror;
}

INSTANTIATE_TEST_SUITE_P(EveryConstructor, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
