// Speed of the distribution hot paths: point values (the sampler's inner
// loop), range extraction and the sum of two distributions.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

namespace {

// A normal of peak 1 spread over `cells` cells of width 1.
realarray* spread_normal(double cells, double mean) {
  const double sigma = cells / 12.0;
  realarray* a = make(mean - 6 * sigma, cells, 1.0);
  for (uint32_t i = 0; i < a->count; ++i) {
    const double z = (a->start + i - mean) / sigma;
    a->values[i] = std::exp(-0.5 * z * z);
  }
  return a;
}

void setup_run() {
  static bool done = false;
  if (done) return;
  done = true;
  reset_settings();
  output = nullptr;
  init_string_manager(text_table_size);
  init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  reset_working();
}

void BM_value_table(benchmark::State& state) {
  realarray* a = spread_normal(double(state.range(0)), 0);
  const double lo = a->start, span = a->size;
  double t = 0, acc = 0;
  for (auto _ : state) {
    t += 0.6180339887;
    if (t >= span) t -= span;
    acc += value(a, lo + t);
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
  lose(a);
}
BENCHMARK(BM_value_table)->Arg(10000)->Arg(100000);

void BM_value_normal_form(benchmark::State& state) {
  realarray* a = spread_normal(10000, 0);
  a->form = form_normal;
  a->centre = 0;
  a->width = 10000 / 12.0;
  double t = a->start, acc = 0;
  for (auto _ : state) {
    t += 0.6180339887;
    if (t >= a->start + a->size) t = a->start;
    acc += value(a, t);
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
  lose(a);
}
BENCHMARK(BM_value_normal_form);

// Highest-density ranges of the three levels of a, as an item writer makes
// them, in every round of the benchmark; frees a.
void hpd_ranges_of(benchmark::State& state, realarray* a) {
  for (auto _ : state) {
    realarray* copy = makecopy(a);
    sort_dist(copy, -1);
    for (int k = 1; k <= 3; ++k) loserange(prob_range(a, find_level(copy, k)));
    lose(copy);
  }
  lose(a);
}

void BM_hpd_ranges(benchmark::State& state) {
  setup_run();
  hpd_ranges_of(state, spread_normal(double(state.range(0)), 5000));
}
BENCHMARK(BM_hpd_ranges)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same for a posterior of slivers, as a very wide sampled element gives:
// one cell in four filled, on cells wider than the largest rounding step of
// range limits (5000), so that each level keeps one range per filled cell
// until the pruning of the slivers.
void BM_hpd_ranges_of_slivers(benchmark::State& state) {
  setup_run();
  realarray* a = make(0, 1e6 * double(state.range(0)), 1e6);
  for (uint32_t i = 0; i < a->count; ++i)
    a->values[i] = i % 4 ? 0.0 : 0.5 + 0.5 * std::fmod(i * 0.6180339887, 1.0);
  hpd_ranges_of(state, a);
}
BENCHMARK(BM_hpd_ranges_of_slivers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Sum of two distributions: the first of state.range(0) cells, the second of
// state.range(1) cells.
void BM_sum_of_two(benchmark::State& state) {
  setup_run();
  realarray* a = spread_normal(double(state.range(0)), 50000);
  realarray* b = spread_normal(double(state.range(1)), 20000);
  for (auto _ : state) lose(find_shift(a, b, 1));
  lose(a);
  lose(b);
}
BENCHMARK(BM_sum_of_two)
    ->Args({10000, 1000})
    ->Args({10000, 10000})
    ->Args({100000, 1000})
    ->Args({640000, 640000})  // widest operands: put on a coarser grid
    ->Unit(benchmark::kMillisecond);

}  // namespace
