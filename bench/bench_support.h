// Start-up shared by the benchmarks that calculate and sample in process: the
// text table, default settings, no log or result file, IntCal20 as the
// start-up curve, and a fixed seed unless QUILM_SEED is set (the sort before
// sampling takes a different number of sweeps for each seed, so runs of two
// builds compare only on one seed). Runs once per process; later calls do
// nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

inline bool bench_start_run() {
  static bool done = false;
  if (done) return false;
  done = true;
  setenv("QUILM_SEED", "12345", 0);  // before the generator is first seeded
  init_string_manager(text_table_size);
  init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  reset_settings();
  reset_working();
  output = nullptr;
  reportfile = nullptr;  // nothing written: the work alone is timed
  reportbat = 0;         // and no summary records (they would land in the current folder)
  std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
  return true;
}
