// The sampler as the main loop sees it: the calls that model, sample, report
// and clear one statement. Everything else of the sampler (the model lists,
// terms, calculators, moves and reports) is the module's inside, in
// mcmc/calMCMC.h. The two calls that build a statement's model are defined
// by the builder (model/calbuild.cpp), the hooks by the element list
// (mcmc/samplelist.cpp), the warning of poor convergence by the posterior
// reports (mcmc/posterior.cpp), the others by the driver (mcmc/driver.cpp).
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
// After a sampler run's results: a warning (448) naming the element with the
// lowest convergence index and its figure when that index is below 95%;
// nothing after a run that recorded no state.
void warn_poor_convergence();
// The accepted iterations the last sampler run was aiming at when it ended:
// the request, raised by its restarts with longer passes.
long long mcmc_planned_iterations();
// Empties the four model lists after a statement.
void clear_model_lists();
