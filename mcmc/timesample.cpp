// The sampled element: construction, calculator binding, the current value
// with its recalculation stamps, statistics, dependencies and proxies,
// derived limits, move limits, the limit and constraint checks, the agreement
// of likelihood and posterior, and the element's line of the model
// description. Moves are in moves.cpp, the posterior side in posterior.cpp.
#include <cmath>
#include <cstdio>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

// Limit arithmetic: an undefined operand, or a result that is not finite,
// gives an undefined limit.
inline double lim_add(double a, double b) {
  return a == undefined_value || b == undefined_value ? undefined_value
                                                      : finite_or_undefined(a + b);
}
inline double lim_sub(double a, double b) {
  return a == undefined_value || b == undefined_value ? undefined_value
                                                      : finite_or_undefined(a - b);
}
inline double lim_mul(double a, double b) {
  return a == undefined_value || b == undefined_value ? undefined_value
                                                      : finite_or_undefined(a * b);
}
inline double lim_div(double a, double b) {
  return a == undefined_value || b == undefined_value || b == 0 ? undefined_value
                                                                : finite_or_undefined(a / b);
}

// Span-style union: the larger upper, the smaller lower (undefined wins).
inline void widen(double& upper, double& lower, double pu, double pl) {
  if (upper == undefined_value || pu > upper) upper = pu;
  if (lower == undefined_value || lower > pl) lower = pl;
}

// The constraint of a chain entry; null for an index outside c_l.
CConstraint* constraint_at(int i) { return i >= 0 && i < c_l.count ? c_l.c(i) : nullptr; }
}  // namespace

// ---------------------------------------------------------------------------
// Construction and binding
// ---------------------------------------------------------------------------

CTimeSample::CTimeSample(int n) : element_no(n) {}

CTimeSample::~CTimeSample() {
  histogram = lose(histogram);
  kde_sum = lose(kde_sum);
  kde_sumsq = lose(kde_sumsq);
  corr_x = lose(corr_x);
  corr_y = lose(corr_y);
  delete[] trace;
  delete[] trace_ok;
  delete kde_sampler;
  if (sample_file) std::fclose(sample_file);
}

const char* CTimeSample::function_name() {
  calc_type = calculator_code(calculator);
  if (calc_type == calc_function) return operator_name(function_char);
  return calculator_rows[calc_type].name;
}

int CTimeSample::affectsprobability() const {
  return !proportionalities.empty() || !dependencies.empty();
}

int CTimeSample::clear_parameters() {
  if (param.empty()) return 1;
  warn(txt_parameters_replaced, name);
  param.clear();
  return 0;
}

void CTimeSample::make_equal(int n) {
  clear_parameters();
  param.add(n);
  calculator = TimeEqual;
}

void CTimeSample::replace_kde_sampler(CDistSample* s) {
  if (s == kde_sampler) return;
  delete kde_sampler;
  kde_sampler = s;
}

int CTimeSample::replace_refs(int from, int to) {
  param.replace(from, to);
  dependencies.replace_unique(from, to);
  return 1;
}

// ---------------------------------------------------------------------------
// Value and statistics
// ---------------------------------------------------------------------------

double CTimeSample::derived_value() {
  if (calculator) {
    if (calc_stamp < trialno) {
      defined = 1;
      if (op_holds_no_value(op)) return undefined_value;
      // Stamped before the calculation, so that a cycle of calculators reads
      // this element's previous value instead of recursing without end. The
      // calculation changes no state: trialno stays, and every element read
      // again in this state (a chain that uses one element twice) is not
      // calculated again.
      calc_stamp = trialno;
      current_value = calculator(param);
      if (current_value == undefined_value) defined = 0;
    }
    return current_value;
  }
  if (!sampled()) {
    defined = 1;
    return undefined_value;
  }
  return current_value;
}

double CTimeSample::mean() const { return mean_n == 0 ? undefined_value : mean_sum / mean_n; }

double CTimeSample::sd() const {
  if (mean_n == 0) return undefined_value;
  double var = (mean_sumsq - mean_sum * mean_sum / mean_n) / mean_n;
  if (!(var > 0)) var = 0;  // rounding can leave a small negative variance
  return std::sqrt(var);
}

double CTimeSample::likelihood() const {
  if (op == op_curve || op == op_mcmc_sample || op == op_unknown) return 0;
  if (element_no < 0 || element_no >= max_elements) return 0;
  realarray* L = likelihood_memory[element_no];
  realarray* P = posterior_memory[element_no];
  if (!L || !P) return 0;
  const double sl = sum(L);
  if (sl == 0) return 0;
  const double n = overlap_integral(L, L) / sl;
  if (n == 0 || !std::isfinite(n)) return 0;
  const double sp = sum(P);
  if (sp == 0) return 0;
  const double r = overlap_integral(L, P) / sp / n;
  return std::isfinite(r) ? r : 0;
}

// ---------------------------------------------------------------------------
// Dependencies and proxies
// ---------------------------------------------------------------------------

void CTimeSample::setdependency(int n) {
  if (n == element_no) return;
  // Already recorded means already passed on: this also ends cycles.
  if (dependencies.contains(n)) return;
  dependencies.add(n);
  if (!calculator || calculator == TimeInterpolate || calculator == TimeSum) return;
  // The walk of define_dependencies, by slot: the start-up curve's 0 that
  // curve offsets and mixes name is passed on too.
  for (int q : param) {
    if (q == element_no) continue;
    if (t_l.exists(q)) t_l.t(q)->setdependency(n);
  }
}

namespace {
// The elements whose findProxy is running, outermost first. An element met
// again while it is on this path closes a loop of calculators: every element
// of that loop gets no proxy, since a move handed round the loop would never
// reach a sampled element.
std::vector<CTimeSample*> proxy_path;

// Puts an element on the path for the duration of its findProxy.
struct ProxyVisit {
  CTimeSample* s;
  explicit ProxyVisit(CTimeSample* e) : s(e) {
    s->proxy_visit = proxy_visiting;
    proxy_path.push_back(s);
  }
  ~ProxyVisit() {
    proxy_path.pop_back();
    if (s->proxy_visit == proxy_visiting) s->proxy_visit = 0;
  }
};

// Marks the elements of the path from s (met again) to its end as a loop.
void mark_proxy_loop(const CTimeSample* s) {
  for (auto it = proxy_path.rbegin(); it != proxy_path.rend(); ++it) {
    (*it)->proxy_visit = proxy_in_loop;
    if (*it == s) break;
  }
}
}  // namespace

int CTimeSample::findProxy() {
  if (proxy_visit == proxy_found)
    return proxy || calculator_rows[calc_type].proxy == ProxyRule::own ? element_no : 0;
  function_name();
  if (proxy_visit == proxy_visiting) mark_proxy_loop(this);
  if (proxy_visit == proxy_in_loop) {
    proxy = proxy2 = 0;
    return 0;
  }
  int found = 0;
  {
    const ProxyVisit visit(this);
    found = find_proxy_by_rule();
  }
  if (proxy_visit == proxy_in_loop) {
    proxy = proxy2 = 0;
    return 0;
  }
  proxy_visit = proxy_found;
  return found;
}

int CTimeSample::find_proxy_by_rule() {
  const ProxyRule rule = calculator_rows[calc_type].proxy;
  switch (rule) {
    case ProxyRule::own:
      proxy = 0;
      return element_no;
    case ProxyRule::first_param:
    case ProxyRule::second_param: {
      int p1 = 0, p2 = 0;
      param.quick2(p1, p2);
      const int q = rule == ProxyRule::first_param ? p1 : p2;
      CTimeSample* p = element(q);
      proxy = (p && q != element_no) ? p->findProxy() : 0;
      return proxy ? element_no : 0;
    }
    case ProxyRule::any_param:
    case ProxyRule::ordered_param: {
      proxy = 0;
      proxy2 = 0;
      int position = 0, found = 0;
      for (int q : param) {
        CTimeSample* p = q != element_no ? element(q) : nullptr;
        const int r = p ? p->findProxy() : 0;
        if (!found) {
          if (r) {
            proxy = r;
            found = 1;
            if (rule == ProxyRule::ordered_param) proxy_not_first = position > 0;
          }
        } else if (r) {
          proxy2 = r;
          break;
        }
        ++position;
      }
      return found ? element_no : 0;
    }
    case ProxyRule::none:
      break;
  }
  proxy = 0;
  return 0;
}

void CTimeSample::findProxyImplications() {
  if (CTimeSample* p = proxy ? element(proxy) : nullptr) {
    p->suckConstraints(&constraints);
    p->suckProportionalities(&proportionalities);
    p->suckDependencies(&dependencies);
  }
  if (CTimeSample* q = proxy2 ? element(proxy2) : nullptr) {
    q->suckConstraints(&constraints);
    q->suckProportionalities(&twister_proportionalities);
    q->suckDependencies(&twister_dependencies);
    twister_dependencies.merge_chain(dependencies);
  }
}

void CTimeSample::suckConstraints(CChain* c) {
  if (c) c->merge_chain(constraints);
}
void CTimeSample::suckProportionalities(CChain* c) {
  if (c) c->merge_chain(proportionalities);
}
void CTimeSample::suckDependencies(CChain* c) {
  if (c) c->merge_chain(dependencies);
}

// ---------------------------------------------------------------------------
// Derived limits
// ---------------------------------------------------------------------------

namespace {
// The arithmetic rules: the first parameter's limits, then each later
// one's combined with them.
void arithmetic_limits(CTimeSample& s, LimitsRule rule, int position, double pu, double pl) {
  if (position == 0) {
    s.upper = pu;
    s.lower = pl;
    return;
  }
  // A difference or quotient bounds its upper limit by the later lower one
  // (and the other way round); a limit of 0 in a divisor gives no finite
  // bound: undefined.
  const bool crossed = rule == LimitsRule::minus || rule == LimitsRule::divide;
  double (*combine)(double, double) = rule == LimitsRule::minus     ? lim_sub
                                      : rule == LimitsRule::plus    ? lim_add
                                      : rule == LimitsRule::product ? lim_mul
                                                                    : lim_div;
  s.upper = combine(s.upper, crossed ? pl : pu);
  s.lower = combine(s.lower, crossed ? pu : pl);
}

// An outlier model's limits: the shift's (in units of 100 for an 's'
// model), scaled by the scale element and capped.
void outlier_model_limits(CTimeSample& s, int position, CTimeSample* p, double outlier_cap) {
  const double pu = p->upper, pl = p->lower;
  if (position == 0) {
    s.upper = pu;
    s.lower = pl;
    if (s.outlier_type == outlier_sigma) {
      s.upper = lim_mul(s.upper, 100);
      s.lower = lim_mul(s.lower, 100);
    }
  } else if (position == 1) {
    // The scale element holds log10 of the factor; an undefined scale
    // or limit opens the range to the cap.
    const double factor =
        pu == undefined_value ? undefined_value : finite_or_undefined(std::exp(ln10 * pu));
    s.upper = lim_mul(s.upper, factor);
    s.lower = lim_mul(s.lower, factor);
    if (s.upper == undefined_value || s.upper >= outlier_cap) s.upper = outlier_cap;
    if (s.lower == undefined_value || s.lower <= -outlier_cap) s.lower = -outlier_cap;
    p->fixed_range = 1;
  }
}

// An element changed the limits of one it reads: what was worked out in this
// pass from the old limits is worked out again when it is next asked for.
void limits_changed_elsewhere() {
  if (limits_pass != 0) limits_pass = ++limits_passes;
}

// Parameter p, at `position` in the parameter chain of the calculated element
// s, narrows or widens s's limits by the calculator's rule. second_point is
// the position of a deposition point's second bound; outlier_cap the cap of
// an outlier model's limits.
void take_param_limits(CTimeSample& s, LimitsRule rule, int position, int second_point,
                       CTimeSample* p, double outlier_cap) {
  double pu = p->upper, pl = p->lower;
  switch (rule) {
    case LimitsRule::first:
      if (s.upper == undefined_value || s.upper > pu) s.upper = pu;
      if (s.lower == undefined_value || s.lower > pl) s.lower = pl;
      break;
    case LimitsRule::last:
      if (s.upper == undefined_value || pu > s.upper) s.upper = pu;
      if (s.lower == undefined_value || pl > s.lower) s.lower = pl;
      break;
    case LimitsRule::width:
    case LimitsRule::widen:
      widen(s.upper, s.lower, pu, pl);
      break;
    case LimitsRule::start_edge:
    case LimitsRule::end_edge:
      if (position != 0) break;
      s.upper = pu;
      s.lower = pl;
      if (CTimeSample* r = transition_element(p)) {
        r->set_limits();
        if (r->upper != undefined_value) {
          if (rule == LimitsRule::start_edge)
            s.lower = lim_sub(s.lower, r->upper);
          else
            s.upper = lim_add(s.upper, r->upper);
        }
      }
      break;
    case LimitsRule::minus:
    case LimitsRule::plus:
    case LimitsRule::product:
    case LimitsRule::divide:
      arithmetic_limits(s, rule, position, pu, pl);
      break;
    case LimitsRule::deposition:
    case LimitsRule::deposition_free:
      if (position == 1 && (s.upper == undefined_value || s.lower == undefined_value)) {
        s.upper = pu;
        s.lower = pl;
      } else if (position == second_point && s.upper != undefined_value &&
                 s.lower != undefined_value) {
        widen(s.upper, s.lower, pu, pl);
      }
      break;
    case LimitsRule::interpolate:
      if (position == 1 || position == 2) widen(s.upper, s.lower, pu, pl);
      break;
    case LimitsRule::equal_with_shift:
      if (position != 1) break;
      if (s.limits_from_prop && s.upper != undefined_value && s.lower != undefined_value) {
        if (pu == undefined_value || s.gap + s.upper > pu) {
          p->upper = pu = s.gap + s.upper;
          limits_changed_elsewhere();
        }
        if (pl == undefined_value || pl > s.gap + s.lower) {
          p->lower = pl = s.gap + s.lower;
          limits_changed_elsewhere();
        }
      }
      s.upper = lim_sub(pu, s.gap);
      s.lower = lim_sub(pl, s.gap);
      break;
    case LimitsRule::equal:
      if (position != 0) break;
      if (s.upper != undefined_value && s.lower != undefined_value &&
          (pu == undefined_value || pl == undefined_value)) {
        p->upper = pu = s.upper;
        p->lower = pl = s.lower;
        limits_changed_elsewhere();
      }
      s.upper = pu;
      s.lower = pl;
      break;
    case LimitsRule::outlier_model:
      outlier_model_limits(s, position, p, outlier_cap);
      break;
    case LimitsRule::none:
    case LimitsRule::constant:
      break;
  }
}
}  // namespace

void CTimeSample::set_limits() {
  if (limits_busy || !calculator) return;
  // Worked out already in this pass: an element that several others read
  // (a chain that uses each element twice) is worked out once, not once per
  // path to it.
  const int64_t pass = limits_pass;
  if (pass != 0 && limits_stamp == pass) return;
  limits_busy = 1;
  const LimitsRule rule = calculator_row(calculator).limits;
  if (rule == LimitsRule::constant) {
    if (constant) upper = lower = finite_or_undefined(*constant);
    limits_busy = 0;
    limits_stamp = pass;
    return;
  }
  if (rule == LimitsRule::width) upper = lower = undefined_value;
  // Deposition points: the bounding point whose limits are united with the
  // first one's, so that the limits cover every value the calculator gives.
  const int second_point = rule == LimitsRule::deposition_free ? 3 : 2;
  const double outlier_cap = outlier_limit_cells * resol;
  int position = -1;
  for (const dchain* node = param.rewind(); node; node = node->next) {
    ++position;
    const int n = node->value;
    if (n == 0 || n == element_no) continue;
    CTimeSample* p = element(n);
    if (!p) continue;
    p->set_limits();
    take_param_limits(*this, rule, position, second_point, p, outlier_cap);
  }
  // A width is never below 0; a member without a limit on one side leaves it
  // no upper bound, and its lower limit is still 0, never a member's date.
  if (rule == LimitsRule::width && (upper != undefined_value || lower != undefined_value)) {
    upper = lim_sub(upper, lower);
    lower = 0;
  }
  limits_busy = 0;
  limits_stamp = pass;
}

// ---------------------------------------------------------------------------
// Move limits and checks
// ---------------------------------------------------------------------------

namespace {

// The tightest bound that an element's constraints put on its move, from
// `bound`, over the neighbours of one side: an upper bound from those it must
// precede (upper), a lower bound from those it must follow. own is the
// element's transition width; a transition that is undefined counts as none.
// A neighbour without a value sets *failed and clears the element's
// `defined`.
template <bool upper>
double neighbours_bound(CTimeSample& s, const std::vector<LimitNeighbour>& neighbours, double bound,
                        double own, int* failed) {
  for (const LimitNeighbour& nb : neighbours) {
    const double w = nb.other->value();
    const double other = transition_width(*nb.other, 0);
    if (w == undefined_value) {
      *failed = 1;
      s.defined = 0;
      continue;
    }
    if (upper) {
      const double x = w - transition_room(own, other, nb.both_boundaries) - nb.gap;
      if (bound == undefined_value || bound > x) bound = x;
    } else {
      const double x = w + nb.gap + transition_room(other, own, nb.both_boundaries);
      if (bound == undefined_value || x > bound) bound = x;
    }
  }
  return bound;
}

}  // namespace

double CTimeSample::upperlimit() {
  const double g = transition_width(*this, 0);
  if (op == op_transition) {
    const double b = t_l.value(owner);
    if (current_value == undefined_value || b == undefined_value) return resol;
    const double d1 = b - t_l.lowerlimit(owner);
    const double d2 = t_l.upperlimit(owner) - b;
    if (d1 > 0 && d1 > d2) return current_value + d1;
    if (d2 > 0) return current_value + d2;
    return resol;
  }
  if (questioned) return upper;
  int failed = 0;
  walks();  // the neighbours are resolved when they were dropped
  const double u = neighbours_bound<true>(*this, later_neighbours, upper, g, &failed);
  if ((failed || t_l.early) && hard_upper != undefined_value && u > hard_upper) return hard_upper;
  return u;
}

double CTimeSample::lowerlimit() {
  const double g = transition_width(*this, 0);
  if (op == op_transition) return 0;
  if (questioned) return lower;
  int failed = 0;
  walks();  // the neighbours are resolved when they were dropped
  const double l = neighbours_bound<false>(*this, earlier_neighbours, lower, g, &failed);
  if ((failed || t_l.early) && hard_lower != undefined_value && l < hard_lower) return hard_lower;
  return l;
}

int CTimeSample::checkConstraints() {
  for (int i : constraints) {
    const CConstraint* c = constraint_at(i);
    if (c && !c->questioned && !c->check_constraint()) return 0;
  }
  return 1;
}

int CTimeSample::checkQuestion() {
  for (int i : constraints) {
    const CConstraint* c = constraint_at(i);
    if (c && !c->check_constraint()) return 0;
  }
  return 1;
}

int CTimeSample::checkConstraintFails(int deep) {
  int n = 0;
  if (lower > current_value) ++n;
  if (current_value > upper) ++n;
  for (int i : constraints) {
    const CConstraint* c = constraint_at(i);
    if (c && !c->questioned && !c->check_constraint()) ++n;
  }
  if (deep)
    for (int d : dependencies)
      if (CTimeSample* e = element(d)) n += e->checkConstraintFails(0);
  return n;
}

// ---------------------------------------------------------------------------
// Model description
// ---------------------------------------------------------------------------

namespace {
// "key: %lg, " with "NaN" for an undefined or non-finite figure.
void write_field(FILE* f, const char* key, double x) {
  std::fprintf(f, "%s: ", key);
  write_lg(f, x);
  std::fputs(", ", f);
}

// "model.element[n].key" and the chain, when the chain is not empty.
void write_chain(FILE* f, int n, const char* key, const CChain& c) {
  if (c.empty()) return;
  std::fprintf(f, "model.element[%d].%s", n, key);
  c.report();
}
}  // namespace

void CTimeSample::report() {
  FILE* f = reportfile;
  if (!f) return;
  const int n = element_no;
  std::fprintf(f, "model.element[%d]= {", n);
  std::fprintf(f, "op: \"%s\", ", p_op_name(op));
  std::fprintf(f, "type: \"%s\", ", report_type_name(type));
  if (calculated()) {
    std::fprintf(f, "calculator: \"%s\", ", function_name());
    std::fprintf(f, "proxy: %d, proxy2: %d, ", proxy, proxy2);
  }
  std::fprintf(f, "name: \"%s\", ", esc_str(name ? name : ""));
  std::fprintf(f, "pos: %d, timepos: %d, ", pos, pos);
  write_field(f, "lower", lower);
  write_field(f, "upper", upper);
  write_field(f, "z", z);
  if (calculator == TimeConstant && constant) write_field(f, "constant", *constant);
  write_field(f, "gap", gap);
  write_field(f, "gerror", gerror);
  std::fprintf(f, "transition: %d };\n", transition);
  write_chain(f, n, "param", param);
  write_chain(f, n, "dependencies", dependencies);
  write_chain(f, n, "twister_dependencies", twister_dependencies);
  write_chain(f, n, "proportionalities", proportionalities);
  write_chain(f, n, "twister_proportionalities", twister_proportionalities);
  write_chain(f, n, "constraints", constraints);
  if (!age_depth.empty()) {
    write_chain(f, n, "age_depth", age_depth);
    std::fprintf(f, "model.element[%d].age_depth_z=[", n);
    age_depth.do_action(report_z);
    std::fputs("];\n", f);
    std::fprintf(f, "model.element[%d].age_depth_ensembles=[];\n", n);
  }
  if (kde_sampler) std::fprintf(f, "model.element[%d].kde_ensembles=[];\n", n);
}
