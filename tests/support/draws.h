// Statistical checks of random draws against their distribution, for tests
// run with a fixed seed (QUILM_SEED).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Draws n values and, for each level p, compares the share of draws at or
// below quantile(p) with p: it must lie within 5 Monte Carlo standard errors,
// 5 sqrt(p (1 - p) / n). The failure names the level, the share and the bound.
::testing::AssertionResult draws_match_quantiles(
    const std::function<double()>& draw, const std::function<double(double)>& quantile, int n,
    const std::vector<double>& levels = {0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99});

// The p quantile of a continuous distribution given by its cdf, found by
// bisection between lo and hi (cdf(lo) <= p <= cdf(hi)).
double quantile_by_bisection(const std::function<double(double)>& cdf, double p, double lo,
                             double hi);
