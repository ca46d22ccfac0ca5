// Shared by the tests of the distribution constructors and the uranium
// series: the common fixture (every module's state restored, the text table
// loaded, warnings to a temporary log) and small readers of a grid.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

using LikelihoodTest = QuilmTest;

inline double cell_time(const realarray* a, uint32_t i) { return a->start + i * a->resolution; }

inline bool all_finite(const realarray* a) {
  for (uint32_t i = 0; i < a->count; i++)
    if (!std::isfinite(a->values[i])) return false;
  return true;
}

// Index of the first highest cell.
inline uint32_t max_index(const realarray* a) {
  uint32_t im = 0;
  for (uint32_t i = 1; i < a->count; i++)
    if (a->values[i] > a->values[im]) im = i;
  return im;
}
