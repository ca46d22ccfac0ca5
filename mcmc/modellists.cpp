// Records and storage of the constraint, term and group lists: constructors,
// add, clear, and the test of one ordering constraint. Their algorithms are
// in constraints.cpp, proportions.cpp, groups.cpp and depth.cpp.

#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"
#include "runtime/stringma.h"

// ---------------------------------------------------------------------------
// Process-wide state (declared in calMCMC.h; cleared by reset_sampler_state
// in samplelist.cpp).
//
//   c_l   ordering constraints of the current model
//   p_l   likelihood and prior terms of the current model
//   b_l   boundary groups of the current model
// ---------------------------------------------------------------------------
CConstraintList c_l;
CProportionList p_l;
CBoundaryGroupList b_l;

// ---------------------------------------------------------------------------
// Ordering constraints
// ---------------------------------------------------------------------------

CConstraint::CConstraint(int earlier_, int later_) : earlier(earlier_), later(later_) {
  if (t_l.exists(earlier)) {
    const CTimeSample* e = t_l.t(earlier);
    // The earlier element's gap is copied only when its gerror is 0; otherwise gap is left as it
    // was.
    if (e->gerror == 0) gap = e->gap;
  }
}

int CConstraint::holds_with_transitions(const CTimeSample& e, const CTimeSample& l, double a,
                                        double b, double gap) {
  // An undefined transition counts as none.
  const bool boundaries = e.op == op_boundary && l.op == op_boundary;
  // The comparison is strict: b must exceed a by more than the transition room plus the gap. The
  // room is computed for plain boundaries only when both elements are op_boundary.
  return b > a + transition_room(transition_width(e, 0), transition_width(l, 0), boundaries) + gap;
}

int CConstraint::linked() const {
  // True only when both ends are set and both elements exist.
  return earlier != 0 && later != 0 && t_l.exists(earlier) && t_l.exists(later);
}

int CConstraint::check_constraint() const {
  // A 0 on either side means no ordering and always holds. A nonzero reference to a missing
  // element fails.
  if (earlier == 0 || later == 0) return 1;
  if (!t_l.exists(earlier) || !t_l.exists(later)) return 0;
  return holds(*t_l.t(earlier), *t_l.t(later), gap);
}

// Leaves the walks alone, as ~CTimeSampleList does (samplelist.cpp).
CConstraintList::~CConstraintList() { delete_entries(items); }

CConstraint* CConstraintList::add(int earlier, int later) {
  // Returns null when the list is full or allocation fails, with count unchanged. An existing
  // (earlier, later) pair is returned as is, and the walks are dropped only for a new entry.
  if (count >= max_model_entries) return nullptr;
  for (int i = 0; i < count; ++i)
    if (items[i]->earlier == earlier && items[i]->later == later) return items[i];
  drop_model_walks();
  CConstraint* c = sampler_new<CConstraint>("constraint", earlier, later);
  if (!c) return nullptr;
  items[count++] = c;
  return c;
}

void CConstraintList::clear() {
  drop_model_walks();
  delete_entries(items);
  count = 0;
}

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

CProportion::CProportion(TermFunction f, int p0, int p1, int p2) : func(f) {
  param[0] = p0;
  param[1] = p1;
  param[2] = p2;
  // Every new term starts with n = 1 and c = 0, and its kind comes from the function.
  param[term_entry_n] = 1;
  param[term_entry_c] = 0;
  kind = term_kind(f);
}

const char* CProportion::function_string(TermFunction f) { return term_rows[term_kind(f)].keyword; }

const char* CProportion::function_string() const { return term_rows[kind].keyword; }

int CProportion::is_likelihood() const { return term_rows[kind].likelihood; }

CProportionList::~CProportionList() { clear(); }

CProportion* CProportionList::add(TermFunction f, int p0, int p1, int p2) {
  if (count >= max_model_entries) return nullptr;
  // Only within-limits terms are merged, matched on params 1 and 2 with p0 ignored. Adding terms
  // leaves the model walks alone, unlike the constraint and group lists.
  if (f == PropWithinlimits) {
    for (int i = 0; i < count; ++i) {
      CProportion* t = items[i];
      if (t->kind == term_withinlimits && t->param[1] == p1 && t->param[2] == p2) return t;
    }
  }
  CProportion* t = sampler_new<CProportion>("term", f, p0, p1, p2);
  if (!t) return nullptr;
  // The term's own list position, which find_probabilities registers with transition elements.
  t->param[term_entry_self] = count;
  items[count++] = t;
  if (t->kind == term_kde_model) ++kde_terms;
  return t;
}

void CProportionList::clear() {
  delete_entries(items);
  count = 0;
  log_mode = prob_linear;
  // Clearing also returns the list to linear mode with a zero total.
  total = 0;
}

// ---------------------------------------------------------------------------
// Boundary groups
// ---------------------------------------------------------------------------

CBoundaryGroup::CBoundaryGroup(int start_, int end_, int parent_, int type_, int start_op_,
                               int end_op_)
    : start(start_),
      end(end_),
      parent(parent_),
      type(type_),
      start_op(start_op_),
      end_op(end_op_) {}

// add_unique ignores a member already present, and associate does the same below.
void CBoundaryGroup::add(int m) { contents.add_unique(m); }

void CBoundaryGroup::associate(int m) { associations.add_unique(m); }

// Leaves the walks alone, as ~CTimeSampleList does (samplelist.cpp).
CBoundaryGroupList::~CBoundaryGroupList() { delete_entries(items); }

CBoundaryGroup* CBoundaryGroupList::add(int start, int end, int parent, int type, int start_op,
                                        int end_op) {
  if (count >= max_model_entries) return nullptr;
  drop_model_walks();
  CBoundaryGroup* g =
      sampler_new<CBoundaryGroup>("boundary group", start, end, parent, type, start_op, end_op);
  if (!g) return nullptr;
  // The index is the list position, used in the report lines and to find the group's walk.
  g->index = count;
  items[count++] = g;
  return g;
}

void CBoundaryGroupList::clear() {
  drop_model_walks();
  delete_entries(items);
  count = 0;
}

CProportion* add_term_or_warn(TermFunction f, int p0, int p1, int p2) {
  // A within-limits term already present is returned without a warning.
  CProportion* p = p_l.add(f, p0, p1, p2);
  if (!p) warn(txt_model_list_full, "");
  return p;
}

int add_constraint_or_warn(int earlier, int later) {
  // An existing pair counts as success.
  if (c_l.add(earlier, later)) return 1;
  warn(txt_model_list_full, "");
  return 0;
}
