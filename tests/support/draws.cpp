/*
 * Checks a sampler against a quantile function by the share of sorted draws at or below each
 * quantile, and finds quantiles of a cdf by bisection for such checks.
 */
#include "support/draws.h"

#include <algorithm>
#include <cmath>
#include <sstream>

::testing::AssertionResult draws_match_quantiles(const std::function<double()>& draw,
                                                 const std::function<double(double)>& quantile,
                                                 int n, const std::vector<double>& levels) {
  if (n <= 0) return ::testing::AssertionFailure() << "no draws";
  std::vector<double> x(static_cast<size_t>(n));
  for (double& v : x) v = draw();
  std::sort(x.begin(), x.end());
  for (double p : levels) {
    const double q = quantile(p);
    const double below = double(std::upper_bound(x.begin(), x.end(), q) - x.begin()) / n;
    // Five standard errors of a sample proportion: for n = 1000 and p = 0.5 the bound is
    // 5·sqrt(0.25/1000) ≈ 0.079.
    const double bound = 5 * std::sqrt(p * (1 - p) / n);
    if (std::fabs(below - p) > bound) {
      std::ostringstream s;
      s << "level " << p << ": share below the quantile " << q << " is " << below << ", allowed "
        << p << " +- " << bound;
      return ::testing::AssertionFailure() << s.str();
    }
  }
  return ::testing::AssertionSuccess();
}

double quantile_by_bisection(const std::function<double(double)>& cdf, double p, double lo,
                             double hi) {
  // Stops after 200 halvings or once the interval is narrower than 1e-13 relative to lo; each step
  // keeps the half where cdf crosses p.
  for (int i = 0; i < 200 && hi - lo > 1e-13 * (1 + std::fabs(lo)); ++i) {
    const double mid = 0.5 * (lo + hi);
    (cdf(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}
