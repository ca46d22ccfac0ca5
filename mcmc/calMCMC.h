// The Bayesian sampler: the model lists of a statement (elements, ordering
// constraints, likelihood and prior terms, boundary groups), the terms and
// calculators that give the target density and the derived values, the
// Metropolis-Hastings moves, the driver with its convergence test, and the
// model and posterior reports. This header is the module's inside, for its
// sources, the model builder (model/calbuild.cpp) and the tests; the main
// loop calls the sampler through mcmc/sampler.h only.
//
// Map of the sources of mcmc/ (two headers, several sources named for what
// they hold):
//   chain.cpp        CChain, its nodes, and the age-depth node callbacks
//                    (report_z ... check_rate); write_lg
//   terms.cpp        the term functions (Prop... / LnProp...), their rows
//                    (term_rows) and term_kind, PropReturn, ExpPropReturn,
//                    the outlier helpers, silverman, meanlist, CDistSample
//   calculators.cpp  the 27 calculators (Time...), their rows
//                    (calculator_rows) and the lookups (calculator_row,
//                    calculator_for_op, calculator_for_operator)
//   timesample.cpp   CTimeSample: construction, calculator binding, value and
//                    its stamps, statistics, dependencies, proxies, derived
//                    limits, move limits, limit and constraint checks,
//                    likelihood(), the model line
//   samplelist.cpp   CTimeSampleList: record and access by element number,
//                    clear, replace_refs; model_replace; the sampler's
//                    process-wide state (t_l, trialno, mcmc_groups,
//                    depthModel) and its reset; the curve functions'
//                    sampled_parameter_hook; the allocation policy's
//                    out_of_memory
//   modellists.cpp   records and storage of the constraint, term and group
//                    lists: constructors, add, access by index, clear,
//                    CConstraint::check_constraint; the objects c_l, p_l, b_l
//   moves.cpp        CTimeSample trials and Metropolis-Hastings moves
//                    (localprob ... KDEScaler)
//   posterior.cpp    CTimeSample histograms, recording, merging, shrinking,
//                    traces, sample files and every posterior report writer;
//                    element_label; the main loop's warn_poor_convergence
//   constraints.cpp  CConstraintList algorithms: linking, limit propagation,
//                    checks, report, reference replacement; CConstraint::replace_refs
//   proportions.cpp  CProportion / CProportionList algorithms: outlier moves,
//                    limits from likelihoods, term chains, lnglobalprob,
//                    agreement accumulation and indices, term lines, reports
//   groups.cpp       CBoundaryGroup / CBoundaryGroupList algorithms: priors by
//                    group type and pair of edges (the rows boundary_pairs,
//                    boundary_pair), limits, scale check, bend and shift
//                    moves, weeding, group lines
//   walks.cpp        the model's walks (ModelWalks): each element's move-limit
//                    neighbours, the constraint checks and the groups' move
//                    elements, resolved once the model is set up
//   depth.cpp        depth models: create_depth_model, interpolate_model,
//                    the depth comparators and the depth-model branch of
//                    find_probabilities (fixed-shape and Poisson-process)
//   driver.cpp       CTimeSampleList set-up sequence, walks over the
//                    elements, update order, MCMC driver in its steps (sort,
//                    burn-in, record, merge, restart), group move series,
//                    status and progress messages, needs_sampling,
//                    ensemble_due; the main loop's entry points of
//                    mcmc/sampler.h mcmc_unbounded_model, run_mcmc,
//                    mcmc_planned_iterations, report_mcmc_results and
//                    clear_model_lists
// The builder that turns an element tree into the model lists is in
// model/calbuild.h; it defines the main loop's two entry points that build a
// statement's model (build_statement_model, statement_needs_sampling).
//
// Conventions of the sampler:
// - undefined_value (runtime/quilm.h) marks a missing value, limit or depth
//   and, in log mode, a zero probability; it is tested by equality and
//   otherwise compares as the large number it is.
// - Element numbers index t_l, dg, likelihood_memory and posterior_memory.
// - No class derives from another and none is copied: the operations are
//   plain member functions; every list owns its entries and deletes them in
//   clear().
// - Failures are reported through error() / warn() (runtime/calerror.h) and
//   returned as 0, null or undefined_value, never thrown.
// - Nothing the sampler writes to the result file may read "nan" or "inf":
//   a non-finite figure is written "NaN" (write_lg below).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dist/calcurve.h"    // curve_identity, c14_measurement
#include "mcmc/sampler.h"     // the main loop's entry points
#include "runtime/calname.h"  // OpCode
#include "runtime/quilm.h"    // undefined_value, max_elements

struct realarray;
class CDateGroup;
class CTimeSample;
class CConstraint;
class CProportion;
class CBoundaryGroup;

// ---------------------------------------------------------------------------
// Limits and fixed numbers of the sampler.
// ---------------------------------------------------------------------------
constexpr int max_model_entries = max_elements;  // entries of each model list (8000)
constexpr int term_param_count = 10;             // ints of a term's parameter record
constexpr int term_entry_element = 0;            // record entry: the element the term applies to
constexpr int term_entry_self = 7;               // record entry: the term's own index in p_l
constexpr int term_entry_n = 8;                  // record entry holding the term's n
constexpr int term_entry_c = 9;                  // record entry holding the term's c (always 0)
constexpr int trace_size = 400;                  // entries of the trace rings
constexpr int default_mcmc_groups = 10;          // passes of a sampler run
constexpr int kde_quantile_levels = 1000;        // quantile levels of a kernel's CDistSample
constexpr int kde_draws_per_member = 10;         // kernel draws per member and recorded state
constexpr int kde_max_attempts = 1000;           // cap of the rejection loop of one kernel draw
constexpr int kde_scaler_min_samples = 10;       // recorded values before the kernel scale moves
constexpr int kde_report_min_ensembles = 10;     // ensembles before the kernel mean is reported
constexpr int correlation_divisions = 40;        // cells per axis of a correlation plot
constexpr int correlation_cells = correlation_divisions * correlation_divisions;  // 1600
constexpr int max_matrix_params = 800;   // parameters of a matrix: sqrt(max_cells)
constexpr int sort_attempts = 10;        // sort attempts per pass
constexpr int max_sort_failures = 9;     // failed passes in a row that end a run
constexpr int poll_interval = 200;       // sweeps / iterations between work-file polls
constexpr int early_sweeps = 100;        // sweeps of a sort attempt with `early` set
constexpr int ensemble_interval = 1000;  // accepted iterations between ensemble reports
constexpr int max_target_factor = 128;   // max_target = this x the request
constexpr int64_t max_target_value = 1999999999999999999LL;  // target and trialno cap of a restart
constexpr double convergence_wanted = 0.95;     // restart with longer passes below this
constexpr int shrink_after_passes = 3;          // the shrink comes after more passes than this
constexpr double shrink_convergence = 0.5;      // ... and with min_convergence above this
constexpr int max_limit_sweeps = 100;           // sweeps of the constraint limit propagation
constexpr double max_depth_points = 1000;       // depth range x rate is capped at this
constexpr double outlier_shift_range = 6;       // shift range [-6, 6] of an outlier without model
constexpr double outlier_scale_no_model = 100;  // scaled shift = 100 s without a model
constexpr double outlier_sigma_no_model = 2;    // 's' outlier without a model: 2 s errors
constexpr double outlier_limit_cells = 160000;  // outlier-model limits capped at this x resol
constexpr double no_likelihood_weight =
    0.707106781186595;                           // likelihood_sum step without a likelihood
constexpr int uniform_n_product_max = 5;         // UniformN multiplies q up to this n, else logs
constexpr int sample_file_default_lines = 1000;  // lines of a sample file when gerror is 0
constexpr double default_fraction = 0.5;         // interpolation fraction of a depth point
constexpr int kde_group_none = -1;               // kde_group of a kernel model without group
constexpr int no_group = -1;                     // group argument of create_model: none
constexpr double ln10 = 2.302585092994045684;    // natural logarithm of 10

// The result file's model lines and the sampler's records carry these: the
// list capacity is the run's element limit, and the parameter records have
// their fixed layout.
static_assert(max_model_entries == 8000 && max_model_entries == max_elements);
static_assert(correlation_cells == 1600);
static_assert(max_matrix_params * max_matrix_params == static_cast<int>(max_cells));
static_assert(term_param_count == 10 && term_entry_self == 7 && term_entry_n == 8 &&
              term_entry_c == 9);

// Counts of the driver's steps.
constexpr int sort_budget_tenths = 10;         // a sort attempt sweeps (budget / this) x ...
constexpr int sort_sweeps_per_tenth = 4;       // ... this many times
constexpr int max_sort_budget_factor = 10;     // a failed sort adds the request, up to this x it
constexpr int sort_values_after_attempts = 3;  // later attempts put the values in order once
constexpr int group_moves_after_attempts = 5;  // later attempts try group moves
constexpr int burn_in_share = 10;              // a burn-in is the pass length / this
constexpr int restart_pass_index = 1;          // a restart runs the passes again from this one

// Probability mode of the term list (p_l.log_mode).
enum ProbabilityMode : int {
  prob_linear = 0,  // term values are probabilities (relative densities)
  prob_log = 1,     // natural logarithms; undefined_value is probability 0
};

// Modes of CProportionList::lnglobalprob.
enum GlobalProbMode : int {
  lnprob_sum = 0,          // sum of all log values; undefined_value when a term is zero
  lnprob_zero_count = 1,   // -ln 2 for every term that is zero
  lnprob_sum_defined = 2,  // sum of the log values of the terms that are not zero
};

// Modes of CConstraintList::set_limits.
enum ConstraintLimitMode : int {
  limits_tighten = 0,
  limits_widen = 1,
};

// Direction of a depth model.
enum DepthDirection : int {
  depth_falling = -1,  // depth falls from start to end
  depth_unknown = 0,
  depth_rising = 1,  // depth grows from start to end
};

// Outlier types (`outlier_type` of terms and outlier-model elements).
constexpr char outlier_time = 't';         // shift in time
constexpr char outlier_sigma = 's';        // shift in units of the error
constexpr char outlier_radiocarbon = 'r';  // shift in radiocarbon years

// Edge shapes a boundary's trapezium edge accepts (`edge_shape`); any other
// letter makes the trapezium zero on that edge.
constexpr char edge_shape_default = 't';
constexpr char edge_shape_s = 's';

// Group types (`CBoundaryGroup::type`) and boundary ops (`start_op`,
// `end_op`) are OpCode values (runtime/calname.h): op_likelihood_product,
// op_likelihood_product_shifted, op_ordered_pressure, op_ordered_group,
// op_ordered_deposition, op_ordered_gaussian_gap; op_boundary,
// op_boundary_gaussian, op_boundary_exponential, op_boundary_ramp, and
// op_unknown for the ends of a product.

// Name given to the interpolated points of depth models ("depthModel"). The
// posterior report recognises a depth point by this very pointer, not by an
// equal text. Defined in samplelist.cpp.
extern const char* const depthModel;

// 1 when x is not undefined_value.
inline bool is_defined(double x) { return x != undefined_value; }

// x, or undefined_value when x is not finite: no inf or NaN is ever taken for
// a value, a limit or a term's figure.
inline double finite_or_undefined(double x) { return std::isfinite(x) ? x : undefined_value; }

// 1 when row i of a table describes number i (its field `key`): the row
// tables of the terms and calculators are indexed by their kinds and codes.
template <class Row, int N, class Key>
constexpr bool rows_in_order(const Row (&rows)[N], Key Row::*key) {
  for (int i = 0; i < N; ++i)
    if (static_cast<int>(rows[i].*key) != i) return false;
  return true;
}

// Writes x with "%lg" to f, or "NaN" when x is undefined_value or not finite.
// For every figure of the result file that may be undefined.
void write_lg(FILE* f, double x);

// The sampler's one allocation policy: a record or array of its own that
// cannot be allocated ends the run (error level 3, "Out of memory" with
// `what` as detail). The caller owns the result, which is never null.
void out_of_memory(const char* what);
template <class T, class... A>
T* sampler_new(const char* what, A&&... args) {
  T* p = new (std::nothrow) T{std::forward<A>(args)...};
  if (!p) out_of_memory(what);
  return p;
}
// An array of n zero-initialised values, under the same policy.
template <class T>
T* sampler_new_array(int n, const char* what) {
  T* p = new (std::nothrow) T[n]();
  if (!p) out_of_memory(what);
  return p;
}

// A model list's table of owned entries: clear deletes them all, and the
// list's renumbering is the sum of its first n entries' replace_refs (empty
// entries count 0).
template <class T, int N>
void delete_entries(T* (&items)[N]) {
  for (T*& item : items) {
    delete item;
    item = nullptr;
  }
}
template <class T>
int replace_refs_of(T* const* items, int n, int from, int to) {
  int sum = 0;
  for (int i = 0; i < n; ++i)
    if (items[i]) sum += items[i]->replace_refs(from, to);
  return sum;
}

// ---------------------------------------------------------------------------
// Index lists.
// ---------------------------------------------------------------------------

// One node of a CChain; made and freed only by the chain that holds it.
struct dchain {
  int value;     // the index held
  dchain* next;  // following node; null at the end
};

// A singly linked list of int indices (element numbers into t_l, constraint
// numbers into c_l, term numbers into p_l). Owns its nodes; not copyable.
// Appending is O(1) through the tail pointer.
class CChain {
 public:
  CChain() = default;
  ~CChain();  // clear()
  CChain(const CChain&) = delete;
  CChain& operator=(const CChain&) = delete;

  dchain* head = nullptr;  // first node; null when empty
  dchain* tail = nullptr;  // last node; null when empty
  int nodes = 0;           // nodes from head to tail

  // Iteration: for (dchain* p = rewind(); ok(p); next(p)) use value(p).
  dchain* rewind() const { return head; }
  static int ok(const dchain* p) { return p != nullptr; }
  static void next(dchain*& p) {
    if (p) p = p->next;
  }
  static int value(const dchain* p) { return p->value; }
  // Range-for over the values: for (int v : chain).
  struct iterator {
    const dchain* p;
    int operator*() const { return p->value; }
    iterator& operator++() {
      p = p->next;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p != o.p; }
  };
  iterator begin() const { return iterator{head}; }
  iterator end() const { return iterator{nullptr}; }

  // Number of nodes (kept, not counted: a group bend reads its members'
  // count every time).
  int count() const { return nodes; }
  // 1 when the chain has no node.
  int empty() const { return head == nullptr; }
  // Value at position i counted from 0; 0 when the chain is shorter. Inline:
  // the outlier terms read their model's first entries on every reading.
  int index_value(int i) const {
    if (i < 0) return 0;
    for (const dchain* p = head; p; p = p->next, --i)
      if (i == 0) return p->value;
    return 0;
  }
  // 1 when some node holds v, else 0.
  int contains(int v) const;
  // The first k values into the references, in order; references beyond the
  // end are set to 0. 1 only when all k values exist, else 0.
  int quick(int& a) const;
  int quick2(int& a, int& b) const;
  int quick3(int& a, int& b, int& c) const;
  int quick4(int& a, int& b, int& c, int& d) const;
  int quick5(int& a, int& b, int& c, int& d, int& e) const;
  int quick6(int& a, int& b, int& c, int& d, int& e, int& f) const;

  // Appends v (duplicates allowed). Allocation failure is fatal (error level 3).
  void add(int v);
  // Appends v unless some node holds it.
  void add_unique(int v);
  // add / add_unique of every value of other, in order (other may be *this
  // only for merge_chain, which then changes nothing).
  void add_chain(const CChain& other);
  void merge_chain(const CChain& other);
  // Frees every node.
  void clear();
  // Unlinks and frees every node holding v; 1.
  int remove(int v);
  // Every value `from` becomes `to`; 1.
  int replace(int from, int to);
  // replace, then drops the later duplicates of `to`; 1.
  int replace_unique(int from, int to);
  // Reorders by neighbour exchanges while cmp(a, b) != 0 (a must come after
  // b); at most 2n passes. 1 when a pass made no exchange; 0 for at most one
  // node or when the passes ran out.
  int sort(int (*cmp)(dchain* a, dchain* b));
  // cb(node) for every node in order; 0 for an empty chain, else 1.
  int do_action(int (*cb)(dchain* node));
  // Writes "=[v1,v2,...];\n" to the result file (nothing when none is open);
  // the caller has written the key in front.
  void report() const;
};

// Sets ref to `to` when it equals `from`.
inline void repl(int& ref, int from, int to) {
  if (ref == from) ref = to;
}

// Node callbacks for do_action on an element's age-depth chain (each node
// names an element of t_l, which must exist). They write "%lg" figures
// ("NaN" when undefined) to the result file, separated by ",".
int report_z(dchain* node);       // z; result 1
int report_mean(dchain* node);    // mean(); result 1
int report_sd(dchain* node);      // sd(); result 1
int report_value(dchain* node);   // value(); result 1
int report_rate(dchain* node);    // |dmean| / |dz| to the next node; 0 for the last node
int report_ratesd(dchain* node);  // sd of that rate; 0 for the last node
int check_rate(dchain* node);     // adds the squared time step to the next node; 0 for the last

// ---------------------------------------------------------------------------
// Likelihood and prior terms.
// ---------------------------------------------------------------------------

// A term function: the value of one term from its parameter record (10 ints:
// entry 0 the element, 1..6 further elements or numbers, 7 the term's own
// index in p_l, 8 n, 9 c), in the current probability mode. Term functions
// allocate nothing and read element values in O(1); a value that is not
// finite counts as zero probability.
using TermFunction = double (*)(int* param);

// Kinds of term, one per term function; the index into term_rows.
enum TermKind : int {
  term_other = 0,  // a function that is not a term function
  term_likelihood,
  term_rc_likelihood,
  term_rc_holder,
  term_gaussian_gap,
  term_uniform_n,
  term_ramp,
  term_exponential,
  term_gaussian,
  term_gaussian_fall,
  term_trapezium,
  term_trapezium_balance,
  term_withinlimits,
  term_prior,
  term_kde_plot,
  term_kde_model,
  term_pressure,
  term_exp_pressure,
  term_lin_pressure,
  term_balance,
  term_exp_balance,
  term_lin_balance,
  term_kind_count
};
static_assert(term_lin_balance + 1 == static_cast<int>(term_kind_count));

// p in linear mode; in log mode ln p, or undefined_value when p <= 0 (or p is
// not finite).
double PropReturn(double p);
// Takes a natural logarithm l. Log mode: l. Linear mode: 0 for undefined_value
// or a value that is not finite, else exp(l); when exp(l) is exactly 0 the
// term list switches to log mode (one comment "Using logs", detail "function
// probability low") and the call returns 0.
double ExpPropReturn(double l);
// The element's value moved by a 't' outlier's scaled shift; undefined_value
// when the value (or the shift of an outlier) is undefined.
double OutlierValue(int* param);
// The measured radiocarbon age moved by an 'r' or 's' outlier's shift; of a
// combination, recomputes its `k` from the members first.
double OutlierRValue(int* param);
// The outlier factor: 1 when the term allows no outliers, 0 for an undefined
// shift, else the shift's prior density x P (outlier) or x (1 - P) (inlier).
double OutlierMultiplier(int* param);

// The term functions; each returns its value in the current probability mode.
double PropLikelihood(int* param);             // "Likelihood"
double PropRCLikelihood(int* param);           // "R_Date"
double PropRCHolder(int* param);               // "R_DateCombined"
double PropGaussianGap(int* param);            // "GaussianGap"
double PropUniformN(int* param);               // "UniformN"; zero when v(end) <= v(start)
double PropRamp(int* param);                   // "Ramp"
double PropExponential(int* param);            // "Exponential"
double PropGaussian(int* param);               // "Gaussian"
double PropGaussianFall(int* param);           // "GaussianFall"
double PropTrapezium(int* param);              // "Trapezium"
double PropTrapeziumBalance(int* param);       // "TrapeziumBalance"
double PropWithinlimits(int* param);           // "Withinlimits"
double PropPrior(int* param);                  // "Prior" (never added)
double LnPropKDEPlot(int* param);              // "KDEPlot"
double LnPropKDE(int* param);                  // "KDEModel"
double LnPropPressure(int* param);             // "Pressure"
double LnPropExponentialPressure(int* param);  // "ExpPressure"
double LnPropLinearPressure(int* param);       // "LinPressure"
double LnPropBalance(int* param);              // "Balance"
double LnPropExponentialBalance(int* param);   // "ExpBalance"
double LnPropLinearBalance(int* param);        // "LinBalance"

// One row per kind of term: the kind, the keyword the term lines write after
// func:, the term function, whether the term is the likelihood of a
// measurement (is_likelihood), and whether it counts in the whole model's
// probability (lnglobalprob: not the members of a combination, which their
// combination stands for, nor the kernel terms, which the kernel moves judge
// on their own). Row k describes kind k; row 0 stands for any function that
// is not a term function.
struct TermRow {
  TermKind kind;
  const char* keyword;
  TermFunction function;
  bool likelihood;
  bool global;
};
extern const TermRow term_rows[term_kind_count];  // terms.cpp
// Kind of a term function: the row that holds it; term_other for any other
// function (or null).
TermKind term_kind(TermFunction f);

// Kernel bandwidth of the listed elements' current values: sd x (3/(4k))^0.2.
// raise_to_resol != 0 raises the sd to resol; leave_out names an element to
// leave out (-1 none). 0 when fewer than two defined values remain.
double silverman(const CChain& list, int raise_to_resol, int leave_out);
// Mean of the listed elements' current values; undefined_value when none is
// defined.
double meanlist(const CChain& list);

// Draws random values from a stored distribution (the kernels of kernel
// density models) through an inverse cumulative table. Not copyable.
class CDistSample {
 public:
  // Builds from a copy of a (the caller keeps a) with n quantile levels. Use
  // create() where a may be unusable.
  CDistSample(const realarray* a, int n);
  ~CDistSample();  // frees dist and quantiles
  CDistSample(const CDistSample&) = delete;
  CDistSample& operator=(const CDistSample&) = delete;

  // A new sampler of a, or null with a warning (403 / 404 with `name` as
  // detail) when a is missing or has no cells, or n < 1. The caller owns the
  // result.
  static CDistSample* create(const realarray* a, int n, const char* name);

  realarray* dist = nullptr;       // owned copy of the distribution
  realarray* quantiles = nullptr;  // owned table: n + 1 cells at 0, 1/n, ..., 1

  // One draw: value(quantiles, real_random()).
  double sample() const;
};

// ---------------------------------------------------------------------------
// Calculators of derived quantities.
// ---------------------------------------------------------------------------

// A calculator: the element's value from the current values of the elements
// in its parameter chain; undefined_value when it cannot be formed (any
// non-finite result included). Changes nothing.
using Calculator = double (*)(CChain& param);

// Calculator codes (`CTimeSample::calc_type`).
enum CalcCode : int {
  calc_none = 0,  // no calculator: the value is sampled
  calc_first = 1,
  calc_last = 2,
  calc_span = 3,
  calc_start = 4,
  calc_end = 5,
  calc_interval = 6,
  calc_minus = 7,
  calc_plus = 8,
  calc_times = 9,
  calc_power = 10,
  calc_divide = 11,
  calc_function = 12,
  calc_uniform_deposition = 13,
  calc_ramp_deposition = 14,
  calc_free_ramp_deposition = 15,
  calc_exp_deposition = 16,
  calc_interpolate = 17,
  calc_equal_with_shift = 18,
  calc_equal = 19,
  calc_constant = 20,
  calc_sum = 21,
  calc_order = 22,
  calc_mcmc = 23,
  calc_correlation = 24,
  calc_correlation_matrix = 25,
  calc_covariance_matrix = 26,
  calc_qmodel = 27,
  calc_code_count = 28
};
// The codes are the numbers the model lines carry.
static_assert(calc_none == 0 && calc_first == 1 && calc_span == 3 && calc_interval == 6);
static_assert(calc_divide == 11 && calc_free_ramp_deposition == 15 && calc_interpolate == 17);
static_assert(calc_equal_with_shift == 18 && calc_equal == 19 && calc_sum == 21);
static_assert(calc_correlation == 24 && calc_covariance_matrix == 26 && calc_qmodel == 27);
double TimeFirst(CChain& param);     // smallest value; undefined for none
double TimeLast(CChain& param);      // largest value; undefined for none
double TimeSpan(CChain& param);      // largest - smallest; 0 for none
double TimeStart(CChain& param);     // boundary - transition/2
double TimeEnd(CChain& param);       // boundary + transition/2
double TimeInterval(CChain& param);  // min(second group) - max(first); 0 when a group is empty
double TimeMinus(CChain& param);     // first minus each later one
double TimePlus(CChain& param);      // sum
double TimeTimes(CChain& param);     // product
double TimePower(CChain& param);     // base raised to each exponent in turn
double TimeDivide(CChain& param);    // first divided by each later one; /0 undefined
double TimeFunction(CChain& param);  // (self, argument): f(argument)
double TimeUniformDeposition(CChain& param);   // (self, b, c): linear in depth
double TimeRampDeposition(CChain& param);      // (self, b, c): square-root ramp
double TimeFreeRampDeposition(CChain& param);  // (self, b, c, d): free ramp
double TimeExpDeposition(CChain& param);       // (self, b, c, d): exponential deposition
double TimeInterpolate(CChain& param);         // (holder, b, c): (1 - f) vb + f vc
double TimeEqualwithshift(CChain& param);      // (self, combined): v(combined) - gap(self)
double TimeEqual(CChain& param);               // (ref): its value
double TimeConstant(CChain& param);            // (self): its constant
double TimeSum(CChain& param);                 // marker: undefined_value
double TimeOrder(CChain& param);               // marker
double TimeMCMC(CChain& param);                // marker
double TimeCorrelation(CChain& param);         // (x, y, self): cell of the 40 x 40 grid
double TimeCorrelationMatrix(CChain& param);   // marker
double TimeCovarianceMatrix(CChain& param);    // marker
double TimeQModel(CChain& param);              // marker
// How a calculated element's limits follow from its parameters' limits
// (CTimeSample::set_limits), parameter by parameter in order.
enum class LimitsRule : int {
  none,              // markers: no limits of their own
  constant,          // the constant itself
  first,             // the smaller of each pair of limits
  last,              // the larger of each pair of limits
  widen,             // the union of the parameters' ranges
  width,             // from 0 to the width of that union (spans and intervals)
  start_edge,        // the boundary's, the lower one less its transition
  end_edge,          // the boundary's, the upper one plus its transition
  minus,             // the first's, less each later one
  plus,              // the sum of the limits
  product,           // the product of the limits
  divide,            // the first's, divided by each later one
  deposition,        // the first bound's, united with the second bound's (third parameter)
  deposition_free,   // the same with the point bounding a free edge (fourth parameter)
  interpolate,       // the union of the two bounding points' ranges
  equal_with_shift,  // the combined element's less the gap; the term's limits carried over
  equal,             // the referenced element's, which takes this one's when it has none
  outlier_model,     // the shift's, scaled by the scale element (capped)
};

// CTimeSample::proxy_visit: 0 while findProxy is not running for the
// element; proxy_visiting while it runs; proxy_in_loop once the element was
// found on a loop of calculators (it then has no proxy); proxy_found once
// its proxies are settled, so that an element reached again through another
// path is not searched again.
constexpr int proxy_visiting = 1;
constexpr int proxy_in_loop = 2;
constexpr int proxy_found = 3;

// How an element with a calculator is moved (CTimeSample::findProxy).
enum class ProxyRule : int {
  own,            // no calculator: the element moves itself
  none,           // it cannot be moved through its parameters
  first_param,    // through its first parameter
  second_param,   // through its second parameter
  any_param,      // through the first movable parameter; a second one for joint moves
  ordered_param,  // the same, noting whether the first movable one is not the first
};

// How a trial value x of an element with a calculator reaches the proxy that
// carries its moves (CTimeSample::trial), with f the element's value before
// the move and v the proxy's value; and how a joint move (twisterTrial) moves
// the proxy and the second proxy (value w) by a step d of the first, or by
// the factor r = (v + d) / v, so that the element's value stays.
enum class TrialRule : int {
  free,        // nothing to carry: the element moves freely (trial gives 1)
  fixed,       // nothing to carry, and no move reaches it (trial gives 0)
  sum,         // v + x - f; joint: v + d and w - d
  difference,  // v + x - f, through a later parameter v - x + f; joint: v + d
               // and w + d, through a later parameter w - d
  product,     // x / f x v (undefined for f = 0); joint: v r and w / r
  quotient,    // as product, through a later parameter f / x x v (undefined
               // for x = 0); joint: v r and w r, through a later parameter w / r
  shift,       // x + gap
  equal,       // x
  function,    // the inverse of the function letter at x (trial gives 0)
};

// One row per calculator: its code, the name the model line prints, the
// function, the element op that takes it (op_none: chosen otherwise), the
// expression operator that takes it (0: none), and its limits, proxy and
// trial rules. Row c describes code c; row 0 stands for no calculator. Code
// 12 prints operator_name(function_char) instead of its name here.
struct CalculatorRow {
  int code;
  const char* name;
  Calculator function;
  int op;
  char operator_char;
  LimitsRule limits;
  ProxyRule proxy;
  TrialRule trial;
};
extern const CalculatorRow calculator_rows[calc_code_count];  // calculators.cpp
// The row of a calculator; row 0 (calc_none) for null or any other function.
const CalculatorRow& calculator_row(Calculator f);
// Code of a calculator; calc_none for null or any other function.
inline int calculator_code(Calculator f) { return calculator_row(f).code; }
// The calculator that elements of op take; null for an op whose calculator
// is chosen otherwise (or that has none).
Calculator calculator_for_op(int op);
// The calculator of an arithmetic operator of an expression ('+', '-', '*',
// '/', '^'); null for any other character.
Calculator calculator_for_operator(char c);

// ---------------------------------------------------------------------------
// Sampled element.
// ---------------------------------------------------------------------------

// True when a and b are the same double bit for bit (so -0 differs from 0
// and a NaN can match only itself): the test of the sampler's memories of
// values read before.
inline bool same_bits(double a, double b) {
  uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  return ua == ub;
}

// Two remembered results of a function of one double, each used only for
// the same input bit for bit: a move reads at the old input and at the new
// one, and afterwards at whichever of the two was kept.
struct PairMemory {
  double in[2] = {0, 0};
  double out[2] = {0, 0};
  int used[2] = {0, 0};
  int next = 0;  // the entry the next new result replaces
  // The entry holding input x, kept from the next replacement; -1 when none
  // does.
  int find(double x) {
    for (int i = 0; i < 2; ++i)
      if (used[i] && same_bits(in[i], x)) {
        next = 1 - i;
        return i;
      }
    return -1;
  }
  // Remembers y for x over the older entry; the entry's index.
  int keep(double x, double y) {
    const int i = next;
    in[i] = x;
    out[i] = y;
    used[i] = 1;
    next = 1 - i;
    return i;
  }
  // Remembers y for x (over the older entry) and returns y.
  double put(double x, double y) { return out[keep(x, y)]; }
  void forget() {
    used[0] = used[1] = 0;
    next = 0;
  }
};

// An unquestioned constraint that bounds a move of an element, resolved to
// the element at its other end (not one the moving element depends on, nor a
// group): an entry of the model's walks (ModelWalks).
struct LimitNeighbour {
  CTimeSample* other;
  double gap;           // the constraint's gap
  int both_boundaries;  // the moving element and `other` are boundaries
};

// One parameter or derived quantity of the model, held by t_l under its
// element number. Owns histogram, trace, trace_ok, kde_sampler, kde_sum,
// kde_sumsq, corr_x, corr_y and its chains; not name or constant.
class CTimeSample {
 public:
  explicit CTimeSample(int n);  // element_no = n, the defaults below
  // Frees what the element owns; closes a sample file left open.
  ~CTimeSample();
  CTimeSample(const CTimeSample&) = delete;
  CTimeSample& operator=(const CTimeSample&) = delete;

  // ----- Record (defaults in the initialisers) -----
  // What a move, a check and a recording read comes first, so that they
  // touch few cache lines of an element.
  int questioned = 0;   // order not enforced
  int op = op_unknown;  // effective op; op_unknown for placeholders
  int element_no;       // own element number
  double upper = undefined_value;
  double lower = undefined_value;
  double hard_upper = undefined_value;
  double hard_lower = undefined_value;
  double current_value = undefined_value;
  double saved_value = undefined_value;
  int transition = 0;  // transition element of a boundary; 0 none
  int owner = 0;       // a transition element's boundary
  int trial_pending = 0;
  int defined = 0;  // state valid when last evaluated or moved
  int64_t accept_stamp = -1;
  int64_t calc_stamp = -1;
  int64_t samples_taken = 0;
  int type = 0;                    // TimeType
  realarray* histogram = nullptr;  // owned
  double likelihood_sum = 0;
  // The likelihood read when the latest state was recorded (takeSample): the
  // agreement of the same state reads it again.
  const realarray* recorded_likelihood_of = nullptr;  // likelihood_memory slot; null: none
  double recorded_likelihood_at = 0;                  // the value it was read at
  double recorded_likelihood = 0;                     // ::value(of, at)
  double mean_sum = 0, mean_sumsq = 0, mean_n = 0;
  int proxy = 0;
  int proxy2 = 0;
  int proxy_not_first = 0;
  int calc_type = calc_none;  // set by function_name
  CChain proportionalities;
  CChain constraints;
  CChain dependencies;
  Calculator calculator = nullptr;  // null: the value is sampled
  // The element's part of the model's walks (model_walks fixes and drops
  // them with the rest): its unquestioned constraints in the order of
  // `constraints`, each resolved to the element at its other end;
  // `later_neighbours` those it must precede (upperlimit),
  // `earlier_neighbours` those it must follow (lowerlimit).
  std::vector<LimitNeighbour> later_neighbours;
  std::vector<LimitNeighbour> earlier_neighbours;
  double gap = 0;                      // gap; EqualWithShift shift; sample output: line interval
  double gerror = 0;                   // gap error; sample output: number of lines
  double z = undefined_value;          // depth
  int limits_from_prop = 0;            // a term set the limits (term list)
  char outlier_type = outlier_time;    // of an outlier-model element
  int outlier_users = 0;               // terms using this element as outlier model
  int current_outliers = 0;            // of those, currently outliers
  int pos = 0;                         // position in the update order
  int timepos = 0;                     // position in the order by mean
  int fixed_range = 0;                 // histogram range not shrunk
  int limits_busy = 0;                 // recursion guard of set_limits
  int64_t limits_stamp = 0;            // limits_pass in which the limits were worked out
  int proxy_visit = 0;                 // findProxy: proxy_visiting, proxy_in_loop, proxy_found
  const char* name = "";               // not owned
  double fraction = default_fraction;  // Interpolate element's fraction
  int boundary_group = 0;              // b_l index of a depth point's group
  char edge_shape = edge_shape_default;
  const double* constant = nullptr;  // constant of a Constant element; not owned
  double convergence_index = 1.0;
  double* trace = nullptr;  // owned ring of trace_size values
  double agreement_index = undefined_value;
  int* trace_ok = nullptr;  // owned ring of trace_size flags
  int trace_count = 0;
  int kde_kernel = 0;                  // likelihood_memory slot of the kernel
  int kde_scale = 0;                   // element scaling the bandwidth
  int kde_group = kde_group_none;      // b_l group bounding kernel draws
  CDistSample* kde_sampler = nullptr;  // owned
  realarray* kde_sum = nullptr;        // owned
  realarray* kde_sumsq = nullptr;      // owned
  int kde_count = 0;
  char function_char = ' ';
  FILE* sample_file = nullptr;  // sample output: open from makeDist to reportResults
  double rate_sumsq = 0, rate_n = 0;
  realarray* corr_x = nullptr;  // owned
  realarray* corr_y = nullptr;  // owned
  CChain twister_dependencies;
  CChain twister_proportionalities;
  CChain age_depth;
  CChain param;
  // Of an outlier model: 10^scale by the scale element's value, formed once
  // for all the terms under the model.
  PairMemory scale_factors;

  // ----- State, limits and proxies (timesample.cpp) -----
  // Sets calc_type from calculator and returns the printed name ("" without
  // calculator; operator_name(function_char) for Function). Static text.
  const char* function_name();
  int calculated() const { return calculator != nullptr; }
  // 1 when moved by its own update: calc_type 0 and type not 0, 4, 5, 6; or
  // calc_type 17.
  int sampled() const {
    // calc_type follows calculator only after function_name; the calculator
    // itself is the reliable test before that.
    if (!calculator)
      return type != time_none && type != time_order && type != time_correlation &&
             type != time_curve;
    return calculator == TimeInterpolate;
  }
  // 1 when proportionalities or dependencies is not empty.
  int affectsprobability() const;
  // Warning 431 (name as detail) and 0 when param was not empty (then
  // emptied); else 1.
  int clear_parameters();
  // clear_parameters, then param = (n), calculator = TimeEqual.
  void make_equal(int n);
  // Takes ownership of the kernel sampler s (null: none), freeing the one
  // held before.
  void replace_kde_sampler(CDistSample* s);
  // from -> to in param and dependencies; 1.
  int replace_refs(int from, int to);
  // The current value; calculates a derived value once per state (value of
  // trialno). undefined_value for the ops that hold no value
  // (op_holds_no_value).
  double value() {
    // A sampled element's value is read on every term evaluation: inline.
    if (!calculator && sampled()) return current_value;
    return derived_value();
  }
  // value() of an element that is not sampled by its own update.
  double derived_value();
  // mean_sum / mean_n; undefined_value when mean_n is 0.
  double mean() const;
  // Standard deviation of the recorded values, its variance clamped at 0;
  // undefined_value when mean_n is 0.
  double sd() const;
  // Agreement of the element's likelihood with its posterior; 0 without either.
  double likelihood() const;
  void setdependency(int n);
  // Sets proxy, proxy2, proxy_not_first; own number when the element can be
  // moved, else 0.
  int findProxy();
  // findProxy's work by the calculator's proxy rule, once the element is
  // marked as visited.
  int find_proxy_by_rule();
  void findProxyImplications();
  void suckConstraints(CChain* c);
  void suckProportionalities(CChain* c);
  void suckDependencies(CChain* c);
  // Derives upper and lower of a calculated element from its parameters.
  void set_limits();
  // Bounds for a move of this element now (constraints, transitions, hard
  // bounds); clear `defined` when a constrained neighbour is undefined. The
  // constraints are read from the element's walk (model_walks).
  double upperlimit();
  double lowerlimit();
  // 1 when the value is within the limits. Inline: the group moves test
  // every element after each trial.
  int checkLimits() const {
    const double x = current_value;
    if (x == undefined_value) return 1;
    if (lower < x && x < upper) return 1;
    if (x == lower && x == upper) return 1;
    return lower == undefined_value && upper == undefined_value;
  }
  int checkConstraints();              // 0 when an unquestioned constraint fails
  int checkQuestion();                 // 0 when any constraint fails
  int checkConstraintFails(int deep);  // number of violations
  // The element's line of the model description ("model.element[%d]= {...").
  void report();

  // ----- Trials and moves (moves.cpp) -----
  // Probability (log mode: log) of the terms a move of this element touches.
  double localprob(int twister);
  // Sets x as pending value and carries the move to the proxy; 1 when the
  // element moved freely, else 0.
  int trial(double x);
  // Joint move of proxy and proxy2 keeping the derived value; 1 when made.
  int twisterTrial();
  int resettrial(int both);   // undo the pending trial (and the proxies'); 1
  int accepttrial(int both);  // keep it; 1
  // One update; 1 when a move was accepted, else 0.
  int MetropolisHastings(int twister);
  int MCMCInterpolate();  // fraction update of a depth point; 1
  int KDEScaler();        // common shift of a kernel model's members

  // ----- Posterior accumulation and reports (posterior.cpp) -----
  int makeDist();                    // histogram (or sample file); 1 on success
  int zeroDist(int also_posterior);  // cells to 0; 0 without histogram (warning 403)
  int takeSample();                  // records the current state
  double constrainKDE(double lo, double x, double hi) const;  // folds x into [lo, hi]
  int takeMean(double x);                                     // 0 for undefined x
  int saveSample(int ok);    // value and ok into the trace rings; 1
  int saveDist();            // merges the pass into the posterior
  int shrinkDist();          // narrows the histogram to the posterior
  void checkRate();          // rate accumulators along age_depth
  void reportResults();      // the posterior entry
  void reportMean();         // mean, sd, age-depth statistics
  void reportOrder();        // order / correlation / covariance matrix
  void reportCorrelation();  // correlation plot
  // One kernel density curve; null when none can be made. Caller owns it.
  realarray* KDE_Ensemble();
  void reportKDE();       // kernel ensemble mean and sd
  void reportEnsemble();  // one age-depth / kernel ensemble line
};

// ---------------------------------------------------------------------------
// Element list (t_l).
// ---------------------------------------------------------------------------

// What the driver carries through one series of group moves (bend, then
// shift): the whole model's log probability of the current state while it
// is known, so that a series evaluates every term once per attempt instead
// of twice. A rejected move restores every value exactly and keeps it known.
struct GroupMoveState {
  double lnprob = undefined_value;  // undefined_value: not known
};

// Every element of the current model by element number. Owns its elements.
class CTimeSampleList {
 public:
  CTimeSampleList();   // empty; early 1, min_convergence 1.0
  ~CTimeSampleList();  // deletes the entries; leaves the walks alone
  CTimeSampleList(const CTimeSampleList&) = delete;
  CTimeSampleList& operator=(const CTimeSampleList&) = delete;

  int n_slots = 0;                             // highest element number in use + 1
  int n_order = 0;                             // entries of order in use
  int values_ok = 0;                           // result of the last check_values
  int early = 1;                               // first sweeps of a sort attempt; clear() keeps it
  CTimeSample* items[max_model_entries] = {};  // owned
  int order[max_model_entries] = {};           // element numbers in update order
  int64_t accepted = 0;
  int64_t pass_accepted = 0;
  int64_t rejected = 0;
  int64_t target = 0;
  int64_t max_target = 0;     // clear() keeps it
  int ensembles_written = 0;  // clear() keeps it: the limit holds for the run
  double min_convergence = 1.0;
  double accepted_total = 0.0;

  // ----- Access by element number (samplelist.cpp; inline ones here) -----
  int exists(int i) const { return i >= 0 && i < n_slots && items[i] != nullptr; }
  // Creates the element at i: 1; 0 when i is outside 0..7999 or the slot is taken.
  int addat(int i);
  // The slot's pointer, unchecked: callers test exists() first.
  CTimeSample* t(int i) const { return items[i]; }
  int calculated(int i) const { return exists(i) ? items[i]->calculated() : 0; }
  int sampled(int i) const { return exists(i) ? items[i]->sampled() : 0; }
  double upperlimit(int i) { return exists(i) ? items[i]->upperlimit() : undefined_value; }
  double lowerlimit(int i) { return exists(i) ? items[i]->lowerlimit() : undefined_value; }
  double value(int i) { return exists(i) ? items[i]->value() : undefined_value; }
  // Deletes every element; resets n_slots, n_order, accepted, pass_accepted,
  // target, rejected, min_convergence, accepted_total (not early, max_target,
  // ensembles_written).
  void clear();
  int replace_refs(int from, int to);  // sum of the elements' replace_refs

  // ----- Walks, update order, set-up and driver (driver.cpp) -----
  int sort_by_constraint(int dir);  // 1 when settled
  int sort_values();                // 1 when the values were put in order
  int sort_by_entry(int dir);       // 1
  int sort_by_mean(int dir);        // 1 when settled
  void randomise_order();
  void find_function_names();
  void define_dependencies();
  void find_proxy_implications();
  void find_dependent_proportions();
  void set_limits();
  void make_distributions();
  int check_values_defined();
  int check_values(int verbose);  // values_ok; warning 433 per element when verbose
  int checkLimits();
  // The set-up sequence over the four lists (once per model, by the builder).
  void setup();
  // "model={};\nmodel.element=[];\n" and every element's model line.
  void report();
  int MCMCtrial(int i);  // MetropolisHastings(0) of element i
  // One series of bend or shift moves from the state (and its log
  // probability when known) that state carries, which they update; 1 when a
  // move was accepted.
  int cluster_bender(GroupMoveState& state);
  int cluster_buster(GroupMoveState& state);
  // Samples towards n accepted iterations; returns accepted. Ends with warning
  // 429 when no valid state can be found.
  int64_t MCMC(int64_t n);
  // 1 when the model holds what only sampling can give: an ordering
  // constraint, a group other than a product, or an element of an op that
  // needs sampling (op_needs_sampling).
  int needs_sampling();
  void report_MCMC_status(int final, double convergence);
  void report_Sort_status(double fraction, int fails);
  void reportResults();
  void reportMeans();
  void reportEnsembles();
  void checkRates();
};

// ---------------------------------------------------------------------------
// Ordering constraints (c_l).
// ---------------------------------------------------------------------------

// The value of `later` must exceed that of `earlier` plus gap.
class CConstraint {
 public:
  // Both ends; gap from sample `earlier` (which must exist): its gap when its
  // gerror is 0, else 0.
  CConstraint(int earlier, int later);

  int earlier;         // element that comes first; 0 disables
  int later;           // element that comes later; 0 disables
  double gap = 0;      // minimum gap
  int questioned = 0;  // reported, never enforced
  // Both ends are dated items written in one Sequence (marked by the model
  // builder): when it fails, the items were most often written youngest first.
  int sequence_items = 0;

  // 1 when the constraint holds or is disabled, else 0 (an undefined end fails).
  int check_constraint() const;
  // 1 when both ends are set and t_l holds both.
  int linked() const;
  // The order of two values without transitions: 1 when both are defined
  // and b exceeds a plus gap.
  static bool in_order(double a, double b, double gap) {
    return a != undefined_value && b != undefined_value && b > a + gap;
  }
  // 1 when `later`'s value exceeds `earlier`'s plus gap (and the transition
  // allowance of boundaries with transitions); 0 when it does not or either
  // is undefined.
  // Inline: the sweeps' constraint scans test every constraint.
  static int holds(CTimeSample& earlier, CTimeSample& later, double gap) {
    const double a = earlier.value();
    const double b = later.value();
    if (!earlier.transition && !later.transition) return in_order(a, b, gap);
    if (a == undefined_value || b == undefined_value) return 0;
    return holds_with_transitions(earlier, later, a, b, gap);
  }
  // holds() for defined values a and b when either end has a transition.
  static int holds_with_transitions(const CTimeSample& earlier, const CTimeSample& later, double a,
                                    double b, double gap);
  // from -> to at both ends; disabled when both ends then agree; 1.
  int replace_refs(int from, int to);
};

class CConstraintList {
 public:
  CConstraintList() = default;
  ~CConstraintList();  // deletes the entries; leaves the walks alone
  CConstraintList(const CConstraintList&) = delete;
  CConstraintList& operator=(const CConstraintList&) = delete;

  int count = 0;
  int all_ok = 0;
  CConstraint* items[max_model_entries] = {};  // owned; index = position

  // The constraint (earlier, later): the existing one with those ends, else a
  // new one; null when the list is full (8000). Not owned by the caller.
  CConstraint* add(int earlier, int later);
  CConstraint* c(int i) const { return items[i]; }  // unchecked: i < count
  void define_contstraint_lists();                  // links constraints to the elements
  void set_limits(int mode);                        // ConstraintLimitMode
  // all_ok; warning 434 per failure when verbose. The constraints are read
  // from the checks of model_walks.
  int check_constraints(int verbose);
  void report();                                    // "model.constr" lines
  int replace_refs(int from, int to);
  void clear();
};

// ---------------------------------------------------------------------------
// Term list (p_l).
// ---------------------------------------------------------------------------

// A radiocarbon term's memory of its recent values: a move reads the term at
// the old value and at the new one, and the next move of the element at
// whichever of the two was kept, so the two entries of a PairMemory serve
// most readings. An entry holds the curve's likelihood at its calendar value
// and the term's value formed from it with the latest outlier factor: a new
// factor (an outlier move) is applied to the likelihood read before. An
// entry is used only when every input of the value is bit for bit the same.
struct RCMemory {
  // likelihood_c14_fixed by (outlier-shifted) calendar value; never undefined.
  PairMemory likelihood;
  // Of each entry of `likelihood`: the term's value PropReturn(likelihood x
  // factor), the outlier factor and the ProbabilityMode it was formed with.
  double value[2] = {0, 0};
  double factor[2] = {0, 0};
  // A byte each, so that the memory takes 160 bytes and the term's fields
  // after it, which every whole-model sum reads, lie on few cache lines.
  signed char mode[2] = {0, 0};
  int filled = 0;      // 1 when curve, fm, age, err and reading are set
  int fm = 0;          // use_fm when read
  int plain_pair = 0;  // the curve's arrays are a plain_curve_pair
  double age = 0;      // the (outlier-shifted) age and error of the term
  double err = 0;
  curve_identity curve;     // the curve as it was read
  c14_measurement reading;  // c14_reading(age, err)
};

// An outlier term's memory of the density of its outlier model's
// distribution at its shift: the shift moves once a pass but the term is
// read many times.
struct ShiftDensityMemory {
  const realarray* dist = nullptr;  // the model's distribution it was read from; null: empty
  PairMemory density;               // value(dist, shift) by shift
};

// One likelihood or prior term.
class CProportion {
 public:
  // func f, record entries 0..2 = p0, p1, p2, the rest 0 but n 1; kind from f.
  CProportion(TermFunction f, int p0, int p1, int p2);

  // What every evaluation of a term reads comes first, so that a term read
  // from its memory touches few cache lines.
  TermFunction func;
  int param[term_param_count] = {};
  int kind = term_other;  // term_kind(func), kept for fast tests
  int outlier_possible = 0;
  int is_outlier = 0;
  double k = 1.0;         // radiocarbon age (combination: combined age) or deposition rate
  double e = 0.0;         // error of k
  CChain members;         // of a combination: p_l indices of its member terms
  RCMemory rc_memory;     // R_Date terms: recent values (PropRCLikelihood)
  double total = 0;       // agreement contributions over accepted passes
  int outlier_model = 0;  // element number of the outlier model; 0 none
  char outlier_type = outlier_time;
  double outlier_shift = undefined_value;
  double outlier_prior = 0;
  int64_t inlier_count = 0;
  int64_t outlier_count = 0;
  ShiftDensityMemory shift_density;  // outlier terms under a model (OutlierMultiplier)
  // The natural log of the linear values lnglobalprob summed: a group move
  // sums every term, most of which the move left unchanged.
  PairMemory ln_values;
  // Log mode: the agreement contribution exp(log(l)) check_agreement formed
  // from a likelihood l, for the next state that reads the same l.
  PairMemory agreement_values;

  // Record entries 8 and 9 under their names.
  int& n() { return param[term_entry_n]; }
  int n() const { return param[term_entry_n]; }
  int& c() { return param[term_entry_c]; }
  int c() const { return param[term_entry_c]; }

  double proportionalto() { return func(param); }  // value in the current mode
  double conditionalprobability();                 // with the combination's term first for a holder
  int MetropolisHastings();  // outlier update; 0 when outliers are not possible
  void report();             // the term's model line
  static const char* function_string(TermFunction f);  // keyword; "" for others
  const char* function_string() const;
  double null_likelihood();    // undefined_value when it cannot be formed
  double agreement();          // integrated agreement; undefined_value when none
  double dynamic_agreement();  // undefined_value when none
  int is_likelihood() const;   // 1 for "Likelihood" and "R_Date"
  int replace_refs(int from, int to);
  double check_agreement();  // one pass's contribution
};

class CProportionList {
 public:
  CProportionList() = default;
  ~CProportionList();  // clear()
  CProportionList(const CProportionList&) = delete;
  CProportionList& operator=(const CProportionList&) = delete;

  int count = 0;
  int kde_terms = 0;  // "KDEModel" terms added in the run; clear() keeps it
  int log_mode = prob_linear;
  double total = 0;
  CProportion* items[max_model_entries] = {};  // owned

  // A new term (a second Withinlimits with the same entries 1 and 2 returns
  // the first); null when the list is full. Not owned by the caller.
  CProportion* add(TermFunction f, int p0, int p1, int p2);
  CProportion* p(int i) const { return items[i]; }  // unchecked: i < count
  void report();
  void test_outliers();
  void reportAgreement();
  void reportOutliers();
  void set_limits();
  void define_proportion_lists();
  double lnglobalprob(int mode);  // GlobalProbMode
  void check_agreement();
  int replace_refs(int from, int to);
  // Deletes every term; count, log_mode and total back to 0 (not kde_terms).
  void clear();
};

// ---------------------------------------------------------------------------
// Boundary groups (b_l) and depth models.
// ---------------------------------------------------------------------------

class CBoundaryGroup {
 public:
  CBoundaryGroup(int start, int end, int parent, int type, int start_op, int end_op);

  int start;      // start boundary; 0 none
  int end;        // end boundary; 0 none
  int index = 0;  // own index in b_l (set by add)
  int parent;     // element defining the group; 0 none
  int type;       // OpCode of the group kind
  int start_op;   // OpCode of the start boundary (57 for products)
  int end_op;
  double k = undefined_value;  // deposition rate of a depth model
  int scale = 0;               // element holding the log10 scale of k; 0 none
  // Record for the depth-point moves: entries 3, 4, 6, 7 from the designated
  // pressure term, 0..2 filled at each move. A full term record, so that any
  // term function may read it.
  int pressure_params[term_param_count] = {};
  TermFunction pressure_fn = nullptr;  // null: no designated term
  double rate = 0.0;                   // interpolation points per unit depth
  // The depth model as written ("core", or its command when unnamed), kept
  // by the model builder for the warnings that name it; empty for other groups.
  std::string written_as;
  CChain contents;
  CChain associations;
  CChain depth_list;
  CChain transition_list;

  void add(int m);            // contents, unique
  void associate(int m);      // associations, unique
  void report();              // "model.group[%d]" lines
  void find_probabilities();  // terms, calculators, constraints by type
  void check_scale();
  void interpolate_model(int a, int b, double spacing);  // depth.cpp
  void create_depth_model(int flag);                     // depth.cpp
  void depth_model_probabilities();  // depth-model branch of find_probabilities (depth.cpp)
  int replace_refs(int from, int to);
  double bendertrial();  // Jacobian, or undefined_value when no bend is possible
  void acceptbend();
  void resetbend();
};

class CBoundaryGroupList {
 public:
  CBoundaryGroupList() = default;
  ~CBoundaryGroupList();  // deletes the entries; leaves the walks alone
  CBoundaryGroupList(const CBoundaryGroupList&) = delete;
  CBoundaryGroupList& operator=(const CBoundaryGroupList&) = delete;

  int count = 0;
  CBoundaryGroup* items[max_model_entries] = {};  // owned

  CBoundaryGroup* b(int i) const { return items[i]; }  // unchecked: i < count
  // A new group with index = count; null when the list is full.
  CBoundaryGroup* add(int start, int end, int parent, int type, int start_op, int end_op);
  void report();
  void find_probabilities();
  void set_limits();
  void check_scales();
  double shiftupperlimit(int g, int s, int e);  // undefined_value when no shift is possible
  double shiftlowerlimit(int g, int s, int e);
  double shifttrial(int g, double shift, int s,
                    int e);  // Jacobian; 0 undo; undefined nothing to undo
  void resettrial(int g, int s, int e);
  void accepttrial(int g, int s, int e);
  int replace_refs(int from, int to);
  void weed_groups();
  void clear();
};

// ---------------------------------------------------------------------------
// Pairs of boundary edges.
// ---------------------------------------------------------------------------

// How a kernel draw inside a group is thinned near a soft edge: the chance of
// keeping a draw x between the group's lower value lo and upper value hi,
// with S = hi - lo.
enum class EdgeThinning : int {
  none,                    // every draw is kept
  gaussian_from_lower,     // exp(-(x - lo)^2 / 2 S^2)
  gaussian_from_upper,     // exp(-(x - hi)^2 / 2 S^2)
  gaussian_centred,        // exp(-(x - mid)^2 / (S^2 / 2))
  exponential_from_lower,  // exp((lo - x) / S)
  exponential_from_upper,  // exp((x - hi) / S)
  ramp_down,               // (hi - x) / S
  ramp_up,                 // (x - lo) / S
};

// Where a kernel draw inside a group is reflected: at the group's hard edges.
enum class EdgeFold : int {
  none,   // nowhere
  both,   // into [lo, hi]
  lower,  // above lo
  upper,  // below hi
};

// When the far boundary of a Poisson-process deposition model is a point of
// its chain of depths (the last point of its balance and deposition terms).
enum class FarPoint : int {
  always,      // a plain pair: both boundaries are points of the model
  with_depth,  // a ramp: when the far boundary has a depth (and there are members)
  never,       // an exponential edge: the far boundary only shapes the rate
};

// One row per pair of boundary edges (start op, end op) that a group between
// them accepts. `reversed` rows run from the end boundary (the near one) to
// the start boundary (the far one): their member priors, deposition points
// and deposition terms are written from the end.
struct BoundaryPairRow {
  int start_op;
  int end_op;
  // Prior of each member of a phase and of a Poisson-process deposition model,
  // f(member, near, far); null for the plain pair, whose phase prior is
  // uniform (or a trapezium with transitions).
  TermFunction member_prior;
  bool reversed;
  // The phase's shaped prior needs the start before the end (an ordering
  // constraint); the plain pair constrains only with transitions.
  bool constrains;
  // Fixed-shape deposition: each point's calculator (d, near, far), and the
  // one used instead when the far boundary has no depth (or always when there
  // is no other), (d, near, far, the last point towards the far boundary).
  Calculator fixed_deposition;
  Calculator free_deposition;
  // Poisson-process deposition: the balance term and the deposition term of
  // each interval; null pairs make no such model.
  TermFunction balance;
  TermFunction pressure;
  FarPoint far_point;
  // Kernel draws bounded by the group.
  EdgeThinning thinning;
  EdgeFold fold;
};
constexpr int boundary_pair_count = 8;
extern const BoundaryPairRow boundary_pairs[boundary_pair_count];  // groups.cpp
// The row of the pair (start_op, end_op); null for a pair no group accepts.
const BoundaryPairRow* boundary_pair(int start_op, int end_op);

// Depth comparators for CChain::sort (nodes name elements of t_l).
int sortByRisingZ(dchain* x, dchain* y);   // 1 when x is deeper than y
int sortByFallingZ(dchain* x, dchain* y);  // 1 when x is shallower than y

// ---------------------------------------------------------------------------
// The model's walks.
// ---------------------------------------------------------------------------

// What the moves and the checks of every sweep walk, resolved from the
// model's chains and records into arrays of elements: each element's
// move-limit neighbours (LimitNeighbour), the constraint checks, and the
// elements of each group's bend and shift moves. Nothing rewires the chains
// once the model is set up, so the set-up resolves them as its last step (and
// a move or check that finds them dropped resolves them first); whatever
// changes the lists drops them (drop_model_walks). The pointers name elements
// of t_l; none is owned.
struct ModelWalks {
  // An active, unquestioned constraint as check_constraints tests it.
  struct Check {
    CTimeSample* earlier;  // null: the end is not in t_l (the check fails)
    CTimeSample* later;    // likewise
    double gap;
    int index;  // the constraint's index in c_l
    // Both ends are elements moved by their own updates, without calculator
    // or transition: their values are current_value and the test is the
    // plain comparison, which the scans make without asking the elements.
    bool plain;
  };
  // The elements a group's bend and shift moves walk. `members` keeps the
  // nulls, so that a drawn index names the same member as in contents.
  struct GroupWalk {
    std::vector<CTimeSample*> associated;   // of associations, in order, nulls dropped
    std::vector<CTimeSample*> members;      // of contents, in order
    std::vector<CTimeSample*> transitions;  // the boundaries' transitions, then transition_list's
    CTimeSample* start = nullptr;           // t_l's element at start (0 included); null none
    CTimeSample* end = nullptr;             // likewise at end
    std::vector<int> shift_partners;        // b_l indices of the groups taking part in its shift
  };

  bool fixed = false;
  // Each element's move-limit neighbours are kept in its record, beside what
  // a move reads (CTimeSample::later_neighbours, earlier_neighbours).
  std::vector<Check> checks;      // in the order of c_l
  std::vector<GroupWalk> groups;  // by b_l index
};

// Resolves model_walks from the lists as they are now.
void fix_model_walks();
// Drops model_walks (nothing when they are not fixed).
void drop_model_walks();

// ---------------------------------------------------------------------------
// Process-wide state of the sampler (samplelist.cpp, modellists.cpp,
// walks.cpp and timesample.cpp).
// reset_sampler_state() clears the four lists (which drops model_walks),
// resets kde_terms, ensembles_written, max_target, early (1), trialno (0),
// limits_pass and limits_passes (0) and mcmc_groups (10), for test fixtures.
//
//   t_l, c_l, p_l, b_l   the model lists; filled per statement, cleared after it
//   trialno              the state counter: every trial and reset advances
//                        it (a recalculation does not: it changes no state);
//                        0 at every sort attempt
//   limits_pass          the pass of CTimeSampleList::set_limits running (0:
//                        none): an element whose limits were worked out in it
//                        is not worked out again; a new pass starts when an
//                        element changes the limits of one it reads
//   limits_passes        passes begun, so that no two share a number
//   mcmc_groups          passes of a sampler run (10)
//   model_walks          the walks of the moves and checks (ModelWalks), with
//                        each element's move-limit neighbours: their one
//                        owner. They are resolved from records that only
//                        set-up edits, the builder's filling included (the
//                        questioned flags, the calculators, the
//                        dependencies), and set-up ends by fixing them;
//                        dropped by whatever changes the lists (an element,
//                        constraint or group added, a list cleared, weeding,
//                        renumbering); walks() resolves them again when a
//                        move or check finds them dropped
//   proxy_path           (timesample.cpp, file-local) the elements whose
//                        findProxy is running; empty between calls, so it
//                        needs no reset
// ---------------------------------------------------------------------------
extern CTimeSampleList t_l;
extern CConstraintList c_l;
extern CProportionList p_l;
extern CBoundaryGroupList b_l;
extern int64_t trialno;
extern int64_t limits_pass;
extern int64_t limits_passes;
extern int mcmc_groups;
extern ModelWalks model_walks;

// The model's walks, resolved first when they are dropped.
inline const ModelWalks& walks() {
  if (!model_walks.fixed) fix_model_walks();
  return model_walks;
}

// The element of number n; null for an empty slot and for 0. Slot 0 holds the
// start-up curve, but the records, fields and chains of the model use 0 for
// none (no proxy, transition, scale, outlier model or parent; a product's
// missing start; the separator of an interval's two groups; an unnumbered
// container), so no reference means it. Only the list's own walks by slot
// reach the curve: the builder's set-up of slot 0 and the dependencies of the
// curve offsets and mixes that name it.
inline CTimeSample* element(int n) { return n != 0 && t_l.exists(n) ? t_l.t(n) : nullptr; }

// The value of element n as t_l reads it; undefined_value for an empty slot.
inline double value_at(int n) { return t_l.value(n); }

// The transition element of boundary b; null without one (or without b).
inline CTimeSample* transition_element(const CTimeSample* b) {
  return b ? element(b->transition) : nullptr;
}
// The width of boundary b's transition, the value of its transition element:
// 0 for a boundary without one; `otherwise` (undefined_value unless given)
// while that value is undefined or the element is missing. A boundary at x
// with a transition w wide spans from lower_edge(x, w) to upper_edge(x, w).
inline double transition_width(const CTimeSample& b, double otherwise = undefined_value) {
  if (!b.transition) return 0;
  CTimeSample* t = element(b.transition);
  const double w = t ? t->value() : undefined_value;
  return w == undefined_value ? otherwise : w;
}
inline double lower_edge(double x, double w) { return x - w / 2; }
inline double upper_edge(double x, double w) { return x + w / 2; }
// The room that transitions take between two ordered elements, of
// transitions earlier_width and later_width (transition_width(e, 0)): the
// later value must exceed the earlier by the constraint's gap and this. Two
// boundaries (op_boundary both) keep their half transitions apart; between a
// boundary and another element the half transitions may overlap, so the room
// is negative.
inline double transition_room(double earlier_width, double later_width, bool both_boundaries) {
  const double m = (earlier_width + later_width) / 2;
  return both_boundaries ? m : -m;
}

// The label by which the log's posterior lines and the sampler's warnings show
// element e: its own name; for the unnamed shift or scale of an outlier
// model, the model's label, the role and the element's command text
// ("General: scale U(0,4)"); for any other unnamed element its command text,
// as the calculation's summary records show it ("Boundary()"). Only what a
// person reads shows it: the stored names of the result, summary and sample
// files stay as given ("" for an unnamed element).
std::string element_label(const CTimeSample& e);

void reset_sampler_state();

// Renumbers element `from` as `to` throughout the model: replace_refs of
// b_l, c_l, t_l and p_l, in that order (which drops model_walks).
void model_replace(int from, int to);

// Set-up adds of the groups and depth models: a term f(p0, p1, p2), or null
// with warning 426 when the term list is full (the caller adds no more); the
// ordering constraint earlier before later, 1, or 0 with warning 426.
CProportion* add_term_or_warn(TermFunction f, int p0, int p1, int p2);
int add_constraint_or_warn(int earlier, int later);

// The curve functions' hook (dist/calcurve.h): 1 and *value = the current
// value of element n when t_l holds n, else 0.
int sampled_parameter(int n, double* value);
// install_sampler_hooks (mcmc/sampler.h) installs it.

// 1 when a trial iteration must write the ensembles: its state was recorded
// (recorded != 0), and so raised the accepted count to a new positive
// multiple of ensemble_interval, and fewer than |ensembles| have been written
// in the run.
int ensemble_due(int recorded, int64_t accepted, int written);
