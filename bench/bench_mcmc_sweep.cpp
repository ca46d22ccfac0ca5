// The sampler's sweep on three kinds of model, each built and set up once and
// then sampled: a sequence of n radiocarbon dates between two boundaries, a
// phase of n dates inside such a sequence, and the sequence with every date
// under the general outlier model (T(5), scale 10^U(0,4)). Each trial iteration is
// one sweep (every element move, the calculated values, the checks, the
// recording of a valid state, the outlier test and the group bend and shift
// moves); the time per item is the time per sweep, the sort, burn-in and
// pass merges of each run included.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calbuild.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

#include "bench/bench_support.h"

namespace {

void setup_run() {
  if (!bench_start_run()) return;
  reportbat = 0;  // no summary records either
  initialise_memory();
  initcalcurv();
  init_caloper();
  install_sampler_hooks();
}

enum ModelKind { plain_sequence, phase_in_sequence, outlier_sequence };

// The model of a kind with n R_Dates from 3500 to 1500 BP (a phase: 3000 to
// 2800 BP), read, numbered, calculated and built into the model lists.
// Returns the tree (caller deletes).
CDateGroup* build_model(ModelKind kind, int n) {
  std::string text = "Sequence(){Boundary();";
  if (kind == phase_in_sequence) text += "Phase(){";
  if (kind == outlier_sequence) text += "Outlier_Model(\"General\",T(5),U(0,4),\"t\");";
  for (int i = 0; i < n; i++) {
    const int age = kind == phase_in_sequence ? 3000 - 200 * i / n : 3500 - 2000 * i / n;
    text += "R_Date(\"d" + std::to_string(i) + "\"," + std::to_string(age) + ",25)";
    text += kind == outlier_sequence ? "{Outlier(\"General\",0.05);};" : ";";
  }
  if (kind == phase_in_sequence) text += "};";
  text += "Boundary();};";
  FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  input = f;
  CDateGroup* tree = read_group();
  input = stdin;
  std::fclose(f);
  if (!tree || !tree->number_group()) return tree;
  lose(calc_group(tree, nullptr, 0));
  create_global_model(tree);
  return tree;
}

void sweeps(benchmark::State& state, ModelKind kind) {
  setup_run();
  const int n = static_cast<int>(state.range(0));
  const int64_t target = state.range(1);  // accepted passes asked of each run
  CDateGroup* tree = build_model(kind, n);
  // The status table goes to standard output: keep it out of the report.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  int64_t sweeps = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int64_t before = t_l.accepted + t_l.rejected;
    const auto start = std::chrono::steady_clock::now();
    t_l.MCMC(target);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sweeps += t_l.accepted + t_l.rejected - before;
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  state.SetItemsProcessed(sweeps);
  state.counters["sweeps"] = static_cast<double>(sweeps);
  state.counters["us_per_sweep"] = sweeps > 0 ? 1e6 * seconds / static_cast<double>(sweeps) : 0;
  clear_model_lists();
  clear_element_variables();
  delete tree;
}
void BM_McmcSweep(benchmark::State& state) { sweeps(state, plain_sequence); }
void BM_McmcSweepPhase(benchmark::State& state) { sweeps(state, phase_in_sequence); }
void BM_McmcSweepOutlier(benchmark::State& state) { sweeps(state, outlier_sequence); }
// Arguments: dates, accepted passes asked of the run (convergence restarts
// may make several times as many sweeps).
BENCHMARK(BM_McmcSweep)
    ->Args({50, 1000})
    ->Args({200, 300})
    ->Args({1000, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_McmcSweepPhase)->Args({50, 500})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_McmcSweepOutlier)->Args({50, 300})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
