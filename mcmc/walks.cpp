// The model's walks: what the moves and the checks of every sweep read of the
// model's structure, resolved from the chains and records of the four lists
// into arrays of elements once the model is set up, and dropped with them.
// The moves and checks that read them are in timesample.cpp (move limits),
// constraints.cpp (constraint checks) and groups.cpp (bend and shift moves).
#include <vector>

#include "mcmc/calMCMC.h"
#include "runtime/calname.h"

// ---------------------------------------------------------------------------
// Process-wide state (declared in calMCMC.h, with its lifetime).
//
//   model_walks   the walks of the current model while fixed
// ---------------------------------------------------------------------------
ModelWalks model_walks;

namespace {

// The constraint of a chain entry; null for an index outside c_l.
const CConstraint* constraint_at(int i) { return i >= 0 && i < c_l.count ? c_l.c(i) : nullptr; }

// The neighbours of s through its unquestioned constraints in one direction
// (later: s comes first), into out.
void resolve_neighbours(const CTimeSample& s, bool later, std::vector<LimitNeighbour>& out) {
  out.clear();
  for (int i : s.constraints) {
    const CConstraint* c = constraint_at(i);
    if (!c || c->questioned || (later ? c->earlier : c->later) != s.element_no) continue;
    const int n = later ? c->later : c->earlier;
    if (s.dependencies.contains(n)) continue;
    CTimeSample* o = element(n);
    if (!o || op_type(o->op) == optype_group) continue;
    out.push_back({o, c->gap, s.op == op_boundary && o->op == op_boundary});
  }
}

// 1 when s is an element whose value is its current_value (moved by its own
// update, no calculator) and that has no transition: the kind of end a
// constraint check can test by its value alone.
bool plain_end(const CTimeSample* s) {
  return s && !s->calculator && s->sampled() && !s->transition;
}

// t_l's element at slot n as t_l.value(n) reads it (slot 0 included); null
// when there is none.
CTimeSample* at_slot(int n) { return t_l.exists(n) ? t_l.t(n) : nullptr; }

// Group i takes part in the shift of group g: it is g, or both have a parent.
bool takes_part(int i, int g) { return i == g || (b_l.b(i)->parent != 0 && b_l.b(g)->parent != 0); }

void resolve_group(int gi, ModelWalks::GroupWalk& w) {
  const CBoundaryGroup* g = b_l.b(gi);
  for (int n : g->associations)
    if (CTimeSample* a = element(n)) w.associated.push_back(a);
  for (int m : g->contents) w.members.push_back(element(m));
  if (CTimeSample* t = transition_element(element(g->start))) w.transitions.push_back(t);
  if (CTimeSample* t = transition_element(element(g->end))) w.transitions.push_back(t);
  for (int x : g->transition_list)
    if (CTimeSample* t = element(x)) w.transitions.push_back(t);
  w.start = at_slot(g->start);
  w.end = at_slot(g->end);
  for (int i = 0; i < b_l.count; ++i)
    if (takes_part(i, gi)) w.shift_partners.push_back(i);
}

}  // namespace

void fix_model_walks() {
  drop_model_walks();
  ModelWalks& w = model_walks;
  for (int n = 0; n < t_l.n_slots; ++n) {
    if (!t_l.exists(n)) continue;
    CTimeSample* s = t_l.t(n);
    resolve_neighbours(*s, true, s->later_neighbours);
    resolve_neighbours(*s, false, s->earlier_neighbours);
  }
  for (int i = 0; i < c_l.count; ++i) {
    const CConstraint* c = c_l.c(i);
    if (!c || !c->earlier || !c->later || c->questioned) continue;
    CTimeSample* E = element(c->earlier);
    CTimeSample* L = element(c->later);
    w.checks.push_back({E, L, c->gap, i, plain_end(E) && plain_end(L)});
  }
  w.groups.resize(b_l.count);
  for (int g = 0; g < b_l.count; ++g) resolve_group(g, w.groups[g]);
  w.fixed = true;
}

void drop_model_walks() {
  ModelWalks& w = model_walks;
  if (!w.fixed) return;
  w.fixed = false;
  for (int n = 0; n < t_l.n_slots; ++n) {
    if (!t_l.exists(n)) continue;
    t_l.t(n)->later_neighbours.clear();
    t_l.t(n)->earlier_neighbours.clear();
  }
  w.checks.clear();
  w.groups.clear();
}
