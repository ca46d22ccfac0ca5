// The term list's algorithms: outlier moves, element limits from the
// likelihoods, the term chains of the elements, the whole-model log
// probability, the agreement accumulation and indices, and the term lines and
// reports. The records and the storage (add, clear) are in modellists.cpp.
#include <cmath>
#include <cstdio>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

namespace {

// The shift distribution of outlier model m: the likelihood slot named by the
// model element's first parameter. Null when the model has no sampled
// element, no parameter, or an empty slot; such a term acts as having no model.
realarray* outlier_shift_dist(int m) {
  if (m <= 0 || !t_l.exists(m)) return nullptr;
  const CTimeSample* model = t_l.t(m);
  if (model->param.empty()) return nullptr;
  const int q = model->param.head->value;
  if (q < 0 || q >= max_elements) return nullptr;
  realarray* d = likelihood_memory[q];
  if (!d || d->count == 0 || !(d->size > 0)) return nullptr;
  return d;
}

// The likelihood in slot n; null when the slot is outside the tables or holds
// no cells (so nothing is read through it and no warning is raised).
realarray* slot_dist(realarray* const* table, int n) {
  if (n < 0 || n >= max_elements) return nullptr;
  realarray* d = table[n];
  if (!d || d->count == 0 || !(d->resolution > 0)) return nullptr;
  return d;
}

// The likelihood l at x: the element e's record of this state when it read
// the same, else read.
double likelihood_at(const realarray* l, double x, const CTimeSample& e) {
  return l && e.recorded_likelihood_of == l && same_bits(e.recorded_likelihood_at, x)
             ? e.recorded_likelihood
             : value(l, x);
}

// A likelihood p as one pass's agreement contribution in the current mode: p,
// or in log mode exp(log(p)) as the term's value gives it (remembered in
// `memory` by p); 0 for none.
inline double agreement_value(PairMemory& memory, double p) {
  if (p_l.log_mode != prob_log) return p != undefined_value && std::isfinite(p) ? p : 0;
  if (const int i = memory.find(p); i >= 0) return memory.out[i];
  const double r = PropReturn(p);
  double v = r != undefined_value && std::isfinite(r) ? std::exp(r) : 0;
  if (!std::isfinite(v)) v = 0;
  return memory.put(p, v);
}

// is_likelihood() without the call: the agreement of every recorded state
// asks it of every term.
bool likelihood_kind(const CProportion& p) { return term_rows[p.kind].likelihood; }

// A term value counts as zero probability in the mode it was made in.
bool is_zero_prob(double v, int mode) {
  if (mode == prob_log) return v == undefined_value || !std::isfinite(v);
  return !(v > 0) || !std::isfinite(v);
}

// Natural logarithm of term p's value v that is not zero; a linear value
// the term gave last time is answered from its memory.
double ln_value(CProportion* p, double v, int mode) {
  if (mode == prob_log) return v;
  const int i = p->ln_values.find(v);
  return i >= 0 ? p->ln_values.out[i] : p->ln_values.put(v, std::log(v));
}

// Writes "<prefix><figure><suffix>" to the result file, the figure in
// `format` (or "NaN" when it is not finite). Nothing when no file is open.
void write_figure(const char* prefix, double v, const char* format, const char* suffix) {
  if (!reportfile) return;
  std::fputs(prefix, reportfile);
  fput_number(reportfile, v, format);
  std::fputs(suffix, reportfile);
}

void write_indexed_figure(int i, const char* key, double v) {
  char prefix[max_line + 1];
  std::snprintf(prefix, sizeof prefix, "model.proportional[%d].%s=", i, key);
  write_figure(prefix, v, "%.2lf", ";\n");
}

// The weight of an outlier term's agreement: the chances of the outlier
// state, P(outlier)^2 + P(inlier)^2 with P(outlier) = prior.
double outlier_norm(double prior) { return prior * prior + (1 - prior) * (1 - prior); }

// Writes the product of m agreements as "model.<name>Factor" and returns the
// agreement it gives (the product to the power 1 / sqrt(m)), written as
// "model.<name>Agreement".
double combined_agreement(const char* name, double product, int m) {
  char key[max_line + 1];
  std::snprintf(key, sizeof key, "model.%sFactor=", name);
  write_figure(key, 100 * product, "%8lg", ";\n");
  if (product > 0 && m > 0)
    product = std::exp(std::log(product) / std::sqrt(static_cast<double>(m)));
  std::snprintf(key, sizeof key, "model.%sAgreement=", name);
  write_figure(key, 100 * product, "%.2lf", ";\n");
  return product;
}

// The agreement a (%) of the whole model (context text `context`): a line of
// text `text` in the log when it passes the test, and its entry in the
// result file through `report` with its label ("Aovr", "Amod").
void agreement_line(int context, int text, const char* label, double a,
                    void (*report)(int, double, const char*)) {
  char line[max_line + 1];
  set_oper_comment(quilm_string(context));
  if (atestval(0, a)) {
    std::snprintf(line, sizeof line, "%s %5.1lf%%\n", quilm_string(text), a);
    report_string(line);
  }
  std::snprintf(line, sizeof line, "%s=%5.1lf%%(A'c=%5.1lf%%)", label, a, a_level(0));
  report(0, a, line);
}

// The outlier_type letter as the model line may quote it.
char printable_type(char c) {
  return (c == outlier_time || c == outlier_sigma || c == outlier_radiocarbon) ? c : outlier_time;
}

}  // namespace

// ---------------------------------------------------------------------------
// CProportion
// ---------------------------------------------------------------------------

double CProportion::conditionalprobability() {
  if (kind == term_rc_holder) {
    // The combination's own term first: it recomputes the combined age that
    // this member's value is measured against.
    const int h = param[1];
    double hv = 1.0;
    if (h >= 0 && h < p_l.count && p_l.p(h) != this) hv = p_l.p(h)->proportionalto();
    return hv * func(param);
  }
  return func(param);
}

int CProportion::MetropolisHastings() {
  if (!outlier_possible) return 0;
  // The ratios below are formed from probabilities, whatever the model's mode.
  const int saved_mode = p_l.log_mode;
  p_l.log_mode = prob_linear;

  double lo = -outlier_shift_range;
  double hi = outlier_shift_range;
  CTimeSample* model = nullptr;
  if (const realarray* d = outlier_shift_dist(outlier_model)) {
    lo = d->start;
    hi = d->start + d->size;
    model = t_l.t(outlier_model);
  }

  // Shift step.
  if (outlier_shift == undefined_value) outlier_shift = lo + real_random() * (hi - lo);
  const double old_value = conditionalprobability();
  const double old_shift = outlier_shift;
  outlier_shift = lo + real_random() * (hi - lo);
  const double new_value = conditionalprobability();
  double ratio = (old_value == 0) ? 2.0 : new_value / old_value;
  double current = new_value;
  if (real_random() > ratio || ratio == 0 || std::isnan(ratio)) {
    outlier_shift = old_shift;
    current = old_value;
  }

  // Flip step.
  is_outlier = !is_outlier;
  const int step = is_outlier ? 1 : -1;
  if (model) model->current_outliers += step;
  if (is_outlier && model && model->current_outliers == model->outlier_users && outlier_prior < 1 &&
      model->outlier_users > 1) {
    // Not every user of one model may be an outlier at once.
    is_outlier = 0;
    model->current_outliers -= step;
    p_l.log_mode = saved_mode;
    return 1;
  }
  const double flipped = conditionalprobability();
  if (current == 0) {
    ratio = (flipped != 0) ? 2.0 : (is_outlier ? 2.0 : 0.0);
  } else {
    ratio = flipped / current;
  }
  if (real_random() > ratio || ratio == 0 || std::isnan(ratio)) {
    is_outlier = !is_outlier;
    if (model) model->current_outliers -= step;
  }
  p_l.log_mode = saved_mode;
  return 1;
}

void CProportion::report() {
  if (!reportfile) return;
  std::fprintf(reportfile, "model.proportional[%d]={ func:\"%s\", param:[%d",
               param[term_entry_self], function_string(), param[0]);
  for (int i = 1; i <= term_entry_self; ++i) std::fprintf(reportfile, ", %d", param[i]);
  std::fprintf(reportfile, "], n:%d, c:%d, k:", n(), c());
  write_lg(reportfile, k);
  std::fputs(", e:", reportfile);
  write_lg(reportfile, e);
  std::fputs(", outlier_prior:", reportfile);
  write_lg(reportfile, outlier_prior);
  // A model without a sampled element (or shift distribution) is no model.
  const int model = outlier_shift_dist(outlier_model) ? outlier_model : 0;
  std::fprintf(reportfile, ", outlier_model:%d, outlier_possible:%d, outlier_type:'%c' };\n", model,
               outlier_possible, printable_type(outlier_type));
}

double CProportion::null_likelihood() {
  realarray* l = slot_dist(likelihood_memory, n());
  if (!l) return undefined_value;
  const double s = sum(l);
  if (!(s != 0) || !std::isfinite(s)) return undefined_value;
  return finite_or_undefined(overlap_integral(l, l) / s);
}

double CProportion::agreement() {
  if (!is_likelihood()) return undefined_value;
  const double nl = null_likelihood();
  if (nl == undefined_value || nl == 0) return undefined_value;
  realarray* l = slot_dist(likelihood_memory, n());
  realarray* post = slot_dist(posterior_memory, param[0]);
  if (!l || !post) return undefined_value;
  double s = sum(post);
  if (outlier_possible) {
    const double pr = outlier_prior;
    const double q = outlier_norm(pr);
    const double passes = static_cast<double>(inlier_count + outlier_count);
    if (passes * q == 0) return undefined_value;
    s *= (pr * static_cast<double>(outlier_count) + (1 - pr) * static_cast<double>(inlier_count)) /
         (passes * q);
  }
  if (!(s != 0) || !std::isfinite(s)) return undefined_value;
  return finite_or_undefined(overlap_integral(l, post) / s / nl);
}

double CProportion::dynamic_agreement() {
  if (!is_likelihood()) return undefined_value;
  const double nl = null_likelihood();
  if (nl == undefined_value || nl == 0) return undefined_value;
  if (t_l.accepted_total == 0) return undefined_value;
  return finite_or_undefined(total / t_l.accepted_total / nl);
}

int CProportion::replace_refs(int from, int to) {
  for (int i = 0; i < term_entry_self; ++i) repl(param[i], from, to);
  return 1;
}

double CProportion::check_agreement() {
  double v;
  if (likelihood_kind(*this)) {
    // The likelihood at the term's (outlier-moved) value, as the term would
    // give it. A term that cannot be an outlier is read at its element's
    // value with the factor 1 that the outlier helpers would give it, without
    // asking them: most terms of most models, on every recorded state.
    const bool plain = !outlier_possible && !is_outlier;
    const int el = param[term_entry_element];
    const double x = plain ? t_l.value(el) : OutlierValue(param);
    v = 0;
    if (x != undefined_value) {
      const int sn = n();
      const realarray* l = sn >= 0 && sn < max_elements ? likelihood_memory[sn] : nullptr;
      const double p = likelihood_at(l, x, *t_l.t(el));  // el exists: x is defined
      if (plain) {
        v = agreement_value(agreement_values, p);
      } else {
        // The agreement uses the likelihood without the outlier factor. Where
        // that factor is 0 the quotient would be 0/0: the likelihood is then
        // read at the (outlier-moved) value itself.
        const double m = OutlierMultiplier(param);
        v = agreement_value(agreement_values, p * m);
        if (m > 0 && std::isfinite(m)) {
          v /= m;
        } else {
          const realarray* d = slot_dist(likelihood_memory, n());
          v = d ? value(d, x) : 0;
        }
        if (!std::isfinite(v)) v = 0;
      }
    }
  } else if (kind == term_rc_holder) {
    v = undefined_value;
  } else {
    return undefined_value;
  }
  if (outlier_possible) {
    const double pr = outlier_prior;
    const double q = outlier_norm(pr);
    if (is_outlier) {
      if (v != undefined_value) v *= pr / q;
      ++outlier_count;
    } else {
      if (v != undefined_value) v *= (1 - pr) / q;
      ++inlier_count;
    }
  }
  if (v != undefined_value) total += v;
  return v;
}

// ---------------------------------------------------------------------------
// CProportionList
// ---------------------------------------------------------------------------

void CProportionList::report() {
  if (!reportfile) return;
  std::fputs("model.proportional=[];\n", reportfile);
  for (int i = 0; i < count; ++i) items[i]->report();
}

void CProportionList::test_outliers() {
  for (int j = 0; j < count; ++j) {
    int i = static_cast<int>(real_random() * count);
    if (i >= count) i = count - 1;
    items[i]->MetropolisHastings();
  }
}

void CProportionList::reportAgreement() {
  const double acc = t_l.accepted_total;
  double overall = 1.0;  // product of the dynamic agreements
  double nulls = 1.0;    // product of the null likelihoods
  int m = 0;
  for (int i = 0; i < count; ++i) {
    CProportion* p = items[i];
    if (p->kind == term_rc_holder) {
      if (acc > 0) {
        write_indexed_figure(i, "outlier_post", static_cast<double>(p->outlier_count) / acc);
      }
      continue;
    }
    if (!p->is_likelihood()) continue;
    const double a = p->agreement();
    const double d = p->dynamic_agreement();
    const double nl = p->null_likelihood();
    if (a == undefined_value || d == undefined_value || nl == undefined_value) continue;
    const int el = p->n();
    CTimeSample* s = element(el);
    if (s) s->agreement_index = d;
    if (s && s->questioned) continue;
    write_indexed_figure(i, "integ_agreement", 100 * a);
    write_indexed_figure(i, "agreement", 100 * d);
    // d is defined, so accepted states exist.
    write_indexed_figure(i, "outlier_post", static_cast<double>(p->outlier_count) / acc);
    overall *= d;
    nulls *= nl;
    ++m;
  }

  if (reportfile) std::fprintf(reportfile, "model.nLikelihood=%d;\n", m);
  overall = combined_agreement("overall", overall, m);
  double factor = 0;
  if (acc > 0 && nulls > 0) factor = combined_agreement("model", total / acc / nulls, m);
  if (!std::isfinite(overall)) overall = 0;
  if (!std::isfinite(factor)) factor = 0;
  agreement_line(txt_context_overall, txt_overall_agreement, "Aovr", 100 * overall,
                 report_overallagreement);
  agreement_line(txt_context_model, txt_model_agreement, "Amod", 100 * factor,
                 report_dynamicagreement);
}

void CProportionList::reportOutliers() {
  const double acc = t_l.accepted_total;
  if (!(acc > 0)) return;
  for (int i = 0; i < count; ++i) {
    const CProportion* p = items[i];
    if (!p->outlier_possible || p->kind == term_rc_holder) continue;
    report_probability(p->n(), 100.0 * static_cast<double>(p->inlier_count) / acc);
  }
}

void CProportionList::set_limits() {
  for (int i = 0; i < count; ++i) {
    CProportion* p = items[i];
    if (!p->is_likelihood()) continue;
    const realarray* l = slot_dist(likelihood_memory, p->n());
    const int el = p->param[0];
    if (!l || !t_l.exists(el)) continue;
    const double r = l->resolution;
    double lo = l->start;
    double hi = l->start + l->size + r;
    while (value(l, lo) == 0 && hi > lo) lo += r;
    lo -= r;
    while (value(l, hi) == 0 && hi > lo) hi -= r;
    hi += r;
    CTimeSample* s = t_l.t(el);
    s->hard_lower = lo;
    s->hard_upper = hi;
    if (!p->outlier_possible && p->members.empty()) {
      s->lower = lo;
      s->upper = hi;
    } else {
      // An outlier or a combination may lie outside its own likelihood.
      if (s->lower == undefined_value || s->lower > lo) s->lower = lo;
      if (s->upper == undefined_value || s->upper < hi) s->upper = hi;
      s->limits_from_prop = 1;
    }
  }
}

void CProportionList::define_proportion_lists() {
  for (int i = 0; i < count; ++i) {
    CProportion* p = items[i];
    // A model without a sampled element (or without a shift distribution) has
    // been warned about when the term was made; the term then has no model,
    // so no helper reads a slot that is not there.
    if (p->outlier_model != 0 && !outlier_shift_dist(p->outlier_model)) p->outlier_model = 0;
    if (p->kind == term_rc_holder) continue;
    for (int j = 0; j < term_entry_self; ++j) {
      const int el = p->param[j];
      if (el != 0 && t_l.exists(el)) t_l.t(el)->proportionalities.add_unique(i);
    }
  }
}

double CProportionList::lnglobalprob(int mode) {
  double sum_ln = 0;
  for (int i = 0; i < count; ++i) {
    CProportion* p = items[i];
    if (!term_rows[p->kind].global) continue;
    // A term may switch the list to log mode: its own value is still linear.
    const int made_in = p_l.log_mode;
    const double v = p->proportionalto();
    const bool zero = is_zero_prob(v, made_in);
    switch (mode) {
      case lnprob_sum:
        if (zero) return undefined_value;
        sum_ln += ln_value(p, v, made_in);
        break;
      case lnprob_zero_count:
        if (zero) sum_ln -= std::log(2.0);
        break;
      case lnprob_sum_defined:
        if (!zero) sum_ln += ln_value(p, v, made_in);
        break;
      default:
        return undefined_value;
    }
  }
  return sum_ln;
}

void CProportionList::check_agreement() {
  double f = 1.0;
  for (int i = 0; i < count; ++i) {
    CProportion* p = items[i];
    if (p->kind == term_rc_holder) {
      p->check_agreement();  // counts only
      continue;
    }
    if (!likelihood_kind(*p)) continue;
    const int el = p->n();
    if (t_l.exists(el) && t_l.t(el)->questioned) continue;
    const double v = p->check_agreement();
    if (v != undefined_value) f *= v;
  }
  total += f;
}

int CProportionList::replace_refs(int from, int to) {
  return replace_refs_of(items, count, from, to);
}
