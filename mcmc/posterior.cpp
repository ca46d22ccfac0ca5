// The posterior side of a sampled element: the histogram of the current pass
// (or the sample file of a sample-output element), the recording of one state
// per element kind, the merge of a pass into the posterior with its
// convergence index, the one narrowing of the grid, the trace rings, the
// kernel density ensembles and every posterior report line.
//
// Recording (takeSample, saveSample, takeMean) runs on every recorded state:
// it allocates nothing but the trace rings on their first use, and the kernel
// draws of one state are bounded by kde_max_attempts each.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

namespace {

constexpr double shrink_epsilon = 1e-6;    // level below which the posterior's ends are trimmed
constexpr double lower_zero_margin = 2.5;  // cells below a limit range that starts at 0
constexpr double lower_margin = 2;         // cells below the limit range otherwise
constexpr double zero_span_margin = 6;     // cells added to the span when it starts at 0
constexpr double span_margin = 5;          // cells added to the span otherwise
constexpr int64_t max_sample_interval = 1000000000000000000LL;  // interval cap of a sample file

// 1 when a holds cells (quietly: no warning for a missing or constant array).
int has_cells(const realarray* a) { return a && a->count > 0 && a->values; }

// Largest cell of a, 0 for none.
double peak(const realarray* a) {
  if (!has_cells(a)) return 0;
  double m = 0;
  for (uint32_t i = 0; i < a->count; ++i)
    if (a->values[i] > m) m = a->values[i];
  return m;
}

// Resolution of a usable grid; undefined_value for none.
double grid_resolution(const realarray* a) {
  return has_cells(a) && a->resolution > 0 && std::isfinite(a->resolution) ? a->resolution
                                                                           : undefined_value;
}

// Counts v in the cell of h that holds it (cells centred on their times);
// 1 when counted. No regridding.
int count_in_cell(realarray* h, double v) {
  if (!has_cells(h) || !(h->resolution > 0) || !std::isfinite(v)) return 0;
  double c = std::trunc((v - (h->start - h->resolution / 2)) / h->resolution);
  if (!(c >= 0 && c < h->count)) return 0;
  h->values[static_cast<uint32_t>(c)] += 1;
  return 1;
}

// Start and span of the histogram grid laid over the limits lower to upper
// with cells of width f: a few cells of margin on both sides, more when the
// range starts at 0.
void limit_grid(double lower, double upper, double f, double& start, double& span) {
  if (lower == 0 && upper != 0) {
    start = lower - lower_zero_margin * f;
    span = upper - lower + zero_span_margin * f;
  } else {
    start = lower - lower_margin * f;
    span = upper - lower + span_margin * f;
  }
}

// Counts v in e's histogram by the cell rule of count_in_cell; 1 when counted.
// A value that falls outside the grid laid over the element's limits is not
// counted; one that falls on that grid but outside the histogram (a grid
// since narrowed to the posterior seen so far) widens the histogram.
int count_in_histogram(CTimeSample& e, double v) {
  realarray* h = e.histogram;
  if (count_in_cell(h, v)) return 1;
  if (!has_cells(h) || !(h->resolution > 0) || !std::isfinite(v)) return 0;
  const double r = h->resolution;
  double start = 0, span = 0;
  limit_grid(e.lower, e.upper, r, start, span);
  const double cells = std::floor((span + r / 10) / r);  // as make() counts them
  const double c = std::trunc((v - (start - r / 2)) / r);
  if (!(c >= 0 && c < cells)) return 0;
  accommodate(h, v, 0);
  return count_in_cell(h, v);
}

// Ops that keep no histogram and merge nothing.
int keeps_no_histogram(int op) {
  return op == op_curve || op == op_mcmc_sample || op == op_unknown;
}

// Ops whose histogram is a parameter matrix.
int is_matrix(int op) {
  return op == op_correlation_matrix || op == op_covariance_matrix || op == op_order;
}

// Base name of a sample file: the element's name after its last path
// separator; the op's name when that part is empty, "." or "..". So the file
// can only be written inside the input file's directory.
const char* sample_file_base(const char* name, int op) {
  const char* base = name ? name : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  if (!*base || !std::strcmp(base, ".") || !std::strcmp(base, "..")) return p_op_name(op);
  return base;
}

// Line interval of a sample file: gap as a whole number, at least 1.
int64_t sample_interval(double gap) {
  if (!(gap >= 1)) return 1;
  if (gap >= static_cast<double>(max_sample_interval)) return max_sample_interval;
  return static_cast<int64_t>(gap);
}

// Number of lines of a sample file: gerror as a whole number (the default
// when 0), never below 0.
double sample_lines(double gerror) {
  if (gerror == 0) return sample_file_default_lines;
  if (!(gerror > 0)) return 0;
  return std::floor(gerror);
}

// Thinning factor of a kernel draw x inside a group with start and end ops;
// 1 where no soft edge applies or the span is not usable.
double edge_acceptance(int start_op, int end_op, double lo, double x, double hi) {
  const double S = hi - lo;
  if (lo == undefined_value || hi == undefined_value || !(S > 0) || !std::isfinite(S)) return 1;
  const BoundaryPairRow* pair = boundary_pair(start_op, end_op);
  switch (pair ? pair->thinning : EdgeThinning::none) {
    case EdgeThinning::none:
      return 1;
    case EdgeThinning::gaussian_from_lower:
      return std::exp(-(x - lo) * (x - lo) / (2 * S * S));
    case EdgeThinning::gaussian_from_upper:
      return std::exp(-(x - hi) * (x - hi) / (2 * S * S));
    case EdgeThinning::gaussian_centred: {
      const double m = x - (hi + lo) / 2;
      return std::exp(-m * m / (S * S / 2));
    }
    case EdgeThinning::exponential_from_lower:
      return std::exp((lo - x) / S);
    case EdgeThinning::exponential_from_upper:
      return std::exp((x - hi) / S);
    case EdgeThinning::ramp_down:
      return (hi - x) / S;
    case EdgeThinning::ramp_up:
      return (x - lo) / S;
  }
  return 1;
}

// Reflection of x into [lo, hi] at the defined bounds (an undefined bound is
// absent; a span of 0 or below folds onto lo).
double reflect(double lo, double x, double hi) {
  if (lo == undefined_value) return hi == undefined_value ? x : hi - std::fabs(hi - x);
  if (hi == undefined_value) return lo + std::fabs(x - lo);
  const double w = hi - lo;
  if (!(w > 0)) return lo;
  double d = std::fabs(x - lo);
  d -= 2 * std::floor(0.5 * d / w) * w;
  return d > w ? lo + 2 * w - d : lo + d;
}

// A kernel draw y inside a group: reflected at its hard edges (boundaries) when
// the other edge is hard or soft; other pairs leave it as it is.
double fold_draw(int start_op, int end_op, double lo, double y, double hi) {
  const BoundaryPairRow* pair = boundary_pair(start_op, end_op);
  switch (pair ? pair->fold : EdgeFold::none) {
    case EdgeFold::none:
      return y;
    case EdgeFold::both:
      return reflect(lo, y, hi);
    case EdgeFold::lower:
      return reflect(lo, y, undefined_value);
    case EdgeFold::upper:
      return reflect(undefined_value, y, hi);
  }
  return y;
}

// The opening of a kernel line of element no: "model.element[no].<key>"
// with the probability norm and the grid's start and resolution.
void kde_head(FILE* f, const char* key, int no, double norm, const realarray* grid) {
  std::fprintf(f, "model.element[%d].%sprobNorm:", no, key);
  write_lg(f, norm);
  std::fputs(",start:", f);
  write_lg(f, wrdate(grid->start));
  std::fputs(",resolution:", f);
  write_lg(f, wrdate(grid->resolution));
}

// The command text of element n as the calculation's reports show it
// ("U(0,4)", "Boundary()"); the op's name when the element table no longer
// holds it (an interpolated point of a depth model).
std::string command_text(int n, int op) {
  if (CDateGroup* e = element_at(n)) return e->all_text();
  return p_op_name(op);
}

// 1 when a state was recorded into e's posterior; after a failed sort there
// is none.
int has_posterior(const CTimeSample& e) {
  return t_l.accepted != 0 && peak(posterior_memory[e.element_no]) > 0;
}

// The name of element e as the result and sample files store it: "" for an
// unnamed element (or none), whose label is for the log only.
const char* stored_name(const CTimeSample* e) { return e && e->name ? e->name : ""; }

// Writes " <text> <v>%" as a comment line of the open item.
void percent_line(int text, double v) {
  char line[max_line + 1];
  std::snprintf(line, sizeof line, " %s %5.1lf%%\n", quilm_string(text), v);
  report_string(line);
}

}  // namespace

// ----- Histograms -----------------------------------------------------------

int CTimeSample::makeDist() {
  if (is_matrix(op)) {
    const int n = param.count();
    if (n >= max_matrix_params) return warn_fail(0, txt_matrix_too_large, p_op_name(op));
    histogram = lose(histogram);
    histogram = make(0, static_cast<double>(n) * n, 1);
    return histogram != nullptr;
  }
  if (op == op_correlation) {
    // The plot's axes are its parameters' histograms; without them there is no plot.
    int a = 0, b = 0;
    param.quick2(a, b);
    const CTimeSample* x = element(a);
    const CTimeSample* y = element(b);
    if (!x || !y || !has_cells(x->histogram) || !has_cells(y->histogram))
      return warn_fail(0, txt_no_distribution, name);
    corr_x = lose(corr_x);
    corr_y = lose(corr_y);
    corr_x = makecopy(x->histogram);
    corr_y = makecopy(y->histogram);
    histogram = lose(histogram);
    histogram = make(0, correlation_cells, 1);
    return histogram != nullptr;
  }
  if (op == op_mcmc_sample) {
    if (sample_file) std::fclose(sample_file);
    const char* file =
        in_working_dir(file_with_ext(sample_file_base(name, op), quilm_string(txt_ext_samples)));
    sample_file = std::fopen(file, "w");
    if (!sample_file) return 0;
    std::fputs("\"Pass\",", sample_file);
    for (int p : param) {
      const CTimeSample* e = element(p);
      std::fprintf(sample_file, "\"%s\",", stored_name(e));
    }
    std::fputs("\n", sample_file);
    return 1;
  }
  double f = grid_resolution(likelihood_memory[element_no]);
  if (f == undefined_value && proxy && t_l.exists(proxy) &&
      (calc_type == calc_equal_with_shift || calc_type == calc_equal)) {
    f = grid_resolution(posterior_memory[proxy]);
    if (f == undefined_value) f = grid_resolution(likelihood_memory[proxy]);
  }
  // Limits on one side only give no width to lay a grid over: the grid lies
  // at the defined limit in cells of the run's resolution and widens to the
  // states recorded (a grid up to the undefined limit would be 3e99 long).
  double lo = lower, hi = upper;
  if ((lo == undefined_value) != (hi == undefined_value)) {
    lo = hi = lo == undefined_value ? hi : lo;
    if (f == undefined_value) f = resol;
  }
  if (f == undefined_value) {
    if (upper != lower) {
      const double span = std::fabs(upper - lower);
      f = resol * default_res / 10 > span ? span / default_res : resol;
      // A grid of its own between two defined limits has at most as many
      // cells as the curve grid: limits far apart (dates 1e15 years from each
      // other) would otherwise give posteriors of the full cell limit, whose
      // ranges and cells take minutes to report and fill many megabytes of
      // the result file. (An outlier model's limits have a cap of their own.)
      if (op != op_outlier_model && lower != undefined_value && upper != undefined_value &&
          span / f > maxpoints) {
        f = span / maxpoints;
        warn(txt_grid_coarsened, name);
      }
    } else {
      f = 1;
    }
  }
  histogram = lose(histogram);
  double start = 0, span = 0;
  limit_grid(lo, hi, f, start, span);
  // A grid that make coarsens is said naming this element.
  set_oper_comment(element_label(*this).c_str());
  histogram = make(start, span, f);
  if (!histogram) return 0;
  zeroDist(1);
  return 1;
}

int CTimeSample::zeroDist(int also_posterior) {
  if (keeps_no_histogram(op)) return 0;
  if (!histogram) return warn_fail(0, txt_no_distribution, name);
  zero(histogram);
  if (also_posterior) {
    posterior_memory[element_no] = lose(posterior_memory[element_no]);
    posterior_memory[element_no] = makecopy(histogram);
  }
  return 1;
}

// ----- Recording ------------------------------------------------------------

int CTimeSample::takeMean(double x) {
  if (x == undefined_value || !std::isfinite(x)) return 0;
  mean_n += 1;
  mean_sum += x;
  mean_sumsq += x * x;
  return 1;
}

double CTimeSample::constrainKDE(double lo, double x, double hi) const {
  return reflect(lo, x, hi);
}

namespace {

// Records the current state into the parameter matrix of an order,
// correlation-matrix or covariance-matrix element e.
void record_matrix(CTimeSample& e) {
  const int n = e.param.count();
  int i = 0;
  for (int a : e.param) {
    const double va = t_l.value(a);
    int j = 0;
    for (int b : e.param) {
      const double vb = t_l.value(b);
      const int64_t k = static_cast<int64_t>(i) * n + j;
      ++j;
      if (va == undefined_value || vb == undefined_value || k >= e.histogram->count) continue;
      if (e.op == op_order) {
        if (!(va < vb)) continue;
        e.histogram->values[k] += 1;
      } else {
        e.histogram->values[k] += va * vb;
      }
      ++e.samples_taken;
    }
    ++i;
  }
  if (e.op != op_order) e.mean_n += 1;
}

// Records the shifts of the outlier model e's current outliers: into the
// shift element's histogram, and scaled into e's own.
void record_outlier_model(CTimeSample& e) {
  int s = 0, c = 0;
  e.param.quick2(s, c);
  CTimeSample* shift = s > 0 ? element(s) : nullptr;
  for (int k : e.proportionalities) {
    if (k < 0 || k >= p_l.count) continue;
    const CProportion* term = p_l.p(k);
    const double d = term->outlier_shift;
    if (!term->is_outlier || d == undefined_value) continue;
    if (shift) {
      shift->takeMean(d);
      shift->samples_taken += count_in_histogram(*shift, d);
    }
    double scaled = d;
    if (c > 0)
      scaled = std::exp(ln10 * t_l.value(c)) * d;
    else if (term->outlier_type == outlier_sigma)
      scaled = term->e * d;
    e.takeMean(scaled);
    e.samples_taken += count_in_histogram(e, scaled);
  }
}

// Records kernel draws around the members of the kernel element e (inside
// its group's edges, when it has a group). 0 when e has no kernel sampler or
// no scale: it is recorded as an ordinary element then.
int record_kernel_draws(CTimeSample& e) {
  if (!e.kde_sampler) return 0;
  const double s = t_l.value(e.kde_scale);
  if (s == undefined_value) return 0;
  double lo = undefined_value, hi = undefined_value;
  const CBoundaryGroup* g = nullptr;
  if (e.kde_group != kde_group_none && e.kde_group >= 0 && e.kde_group < b_l.count)
    g = b_l.b(e.kde_group);
  if (g) {
    if (t_l.exists(g->start) && !t_l.t(g->start)->transition) lo = t_l.value(g->start);
    if (t_l.exists(g->end) && !t_l.t(g->end)->transition) hi = t_l.value(g->end);
  }
  // Fewer than two defined members or a bandwidth that is 0 or not
  // finite: no draw at all.
  const double w = std::fabs(silverman(e.param, 0, -1) * s);
  if (!(w > 0) || !std::isfinite(w)) return 1;
  for (int m : e.param) {
    const double v = t_l.value(m);
    if (v == undefined_value) continue;
    for (int draw = 0; draw < kde_draws_per_member; ++draw) {
      double x = undefined_value;
      if (!g) {
        x = v + w * e.kde_sampler->sample();
      } else {
        // Repeated until the edge accepts the draw, at most
        // kde_max_attempts times; then the last folded draw stands.
        for (int attempt = 0; attempt < kde_max_attempts; ++attempt) {
          x = fold_draw(g->start_op, g->end_op, lo, v + w * e.kde_sampler->sample(), hi);
          if (real_random() <= edge_acceptance(g->start_op, g->end_op, lo, x, hi)) break;
        }
      }
      if (!std::isfinite(x)) continue;
      e.takeMean(x);
      accommodate(e.histogram, x, 1);
    }
  }
  return 1;
}

// Records element e the ordinary way: its value into the mean, the
// likelihood at that value (kept for the agreement of the same state) and
// the histogram count. Returns 0.
int record_value(CTimeSample& e) {
  const double v = e.value();
  e.takeMean(v);
  const realarray* L = likelihood_memory[e.element_no];
  if (L && v != undefined_value) {
    const double l = ::value(L, v);
    e.recorded_likelihood_of = L;
    e.recorded_likelihood_at = v;
    e.recorded_likelihood = l;
    if (std::isfinite(l)) e.likelihood_sum += l;
  } else if (!L) {
    e.likelihood_sum += no_likelihood_weight;
  }
  if (v != undefined_value && std::isfinite(v)) {
    accommodate(e.histogram, v, 1);
    if (!e.questioned || e.checkQuestion()) ++e.samples_taken;
  }
  return 0;
}

// 1 for the ops that takeSample records in a way of their own, or not at all.
bool records_specially(int op) {
  switch (op) {
    case op_curve:
    case op_unknown:
    case op_mcmc_sample:
    case op_correlation_matrix:
    case op_covariance_matrix:
    case op_order:
    case op_correlation:
    case op_sum:
    case op_outlier_model:
    case op_kde_model:
    case op_kde_plot:
      return true;
    default:
      return false;
  }
}

// takeSample of an element whose op records specially. Kept out of line so
// that the ordinary recording, made for nearly every element of every
// recorded state, stays a small function.
[[gnu::noinline]] int record_special(CTimeSample& e) {
  const int op = e.op;
  if (op == op_curve || op == op_unknown) return 0;
  if (op == op_mcmc_sample) {
    if (!e.sample_file) return 0;
    const int64_t interval = sample_interval(e.gap);
    const int64_t done = t_l.accepted;
    if (done % interval == 0 && sample_lines(e.gerror) * static_cast<double>(interval) > done) {
      std::fprintf(e.sample_file, "%lld,", static_cast<long long>(done));
      for (int p : e.param) {
        write_lg(e.sample_file, t_l.value(p));
        std::fputc(',', e.sample_file);
      }
      std::fputc('\n', e.sample_file);
    }
    return 1;
  }
  if (!e.histogram) return 0;
  switch (op) {
    case op_correlation_matrix:
    case op_covariance_matrix:
    case op_order:
      record_matrix(e);
      return 1;
    case op_correlation: {
      const double v = e.value();
      if (v != undefined_value && v >= 0 && v < e.histogram->count) {
        e.histogram->values[static_cast<uint32_t>(v)] += 1;
        ++e.samples_taken;
      }
      return 1;
    }
    case op_sum:
      for (int m : e.param) {
        const double v = t_l.value(m);
        if (v == undefined_value) continue;
        e.takeMean(v);
        e.samples_taken += count_in_histogram(e, v);
      }
      return 1;
    case op_outlier_model:
      record_outlier_model(e);
      return 1;
    case op_kde_model:
    case op_kde_plot:
      if (record_kernel_draws(e)) return 1;
      break;  // no kernel or no scale: recorded as an ordinary element
    default:
      break;
  }
  return record_value(e);
}

}  // namespace

int CTimeSample::takeSample() {
  if (records_specially(op)) return record_special(*this);
  if (!histogram) return 0;
  return record_value(*this);
}

int CTimeSample::saveSample(int ok) {
  trace_count %= trace_size;
  if (!trace || !trace_ok) {
    delete[] trace;
    delete[] trace_ok;
    trace = sampler_new_array<double>(trace_size, "trace");
    trace_ok = sampler_new_array<int>(trace_size, "trace");
    trace_count = 0;
  }
  trace[trace_count] = value();
  trace_ok[trace_count] = ok;
  ++trace_count;
  return 1;
}

void CTimeSample::checkRate() {
  if (!age_depth.empty()) age_depth.do_action(check_rate);
}

// ----- Merging and shrinking ----------------------------------------------

int CTimeSample::saveDist() {
  realarray*& post = posterior_memory[element_no];
  if (op == op_correlation_matrix || op == op_covariance_matrix) {
    if (!histogram) return 0;
    post = lose(post);
    post = makecopy(histogram);
    return 1;
  }
  if (keeps_no_histogram(op) || !histogram) return 0;
  const int recorded = peak(histogram) > 0;
  if (t_l.accepted != t_l.pass_accepted && peak(post) > 0) {
    if (t_l.pass_accepted == 0) return 0;
    realarray* P = makecopy(post);
    if (!P) return 0;
    normalise(P);
    if (recorded) normalise(histogram);
    const double c = convergence(histogram, P);
    if (c > 0 || op != op_correlation) {
      if (c < t_l.min_convergence) t_l.min_convergence = c;
      if (c < convergence_index) convergence_index = c;
    }
    realarray* merged =
        add_prop(P, histogram, static_cast<double>(t_l.pass_accepted) / t_l.accepted);
    if (merged) {
      post = lose(post);
      post = merged;
    }
    zeroDist(0);
    return 1;
  }
  if (recorded) normalise(histogram);
  post = lose(post);
  post = makecopy(histogram);
  zeroDist(0);
  return 1;
}

int CTimeSample::shrinkDist() {
  if (fixed_range) return 0;
  if (op == op_correlation) {
    int a = 0, b = 0;
    param.quick2(a, b);
    const CTimeSample* x = element(a);
    const CTimeSample* y = element(b);
    if (x && y && has_cells(x->histogram) && has_cells(y->histogram)) {
      corr_x = lose(corr_x);
      corr_y = lose(corr_y);
      corr_x = makecopy(x->histogram);
      corr_y = makecopy(y->histogram);
    }
    if (!histogram) return 0;
    zeroDist(1);
    return 1;
  }
  if (is_matrix(op)) return histogram != nullptr;
  if (keeps_no_histogram(op) || !histogram) return 0;
  // Only the recording grid closes in on the posterior support: lower and
  // upper stay as the set-up made them, since the moves start from them, the
  // checks test them and the uniform-span prior reads them; narrowing them
  // would change the model in mid-run and cut off any mode not yet visited.
  // A later value outside the narrowed grid widens it again.
  realarray* P = posterior_memory[element_no];
  if (peak(P) <= 0) return 1;  // nothing recorded yet: the grid stays
  shrink(P, shrink_epsilon, 1, 0);
  realarray* h = makecopy(P);
  if (!h) return 1;
  lose(histogram);
  histogram = h;
  zeroDist(0);
  return 1;
}

// ----- Kernel density ensembles ---------------------------------------------

realarray* CTimeSample::KDE_Ensemble() {
  if ((op != op_kde_model && op != op_kde_plot) || kde_group != kde_group_none) return nullptr;
  if (!kde_sampler || !has_cells(histogram)) return nullptr;
  if (ensembles < 1) {
    realarray* C = makecopy(histogram);
    if (peak(C) > 0) normalise(C);
    return C;
  }
  const double s = t_l.value(kde_scale);
  if (s == undefined_value) return nullptr;
  // Fewer than two defined members or no usable bandwidth: no ensemble.
  const double w = std::fabs(silverman(param, 0, -1) * s);
  if (!(w > 0) || !std::isfinite(w)) return nullptr;
  realarray* C = makecopy(histogram);
  if (!C) return nullptr;
  zero(C);
  for (int m : param) {
    const double v = t_l.value(m);
    if (v == undefined_value) continue;
    for (uint32_t i = 0; i < C->count; ++i)
      C->values[i] += ::value(kde_sampler->dist, (C->start + i * C->resolution - v) / w);
  }
  if (!(peak(C) > 0)) return lose(C);
  if (!kde_sum || !kde_sumsq) {
    kde_sum = lose(kde_sum);
    kde_sumsq = lose(kde_sumsq);
    kde_sum = makecopy(C);
    kde_sumsq = makecopy(C);
    zero(kde_sum);
    zero(kde_sumsq);
    kde_count = 0;
    if (!kde_sum || !kde_sumsq) return C;
  }
  ++kde_count;
  normalise(C);
  const double t = sum(C);
  const double n = param.count();
  if (t > 0)
    for (uint32_t i = 0; i < kde_sum->count; ++i) {
      const double m = ::value(C, kde_sum->start + i * kde_sum->resolution) * n / t;
      kde_sum->values[i] += m;
      kde_sumsq->values[i] += m * m;
    }
  return C;
}

// ----- Reports ------------------------------------------------------------

void CTimeSample::reportOrder() {
  if (!histogram || !reportfile) return;
  realarray* P = makecopy(posterior_memory[element_no]);
  if (!P) return;
  FILE* f = reportfile;
  const int n = param.count();
  const int no = element_no;
  std::fprintf(f, "qmd[%d].order={};\n", no);
  std::fprintf(f, "qmd[%d].order.param=[", no);
  int first = 1;
  for (int p : param) {
    const CTimeSample* e = element(p);
    std::fprintf(f, "%s\"%s\"", first ? "" : ", ", esc_str(stored_name(e)));
    first = 0;
  }
  std::fputs("];\n", f);
  std::fprintf(f, "qmd[%d].order.matrix=[];\n", no);
  auto cell = [P](int64_t k) { return k < P->count ? P->values[k] : 0.0; };
  int i = 0;
  for (int a : param) {
    std::fprintf(f, "qmd[%d].order.matrix[%d]=[", no, i);
    int j = 0;
    for (int b : param) {
      if (j) std::fputs(", ", f);
      const int64_t ij = static_cast<int64_t>(i) * n + j;
      const int64_t ji = static_cast<int64_t>(j) * n + i;
      const CTimeSample* A = element(a);
      const CTimeSample* B = element(b);
      if (op == op_order) {
        double q = 0;
        if (i != j && ij < P->count && ji < P->count) {
          const double t = cell(ij) + cell(ji);
          q = t > 0 ? cell(ij) / t : 0;
        }
        fput_number(f, q, "%.6lf");
      } else {
        double E = undefined_value;
        if (mean_n > 0 && A && B && A->mean_n > 0 && B->mean_n > 0)
          E = cell(ij) / mean_n - A->mean() * B->mean();
        if (op == op_covariance_matrix) {
          write_lg(f, E);
        } else {
          double r = 0;
          if (E != undefined_value) {
            const double s = A->sd() * B->sd();
            r = s > 0 ? E / s : 0;
          }
          fput_number(f, r, "%.2lf");
        }
      }
      ++j;
    }
    std::fputs("];\n", f);
    ++i;
  }
  lose(P);
}

void CTimeSample::reportCorrelation() {
  if (!histogram || !reportfile) return;
  int a = 0, b = 0;
  param.quick2(a, b);
  const CTimeSample* x = element(a);
  const CTimeSample* y = element(b);
  // A plot without both axes is not reported.
  if (!a || !b || !x || !y || !has_cells(corr_x) || !has_cells(corr_y)) return;
  FILE* f = reportfile;
  const int no = element_no;
  std::fprintf(f, "qmd[%d].correlation={};\n", no);
  std::fprintf(f, "qmd[%d].correlation.x={};\n", no);
  std::fprintf(f, "qmd[%d].correlation.y={};\n", no);
  std::fprintf(f, "qmd[%d].correlation.name=\"%s\";\n", no, esc_str(name));
  struct Axis {
    const char* key;
    const CTimeSample* e;
    const realarray* grid;
  };
  const Axis axes[] = {{"x", x, corr_x}, {"y", y, corr_y}};
  for (const Axis& ax : axes) {
    char label[label_size];
    name_label(label, stored_name(ax.e));
    std::fprintf(f, "qmd[%d].correlation.%s.name=\"%s\";\n", no, ax.key, esc_str(label));
    std::fprintf(f, "qmd[%d].correlation.%s.start=", no, ax.key);
    fput_number(f, ax.grid->start, "%lf");
    std::fprintf(f, ";\nqmd[%d].correlation.%s.end=", no, ax.key);
    fput_number(f, ax.grid->start + ax.grid->size - ax.grid->resolution, "%lf");
    std::fprintf(f, ";\nqmd[%d].correlation.%s.divisions=%d;\n", no, ax.key, correlation_divisions);
    std::fprintf(f, "qmd[%d].correlation.%s.type=\"%s\";\n", no, ax.key,
                 report_type_name(ax.e->type));
  }
  realarray* P = makecopy(posterior_memory[element_no]);
  if (!has_cells(P)) {
    lose(P);
    return;
  }
  std::fprintf(f, "qmd[%d].correlation.prob=[", no);
  for (uint32_t i = 0; i < P->count; ++i) {
    if (i) std::fputc(',', f);
    fput_number(f, P->values[i], "%.6lf");
  }
  std::fputs("];\n", f);
  sort_dist(P, -1);
  std::fprintf(f, "qmd[%d].correlation.range=[", no);
  fput_number(f, find_level(P, 1), "%.6lf");
  for (int k = 2; k <= 3; ++k) {
    std::fputc(',', f);
    fput_number(f, find_level(P, k), "%lf");
  }
  std::fputs("];\n", f);
  lose(P);
}

std::string element_label(const CTimeSample& e) {
  if (e.name && *e.name) return e.name;
  const std::string own = command_text(e.element_no, e.op);
  // The first two parameters of an outlier model are its shift and its scale.
  for (int i = 0; i < t_l.n_slots; ++i) {
    const CTimeSample* m = t_l.t(i);
    if (!m || m->op != op_outlier_model || m == &e) continue;
    int role = 0;
    for (int p : m->param) {
      if (role > 1) break;
      if (p == e.element_no)
        return element_label(*m) + quilm_string(txt_label_sep) +
               quilm_string(role == 0 ? txt_role_shift : txt_role_scale) + " " + own;
      ++role;
    }
  }
  return own;
}

void warn_poor_convergence() {
  if (t_l.accepted <= 0) return;
  const CTimeSample* lowest = nullptr;
  for (int i = 0; i < t_l.n_slots; ++i) {
    const CTimeSample* e = t_l.t(i);
    // The elements whose posterior entry shows a convergence index.
    if (!e || keeps_no_histogram(e->op) || e->type == time_curve || !has_posterior(*e)) continue;
    if (!lowest || e->convergence_index < lowest->convergence_index) lowest = e;
  }
  if (!lowest || !(lowest->convergence_index < convergence_wanted)) return;
  // A label made for an unnamed element is not a name in the result file:
  // the element's number finds its entry there.
  std::string shown = element_label(*lowest);
  if (!*stored_name(lowest)) shown += " [" + std::to_string(lowest->element_no) + "]";
  warnf(txt_poor_convergence, "%s (%.1lf%%)", shown.c_str(), 100 * lowest->convergence_index);
}

void CTimeSample::reportResults() {
  if (op == op_curve || op == op_unknown) return;
  if (op == op_mcmc_sample) {
    if (sample_file) std::fclose(sample_file);
    sample_file = nullptr;
    return;
  }
  const int recorded = has_posterior(*this);
  if (recorded && type == time_order) reportOrder();
  if (recorded && type == time_correlation) reportCorrelation();
  if (type == time_curve) return;
  const int no = element_no;
  const std::string label = element_label(*this);
  report_inf(no, name == depthModel ? 1 : -1, op_posterior_report, name, 0, 0, 0, 0, nullptr,
             label.c_str());
  if (name == depthModel && reportfile) {
    std::fprintf(reportfile, "qmd[%d].type=\"%s\";\n", no, report_type_name(type));
    std::fprintf(reportfile, "qmd[%d].data={};\n", no);
    std::fprintf(reportfile, "qmd[%d].data.z=", no);
    write_lg(reportfile, z);
    std::fputs(";\n", reportfile);
  }
  if (!recorded) {
    // Opened and closed as for an absent distribution: nothing to summarise.
    report_dist(nullptr, name, no, 3);
    return;
  }
  realarray* P = makecopy(posterior_memory[no]);
  if (!op_pools_members(op)) {
    realarray* Q = nullptr;
    if (!wholerange) {
      Q = makecopy(P);
      sort_dist(Q, -1);
    }
    for (int k = 1; k <= 3; ++k) {
      range_d* ranges = wholerange ? flor_range(P, k) : prob_range(P, find_level(Q, k));
      report_range(k, 1, ranges, type);
      loserange(ranges);
    }
    lose(Q);
  }
  report_sumstat("mean", find_mean(P));
  report_sumstat("sigma", find_sigma(P));
  report_sumstat("median", find_median(P));
  if (questioned && likelihood_memory[no]) {
    if (calculated()) {
      const double v = 100 * likelihood();
      report_likelihood(no, v);
      percent_line(txt_likelihood, v);
    } else if (t_l.accepted != 0) {
      const double v = 100.0 * samples_taken / t_l.accepted;
      report_probability(no, v);
      percent_line(txt_probability, v);
    }
  } else if (agreement_index != undefined_value && std::isfinite(agreement_index)) {
    const double A = 100 * agreement_index;
    set_oper_comment(label.c_str());
    const int passed = atestval(0, A);
    report_agreement(no, A);
    percent_line(passed ? txt_agreement : txt_poor_agreement, A);
  }
  report_dist(P, name, no, 3);
  lose(P);
  const int members = param.count();
  if (reportfile && members > 0 && op_pools_members(op))
    std::fprintf(reportfile, "qmd[%d].posterior.probNorm*=%d;\n", no, members);
  if (op == op_kde_model || op == op_kde_plot) reportKDE();
  report_convergence(no, 100 * convergence_index);
  if (include_conv && reportfile && trace && trace_ok && trace_count > 0) {
    std::fprintf(reportfile, "qmd[%d].posterior.sample=[", no);
    for (int i = 0; i < trace_count; ++i) {
      if (i) std::fputc(',', reportfile);
      write_lg(reportfile, trace[i]);
    }
    std::fputs("];\n", reportfile);
    std::fprintf(reportfile, "qmd[%d].posterior.sampleOk=[", no);
    for (int i = 0; i < trace_count; ++i) std::fprintf(reportfile, i ? ",%d" : "%d", trace_ok[i]);
    std::fputs("];\n", reportfile);
  }
}

void CTimeSample::reportMean() {
  if (!reportfile) return;
  FILE* f = reportfile;
  const int no = element_no;
  if (mean_n != 0) {
    std::fprintf(f, "model.element[%d].timepos=%d;\n", no, timepos);
    std::fprintf(f, "model.element[%d].mean=", no);
    write_lg(f, mean());
    std::fprintf(f, ";\nmodel.element[%d].sd=", no);
    write_lg(f, sd());
    std::fputs(";\n", f);
  } else {
    // Without a recorded state the current value is no result (it may be
    // the last, invalid state of a failed sort).
    const double v = t_l.accepted != 0 ? value() : undefined_value;
    std::fprintf(f, "model.element[%d].mean=", no);
    write_lg(f, v);
    std::fputs(";\n", f);
  }
  if (age_depth.empty()) return;
  struct Row {
    const char* key;
    int (*cb)(dchain*);
  };
  const Row rows[] = {{"age_depth_mean", report_mean},
                      {"age_depth_sd", report_sd},
                      {"age_depth_rate", report_rate},
                      {"age_depth_ratesd", report_ratesd}};
  for (const Row& r : rows) {
    std::fprintf(f, "model.element[%d].%s=[", no, r.key);
    age_depth.do_action(r.cb);
    std::fputs("];\n", f);
  }
}

void CTimeSample::reportKDE() {
  if (!kde_sum || !kde_sumsq || kde_count < kde_report_min_ensembles) return;
  const double k = kde_count;
  for (uint32_t i = 0; i < kde_sum->count && i < kde_sumsq->count; ++i) {
    const double mean = kde_sum->values[i] / k;
    double var = (kde_sumsq->values[i] - k * mean * mean) / (k - 1);
    if (!(var > 0)) var = 0;
    kde_sum->values[i] = mean;
    kde_sumsq->values[i] = std::sqrt(var);
  }
  const double f = sum(kde_sum);
  double g = f;
  if (f > 0) {
    normalise(kde_sum);
    g = sum(kde_sum);
    factor(kde_sumsq, g / f);
  }
  if (reportfile && g > 0) {
    FILE* out = reportfile;
    kde_head(out, "kde_mean={", element_no, param.count() / g, kde_sum);
    std::fputs(",prob_sigma:[", out);
    for (uint32_t i = 0; i < kde_sum->count && i < kde_sumsq->count; ++i) {
      std::fputs(i ? ",[" : "[", out);
      fput_number(out, kde_sum->values[i], "%.6lf");
      std::fputc(',', out);
      fput_number(out, kde_sumsq->values[i], "%.6lf");
      std::fputc(']', out);
    }
    std::fputs("]};\n", out);
    std::fflush(out);
  }
  kde_sum = lose(kde_sum);
  kde_sumsq = lose(kde_sumsq);
  kde_count = 0;
}

void CTimeSample::reportEnsemble() {
  if (!reportfile) return;
  FILE* f = reportfile;
  if (!age_depth.empty()) {
    std::fprintf(f, "model.element[%d].age_depth_ensembles.push([", element_no);
    age_depth.do_action(report_value);
    std::fputs("]);\n", f);
    std::fflush(f);
  }
  if (!kde_sampler) return;
  realarray* C = KDE_Ensemble();
  if (!C) return;
  const double t = sum(C);
  if (t > 0) {
    kde_head(f, "kde_ensembles.push({", element_no, param.count() / t, C);
    std::fputs(",prob:[", f);
    for (uint32_t i = 0; i < C->count; ++i) {
      if (i) std::fputc(',', f);
      fput_number(f, C->values[i], "%.6lf");
    }
    std::fputs("]});\n", f);
    std::fflush(f);
  }
  lose(C);
}
