// Shared by the tests of the distribution constructors and the uranium
// series: a fixture that restores the settings, the report line, the grid
// traversal ring and the text table, and small readers of a grid.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

class LikelihoodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    reset_report_state();
    reset_arrayalg_state();
    reset_caloper_state();
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
    lasterror[0] = '\0';
  }
  void TearDown() override { kill_string_manager(); }
};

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
