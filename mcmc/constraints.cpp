// Ordering constraints of a statement's model (c_l): linking to the elements
// at both ends, propagation of the elements' limits through the
// constraints, the checks of the whole list and the model lines. The
// records, their storage and the test of one constraint live with the other
// model lists (modellists.cpp).
#include <cstdio>
#include <string>

#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/stringma.h"

namespace {

// Adds constraint i to the chains of element n and of its transition element.
void link_end(int n, int i) {
  CTimeSample* s = t_l.t(n);
  s->constraints.add_unique(i);
  if (s->transition && t_l.exists(s->transition)) t_l.t(s->transition)->constraints.add_unique(i);
}

// Sets limit to x and counts a change.
void assign(double& limit, double x, int& changes) {
  limit = x;
  ++changes;
}

}  // namespace

int CConstraint::replace_refs(int from, int to) {
  repl(earlier, from, to);
  repl(later, from, to);
  if (earlier == later) earlier = later = 0;
  return 1;
}

void CConstraintList::define_contstraint_lists() {
  for (int i = 0; i < count; ++i) {
    CConstraint* c = items[i];
    if (!c || !c->linked()) continue;
    link_end(c->earlier, i);
    link_end(c->later, i);
    if (t_l.t(c->later)->questioned || t_l.t(c->earlier)->questioned) c->questioned = 1;
  }
}

void CConstraintList::set_limits(int mode) {
  for (int sweep = 0; sweep < max_limit_sweeps; ++sweep) {
    int changes = 0;
    for (int i = 0; i < count; ++i) {
      CConstraint* c = items[i];
      if (!c || !c->linked() || c->questioned) continue;
      CTimeSample* E = t_l.t(c->earlier);
      CTimeSample* L = t_l.t(c->later);
      const double g = c->gap;
      const double u = undefined_value;
      if (mode == limits_tighten) {
        if ((E->transition || L->transition) && !(E->op == op_boundary && L->op == op_boundary))
          continue;
        if (L->upper != u && (E->upper == u || E->upper > L->upper - g))
          assign(E->upper, L->upper - g, changes);
        if (E->lower != u && (L->lower == u || L->lower < E->lower + g))
          assign(L->lower, E->lower + g, changes);
      } else {
        if (L->upper != u && (E->upper == u || E->upper < L->upper - g))
          assign(E->upper, L->upper - g, changes);
        if (E->lower != u && (L->lower == u || L->lower > E->lower + g))
          assign(L->lower, E->lower + g, changes);
        if (L->lower != u && (E->lower == u || E->lower > L->lower + g))
          assign(E->lower, L->lower + g, changes);
        if (E->upper != u && (L->upper == u || L->upper < E->upper - g))
          assign(L->upper, E->upper - g, changes);
      }
    }
    if (!changes) break;
  }
}

namespace {
// 1 when the check holds.
inline bool check_holds(const ModelWalks::Check& k) {
  // holds() for two plain ends: value() is current_value.
  if (k.plain)
    return CConstraint::in_order(k.earlier->current_value, k.later->current_value, k.gap);
  return k.earlier && k.later && CConstraint::holds(*k.earlier, *k.later, k.gap);
}

// Names the failed check k: in lasterror when quiet, else in warning 434.
// An end that t_l does not hold is named as a placeholder.
[[gnu::noinline]] void name_failure(const ModelWalks::Check& k, int verbose) {
  const CTimeSample* E = k.earlier;
  const CTimeSample* L = k.later;
  const char* e_op = p_op_name(E ? E->op : op_unknown);
  const char* l_op = p_op_name(L ? L->op : op_unknown);
  const char* e_name = E ? E->name : "";
  const char* l_name = L ? L->name : "";
  if (!verbose) {
    std::snprintf(lasterror, sizeof lasterror, "%s %.30s < %s %.30s", e_op, e_name, l_op, l_name);
    return;
  }
  const CConstraint* c = c_l.c(k.index);
  // Named by their labels: an unnamed element by its command ("Boundary()").
  const std::string e_label = E ? element_label(*E) : std::string();
  const std::string l_label = L ? element_label(*L) : std::string();
  warnf(txt_constraint_failed, "%s %.30s [%d]:%.3lg < %s %.30s [%d]:%.3lg", e_op, e_label.c_str(),
        c->earlier, t_l.value(c->earlier), l_op, l_label.c_str(), c->later, t_l.value(c->later));
}
}  // namespace

int CConstraintList::check_constraints(int verbose) {
  all_ok = 1;
  for (const ModelWalks::Check& k : walks().checks) {
    if (check_holds(k)) continue;
    all_ok = 0;
    name_failure(k, verbose);
    if (!verbose) return 0;
  }
  return all_ok;
}

void CConstraintList::report() {
  if (!reportfile) return;
  std::fputs("model.constr=[];\n", reportfile);
  for (int i = 0; i < count; ++i) {
    CConstraint* c = items[i];
    if (!c || !c->earlier || !c->later) continue;
    std::fprintf(reportfile, "model.constr[%d]=[%d,%d,", i, c->earlier, c->later);
    write_lg(reportfile, c->gap);
    std::fputs(c->questioned ? ",\"Q\"];\n" : ",];\n", reportfile);
  }
}

int CConstraintList::replace_refs(int from, int to) {
  drop_model_walks();
  return replace_refs_of(items, count, from, to);
}
