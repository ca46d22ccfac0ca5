// Small builders shared by the sampler's unit tests.
#pragma once

#include <gtest/gtest.h>

#include "mcmc/calMCMC.h"
#include "runtime/calname.h"

// The element at n of t_l (made when missing) as a sampled date element of
// the given op with value v.
inline CTimeSample* sampled_element(int n, double v, int op = op_calendar_date) {
  if (!t_l.exists(n)) {
    EXPECT_EQ(t_l.addat(n), 1);
  }
  CTimeSample* e = t_l.t(n);
  e->type = time_date;
  e->op = op;
  e->current_value = v;
  return e;
}
