// The group moves and the whole-model probability they compare: a bend of a
// phase of n members (trial and undo), a shift of its start boundary, and
// lnglobalprob over one Gaussian term per member.

#include <benchmark/benchmark.h>

#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "runtime/calname.h"

namespace {

// A phase between boundaries 1 (value 0) and 2 (value 1000) whose members
// 3 .. n + 2 lie evenly between them, each with a Gaussian edge term.
CBoundaryGroup* make_phase(int n) {
  reset_sampler_state();
  init_caloper();
  auto element = [](int i, double v) {
    t_l.addat(i);
    CTimeSample* s = t_l.t(i);
    s->type = time_date;
    s->current_value = v;
  };
  element(1, 0);
  element(2, 1000);
  CBoundaryGroup* g =
      b_l.add(1, 2, 9, op_ordered_group, op_boundary_gaussian, op_boundary_gaussian);
  for (int i = 0; i < n; ++i) {
    element(3 + i, 1000.0 * (i + 1) / (n + 1));
    g->add(3 + i);
    g->associate(3 + i);
  }
  g->find_probabilities();
  return g;
}

void BM_Bend(benchmark::State& state) {
  CBoundaryGroup* g = make_phase(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(g->bendertrial());
    g->resetbend();
  }
  reset_sampler_state();
}
BENCHMARK(BM_Bend)->Arg(10)->Arg(100);

void BM_ShiftStart(benchmark::State& state) {
  make_phase(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(b_l.shifttrial(0, -1.0, 1, 0));
    b_l.resettrial(0, 1, 0);
  }
  reset_sampler_state();
}
BENCHMARK(BM_ShiftStart)->Arg(10)->Arg(100);

void BM_GlobalProbability(benchmark::State& state) {
  make_phase(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(p_l.lnglobalprob(lnprob_sum));
  reset_sampler_state();
}
BENCHMARK(BM_GlobalProbability)->Arg(10)->Arg(100);

}  // namespace
