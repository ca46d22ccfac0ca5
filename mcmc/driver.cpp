// The element list's walks, update order and set-up sequence, the sampler
// driver with its group move series and progress messages, and the main
// loop's entry points into the sampler.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

namespace {

// Position of a uniform draw among n entries, clamped below n.
int random_index(int n) {
  int i = (int)(real_random() * n);
  return i < n ? i : n - 1;
}

// fn(earlier, later) with the two ends of every constraint that t_l holds
// both ends of, in the order of c_l.
template <class Fn>
void for_linked_ends(Fn fn) {
  for (int k = 0; k < c_l.count; k++) {
    const CConstraint* c = c_l.c(k);
    if (c && c->linked()) fn(t_l.t(c->earlier), t_l.t(c->later));
  }
}

void write_out(const char* text) { std::fputs(text, stdout); }

}  // namespace

// ----- Walks ---------------------------------------------------------------------

void CTimeSampleList::find_function_names() {
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->function_name();
}

void CTimeSampleList::define_dependencies() {
  find_function_names();
  for (int i = 0; i < n_slots; i++) {
    CTimeSample* s = items[i];
    if (!s || s->calc_type == calc_interpolate || s->calc_type == calc_sum) continue;
    for (int p : s->param)
      if (exists(p)) items[p]->setdependency(i);
  }
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->findProxy();
}

void CTimeSampleList::find_proxy_implications() {
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < n_slots; i++)
      if (items[i]) items[i]->findProxyImplications();
}

void CTimeSampleList::find_dependent_proportions() {
  for (int i = 0; i < n_slots; i++) {
    CTimeSample* s = items[i];
    if (!s) continue;
    for (int d : s->dependencies)
      if (exists(d) && d != i) s->proportionalities.merge_chain(items[d]->proportionalities);
    if (s->proxy2 != 0) {
      for (int d : s->twister_dependencies)
        if (exists(d)) s->twister_proportionalities.merge_chain(items[d]->proportionalities);
      s->twister_proportionalities.merge_chain(s->proportionalities);
    }
  }
}

void CTimeSampleList::set_limits() {
  limits_pass = ++limits_passes;
  for (int i = 0; i < n_slots; i++)
    if (items[i] && items[i]->calculated()) items[i]->set_limits();
  limits_pass = 0;
}

void CTimeSampleList::make_distributions() {
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->makeDist();
}

int CTimeSampleList::checkLimits() {
  for (int i = 0; i < n_slots; i++)
    if (items[i] && !items[i]->checkLimits()) return 0;
  return 1;
}

int CTimeSampleList::check_values_defined() {
  for (int i = 0; i < n_slots; i++) {
    CTimeSample* s = items[i];
    if (s && !s->defined && (s->sampled() || s->calculated()) &&
        s->current_value == undefined_value)
      return 0;
  }
  return 1;
}

int CTimeSampleList::check_values(int verbose) {
  values_ok = 1;
  for (int i = 0; i < n_slots; i++) {
    CTimeSample* s = items[i];
    if (!s || s->defined || !(s->sampled() || s->calculated())) continue;
    values_ok = 0;
    if (!verbose) {
      std::snprintf(lasterror, sizeof lasterror, "Finding %s %.20s", p_op_name(s->op), s->name);
      return 0;
    }
    // Named by its label: an unnamed element by its command ("Boundary()").
    const std::string label = element_label(*s);
    if (s->current_value == undefined_value)
      warnf(txt_value_undefined, "%s %.20s [%d]", p_op_name(s->op), label.c_str(), s->element_no);
    else
      warnf(txt_value_undefined, "%s %.20s [%d]=%lg", p_op_name(s->op), label.c_str(),
            s->element_no, s->current_value);
  }
  return values_ok;
}

void CTimeSampleList::report() {
  sort_by_entry(1);
  if (reportfile) std::fputs("model={};\nmodel.element=[];\n", reportfile);
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->report();
}

void CTimeSampleList::reportMeans() {
  sort_by_mean(1);
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->reportMean();
}

void CTimeSampleList::reportResults() {
  for (int i = 0; i < n_slots; i++)
    if (items[i]) items[i]->reportResults();
}

void CTimeSampleList::reportEnsembles() {
  for (int i = 0; i < n_slots; i++)
    if (items[i] && (!items[i]->age_depth.empty() || items[i]->kde_sampler))
      items[i]->reportEnsemble();
}

void CTimeSampleList::checkRates() {
  for (int i = 0; i < n_slots; i++)
    if (items[i] && !items[i]->age_depth.empty()) items[i]->checkRate();
}

// ----- Update order ----------------------------------------------------------------

int CTimeSampleList::sort_by_entry(int dir) {
  n_order = 0;
  if (dir) {
    for (int i = 0; i < n_slots; i++)
      if (items[i]) items[i]->pos = n_order++;
  } else {
    for (int i = n_slots - 1; i >= 0; i--)
      if (items[i]) items[i]->pos = n_order++;
  }
  for (int i = 0; i < n_slots; i++)
    if (items[i]) order[items[i]->pos] = i;
  return 1;
}

int CTimeSampleList::sort_by_constraint(int dir) {
  sort_by_entry(dir);
  int exchanged = 0;
  for (int sweep = 0; sweep < 3 * n_slots; sweep++) {
    exchanged = 0;
    for_linked_ends([&](CTimeSample* a, CTimeSample* b) {
      if (dir ? b->pos < a->pos : a->pos < b->pos) {
        const int p = a->pos;
        a->pos = b->pos;
        b->pos = p;
        exchanged++;
      }
    });
    if (!exchanged) break;
  }
  for (int i = 0; i < n_slots; i++)
    if (items[i]) order[items[i]->pos] = i;
  return exchanged == 0;
}

int CTimeSampleList::sort_by_mean(int dir) {
  sort_by_constraint(dir);
  int exchanged = 0;
  for (int sweep = 0; sweep < 3 * n_order; sweep++) {
    exchanged = 0;
    for (int j = 0; j + 1 < n_order; j++) {
      // x is to come first in the direction of the sort, y after it.
      const CTimeSample* x = items[order[dir ? j : j + 1]];
      const CTimeSample* y = items[order[dir ? j + 1 : j]];
      bool swap;
      if (x->type != y->type) {
        swap = x->type > y->type;
      } else {
        // An undefined mean goes last; equal means are exchanged too.
        const double mx = x->mean(), my = y->mean();
        if (my == undefined_value)
          swap = false;
        else if (mx == undefined_value)
          swap = true;
        else
          swap = !(my > mx);
      }
      if (swap) {
        const int t = order[j];
        order[j] = order[j + 1];
        order[j + 1] = t;
        exchanged++;
      }
    }
    if (!exchanged) break;
  }
  for (int j = 0; j < n_order; j++) items[order[j]]->timepos = j;
  return exchanged == 0;
}

void CTimeSampleList::randomise_order() {
  if (n_order < 1) return;
  const int a = random_index(n_order);
  const int b = random_index(n_order);
  if (a != b) {
    const int t = order[a];
    order[a] = order[b];
    order[b] = t;
  }
}

int CTimeSampleList::sort_values() {
  if (c_l.count == 0) return 0;
  bool all_defined = true;
  for_linked_ends([&](const CTimeSample* a, const CTimeSample* b) {
    if (a->current_value == undefined_value || b->current_value == undefined_value)
      all_defined = false;
  });
  if (!all_defined) return 0;
  trialno++;
  int exchanged = 1;
  for (int sweep = 0; sweep < 3 * n_slots && exchanged; sweep++) {
    exchanged = 0;
    for_linked_ends([&](CTimeSample* a, CTimeSample* b) {
      if (a->calculated() || b->calculated() || !(a->current_value > b->current_value)) return;
      const double v = a->current_value;
      a->current_value = b->current_value;
      b->current_value = v;
      a->trial_pending = b->trial_pending = 0;
      a->accept_stamp = b->accept_stamp = trialno;
      exchanged++;
    });
    if (exchanged) {
      char line[max_line + 1];
      std::snprintf(line, sizeof line, "%s%3.1lf; %s%lld; %s\"Sorting order...\";",
                    quilm_string(txt_work_done), 100.0 * (c_l.count - exchanged) / c_l.count,
                    quilm_string(txt_work_accepted), (long long)accepted,
                    quilm_string(txt_work_status));
      setmessage(line);
      if (!continueworking()) return 0;
    }
  }
  return exchanged == 0;
}

// ----- Set-up -----------------------------------------------------------------------

void CTimeSampleList::setup() {
  b_l.weed_groups();
  find_function_names();
  b_l.find_probabilities();
  find_function_names();
  p_l.define_proportion_lists();
  p_l.set_limits();
  set_limits();
  c_l.define_contstraint_lists();
  c_l.set_limits(limits_tighten);
  b_l.set_limits();
  c_l.set_limits(limits_widen);
  p_l.set_limits();
  c_l.set_limits(limits_widen);
  p_l.set_limits();
  c_l.set_limits(limits_tighten);
  b_l.set_limits();
  c_l.set_limits(limits_tighten);
  set_limits();
  for (int k = 0; k < 10; k++) {
    c_l.set_limits(limits_tighten);
    set_limits();
  }
  p_l.set_limits();
  c_l.set_limits(limits_tighten);
  set_limits();
  b_l.check_scales();
  define_dependencies();
  find_proxy_implications();
  find_dependent_proportions();
  find_proxy_implications();
  make_distributions();
  // The chains are final now: the moves and checks walk them resolved.
  fix_model_walks();
}

int CTimeSampleList::needs_sampling() {
  for (int i = 0; i < n_slots; i++)
    if (items[i] && op_needs_sampling(items[i]->op)) return 1;
  for (int g = 0; g < b_l.count; g++) {
    const int type = b_l.b(g)->type;
    if (type != op_likelihood_product && type != op_likelihood_product_shifted) return 1;
  }
  return c_l.count > 0;
}

// ----- Moves ------------------------------------------------------------------------

int CTimeSampleList::MCMCtrial(int i) { return items[i]->MetropolisHastings(0); }

namespace {

// The acceptance part shared by the bend and shift moves, once the trial has
// been made with Jacobian j. old_* are the old state's log probabilities
// (modes 0, 1, 2). Returns 1 when the move was accepted and the series ends.
template <class Reset, class Accept>
int finish_group_move(GroupMoveState& state, double j, double old0, double old1, double old2,
                      Reset reset, Accept accept) {
  if (j == 0 || !c_l.check_constraints(0) || !t_l.checkLimits()) {
    reset();
    return 0;
  }
  const double new0 = p_l.lnglobalprob(lnprob_sum);
  double a;
  if (new0 == undefined_value) {
    if (old0 != undefined_value) {
      reset();
      return 0;
    }
    const double new1 = p_l.lnglobalprob(lnprob_zero_count);
    const double new2 = p_l.lnglobalprob(lnprob_sum_defined);
    a = new1 != old1 ? std::exp(new1 - old1) * j : std::exp(new2 - old2) * j;
  } else if (old0 == undefined_value) {
    accept();
    state.lnprob = new0;
    return 0;
  } else {
    if (!t_l.check_values(0)) {
      reset();
      return 0;
    }
    a = std::exp(new0 - old0) * j;
  }
  if (a > real_random()) {
    accept();
    state.lnprob = new0;
    return 1;
  }
  reset();
  return 0;
}

// The old state's log probabilities: the carried one when it is known, else
// evaluated (with modes 1 and 2 for an impossible state) and carried on.
void old_probabilities(GroupMoveState& state, double* p0, double* p1, double* p2) {
  *p1 = *p2 = 0;
  if (state.lnprob != undefined_value) {
    *p0 = state.lnprob;
    return;
  }
  *p0 = p_l.lnglobalprob(lnprob_sum);
  if (*p0 == undefined_value) {
    *p1 = p_l.lnglobalprob(lnprob_zero_count);
    *p2 = p_l.lnglobalprob(lnprob_sum_defined);
  }
  state.lnprob = *p0;
}

}  // namespace

int CTimeSampleList::cluster_bender(GroupMoveState& state) {
  for (int attempt = 0; attempt < b_l.count; attempt++) {
    CBoundaryGroup* g = b_l.b(random_index(b_l.count));
    double o0, o1, o2;
    old_probabilities(state, &o0, &o1, &o2);
    const double j = g->bendertrial();
    if (j == undefined_value) continue;
    if (finish_group_move(
            state, j, o0, o1, o2, [g] { g->resetbend(); }, [g] { g->acceptbend(); }))
      return 1;
  }
  return 0;
}

int CTimeSampleList::cluster_buster(GroupMoveState& state) {
  for (int attempt = 0; attempt < b_l.count; attempt++) {
    const int g = random_index(b_l.count);
    int s = b_l.b(g)->start;
    int e = b_l.b(g)->end;
    const double u = real_random();
    if (u < 0.25)
      s = 0;
    else if (u > 0.75)
      e = 0;
    const double hi = b_l.shiftupperlimit(g, s, e);
    const double lo = b_l.shiftlowerlimit(g, s, e);
    if (hi == undefined_value || lo == undefined_value) continue;
    const double shift = lo + real_random() * (hi - lo);
    double o0, o1, o2;
    old_probabilities(state, &o0, &o1, &o2);
    const double j = b_l.shifttrial(g, shift, s, e);
    if (j == undefined_value) continue;
    if (finish_group_move(
            state, j, o0, o1, o2, [=] { b_l.resettrial(g, s, e); },
            [=] { b_l.accepttrial(g, s, e); }))
      return 1;
  }
  return 0;
}

// ----- Progress messages ------------------------------------------------------------

void CTimeSampleList::report_MCMC_status(int final, double convergence) {
  char line[max_line + 1];
  if (accepted + rejected < 1) {
    std::snprintf(line, sizeof line, "%s%3.1lf; %s\"%.100s\";", quilm_string(txt_work_done), 0.0,
                  quilm_string(txt_work_status), lasterror);
    setmessage(line);
    return;
  }
  const double done = target > 0 ? 100.0 * (double)accepted / (double)target : 0.0;
  const double ok = 100.0 * (double)accepted / (double)(accepted + rejected);
  std::snprintf(line, sizeof line, "%s%3.1lf; %s%lld; %s%3.1lf; %s%3.1lf;",
                quilm_string(txt_work_done), done, quilm_string(txt_work_accepted),
                (long long)accepted, quilm_string(txt_work_status), ok,
                quilm_string(txt_work_convergence), 100.0 * convergence);
  setmessage(line);
  if (final)
    std::printf("%3.1lf\t%3.1lf\t%3.1lf\t%3.1lf\n", (double)accepted / 1000.0, done, ok,
                100.0 * convergence);
}

void CTimeSampleList::report_Sort_status(double fraction, int fails) {
  char line[max_line + 1];
  std::snprintf(line, sizeof line, "%s%3.1lf; %s%lld; %s\"Resolving order:  %.100s\";",
                quilm_string(txt_work_done), 100.0 * (fails + fraction) / max_sort_failures,
                quilm_string(txt_work_accepted), (long long)accepted, quilm_string(txt_work_status),
                lasterror);
  setmessage(line);
}

// ----- The sampler driver -----------------------------------------------------------

namespace {

// Resets every element and term for a fresh sort attempt.
void reset_state() {
  for (int k = 0; k < t_l.n_order; k++) {
    CTimeSample* s = t_l.t(t_l.order[k]);
    s->current_value = undefined_value;
    s->fraction = default_fraction;
    s->saved_value = undefined_value;
    s->trial_pending = 0;
    s->current_outliers = 0;
    s->accept_stamp = -1;
    s->calc_stamp = -1;
    s->defined = 0;
  }
  t_l.values_ok = 0;
  for (int k = 0; k < p_l.count; k++) {
    p_l.p(k)->outlier_shift = undefined_value;
    p_l.p(k)->is_outlier = 0;
  }
}

void trial_sampled() {
  for (int k = 0; k < t_l.n_order; k++) {
    const int i = t_l.order[k];
    if (t_l.t(i)->sampled()) t_l.MCMCtrial(i);
  }
}

void calculate_values() {
  for (int k = 0; k < t_l.n_order; k++) {
    CTimeSample* s = t_l.t(t_l.order[k]);
    if (s->calculated()) s->value();
  }
}

// One sweep of the burn-in and trial iterations.
void sweep() {
  for (int k = 0; k < t_l.n_order; k++) {
    const int i = t_l.order[k];
    CTimeSample* s = t_l.t(i);
    if (s->sampled())
      t_l.MCMCtrial(i);
    else if (s->calculated())
      s->MetropolisHastings(1);
  }
  t_l.randomise_order();
  calculate_values();
}

// One series of bend moves and one of shift moves. The element moves before
// them have changed the state, so its probability is not known at first; the
// shift moves start from the state the bend moves left.
void group_moves() {
  GroupMoveState state;
  t_l.cluster_bender(state);
  t_l.cluster_buster(state);
}

// The driver's state of one run.
struct Run {
  int64_t request;                 // accepted iterations asked for
  int64_t pass_length;             // trial iterations of a pass
  int64_t sort_budget;             // sets the sweeps of a sort attempt
  int failures = 0;                // passes in a row whose sort failed
  int pass_count = 0;              // passes begun, less those whose sort failed
  bool shrunk = false;             // the histograms were narrowed (once a run)
  double shown_convergence = 1.0;  // the convergence the status line shows
};

// In a sort attempt that has not yet found a valid state, at a poll with
// every value defined: the values are put in order once (after a few
// attempts), the elements recalculated and redrawn, and group moves tried
// from a valid order (after a few more).
void settle_sort_attempt(int attempt, int* ok, int* values_sorted) {
  if (attempt > sort_values_after_attempts && !*ok && !*values_sorted) {
    *ok = t_l.sort_values();
    *values_sorted = 1;
  }
  for (int q = 0; q < t_l.n_order; q++) {
    CTimeSample* s = t_l.t(t_l.order[q]);
    if (*ok) s->defined = 1;
    if (s->calculated()) s->value();
    if (include_conv) s->saveSample(*ok);
  }
  trial_sampled();
  t_l.check_values(0);
  if (*ok && attempt > group_moves_after_attempts) group_moves();
}

// The sort of a pass: up to sort_attempts attempts at a valid state.
// Returns 1 when one was found; *gone is set when the work file went.
int sort_phase(const Run& run, int* gone) {
  for (int j = 0; j < sort_attempts; j++) {
    t_l.sort_by_constraint((j + run.pass_count) % 2);
    trialno = 0;
    int values_sorted = 0;
    int ok = 0;
    reset_state();
    const int64_t sweeps = (run.sort_budget / sort_budget_tenths) * sort_sweeps_per_tenth;
    for (int64_t k = 0; k < sweeps; k++) {
      t_l.early = k < early_sweeps ? 1 : 0;
      trial_sampled();
      p_l.test_outliers();
      calculate_values();
      if (t_l.check_values(0) && (ok = c_l.check_constraints(0)) != 0) return 1;
      if (k > 0 && k % poll_interval == 0) {
        if (!continueworking()) {
          *gone = 1;
          break;
        }
        t_l.report_Sort_status((double)(j + 1) / max_sort_failures, run.failures);
        if (t_l.check_values_defined()) settle_sort_attempt(j, &ok, &values_sorted);
      }
      t_l.randomise_order();
    }
  }
  return 0;
}

// 1 when the likelihood of element a lies wholly after that of element b.
int likelihood_after(int a, int b) {
  const realarray* A = likelihood_memory[a];
  const realarray* B = likelihood_memory[b];
  return A && B && A->count > 0 && B->count > 0 && A->start > B->start + B->size;
}

// 1 when an ordering constraint between two dated items written in one
// Sequence is broken by the last state or by the items' own dates (the
// earlier one's likelihood lies wholly after the later one's): most often the
// items were written youngest first.
int sequence_items_out_of_order() {
  for (int i = 0; i < c_l.count; ++i) {
    const CConstraint* c = c_l.c(i);
    if (!c || !c->sequence_items) continue;
    CTimeSample* E = element(c->earlier);
    CTimeSample* L = element(c->later);
    if (!E || !L) continue;
    if (!CConstraint::holds(*E, *L, c->gap) || likelihood_after(c->earlier, c->later)) return 1;
  }
  return 0;
}

// After a pass whose sort found no valid state: the pass is not counted and
// the next sort has a larger budget. Returns 1 when the run must end (too
// many failures in a row, or the work file gone), with its warnings written.
int sort_failed(Run& run, int gone) {
  run.pass_count--;
  run.failures++;
  if (run.sort_budget < max_sort_budget_factor * run.request) run.sort_budget += run.request;
  if (run.failures < max_sort_failures && !gone && continueworking()) return 0;
  // The status line ends with the failed passes' marks.
  write_out("\n");
  std::fflush(stdout);
  warn(txt_sort_failed, "");
  t_l.check_values(1);
  c_l.check_constraints(1);
  if (sequence_items_out_of_order()) warn(txt_sequence_oldest_first, "");
  return 1;
}

// Burn-in: a share of a pass of sweeps with group moves, recording nothing.
// Returns the iterations made, from which the trial's poll counter runs on;
// *stop is set when the work file went.
int64_t burn_in(const Run& run, bool* stop) {
  int64_t k = 0;
  for (; k < run.pass_length / burn_in_share; k++) {
    if (k % poll_interval == 0 && !continueworking()) {
      *stop = true;
      break;
    }
    sweep();
    t_l.check_values(0);
    c_l.check_constraints(0);
    p_l.test_outliers();
    group_moves();
  }
  return k;
}

// Recording reads each element's likelihood and counts in its histogram, both
// at the element's value: cells scattered over as many arrays as there are
// elements, each a wait for memory. The recording loop asks for them a few
// elements ahead (the arrays' headers first, then, once those have come, the
// cells). A prefetch only warms the cache: no value is read or changed by it.
constexpr int prefetch_headers_ahead = 8;
constexpr int prefetch_cells_ahead = 4;

void prefetch_headers(const CTimeSample* s) {
  __builtin_prefetch(s->histogram);
  if (s->element_no >= 0 && s->element_no < max_elements)
    __builtin_prefetch(likelihood_memory[s->element_no]);
}

// The cell of a's grid that holds position (v - start) / resolution + shift.
void prefetch_cell(const realarray* a, double v, double shift) {
  if (!a || !a->values || !(a->resolution > 0)) return;
  const double x = (v - a->start) / a->resolution + shift;
  if (x >= 0 && x < a->count) __builtin_prefetch(a->values + static_cast<uint32_t>(x));
}

void prefetch_cells(const CTimeSample* s) {
  // Only an element whose value is its current_value: no value is derived here.
  if (s->calculator || !s->sampled() || s->current_value == undefined_value) return;
  if (s->element_no >= 0 && s->element_no < max_elements)
    prefetch_cell(likelihood_memory[s->element_no], s->current_value, 0);
  prefetch_cell(s->histogram, s->current_value, 0.5);  // cells centred on their times
}

// The state after a sweep: recorded into every element's posterior when it
// is valid, else counted as rejected. 1 when recorded.
int record_state() {
  if (t_l.check_values(0) && c_l.check_constraints(0)) {
    const int n = t_l.n_order;
    for (int q = 0; q < n; q++) {
      if (q + prefetch_headers_ahead < n)
        prefetch_headers(t_l.t(t_l.order[q + prefetch_headers_ahead]));
      if (q + prefetch_cells_ahead < n) prefetch_cells(t_l.t(t_l.order[q + prefetch_cells_ahead]));
      CTimeSample* s = t_l.t(t_l.order[q]);
      s->takeSample();
      if (include_conv) s->saveSample(1);
    }
    p_l.check_agreement();
    t_l.accepted_total += 1;
    t_l.pass_accepted++;
    t_l.accepted++;
    return 1;
  }
  if (include_conv)
    for (int q = 0; q < t_l.n_order; q++) t_l.t(t_l.order[q])->saveSample(0);
  t_l.rejected++;
  return 0;
}

// The trial iterations of a pass, recording the valid states; k is the poll
// counter the burn-in left. Ends early when the work file goes.
void record_pass(const Run& run, int64_t k) {
  for (int64_t l = 0; l < run.pass_length; l++) {
    if (k % poll_interval == 0 && !continueworking()) return;
    k++;
    sweep();
    const int recorded = record_state();
    if (!recorded && !continueworking()) return;
    p_l.test_outliers();
    group_moves();
    t_l.checkRates();
    if (t_l.accepted % ensemble_interval == 0) t_l.report_MCMC_status(0, run.shown_convergence);
    if (ensemble_due(recorded, t_l.accepted, t_l.ensembles_written)) {
      t_l.reportEnsembles();
      t_l.ensembles_written++;
    }
  }
}

// Merges the pass into the posteriors, then narrows the histograms to them
// once, when enough passes have converged well enough.
void merge_pass(Run& run) {
  write_out("]\t[.");
  for (int q = 0; q < t_l.n_order; q++) t_l.t(t_l.order[q])->saveDist();
  if (run.pass_count > shrink_after_passes && t_l.min_convergence > shrink_convergence &&
      !run.shrunk) {
    write_out("]\t[.");
    for (int q = 0; q < t_l.n_order; q++) t_l.t(t_l.order[q])->shrinkDist();
    write_out("]");
    run.shrunk = true;
  } else {
    write_out("]\t");
  }
}

// After a pass that converged poorly, while the target may still grow: the
// convergence starts afresh, the passes grow longer (up to their cap) and
// the target grows with them. Returns 1 when the passes must start again.
int restart(Run& run) {
  if (!(t_l.min_convergence < convergence_wanted && t_l.target <= max_target_value &&
        t_l.target < t_l.max_target))
    return 0;
  for (int q = 0; q < t_l.n_order; q++) t_l.t(t_l.order[q])->convergence_index = 1.0;
  t_l.min_convergence = 1.0;
  if (trialno <= max_target_value && run.pass_length < t_l.max_target / mcmc_groups)
    run.pass_length *= 2;
  // The passes after the restart, of the new length each, complete the
  // target: "Done" ends at 100% and never passes it.
  t_l.target = (int64_t)(mcmc_groups - restart_pass_index) * run.pass_length + t_l.accepted;
  return 1;
}

}  // namespace

int64_t CTimeSampleList::MCMC(int64_t n) {
  startworking(quilm_string(txt_work_mcmc));
  report_MCMC_status(0, 1.0);
  target = n;
  max_target = max_target_factor * n;
  Run run{n, mcmc_groups > 0 ? n / mcmc_groups : 0, n};
  flush_report();
  if (tabbed) std::fflush(tabbed);
  if (output) std::fflush(output);
  std::printf("MCMC analysis\n");
  std::printf("Sort\tBurn\tTrial\tSave\tShrink\tkPasses\tDone\tOk\tConvergence\n");
  for (int i = 0; i < mcmc_groups; i++) {
    run.pass_count++;
    pass_accepted = 0;
    write_out("[");
    sort_by_constraint(i % 2);
    write_out(".");
    int gone = 0;
    if (!sort_phase(run, &gone)) {
      if (sort_failed(run, gone)) break;
      i--;
      continue;
    }
    report_MCMC_status(0, run.shown_convergence);
    run.failures = 0;
    early = 0;
    write_out("]\t[.");
    bool stop = false;
    const int64_t k = burn_in(run, &stop);
    write_out("]\t[.");
    if (!stop) record_pass(run, k);
    merge_pass(run);
    write_out("\t");
    if (!continueworking()) {
      // The pass's line has no figures: it is ended here, so that what is
      // said of the interruption stands on a line of its own.
      write_out("\n");
      std::fflush(stdout);
      break;
    }
    report_MCMC_status(1, min_convergence);
    run.shown_convergence = min_convergence;
    if (restart(run)) i = restart_pass_index - 1;
    std::fflush(stdout);
  }
  endworking();
  return accepted;
}

// Only a recorded state that has just reached a new multiple writes the
// ensembles, so that rejected sweeps (which leave the count where it is) do
// not use up the run's ensembles on one state.
int ensemble_due(int recorded, int64_t accepted, int written) {
  return recorded && accepted > 0 && accepted % ensemble_interval == 0 &&
         written < std::abs(ensembles);
}

// ----- The main loop's entry points -------------------------------------------------

int mcmc_unbounded_model() { return c_l.count > 0 && b_l.count == 0 && p_l.kde_terms == 0; }

long long run_mcmc(long long target) { return t_l.MCMC(target); }

long long mcmc_planned_iterations() { return t_l.target; }

void report_mcmc_results() {
  // A run that recorded no state (no valid state could be found) has no
  // statistics: its means, agreement indices and posteriors would all be
  // empty figures. The user is told, whatever kept the states out.
  if (t_l.accepted <= 0) {
    warn(txt_nothing_recorded, "");
    return;
  }
  t_l.reportMeans();
  p_l.reportAgreement();
  t_l.reportResults();
  p_l.reportOutliers();
}

void clear_model_lists() {
  t_l.clear();
  c_l.clear();
  p_l.clear();
  b_l.clear();
}
