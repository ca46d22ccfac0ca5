// The sampler's side of a statement, as the main loop calls it: building the
// model lists from a calculated tree, deciding whether sampling is needed,
// running the sampler and writing its results, and clearing the lists.
//
// Until the Metropolis-Hastings sampler is in place these calls build no
// model and never ask for sampling: a statement is calculated and reported
// without sampling only.
#pragma once

class CDateGroup;

// ---------------------------------------------------------------------------
// Process-wide state. reset_sampler_placeholder_state() restores the default.
//   model_lists_created   1 once the four model lists exist (once per run)
// ---------------------------------------------------------------------------
extern int model_lists_created;

void reset_sampler_placeholder_state();

// Creates the four model lists of the run (element, constraint, term and
// boundary-group lists). Returns 1 on success, 0 on failure.
int create_model_lists();

// Builds the sampler's model of one statement's calculated tree and writes the
// model lists to the result file when they are not empty. Returns 1 when a
// model was built, 0 when none was (the placeholder builds none).
int build_statement_model(CDateGroup* tree);

// 1 when the statement's model needs sampling, 0 otherwise (always 0 here).
int mcmc_needed();

// 1 when the model has ordering constraints but no boundary group and no
// kernel-density term has been added in the run, so the main loop warns.
int mcmc_unbounded_model();

// Runs the sampler towards target accepted iterations; returns the number
// accepted (0 here).
long long run_mcmc(long long target);

// Writes, in order, the means, the agreement report, the posterior results
// of every element and the outlier report.
void report_mcmc_results();

// Empties the four model lists after a statement.
void clear_model_lists();
