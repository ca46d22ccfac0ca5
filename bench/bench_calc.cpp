// The calculation pass on small trees: one calibrated date, a product of
// likelihoods, and a function of a distribution.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "model/calcalc.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

#include "bench/bench_support.h"

namespace {

// Shared start-up runs once per process: bench_start_run returns false on later calls, so the
// curve and operator tables are set up only the first time.
void setup_run() {
  if (!bench_start_run()) return;
  initcalcurv();
  init_caloper();
}

// Frees what a statement left in the element slots, keeping the start-up
// curve in slot 0, and lets numbering start again.
void clear_elements() {
  // Slot 0 is skipped so the start-up curve stays; the loop stops at whichever of dgmax and
  // max_elements comes first.
  for (int i = 1; i < dgmax && i < max_elements; ++i) {
    // lose returns null, so each slot is freed and emptied in one step.
    likelihood_memory[i] = lose(likelihood_memory[i]);
    posterior_memory[i] = lose(posterior_memory[i]);
    dg[i] = nullptr;
  }
  dgmax = 1;
}

CDateGroup* date(int op, const char* name, double v, double e) {
  CDateGroup* g = new CDateGroup(op, name);
  g->item_value = v;
  g->item_error = e;
  g->item_res = e;
  return g;
}

void BM_CalibrateOneDate(benchmark::State& state) {
  setup_run();
  for (auto _ : state) {
    CDateGroup* tree = new CDateGroup(op_container, "");
    tree->append_child(date(op_c14_bp, "a", 3000, 30));
    tree->number_group();
    lose(calc_group(tree, nullptr, 0));
    delete tree;
    // Clearing every round lets each iteration start from the same empty slots and numbering.
    clear_elements();
  }
}
BENCHMARK(BM_CalibrateOneDate);

void BM_CombineFiveDates(benchmark::State& state) {
  setup_run();
  for (auto _ : state) {
    CDateGroup* tree = new CDateGroup(op_container, "");
    CDateGroup* c = new CDateGroup(op_likelihood_product, "c");
    // Five dates, 3000 to 3040 BP in steps of 10, each with error 30.
    for (int i = 0; i < 5; ++i) c->append_child(date(op_c14_bp, "m", 3000 + 10 * i, 30));
    tree->append_child(c);
    tree->number_group();
    lose(calc_group(tree, nullptr, 0));
    delete tree;
    clear_elements();
  }
}
BENCHMARK(BM_CombineFiveDates);

void BM_FunctionOfDistribution(benchmark::State& state) {
  setup_run();
  // The distribution is made and prepared once, so each round times only calc_func and the freeing
  // of its result.
  realarray* x = makenormal(0, 100, 1);
  var_prob(x);
  for (auto _ : state) benchmark::DoNotOptimize(lose(calc_func('S', x)));
  lose(x);
}
BENCHMARK(BM_FunctionOfDistribution);

}  // namespace
