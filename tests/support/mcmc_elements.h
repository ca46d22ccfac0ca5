// Elements of the sampler's element list for tests: sampled dates at a value.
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

// Element n, a sampled date at value x, as an element of the given op.
inline CTimeSample* sampled_as(int n, double x, int op = op_calendar_date) {
  CTimeSample* e = sampled_at(n, x);
  e->op = op;
  return e;
}
