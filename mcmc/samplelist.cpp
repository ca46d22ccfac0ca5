// The element list: record and access by element number, clear and
// renumbering, and the renumbering of the whole model; the sampler's
// process-wide state and its reset; the curve functions' link to the current
// sampled values.

#include "dist/calcurve.h"
#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"

// ---------------------------------------------------------------------------
// Process-wide state of the sampler (declared in calMCMC.h; c_l, p_l and b_l
// are in modellists.cpp). reset_sampler_state() restores the defaults.
//
//   t_l          the element list of the current model
//   trialno      the state counter; every trial and reset advances it
//   limits_pass  the pass of CTimeSampleList::set_limits running (0: none)
//   limits_passes passes begun
//   mcmc_groups  passes of a sampler run
//   depthModel   name of the interpolated points of depth models (recognised
//                by this pointer)
// ---------------------------------------------------------------------------
CTimeSampleList t_l;
int64_t trialno = 0;
int64_t limits_pass = 0;
int64_t limits_passes = 0;
int mcmc_groups = default_mcmc_groups;
const char* const depthModel = "depthModel";

void reset_sampler_state() {
  t_l.clear();
  c_l.clear();
  p_l.clear();
  b_l.clear();
  p_l.kde_terms = 0;
  t_l.ensembles_written = 0;
  t_l.max_target = 0;
  t_l.early = 1;
  t_l.n_order = 0;
  t_l.values_ok = 0;
  trialno = 0;
  limits_pass = limits_passes = 0;
  mcmc_groups = default_mcmc_groups;
  if (sampled_parameter_hook == &sampled_parameter) sampled_parameter_hook = nullptr;
}

// ---------------------------------------------------------------------------
// CTimeSampleList: record and access
// ---------------------------------------------------------------------------

CTimeSampleList::CTimeSampleList() = default;

// At the end of the process the walks may be gone before the lists (they
// live in another file), and nothing reads them again: the entries are
// deleted without dropping the walks.
CTimeSampleList::~CTimeSampleList() { delete_entries(items); }

void out_of_memory(const char* what) { error(level_fatal, "Out of memory", what); }

int CTimeSampleList::addat(int i) {
  if (i < 0 || i >= max_model_entries) return 0;
  if (i >= n_slots) n_slots = i + 1;
  if (items[i]) return 0;
  drop_model_walks();
  items[i] = sampler_new<CTimeSample>("model element", i);
  return 1;
}

void CTimeSampleList::clear() {
  drop_model_walks();
  delete_entries(items);
  n_slots = 0;
  n_order = 0;  // the update order names only deleted elements now
  accepted = 0;
  pass_accepted = 0;
  target = 0;
  rejected = 0;
  min_convergence = 1.0;
  accepted_total = 0.0;
}

int CTimeSampleList::replace_refs(int from, int to) {
  drop_model_walks();
  return replace_refs_of(items, n_slots, from, to);
}

void model_replace(int from, int to) {
  b_l.replace_refs(from, to);
  c_l.replace_refs(from, to);
  t_l.replace_refs(from, to);
  p_l.replace_refs(from, to);
}

// ---------------------------------------------------------------------------
// The curve functions' hook
// ---------------------------------------------------------------------------

int sampled_parameter(int n, double* value) {
  if (!t_l.exists(n)) return 0;
  // An element without a value yet leaves the curve functions their
  // calculation-time draw rather than an undefined offset or proportion.
  const double x = t_l.value(n);
  if (x == undefined_value) return 0;
  if (value) *value = x;
  return 1;
}

void install_sampler_hooks() { sampled_parameter_hook = &sampled_parameter; }
