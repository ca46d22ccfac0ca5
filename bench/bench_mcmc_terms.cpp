// The sampler's innermost loop: one likelihood term, one UniformN term and
// one derived value, each evaluated as a move evaluates it.

#include <benchmark/benchmark.h>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"

namespace {

// Element n, sampled, at value x.
CTimeSample* at(int n, double x) {
  t_l.addat(n);
  CTimeSample* e = t_l.t(n);
  e->type = time_date;
  e->current_value = x;
  return e;
}

// A likelihood of 2000 cells in slot 30 read at a value that moves a little
// between calls, as in a chain of proposals.
void BM_LikelihoodTerm(benchmark::State& state) {
  reset_sampler_state();
  realarray* L = make(-1000, 2000, 1);
  for (uint32_t i = 0; i < L->count; ++i) L->values[i] = 1.0 / (1 + (i % 97));
  lose(likelihood_memory[30]);
  likelihood_memory[30] = L;
  CTimeSample* e = at(1, 0);
  CProportion* t = p_l.add(PropLikelihood, 1, 0, 0);
  t->n() = 30;
  double x = -500;
  for (auto _ : state) {
    x += 0.37;
    if (x > 500) x = -500;
    e->current_value = x;
    benchmark::DoNotOptimize(t->proportionalto());
  }
  likelihood_memory[30] = lose(likelihood_memory[30]);
  reset_sampler_state();
}
BENCHMARK(BM_LikelihoodTerm);

// UniformN on the product route (n = 5) and on the log route (n = 8).
void BM_UniformNTerm(benchmark::State& state) {
  reset_sampler_state();
  CTimeSample* a = at(1, 0);
  CTimeSample* b = at(2, 100);
  a->upper = 10;
  b->lower = 50;
  CProportion* t = p_l.add(PropUniformN, 0, 1, 2);
  t->n() = int(state.range(0));
  double x = 100;
  for (auto _ : state) {
    x += 0.37;
    if (x > 200) x = 100;
    b->current_value = x;
    benchmark::DoNotOptimize(t->proportionalto());
  }
  reset_sampler_state();
}
BENCHMARK(BM_UniformNTerm)->Arg(5)->Arg(8);

// A derived value after a change: Minus of two sampled elements, recalculated
// once per advance of trialno.
void BM_DerivedValue(benchmark::State& state) {
  reset_sampler_state();
  at(1, 10);
  at(2, 4);
  CTimeSample* d = at(3, undefined_value);
  d->calculator = TimeMinus;
  d->param.add(1);
  d->param.add(2);
  for (auto _ : state) {
    ++trialno;
    benchmark::DoNotOptimize(d->value());
  }
  reset_sampler_state();
}
BENCHMARK(BM_DerivedValue);

}  // namespace
