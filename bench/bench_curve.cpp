// Loading and gridding IntCal20, and the radiocarbon likelihood of dates
// against it (resolution 5, F14C likelihoods).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

void setup_run() {
  reset_settings();
  reset_report_state();
  reset_arrayalg_state();
  reset_caloper_state();
  reset_calstruc_state();
  reset_calcurve_state();
  output = nullptr;  // no log lines while timing
  init_string_manager(text_table_size);
  init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  std::snprintf(sourcedir, sizeof sourcedir, "%s/", QUILM_RUNFILES_DIR);
}

void teardown_run() {
  reset_calstruc_state();
  reset_calcurve_state();
  kill_string_manager();
}

// Target: IntCal20 loaded and gridded in under 20 ms.
void BM_LoadIntCal20(benchmark::State& state) {
  setup_run();
  for (auto _ : state) {
    readcalcurve(0, "intcal20.14c");
    benchmark::DoNotOptimize(bp);
  }
  teardown_run();
}
BENCHMARK(BM_LoadIntCal20)->Unit(benchmark::kMillisecond);

// 1000 dates spread over 500..12000 BP: likelihood on the grid (makevar and
// var_prob_c14).
void BM_Likelihood1000Dates(benchmark::State& state) {
  setup_run();
  readcalcurve(0, "intcal20.14c");
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) {
      const double age = 500 + 11.5 * k;
      realarray* r = makevar(age, 30);
      var_prob_c14(r, age, 30);
      benchmark::DoNotOptimize(r);
      lose(r);
    }
  }
  teardown_run();
}
BENCHMARK(BM_Likelihood1000Dates)->Unit(benchmark::kMillisecond);

// One date as the calculation reports it: the likelihood on the grid, the
// highest-density ranges of the three levels (one sorted copy serves all
// three) and the mean, sigma and median.
void calibrate_date(double age, double err) {
  realarray* r = makevar(age, err);
  var_prob_c14(r, age, err);
  realarray* sorted = makecopy(r);
  sort_dist(sorted, -1);
  for (int k = 1; k <= 3; ++k) {
    range_d* ranges = prob_range(r, find_level(sorted, k));
    benchmark::DoNotOptimize(ranges);
    loserange(ranges);
  }
  lose(sorted);
  benchmark::DoNotOptimize(find_mean(r) + find_sigma(r) + find_median(r));
  lose(r);
}

// Target: one date calibrated with its ranges and statistics in under 0.1 ms.
void BM_CalibrateOneDate(benchmark::State& state) {
  setup_run();
  readcalcurve(0, "intcal20.14c");
  for (auto _ : state) calibrate_date(3000, 30);
  teardown_run();
}
BENCHMARK(BM_CalibrateOneDate)->Unit(benchmark::kMicrosecond);

// Target: 1000 dates (500..12000 BP, errors 20..60) in under 0.1 s.
void BM_Calibrate1000Dates(benchmark::State& state) {
  setup_run();
  readcalcurve(0, "intcal20.14c");
  for (auto _ : state)
    for (int k = 0; k < 1000; ++k) calibrate_date(500 + 11.5 * k, 20 + (k % 5) * 10);
  teardown_run();
}
BENCHMARK(BM_Calibrate1000Dates)->Unit(benchmark::kMillisecond);

// The sampler's single-time likelihood.
void BM_LikelihoodC14(benchmark::State& state) {
  setup_run();
  readcalcurve(0, "intcal20.14c");
  double t = present - 3200;
  for (auto _ : state) {
    benchmark::DoNotOptimize(likelihood_c14(0, 3000, 30, t));
    t += 0.37;
    if (t > present - 2800) t = present - 3200;
  }
  teardown_run();
}
BENCHMARK(BM_LikelihoodC14);

}  // namespace
