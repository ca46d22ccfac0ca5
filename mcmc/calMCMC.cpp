#include "mcmc/calMCMC.h"

int model_lists_created = 0;

void reset_sampler_placeholder_state() { model_lists_created = 0; }

int create_model_lists() {
  model_lists_created = 1;
  return 1;
}

// No model lists exist yet, so no statement builds a model.
int build_statement_model(CDateGroup*) { return 0; }

int mcmc_needed() { return 0; }

int mcmc_unbounded_model() { return 0; }

long long run_mcmc(long long) { return 0; }

void report_mcmc_results() {}

void clear_model_lists() {}
