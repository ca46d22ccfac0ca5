// The sampler as the main loop sees it: the calls that model, sample, report
// and clear one statement. Everything else of the sampler (the model lists,
// terms, calculators, moves and reports) is the module's inside, in
// mcmc/calMCMC.h. The two calls that build a statement's model are defined
// by the builder (model/calbuild.cpp), the others by the driver
// (mcmc/driver.cpp and mcmc/samplelist.cpp).
#pragma once

class CDateGroup;

// Installs the sampler's hook into the curve functions, so that a curve
// offset or mixing proportion that is a model parameter reads its sampled
// value. Once per run, before the first statement.
void install_sampler_hooks();
// Builds the model of one statement's calculated tree and writes the model
// lists when not empty. 1 when a model was built, 0 when none was (or it was
// abandoned because a list was full).
int build_statement_model(CDateGroup* tree);
// 1 when the statement's model was built whole and needs sampling.
int statement_needs_sampling();
// 1 when the model has ordering constraints but no boundary group and no
// kernel-density term has been added in the run, so the main loop warns.
int mcmc_unbounded_model();
// Runs the sampler towards target accepted iterations; returns the number
// accepted.
long long run_mcmc(long long target);
// Writes, in order, the means, the agreement report, the posterior results
// of every element and the outlier report; nothing after a run that
// recorded no state.
void report_mcmc_results();
// Empties the four model lists after a statement.
void clear_model_lists();
