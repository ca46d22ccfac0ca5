// The builder of the sampler's model: walks a statement's calculated element
// tree and fills the four model lists (elements, terms, constraints, groups).

#include "model/calbuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

int build_list_full = 0;

void reset_calbuild_state() { build_list_full = 0; }

namespace {

// ----- Small helpers ---------------------------------------------------------

bool is_op(const CDateGroup* e, int op) { return e && e->effective_op() == op; }

bool parent_is_product(const CDateGroup* e) {
  return e->parent && (is_op(e->parent, op_likelihood_product) ||
                       is_op(e->parent, op_likelihood_product_shifted));
}

// The sample at element number n, made when missing; null when n is outside
// the list or 0 (an unnumbered container: slot 0 is the start-up curve's).
CTimeSample* sample_at(int n) {
  if (n <= 0) return nullptr;
  t_l.addat(n);
  return element(n);
}

void set_bounds(CTimeSample* s, const realarray* a) {
  if (!s || !a) return;
  s->lower = a->start;
  s->upper = a->start + a->size + a->resolution;
}

// A full model list: the statement's model is abandoned; one warning.
void list_full() {
  if (!build_list_full) warn(txt_model_list_full);
  build_list_full = 1;
}

bool lists_full() {
  return c_l.count >= max_model_entries || p_l.count >= max_model_entries ||
         b_l.count >= max_model_entries;
}

CProportion* add_term(TermFunction f, int p0, int p1, int p2) {
  if (build_list_full) return nullptr;
  CProportion* t = p_l.add(f, p0, p1, p2);
  if (!t) list_full();
  return t;
}

// 1 when the elements at both ends are dated items written in one Sequence.
bool joins_sequence_items(int earlier, int later) {
  const CDateGroup* e = element_at(earlier);
  const CDateGroup* l = element_at(later);
  return e && l && e->parent && e->parent == l->parent &&
         e->parent->effective_op() == op_ordered_group && e->op_class() == optype_item &&
         l->op_class() == optype_item;
}

// The constraint earlier before later, marked when it joins two items of one
// Sequence (the sampler's warning after a failed search reads the mark).
void add_constraint(int earlier, int later) {
  if (build_list_full) return;
  CConstraint* c = c_l.add(earlier, later);
  if (!c) {
    list_full();
    return;
  }
  if (joins_sequence_items(earlier, later)) c->sequence_items = 1;
}

// Index of a new group, or no_group when the list is full.
int add_group(int start, int end, int parent, int type, int start_op, int end_op) {
  if (build_list_full) return no_group;
  CBoundaryGroup* g = b_l.add(start, end, parent, type, start_op, end_op);
  if (!g) {
    list_full();
    return no_group;
  }
  return g->index;
}

void add_param(int n, int v) {
  if (CTimeSample* s = element(n)) s->param.add_unique(v);
}

bool constrainable_or_contains(CDateGroup* c) {
  return c->constrainable() || c->contains_constrainable();
}

bool semi_or_contains(CDateGroup* c) {
  return c->semi_constrainable() || c->contains_semiconstrainable();
}

// ----- Boundary scan -----------------------------------------------------------

enum ScanEnd { scan_failed, scan_constrainable, scan_stopped };

// Scan from boundary b0 along the following boundaries to the first
// constrainable one; two Gaussian boundaries (op_boundary_gaussian) in a row
// stop it at the second.
ScanEnd boundary_scan(CDateGroup* b0, CDateGroup** at) {
  CDateGroup* b = b0;
  *at = nullptr;
  while (!b->constrainable()) {
    b = b->next_boundary();
    if (!b) return scan_failed;
    if (is_op(b0, op_boundary_gaussian) && is_op(b, op_boundary_gaussian)) {
      *at = b;
      return b->constrainable() ? scan_constrainable : scan_stopped;
    }
  }
  *at = b;
  return scan_constrainable;
}

// The parameters of e's calculator: its own constrainable children, else
// those of its parent.
void own_parameters(CDateGroup* e) {
  if (constrainable_parameters(e, e->number) == 0 && e->parent)
    constrainable_parameters(e->parent, e->number);
}

// The kernel-density fields shared by kernel models and plots; the kernel and scale are
// the first and last children of e's first child.
void kde_fields(CDateGroup* e, CTimeSample* s, int g) {
  s->calculator = TimeSum;
  own_parameters(e);
  CDateGroup* holder = e->first;
  if (holder && holder != e && holder->first) {
    s->kde_kernel = holder->first->number;
    s->kde_scale = holder->last ? holder->last->number : 0;
  }
  s->kde_group = g;
  const realarray* kernel = (s->kde_kernel > 0 && s->kde_kernel < max_elements)
                                ? likelihood_memory[s->kde_kernel]
                                : nullptr;
  s->replace_kde_sampler(CDistSample::create(kernel, kde_quantile_levels, e->name));
}

// Warning 420 naming element e and its parameter.
void out_of_range(const CDateGroup* e, const char* what) {
  char detail[max_line + 1];
  const char* label = e->name && *e->name ? e->name : p_op_name(e->effective_op());
  std::snprintf(detail, sizeof detail, "%.200s %s", label, what);
  warn(txt_out_of_range, detail);
}

// An outlier prior is a probability: one above 1 acts as 1 and one below 0
// as 0 (warning 420 naming the element).
double outlier_prior_of(const CDateGroup* e) {
  const double p = e->outlier_prior;
  if (p >= 0 && p <= 1) return p;
  out_of_range(e, "outlier prior");
  return p > 1 ? 1 : 0;
}

// The deposition rate k of a Poisson-process group and the interpolation
// rate of a depth model: a negative k is refused as a k of 0 is (no
// deposition terms, and the depth model's one warning 430 for it); a
// negative rate acts as 0 (no interpolated points), with warning 420 naming
// the group.
void depth_parameters(const CDateGroup* e, double* k, double* rate) {
  *k = e->k;
  *rate = e->rate;
  if (is_op(e, op_ordered_pressure) && !(*k >= 0)) *k = 0;
  if (!(*rate >= 0)) {
    out_of_range(e, "interpolation rate");
    *rate = 0;
  }
}

// Links a term to e's outlier model. For a member of a combined radiocarbon
// date the model must exist and be of another type than 't', and extra terms
// are entered in its proportionalities too.
void link_outlier(CProportion* t, CDateGroup* e, CProportion* combined) {
  if (!t) return;
  const int m = e->outlier_model;
  CTimeSample* model = m > 0 ? element(m) : nullptr;
  if (model && (!combined || model->outlier_type != outlier_time)) {
    t->outlier_type = model->outlier_type;
    model->proportionalities.add_unique(t->param[term_entry_self]);
    if (combined) model->proportionalities.add_unique(combined->param[term_entry_self]);
    model->outlier_users++;
  } else {
    t->outlier_type = combined ? outlier_sigma : outlier_time;
    // The item is named: an outlier prior without its model takes the
    // default shifts, which the user did not write.
    warn(model ? txt_outlier_model_time_member : txt_no_outlier_model, e->either_text().c_str());
  }
  t->outlier_model = m;
  t->outlier_possible = 1;
  t->outlier_prior = outlier_prior_of(e);
}

// Radiocarbon age and error of a measurement element (F14C converted).
void rc_measurement(const CDateGroup* e, double* k, double* err) {
  if (e->effective_op() == op_c14_f14c) {
    *k = F14C_Date(e->item_value);
    *err = F14CErr_DateErr(e->item_value, e->item_error);
  } else {
    *k = e->item_value;
    *err = e->item_error;
  }
}

// 1 for a reference: an element that stands for the element whose number it
// carries (negated below a group that is not modelled).
bool refers(const CDateGroup* e) {
  const int target = std::abs(e->number);
  return target != 0 && target != e->own_number;
}

// The elements that First, Last or Span of a block of its own compares, as
// constrainable_parameters finds them: its constrainable children and those
// of the groups among them.
void block_members(CDateGroup* e, std::vector<CDateGroup*>& out) {
  for (CDateGroup* c = e->first; c && c != e; c = c->next) {
    if (c->constrainable() && c->op_class() != optype_group)
      out.push_back(c);
    else if (c->contains_constrainable())
      block_members(c, out);
  }
}

bool is_block_summary(CDateGroup* e) {
  return (is_op(e, op_first) || is_op(e, op_last) || is_op(e, op_span)) && e->child_count() > 1;
}

// 1 for First, Last or Span of a block that holds elements of its own (dates
// written in its braces, not names of elements elsewhere): those are never
// sampled, so it is sampled from the distribution its calculation gave it.
bool reads_own_block(CDateGroup* e) {
  if (!is_block_summary(e)) return false;
  std::vector<CDateGroup*> members;
  block_members(e, members);
  for (CDateGroup* m : members)
    if (!refers(m)) return true;
  return false;
}

// Makes s a constant of the model: its value is *v (not owned).
void constant_sample(CTimeSample* s, int n, double* v) {
  s->calculator = TimeConstant;
  s->param.add(n);
  s->lower = s->upper = *v;
  s->constant = v;
}

// An alias (Date("d", a)) is sampled as the reference it wraps: equal to the
// element it names, or the constant of the number property it names. Its
// operands (the reference and the 0 it is added to) are not modelled.
void model_alias(CDateGroup* e, CTimeSample* s) {
  CDateGroup* r = e->first;
  if (!r || r == e) return;
  if (refers(r)) {
    s->calculator = TimeEqual;
    s->param.add(std::abs(r->number));
    return;
  }
  result* v = r->find_data(r->name);
  if (v && v->type == result_real) constant_sample(s, e->number, &v->real);
}

// The calculator and parameters of a modellable element by its op. Returns
// 0 when the element was remade as another op (the result is in *result).
CProportion* model_by_op(CDateGroup* e, CTimeSample* s, int g, int* remade, int* remade_result) {
  const int eop = e->effective_op();
  CProportion* term = nullptr;
  // The ops of the calculator rows take their calculator; the others are
  // given theirs below, if any.
  if (Calculator f = calculator_for_op(eop)) s->calculator = f;
  switch (eop) {
    case op_boundary:
    case op_boundary_gaussian:
    case op_boundary_exponential:
    case op_boundary_ramp:
      for (CDateGroup* c = e->first; c && c != e; c = c->next) {
        if (is_op(c, op_end) || is_op(c, op_start)) {
          create_model(c, no_group);
        } else if (is_op(c, op_transition)) {
          if (create_model(c, no_group) == 1) {
            s->dependencies.add(e->number);
            if (CTimeSample* cs = element(c->own_number)) cs->owner = e->own_number;
            if (CTimeSample* b = element(e->number)) b->transition = c->own_number;
          }
        }
      }
      break;
    case op_expression: {
      const char oc = e->operator_char;
      const realarray* d = distribution_of(e);
      if (parent_is_product(e) && d) break;
      if (e->alias) {
        model_alias(e, s);
      } else if (oc == '$' && e->constant.type == result_real) {
        constant_sample(s, e->number, &e->constant.real);
      } else if (oc == '=' && e->number == e->own_number) {
        result* r = e->find_data(e->name);
        if (r && r->type == result_real) constant_sample(s, e->number, &r->real);
      } else if (Calculator arithmetic = calculator_for_operator(oc)) {
        s->calculator = arithmetic;
        set_bounds(s, d);
        calc_parameters(e);
      } else if (is_function_letter(oc)) {
        s->calculator = TimeFunction;
        s->function_char = oc;
        s->param.add(e->number);
        calc_parameters(e);
      }
      break;
    }
    case op_correlation_matrix:
    case op_covariance_matrix:
    case op_order:
    case op_sum:
      own_parameters(e);
      break;
    case op_correlation:
      s->param.add(e->number1);
      s->param.add(e->number2);
      s->param.add(e->number);
      break;
    case op_curve_offset:
      add_param(e->number, e->calib);
      break;
    case op_minus:
    case op_plus:
      s->param.add(e->number1);
      s->param.add(e->number2);
      break;
    case op_end:
    case op_start:
      if (e->parent) s->param.add(e->parent->own_number);
      break;
    case op_first:
    case op_last:
    case op_span:
      if (e->child_count() <= 1 && e->parent)
        constrainable_parameters(e->parent, e->number);
      else if (reads_own_block(e))
        s->calculator = nullptr;  // its likelihood term gives it its distribution
      else
        own_parameters(e);
      break;
    case op_random_sample:
    case op_density_at:
      // The value the calculation drew or read is a constant of the model.
      if (e->constant.type == result_real) constant_sample(s, e->number, &e->constant.real);
      break;
    case op_kde_model:
      if (g != no_group) {
        // A kernel density model bounded by a group is a kernel density plot.
        warn(txt_model_invalid, p_op_name(op_kde_model));
        e->op = op_kde_plot;
        *remade = 1;
        *remade_result = create_model(e, g);
        return nullptr;
      }
      kde_fields(e, s, kde_group_none);
      for (int p : s->param) {
        term = add_term(LnPropKDE, p, s->kde_kernel, s->kde_scale);
        if (!term) break;
        term->n() = e->own_number;
      }
      break;
    case op_kde_plot:
      kde_fields(e, s, g);
      term = add_term(LnPropKDEPlot, 0, s->kde_kernel, s->kde_scale);
      if (term) term->n() = e->own_number;
      break;
    case op_mcmc_sample:
      s->gap = e->gap != 0 ? e->gap : 1;
      s->gerror = e->gerror != 0 ? e->gerror : sample_file_default_lines;
      own_parameters(e);
      break;
    case op_curve_mix:
      add_param(e->number, e->number1);
      add_param(e->number, e->number2);
      break;
    case op_outlier_model: {
      CDateGroup* shift = e->first;
      if (shift && shift != e) {
        // The shift distribution is sampled as a sum without children.
        const int raw = shift->op;
        CDateGroup* first = shift->first;
        CDateGroup* last = shift->last;
        shift->op = op_sum;
        shift->first = shift->last = nullptr;
        create_model(shift, no_group);
        shift->op = raw;
        shift->first = first;
        shift->last = last;
        if (CTimeSample* ss = element(shift->own_number)) {
          ss->param.clear();
          s->param.add(shift->own_number);
        }
        CDateGroup* scale = shift->next;
        if (scale && scale != e) {
          create_model(scale, no_group);
          s->param.add(scale->own_number);
        }
      }
      break;
    }
    default:
      break;
  }
  return term;
}

// The radiocarbon likelihood of a radiocarbon element (calibrated against
// the curve it recorded); a combined date with outlier priors among its
// members holds one term for each member. Returns the element's own term
// (null when the list is full).
CProportion* radiocarbon_terms(CDateGroup* e) {
  const int curve = e->deltaR != 0 ? e->deltaR : e->calib;
  CProportion* term = add_term(PropRCLikelihood, e->number, curve, 0);
  if (!term) return nullptr;
  rc_measurement(e, &term->k, &term->e);
  term->n() = e->own_number;
  if (is_op(e, op_c14_weighted_mean) && e->contains_outliers()) {
    for (CDateGroup* c = e->first; c && c != e; c = c->next) {
      if (!op_is_mean_member(op_c14_weighted_mean, c->effective_op())) continue;
      CProportion* holder = add_term(PropRCHolder, c->number, term->param[term_entry_self], 0);
      if (!holder) break;
      holder->n() = c->number;
      rc_measurement(c, &holder->k, &holder->e);
      term->members.add(holder->param[term_entry_self]);
      if (c->outlier_prior != 0) link_outlier(holder, c, term);
    }
  }
  return term;
}

// The likelihood terms of an element with a distribution; returns the last
// term made (null for none).
CProportion* model_terms(CDateGroup* e, CTimeSample* s) {
  const realarray* d = distribution_of(e);
  if (!d || (e->question && parent_is_product(e))) return nullptr;
  const int eop = e->effective_op();
  if (op_is_radiocarbon(eop)) return radiocarbon_terms(e);
  CProportion* term = nullptr;
  switch (eop) {
    case op_expression:
    case op_likelihood_product:
    case op_minus:
    case op_likelihood_product_shifted:
    case op_kde_model:
    case op_kde_plot:
    case op_plus:
    case op_sum:
      set_bounds(s, d);
      if ((eop == op_expression && parent_is_product(e)) || e->param_element) {
        term = add_term(PropLikelihood, e->number, 0, 0);
        if (term) term->n() = e->own_number;
      }
      break;
    case op_span:
      // A Span of one element hands on that element's distribution, a date:
      // it is no likelihood of the span of its parent's elements that it is
      // sampled as.
      if (e->child_count() <= 1) break;
      [[fallthrough]];
    default:
      term = add_term(PropLikelihood, e->number, 0, 0);
      if (term) term->n() = e->own_number;
      break;
  }
  return term;
}

// The span prior between the first and last constrainable boundaries h and g
// of an ordered group: a Withinlimits term and an ordered group
// (op_ordered_group) over the span.
void span_prior(CDateGroup* h, CDateGroup* g, int i, int j) {
  if (uniform_span_limits != 0) add_term(PropWithinlimits, 0, h->number, g->number);
  if ((i > 0 || j > 0) && uniform_span_groups != 0) {
    const int gi =
        add_group(h->number, g->number, 0, op_ordered_group, h->effective_op(), g->effective_op());
    if (gi == no_group) return;
    CBoundaryGroup* grp = b_l.b(gi);
    for (CDateGroup* c = h; c; c = c->next) {
      if (c->is_boundary() && c->constrainable() && c->number == c->own_number) {
        CTimeSample* cs = element(c->number);
        if (cs && cs->transition) grp->transition_list.add(cs->transition);
      }
      if (c == g) break;
    }
    for (CDateGroup* c = h->next; c && c != g && c != h->parent; c = c->next) {
      if (c->is_boundary() && c->constrainable()) grp->add(c->own_number);
      associate(c, gi);
    }
  }
}

// Models each child of an element that holds modelled children. In an ordered
// element every boundary closes the boundary group opened at the boundary
// before it and opens the next one (an exponential or Gaussian edge next to a
// plain boundary takes that boundary into its group), the members between two
// boundaries join the open group, and the first and last constrainable
// boundaries get the uniform span prior. Other children join the element's
// group g.
void model_children(CDateGroup* e, int g) {
  const bool ordered = e->is_ordered();
  const bool depth_model = is_op(e, op_ordered_pressure) || is_op(e, op_ordered_deposition);
  double k = 0, rate = 0;
  if (depth_model) depth_parameters(e, &k, &rate);
  int f = g;
  int open = no_group;
  CDateGroup* h = nullptr;
  int i = 0, j = 0;
  for (CDateGroup* c = e->first; c && c != e; c = c->next) {
    if (build_list_full) return;
    if (ordered && c->is_boundary()) {
      associate(c, g);
      CDateGroup* nb = c->next_boundary();
      CDateGroup* pb = c->previous_boundary();
      if (open != no_group) {
        CDateGroup* close = c;
        if (nb && ((is_op(c, op_boundary_exponential) && is_op(nb, op_boundary)) ||
                   (is_op(c, op_boundary_gaussian) && is_op(nb, op_boundary) &&
                    (!pb || !is_op(pb, op_boundary_gaussian)))))
          close = nb;
        CBoundaryGroup* og = b_l.b(open);
        og->end = close->own_number;
        og->end_op = close->effective_op();
        open = no_group;
      }
      if (nb) {
        CDateGroup* start = c;
        if (pb && is_op(pb, op_boundary) &&
            (is_op(c, op_boundary_exponential) ||
             (is_op(c, op_boundary_gaussian) && !is_op(nb, op_boundary_gaussian))))
          start = pb;
        open =
            add_group(start->own_number, 0, e->number, e->effective_op(), start->effective_op(), 0);
        if (open != no_group) {
          CBoundaryGroup* og = b_l.b(open);
          if (depth_model) og->written_as = e->either_text();
          if (is_op(e, op_ordered_pressure)) {
            og->k = k;
            if (e->param_element) og->scale = e->number;
            og->rate = rate;
          } else if (is_op(e, op_ordered_deposition)) {
            og->rate = rate;
          }
        }
        f = open;
      } else {
        f = g;
      }
      create_model(c, no_group);
      if (c->constrainable()) {
        CDateGroup* later = nullptr;
        for (CDateGroup* b = c->next_boundary(); b; b = b->next_boundary())
          if (b->constrainable()) {
            later = b;
            break;
          }
        bool is_end = false;
        if (uniform_span && !h && later) h = c;
        if (h && c->has_transition) j++;
        if (uniform_span && h && !later && c != h) {
          is_end = true;
          span_prior(h, c, i, j);
        }
        if (h && c != h && !is_end) i++;
      }
    } else {
      associate(c, g);
      associate(c, f);
      const bool bounded = c->constrainable() || c->contains_constrainable() ||
                           c->op == op_kde_model || c->op == op_kde_plot;
      create_model(c, bounded ? f : no_group);
    }
  }
}

// The product group of a product of likelihoods (shifted or not): one group
// over the element itself whose members are its constrainable children and its
// questioned items; in the shifted form each child's gap is the sum of the
// gaps of the children after it.
void product_group(CDateGroup* e) {
  const int gi =
      add_group(0, e->number, e->number, e->effective_op(), op_unknown, e->effective_op());
  if (gi == no_group) return;
  CBoundaryGroup* grp = b_l.b(gi);
  const bool shifted = is_op(e, op_likelihood_product_shifted);
  double gaps = 0;
  for (CDateGroup* c = e->last; c && c != e; c = c->previous) {
    CTimeSample* cs = element(c->own_number);
    if (!cs) continue;
    if (shifted) {
      gaps += c->gap;
      cs->gap = gaps;
    }
    if (c->constrainable() || (c->question && c->op_class() == optype_item)) grp->add(c->number);
  }
}

}  // namespace

// ----- Classification ----------------------------------------------------------

int modellable(CDateGroup* e) {
  if (e->left_out) return 0;
  const int eop = e->effective_op();
  // A Poisson-process deposition model with a scale element is sampled for
  // that element's sake.
  if (eop == op_ordered_pressure) return e->param_element != nullptr;
  return op_is_modelled(eop);
}

int contains_modellable(CDateGroup* e) {
  const int eop = e->effective_op();
  if (e->op_class() == optype_group) return 1;
  if (eop == op_likelihood_product || eop == op_likelihood_product_shifted) return 1;
  if (eop == op_expression) return !e->alias && !(parent_is_product(e) && distribution_of(e));
  return 0;
}

int calc_has_references(CDateGroup* e) {
  if (e->number != e->own_number) return 1;
  if (!e->is_container() && !is_op(e, op_outlier_model)) return 0;
  for (CDateGroup* c = e->first; c && c != e; c = c->next)
    if (calc_has_references(c)) return 1;
  return 0;
}

namespace {
// Calls take(number) for each constrainable element below e that
// constrainable_parameters counts; returns that count.
template <class Take>
int each_constrainable_parameter(CDateGroup* e, Take& take) {
  int count = 0;
  for (CDateGroup* c = e->first; c && c != e; c = c->next) {
    if (c->constrainable() && c->op_class() != optype_group) {
      // A reference below a First, Last or Span carries the number of what
      // it names negated: it names that element all the same.
      take(std::abs(c->number));
      count++;
    } else if (c->contains_constrainable()) {
      count += each_constrainable_parameter(c, take);
    }
  }
  return count;
}
}  // namespace

int constrainable_parameters(CDateGroup* e, int n) {
  CTimeSample* s = element(n);
  auto take = [s](int m) {
    if (s) s->param.add_unique(m);
  };
  return each_constrainable_parameter(e, take);
}

int calc_parameters(CDateGroup* e) {
  int count = 0;
  CTimeSample* s = element(e->number);
  for (CDateGroup* c = e->first; c && c != e; c = c->next) {
    if (s) s->param.add(c->number);
    count++;
  }
  return count;
}

// ----- Ordering constraints ----------------------------------------------------

// A Gaussian or exponential edge between two plain boundaries: the phases on
// both sides are priced between the plain boundaries, so nothing else gives the
// edge a place; it takes its place in the sequence from the ordering alone.
bool soft_edge_between_plain(CDateGroup* b) {
  return (is_op(b, op_boundary_gaussian) || is_op(b, op_boundary_exponential)) &&
         is_op(b->previous_boundary(), op_boundary) && is_op(b->next_boundary(), op_boundary);
}

// Orders s before the soft edge b (which is never constrainable itself).
void constrain_before_edge(CDateGroup* s, CDateGroup* b) {
  if (is_op(s, op_interval))
    add_param(s->number, b->number);
  else
    add_constraint(s->number, b->number);
}

void define_constraint(CDateGroup* s, CDateGroup* o) {
  if (build_list_full) return;
  if (o->constrainable() || o->semi_constrainable()) {
    if (is_op(s, op_interval)) {
      add_param(s->number, o->number);
      return;
    }
    if (is_op(o, op_interval)) {
      add_param(o->number, s->number);
      return;
    }
    if (s->parent && s->parent == o->parent && is_op(s->parent, op_ordered_gaussian_gap) &&
        s->gerror != 0)
      add_term(PropGaussianGap, 0, s->number, o->number);
    add_constraint(s->number, o->number);
  }
  if (o->contains_semiconstrainable() && !is_op(o, op_group_follows_children)) {
    const bool ordered = o->is_ordered();
    for (CDateGroup* c = o->first; c && c != o; c = c->next) {
      if (constrainable_or_contains(c)) {
        define_constraint(s, c);
        if (ordered) return;
      } else if (semi_or_contains(c)) {
        define_constraint(s, c);
      } else if (c->is_boundary()) {
        CDateGroup* at = nullptr;
        const ScanEnd end = boundary_scan(c, &at);
        if (end == scan_failed) return;
        if (end == scan_constrainable) {
          define_constraint(s, at);
          if (ordered) return;
        }
        c = at;
      }
    }
  }
}

void find_constraints_from(CDateGroup* s, CDateGroup* start) {
  CDateGroup* x = start ? start : s;
  while (!build_list_full) {
    while (x->parent && x->next == x->parent) {
      if (is_op(x->parent, op_group_precedes_children)) return;
      x = x->parent;
      if (is_op(x, op_likelihood_product)) {
        define_constraint(s, x);
        return;
      }
    }
    if (!x->parent) return;
    CDateGroup* b = x->next;
    CDateGroup* p = x->parent;
    if (p->is_ordered()) {
      if (is_op(b, op_interval)) {
        add_param(b->number, s->number);
      } else if (constrainable_or_contains(b)) {
        if (!is_op(p, op_ordered_deposition) || (s->is_boundary() && b->is_boundary()) ||
            s->semi_constrainable()) {
          define_constraint(s, b);
          return;
        }
      } else if (b->semi_constrainable()) {
        define_constraint(s, b);
      } else if (b->contains_semiconstrainable() && !is_op(b, op_group_follows_children)) {
        define_constraint(s, b);
      } else if (b->is_boundary()) {
        CDateGroup* pb = b->previous_boundary();
        if (soft_edge_between_plain(b)) constrain_before_edge(s, b);
        if ((is_op(b, op_boundary_gaussian) && is_op(pb, op_boundary_gaussian)) ||
            (is_op(b, op_boundary_exponential) && is_op(pb, op_boundary)))
          return;
        CDateGroup* at = nullptr;
        const ScanEnd end = boundary_scan(b, &at);
        if (end == scan_failed) return;
        if (end == scan_constrainable) {
          define_constraint(s, at);
          return;
        }
        b = at;
      }
    }
    x = b;
  }
}

void find_constraints(CDateGroup* e) {
  if (build_list_full) return;
  if (e->contains_constrainable() || e->contains_semiconstrainable()) {
    for (CDateGroup* c = e->first; c && c != e; c = c->next) {
      if (c->constrainable() || c->semi_constrainable()) {
        if (is_op(c, op_interval)) {
          if (CTimeSample* cs = element(c->number)) cs->param.add(0);
        }
        find_constraints_from(c, nullptr);
        if (is_op(c, op_likelihood_product)) find_constraints(c);
      } else {
        find_constraints(c);
        CDateGroup* pb = c->is_boundary() ? c->previous_boundary() : nullptr;
        if (pb && is_op(pb, op_boundary)) {
          CDateGroup* nb = c->next_boundary();
          if (is_op(c, op_boundary_exponential) ||
              (is_op(c, op_boundary_gaussian) && (!nb || !is_op(nb, op_boundary_gaussian)))) {
            find_constraints_from(pb, c);
            if (soft_edge_between_plain(c)) find_constraints_from(c, nullptr);
          }
        }
      }
    }
  }
  if (is_op(e, op_likelihood_product)) {
    for (CDateGroup* c = e->first; c && c != e; c = c->next) {
      if (is_op(c, op_group_precedes_children)) define_constraint(e, c);
      if (is_op(c, op_group_follows_children)) find_constraints(c);
    }
  }
}

// ----- Elements without a value -------------------------------------------------

namespace {

// The elements whose values an element's value is worked out from, as a
// graph over the statement's elements (numbered from `base`): a reference
// reads the element it names, a difference or sum its two elements, an
// arithmetic expression or function its operands.
class ValueGraph {
 public:
  explicit ValueGraph(CDateGroup* top) {
    collect(top);
    if (nodes.empty()) return;
    int lo = nodes[0]->own_number, hi = lo;
    for (CDateGroup* e : nodes) {
      lo = std::min(lo, e->own_number);
      hi = std::max(hi, e->own_number);
    }
    base = lo;
    by_number.assign(hi - lo + 1, -1);
    for (size_t i = 0; i < nodes.size(); i++) by_number[nodes[i]->own_number - base] = int(i);
    inputs.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) find_inputs(int(i));
  }

  // Marks every element that can have no value as left out, and names them:
  // the elements of each loop in one warning, and each named element that
  // uses one without a value in a warning of its own (a name not found, or
  // a pair's name not found, was named when it was calculated).
  void leave_out() {
    const int n = int(nodes.size());
    order.assign(n, -1);
    low.assign(n, 0);
    on_stack.assign(n, 0);
    in_loop.assign(n, 0);
    for (int i = 0; i < n; i++)
      if (order[i] < 0) visit(i);
    leave_out_kernels_without_members();
    for (const std::vector<int>& loop : loops) warn(txt_value_loop, names_of(loop).c_str());
    for (int i = 0; i < n; i++) {
      CDateGroup* e = nodes[i];
      if (!e->left_out || in_loop[i] || part_of_kernel[i]) continue;
      switch (own_value(e)) {
        case Own::unresolved:
        case Own::refused:
          break;
        case Own::no_kernel:
          warn(txt_kernel_too_few, e->either_text().c_str());
          break;
        case Own::text:
          warn(txt_value_text, e->either_text().c_str());
          break;
        case Own::nothing:
          warn(txt_value_none, e->either_text().c_str());
          break;
        case Own::value:
          if (is_named(e)) warn(txt_value_missing, e->name);
          break;
      }
    }
  }

 private:
  std::vector<CDateGroup*> nodes;
  std::vector<std::vector<int>> inputs;
  std::vector<int> by_number;
  int base = 0;
  // Strongly connected components, found by their depth-first order and
  // lowest reachable order; each is complete after every component it reads.
  std::vector<int> order, low, on_stack, in_loop, stack;
  // The kernel and scale of a kernel density model left out: named with it.
  std::vector<int> part_of_kernel;
  std::vector<std::vector<int>> loops;
  int counter = 0;

  void collect(CDateGroup* e) {
    if (e->own_number > 0 && e->own_number < max_elements) nodes.push_back(e);
    for (CDateGroup* c = e->first; c && c != e; c = c->next) collect(c);
  }

  int node_of(int number) const {
    const int k = number - base;
    return k >= 0 && k < int(by_number.size()) ? by_number[k] : -1;
  }

  void find_inputs(int i) {
    CDateGroup* e = nodes[i];
    std::vector<int>& in = inputs[i];
    auto add = [this, &in](int number) {
      const int k = node_of(number);
      if (k >= 0) in.push_back(k);
    };
    if (refers(e)) {
      add(std::abs(e->number));
      return;
    }
    const int eop = e->effective_op();
    if (eop == op_minus || eop == op_plus || eop == op_correlation) {
      add(e->number1);
      add(e->number2);
    } else if (is_block_summary(e) && !reads_own_block(e)) {
      std::vector<CDateGroup*> members;
      block_members(e, members);
      for (CDateGroup* m : members) add(m->own_number);
    } else if (eop == op_expression && !(parent_is_product(e) && distribution_of(e)) &&
               (calculator_for_operator(e->operator_char) ||
                is_function_letter(e->operator_char))) {
      for (CDateGroup* c = e->first; c && c != e; c = c->next) add(c->own_number);
    }
  }

  // Why an element has no value of its own (its inputs aside).
  enum class Own {
    value,       // it has one, or takes it from its inputs
    unresolved,  // a name, or a pair's name, that found nothing: named when calculated
    text,        // a text where a value belongs (Date("x", "a"))
    refused,     // an item whose distribution could not be made: named with
                 // its reason when calculated
    nothing,     // a Sample, Density_At, First, Last or Span that the
                 // calculation gave none
    no_kernel,   // a kernel density model or plot of fewer than two members
  };

  static Own own_value(CDateGroup* e) {
    if (e->unresolved_pair()) return Own::unresolved;
    const int eop = e->effective_op();
    if (eop == op_expression && e->operator_char == '$')
      return e->constant.type == result_string ? Own::text : Own::value;
    if (refers(e)) return Own::value;
    if (eop == op_expression && e->operator_char == '=') {
      const result* r = e->find_data(e->name);
      return r && r->type == result_real ? Own::value : Own::unresolved;
    }
    // Elements below a group that is not modelled are never sampled.
    if (e->number != e->own_number) return Own::value;
    if (eop == op_random_sample || eop == op_density_at)
      return e->constant.type == result_real ? Own::value : Own::nothing;
    if (reads_own_block(e)) return distribution_of(e) ? Own::value : Own::nothing;
    if (e->op_class() == optype_item && item_has_distribution(eop))
      return distribution_of(e) ? Own::value : Own::refused;
    // A curve offset or mixture whose distribution was refused (its
    // parameter's, or its own numbers) counts as none: the dates after it
    // use the curve before it, and the sampler has nothing to move.
    if ((eop == op_curve_offset || eop == op_curve_mix) && !distribution_of(e)) return Own::refused;
    // A kernel's bandwidth is the spread of its members, which takes two or
    // more: with fewer, its term gives every state probability zero.
    if ((eop == op_kde_model || eop == op_kde_plot) && kernel_members(e) < 2) return Own::no_kernel;
    return Own::value;
  }

  // The number of members of a kernel density model as the builder takes
  // them (own_parameters): its own constrainable elements, else its parent's.
  static int kernel_members(CDateGroup* e) {
    std::vector<int> members;
    auto take = [&members](int m) {
      if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(m);
    };
    if (each_constrainable_parameter(e, take) == 0 && e->parent)
      each_constrainable_parameter(e->parent, take);
    return int(members.size());
  }

  // A kernel density model is judged once all its members are: one of them
  // left out may leave it too few. Its kernel and scale (the children of its
  // first child) serve it alone and are left out with it, under its warning.
  void leave_out_kernels_without_members() {
    part_of_kernel.assign(nodes.size(), 0);
    for (CDateGroup* e : nodes) {
      if (own_value(e) != Own::no_kernel) continue;
      e->left_out = true;
      CDateGroup* holder = e->first;
      if (!holder || holder == e || !is_op(holder, op_container)) continue;
      for (CDateGroup* c = holder->first; c && c != holder; c = c->next) {
        const int k = node_of(c->own_number);
        if (k < 0 || c->left_out) continue;
        c->left_out = true;
        part_of_kernel[k] = 1;
      }
    }
  }

  // Items that are given a distribution of their own (not the undated ones,
  // gaps, offsets and references).
  static bool item_has_distribution(int eop) {
    return eop != op_item_no_distribution && eop != op_gap && eop != op_offset &&
           eop != op_date_no_distribution_67 && eop != op_date_no_distribution_97 &&
           eop != op_reference;
  }

  // A name the user gave (not a reference's "=name" nor an operand's none).
  static bool is_named(const CDateGroup* e) { return e->name[0] && e->name[0] != '='; }

  std::string names_of(const std::vector<int>& loop) const {
    std::string d;
    for (int k : loop) {
      if (!is_named(nodes[k])) continue;
      if (!d.empty()) d += ", ";
      d += nodes[k]->name;
    }
    if (d.empty()) d = nodes[loop.front()]->either_text();
    return d;
  }

  void visit(int i) {
    order[i] = low[i] = counter++;
    stack.push_back(i);
    on_stack[i] = 1;
    bool self = false;
    for (int k : inputs[i]) {
      if (k == i) self = true;
      if (order[k] < 0) {
        visit(k);
        low[i] = std::min(low[i], low[k]);
      } else if (on_stack[k]) {
        low[i] = std::min(low[i], order[k]);
      }
    }
    if (low[i] != order[i]) return;
    std::vector<int> component;
    int k = -1;
    do {
      k = stack.back();
      stack.pop_back();
      on_stack[k] = 0;
      component.push_back(k);
    } while (k != i);
    if (component.size() > 1 || self) {
      std::sort(component.begin(), component.end(),
                [this](int a, int b) { return nodes[a]->own_number < nodes[b]->own_number; });
      for (int m : component) {
        in_loop[m] = 1;
        nodes[m]->left_out = true;
      }
      loops.push_back(component);
      return;
    }
    CDateGroup* e = nodes[i];
    if (own_value(e) != Own::value) e->left_out = true;
    for (int m : inputs[i])
      if (nodes[m]->left_out) e->left_out = true;
  }
};

}  // namespace

void leave_out_elements_without_value(CDateGroup* top) {
  // A calculation cut short leaves elements without the distributions or
  // values it would have given them: nothing is judged on such a tree.
  if (!continueworking()) return;
  ValueGraph graph(top);
  graph.leave_out();
}

// ----- Model of one element ----------------------------------------------------

void associate(CDateGroup* e, int g) {
  if (g == no_group || g >= b_l.count) return;
  if (modellable(e) && (e->constrainable() || e->is_boundary())) b_l.b(g)->associate(e->own_number);
  if (e->op_class() == optype_group && !is_op(e, op_container) && contains_modellable(e))
    for (CDateGroup* c = e->first; c && c != e; c = c->next) associate(c, g);
}

int create_model(CDateGroup* e, int g) {
  if (build_list_full) return 0;
  const int eop = e->effective_op();
  if (eop == op_container) g = no_group;
  if (eop == op_curve) {
    if (e->number != e->own_number) return 0;
    CTimeSample* s = sample_at(e->own_number);
    if (!s) return 1;
    s->op = op_curve;
    s->type = e->type;
    s->name = e->name;
    set_bounds(s, distribution_of(e));
    return 1;
  }
  const int is_modellable = modellable(e);
  if (is_modellable) {
    CTimeSample* s = sample_at(e->own_number);
    if (s) {
      s->gap = e->gap;
      s->gerror = e->gerror;
      s->questioned = e->question;
      s->outlier_type = e->outlier_type;
      s->op = eop;
      s->z = e->z;
      s->type = e->type;
      s->name = e->name;
      s->edge_shape = e->edge_shape;
      int remade = 0, result = 0;
      CProportion* term = model_by_op(e, s, g, &remade, &result);
      if (remade) return result;
      if (CProportion* likelihood = model_terms(e, s)) term = likelihood;
      if (term && e->outlier_prior != 0) link_outlier(term, e, nullptr);
    }
  }
  if (e->number != e->own_number && !e->left_out) {
    if (CTimeSample* s = sample_at(e->own_number)) {
      s->calculator = TimeEqual;
      s->param.clear();
      s->param.add(e->number);
    }
  }
  // A phase with nothing to date between the boundaries of an ordered group
  // leaves them nothing to hold on to: they float freely.
  if (eop == op_group && e->parent && e->parent->is_ordered() && !e->contains_constrainable())
    warn(txt_phase_empty, e->either_text().c_str());
  if (e->constrainable() && g != no_group && g < b_l.count && e->op_class() != optype_group) {
    b_l.b(g)->add(e->own_number);
    b_l.b(g)->associate(e->own_number);
  }
  // Sums, kernel-density models, phases and groups pass their boundary group
  // on to their children (so that the members of a phase between two
  // boundaries are under that phase's uniform prior and bend moves).
  if (!op_pools_members(eop) && eop != op_group && eop != op_group_unshifted) g = no_group;
  if (!is_modellable) {
    if (CTimeSample* s = sample_at(e->own_number)) s->op = op_unknown;
  }
  if (contains_modellable(e)) {
    if (!e->first || e->first == e) return 0;
    model_children(e, g);
    if (eop == op_likelihood_product || eop == op_likelihood_product_shifted) product_group(e);
  }
  return 1;
}

// ----- Whole model ---------------------------------------------------------------

// The main loop's entry points into the builder (mcmc/sampler.h).
int build_statement_model(CDateGroup* tree) { return create_global_model(tree); }

int statement_needs_sampling() { return !build_list_full && t_l.needs_sampling(); }

int create_global_model(CDateGroup* top) {
  build_list_full = 0;
  // Slot 0: the start-up curve.
  t_l.addat(0);
  if (t_l.exists(0)) {
    CTimeSample* s0 = t_l.t(0);
    s0->op = op_curve;
    s0->type = 0;
    s0->name = defaultcalfilename;
    set_bounds(s0, likelihood_memory[0]);
  }
  leave_out_elements_without_value(top);
  create_model(top, no_group);
  find_constraints(top);
  // A full list leaves a partial model: it is not set up, reported or
  // sampled. The set-up's own adds give their warning when they fail.
  if (lists_full()) list_full();
  if (!build_list_full) t_l.setup();
  if (lists_full()) build_list_full = 1;
  if (build_list_full) return 0;
  const int has_parts = c_l.count != 0 || b_l.count != 0 || p_l.count != 0;
  // A model that is sampled writes its description even without a
  // constraint, group or term (an outlier model or sample output on its
  // own): its posterior lines are written into that description.
  if (!has_parts && !t_l.needs_sampling()) return 0;
  t_l.report();
  c_l.report();
  b_l.report();
  p_l.report();
  flush_report();
  return has_parts;
}
