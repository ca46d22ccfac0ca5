// Elements of the sampler's element list for tests: a sampled date at a value.
#pragma once

#include "mcmc/calMCMC.h"
#include "runtime/calname.h"

// Element n of t_l (created when missing), a sampled date at value x with
// limits [lo, hi] (undefined by default).
inline CTimeSample* sampled_at(int n, double x, double lo = undefined_value,
                               double hi = undefined_value) {
  t_l.addat(n);
  CTimeSample* e = t_l.t(n);
  e->type = time_date;
  e->current_value = x;
  e->lower = lo;
  e->upper = hi;
  return e;
}
