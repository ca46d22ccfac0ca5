// The boundary groups' algorithms: the priors of a group by its type and its
// pair of boundary ops, the filling of undefined limits, the scale check, the
// bend and shift moves with their Jacobians, the weeding of duplicate groups
// and the group lines. The records and the storage are in modellists.cpp; the
// depth models are in depth.cpp.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

namespace {

// Product groups are handled apart: find_probabilities gives their members a shifted-equality
// prior, and set_limits, bendertrial and the shift moves skip them or return undefined at once.
bool is_product(int type) {
  return type == op_likelihood_product || type == op_likelihood_product_shifted;
}

// Writes one chain of the group under its key, when the chain is not empty
// or `always` is set.
void report_chain(int index, const char* key, const CChain& chain, bool always) {
  if (!reportfile || (!always && chain.empty())) return;
  std::fprintf(reportfile, "model.group[%d].%s", index, key);
  chain.report();
}

// One prior term for every member: f(m, first, second).
void add_member_terms(const CChain& members, TermFunction f, int first, int second) {
  // Stops at the first failed add, so a term list that is full gives one warning rather than one
  // per remaining member.
  for (int m : members)
    if (!add_term_or_warn(f, m, first, second)) return;
}

// A missing element reads as undefined_value, so callers need only test is_defined on the result.
double value_of(CTimeSample* a) { return a ? a->value() : undefined_value; }

// The elements the moves of group g walk.
const ModelWalks::GroupWalk& walk_of(const CBoundaryGroup& g) { return walks().groups[g.index]; }

// The elements at the group's boundaries, as t_l.value reads them.
CTimeSample* start_of(const CBoundaryGroup& g) { return walk_of(g).start; }
CTimeSample* end_of(const CBoundaryGroup& g) { return walk_of(g).end; }

// fn(a) for every existing element of the group's associations, in order.
template <class Fn>
void for_associated(const CBoundaryGroup& g, Fn fn) {
  for (CTimeSample* a : walk_of(g).associated) fn(a);
}

// fn(a, value) for the elements of the group that a group move carries:
// associated, not pending and with a defined value.
template <class Fn>
void for_movable(const CBoundaryGroup& g, Fn fn) {
  // Elements with a trial already pending are skipped. An element shared by several groups walked
  // in one move therefore keeps its first trial and is not moved a second time.
  for_associated(g, [&fn](CTimeSample* a) {
    if (a->trial_pending) return;
    const double c = a->value();
    if (is_defined(c)) fn(a, c);
  });
}

// fn(t) for the existing transitions of the group's start and end, then of
// its transition_list, in that order (repeats kept).
template <class Fn>
void for_transitions(const CBoundaryGroup& g, Fn fn) {
  for (CTimeSample* t : walk_of(g).transitions) fn(t);
}

}  // namespace

// Eight distinct pairs of boundary ops, so the first match in boundary_pair is the only one. Any
// other pair has no row, and find_probabilities reports it as an invalid model.
constexpr BoundaryPairRow boundary_pairs[boundary_pair_count] = {
    {op_boundary, op_boundary, nullptr, false, false, TimeUniformDeposition, nullptr, LnPropBalance,
     LnPropPressure, FarPoint::always, EdgeThinning::none, EdgeFold::both},
    {op_boundary_gaussian, op_boundary_gaussian, PropGaussian, false, true, nullptr, nullptr,
     nullptr, nullptr, FarPoint::never, EdgeThinning::gaussian_centred, EdgeFold::none},
    {op_boundary, op_boundary_gaussian, PropGaussianFall, false, true, nullptr, nullptr, nullptr,
     nullptr, FarPoint::never, EdgeThinning::gaussian_from_lower, EdgeFold::lower},
    {op_boundary_gaussian, op_boundary, PropGaussianFall, true, true, nullptr, nullptr, nullptr,
     nullptr, FarPoint::never, EdgeThinning::gaussian_from_upper, EdgeFold::upper},
    {op_boundary, op_boundary_exponential, PropExponential, false, true, nullptr, TimeExpDeposition,
     LnPropExponentialBalance, LnPropExponentialPressure, FarPoint::never,
     EdgeThinning::exponential_from_lower, EdgeFold::lower},
    {op_boundary_exponential, op_boundary, PropExponential, true, true, nullptr, TimeExpDeposition,
     LnPropExponentialBalance, LnPropExponentialPressure, FarPoint::never,
     EdgeThinning::exponential_from_upper, EdgeFold::upper},
    {op_boundary, op_boundary_ramp, PropRamp, false, false, TimeRampDeposition,
     TimeFreeRampDeposition, LnPropLinearBalance, LnPropLinearPressure, FarPoint::with_depth,
     EdgeThinning::ramp_down, EdgeFold::lower},
    {op_boundary_ramp, op_boundary, PropRamp, true, false, TimeRampDeposition,
     TimeFreeRampDeposition, LnPropLinearBalance, LnPropLinearPressure, FarPoint::with_depth,
     EdgeThinning::ramp_up, EdgeFold::upper},
};

// A linear scan over the rows; null when the (start_op, end_op) pair is not in the table.
const BoundaryPairRow* boundary_pair(int start_op, int end_op) {
  for (const BoundaryPairRow& row : boundary_pairs)
    if (row.start_op == start_op && row.end_op == end_op) return &row;
  return nullptr;
}

// ---------------------------------------------------------------------------
// CBoundaryGroup
// ---------------------------------------------------------------------------

void CBoundaryGroup::report() {
  if (!reportfile) return;
  std::fprintf(reportfile,
               "model.group[%d]= { start:%d, start_op:\"%s\", end:%d, end_op:\"%s\", parent:%d, "
               "type:\"%s\" };\n",
               index, start, p_op_name(start_op), end, p_op_name(end_op), parent, p_op_name(type));
  // Contents and associations are always written, even when empty. The depth and transition lists
  // are written only when they hold something.
  report_chain(index, "contents", contents, true);
  report_chain(index, "associations", associations, true);
  report_chain(index, "depth_list", depth_list, false);
  report_chain(index, "transition_list", transition_list, false);
  if (k != undefined_value) {
    std::fprintf(reportfile, "model.group[%d].k=", index);
    write_lg(reportfile, k);
    std::fputs(";\n", reportfile);
  }
  // A scale of 0 means the group has no scale element, which is also how check_scales decides
  // whether to call check_scale.
  if (scale != 0) std::fprintf(reportfile, "model.group[%d].scale=%d;\n", index, scale);
}

// Chooses the priors by group type. Product groups tie members to the parent, pressure and
// deposition groups go to the depth models, and ordered and Gaussian-gap groups get terms chosen
// from their boundary-op pair and transitions.
void CBoundaryGroup::find_probabilities() {
  if (is_product(type)) {
    // Every member is the parent's value less its own gap.
    for (int m : contents) {
      CTimeSample* s = element(m);
      if (!s) continue;
      // A member that already has a calculator is warned about and left as it was. The remaining
      // members get their own number and the parent's as parameters.
      if (s->calculator != nullptr) {
        warnf(txt_not_accepted, "%s in %s", p_op_name(s->op), p_op_name(type));
        continue;
      }
      s->calculator = TimeEqualwithshift;
      s->param.add(m);
      s->param.add(parent);
    }
    return;
  }
  // A non-product group without both boundaries adds no terms at all.
  if (start == 0 || end == 0) return;
  if (type == op_ordered_pressure || type == op_ordered_deposition) {
    depth_model_probabilities();
    return;
  }
  if (type != op_ordered_group && type != op_ordered_gaussian_gap) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }

  const CTimeSample* ts = transition_element(element(start));
  const CTimeSample* te = transition_element(element(end));
  const bool has_transition = ts || te;
  const BoundaryPairRow* pair = boundary_pair(start_op, end_op);
  const bool plain = pair && !pair->member_prior;
  // An unknown pair with a transition draws both warnings. A shaped pair with a transition is
  // warned about but still gets its shaped prior, and its transitions are then ignored.
  if (has_transition && !plain) warn(txt_model_invalid, "trapezium invalid");
  if (!pair) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }
  if (!plain) {
    // A shaped prior for every member, written from the near boundary.
    add_member_terms(contents, pair->member_prior, pair->reversed ? end : start,
                     pair->reversed ? start : end);
    if (pair->constrains) add_constraint_or_warn(start, end);
    return;
  }
  // This is the plain pair with transitions and no transition_list. Each member gets a trapezium
  // term whose param[3] and param[4] hold the start and end transition element numbers, or 0 on a
  // side without one.
  if (has_transition && transition_list.empty()) {
    // Phase edges of finite duration, member by member.
    for (int m : contents) {
      CProportion* p = add_term_or_warn(PropTrapezium, m, start, end);
      if (!p) break;
      p->param[3] = ts ? ts->element_no : 0;
      p->param[4] = te ? te->element_no : 0;
    }
    add_constraint_or_warn(start, end);
  } else if (has_transition && uniform_span_groups > 1) {
    CProportion* p = add_term_or_warn(PropTrapeziumBalance, 0, start, end);
    if (p) {
      p->n() = index;
      const int self = p->param[term_entry_self];
      for (int x : transition_list)
        if (CTimeSample* s = element(x)) s->proportionalities.add_unique(self);
    }
  } else if (!contents.empty()) {
    CProportion* p = add_term_or_warn(PropUniformN, 0, start, end);
    if (p) p->n() = contents.count();
  }
}

// Raises the scale element's lower limit to log10((n-1)/(|zmax-zmin|·k)) over the start, end and
// members that have a defined z. Example: 5 depths from 10 to 30 with k = 0.2 give
// log10(4/(20·0.2)) = 0. The range is marked fixed even when the limit is left alone.
void CBoundaryGroup::check_scale() {
  CTimeSample* sc = element(scale);
  if (!sc) return;
  sc->fixed_range = 1;
  int n = 0;
  double zmin = undefined_value, zmax = undefined_value;
  auto take = [&](int e) {
    const CTimeSample* s = element(e);
    if (!s || !is_defined(s->z)) return;
    if (n == 0 || s->z < zmin) zmin = s->z;
    if (n == 0 || s->z > zmax) zmax = s->z;
    ++n;
  };
  take(start);
  take(end);
  for (int m : contents) take(m);
  if (n < 2 || zmax == zmin || k == 0) return;
  const double c = std::log10((n - 1) / (std::fabs(zmax - zmin) * k));
  // A negative k makes the log argument negative and the result not finite, so nothing changes.
  if (!std::isfinite(c)) return;
  // The limit is only ever raised, never lowered.
  if (sc->lower < c) sc->lower = c;
}

int CBoundaryGroup::replace_refs(int from, int to) {
  repl(start, from, to);
  repl(end, from, to);
  contents.replace_unique(from, to);
  associations.replace_unique(from, to);
  // Reports 1 whether or not any reference matched.
  return 1;
}

// Picks one member and redraws its value between its limits, clipped to [start, end]. Members
// below it are stretched onto [start, new value] and members above onto [new value, end]. Returns
// the product of the factors of the elements moved, or undefined when no move is made.
double CBoundaryGroup::bendertrial() {
  if (is_product(type) || contents.empty()) return undefined_value;
  const int n_members = contents.count();
  int r = static_cast<int>(real_random() * n_members);
  // Guards against real_random() * n_members landing exactly on n_members.
  if (r >= n_members) r = n_members - 1;
  CTimeSample* m = walk_of(*this).members[r];
  if (!m || start == 0 || end == 0) return undefined_value;
  const double s = value_of(start_of(*this));
  const double e = value_of(end_of(*this));
  const double v = m->value();
  // The move needs defined boundary values with the picked member between them.
  if (!is_defined(s) || !is_defined(e) || !is_defined(v) || s > v || v > e) return undefined_value;

  double lo = m->lower;
  double hi = m->upper;
  if (!is_defined(lo) || lo < s) lo = s;
  if (!is_defined(hi) || hi > e) hi = e;
  const double a = lo + real_random() * (hi - lo);
  // A draw that lands exactly on an end of the clipped range is refused.
  if (a == lo || a == hi) return undefined_value;

  // Below the picked member the segment [s, v] is stretched onto [s, a],
  // above it [v, e] onto [a, e]: one factor a side (an empty side moves
  // nothing).
  const double span_below = v - s;
  const double span_above = e - v;
  const double f_below = span_below != 0 ? (a - s) / span_below : 0;
  const double f_above = span_above != 0 ? (e - a) / span_above : 0;
  // Example: s = 0, v = 4, e = 10 and a = 6 give f_below = 1.5 and f_above = 4/6. An element at 2
  // goes to 3, and one at 7 goes to 10 - 3·(4/6) = 8.
  double jacobian = 1;
  for_movable(*this, [&](CTimeSample* el, double c) {
    // Every element sitting at v, the picked member included, goes to a without adding a factor.
    if (c == v) {
      el->trial(a);
      return;
    }
    const bool below = c < v;
    if ((below ? span_below : span_above) == 0) return;
    const double f = below ? f_below : f_above;
    const double x = below ? s + (c - s) * f : e - (e - c) * f;
    // Only a trial that reports success adds its factor to the Jacobian.
    if (el->trial(x)) jacobian *= f;
  });
  return jacobian;
}

void CBoundaryGroup::acceptbend() {
  // Settles every association, not only the elements the bend actually moved.
  for_associated(*this, [](CTimeSample* a) { a->accepttrial(0); });
}

void CBoundaryGroup::resetbend() {
  for_associated(*this, [](CTimeSample* a) { a->resettrial(0); });
}

// ---------------------------------------------------------------------------
// CBoundaryGroupList
// ---------------------------------------------------------------------------

namespace {

// The moving boundaries of a shift: b1 first, b2 0 when only one moves.
// False when neither moves.
bool shift_ends(int s, int e, int& b1, int& b2) {
  // With no start the end moves alone as b1. Otherwise the start is b1 and the end, possibly 0, is
  // b2. The result is false only when both are 0.
  if (s == 0) {
    b1 = e;
    b2 = 0;
  } else {
    b1 = s;
    b2 = e;
  }
  return b1 != 0;
}

bool valid_group(int g) { return g >= 0 && g < b_l.count; }

// The groups taking part in the shift of group g, in ascending order.
const std::vector<int>& partners_of(int g) { return walk_of(*b_l.b(g)).shift_partners; }

}  // namespace

void CBoundaryGroupList::report() {
  if (!reportfile) return;
  // The empty array is written first, so the per-group lines that follow fill in its entries.
  std::fputs("model.group=[];\n", reportfile);
  for (int i = 0; i < count; ++i) items[i]->report();
}

void CBoundaryGroupList::find_probabilities() {
  for (int i = 0; i < count; ++i) items[i]->find_probabilities();
}

void CBoundaryGroupList::check_scales() {
  for (int i = 0; i < count; ++i)
    if (items[i]->scale != 0) items[i]->check_scale();
}

// Fills undefined limits from each group's envelope, widened by its span on both sides. It sweeps
// at most count times and stops after a sweep that changes nothing. Only writes made through set
// count as changes; transition ranges are assigned directly.
void CBoundaryGroupList::set_limits() {
  for (int sweep = 0; sweep < count; ++sweep) {
    int changed = 0;
    // Sets x to v, counting it as a change when it differs.
    auto set = [&changed](double& x, double v) {
      if (x != v) {
        x = v;
        changed = 1;
      }
    };
    for (int gi = 0; gi < count; ++gi) {
      CBoundaryGroup* g = items[gi];
      if (is_product(g->type)) continue;
      CTimeSample* s = element(g->start);
      CTimeSample* e = element(g->end);
      CTimeSample* ts = transition_element(s);
      CTimeSample* te = transition_element(e);

      // The envelope of the boundaries (without transitions) and members.
      double hi = undefined_value, lo = undefined_value;
      double umax = undefined_value, lmin = undefined_value;
      auto widen = [](double& acc, double x, bool greatest) {
        if (!is_defined(x)) return;
        if (!is_defined(acc) || (greatest ? x > acc : x < acc)) acc = x;
      };
      // A boundary that has a transition adds nothing to the envelope, while umax and lmin come
      // from the members alone.
      if (s && !ts) {
        widen(hi, s->upper, true);
        widen(lo, s->lower, false);
      }
      if (e && !te) {
        widen(hi, e->upper, true);
        widen(lo, e->lower, false);
      }
      for (int m : g->contents) {
        const CTimeSample* x = element(m);
        if (!x) continue;
        widen(hi, x->upper, true);
        widen(lo, x->lower, false);
        widen(umax, x->upper, true);
        widen(lmin, x->lower, false);
      }

      if (is_defined(hi) && is_defined(lo)) {
        // Example: members with limits 100 to 150 give span 50. An undefined upper then becomes
        // 200 and an undefined lower becomes 50, and a transition gets the range 0 to 100.
        const double span = hi - lo;
        // A transition's own limits: 0 to twice the span, unless fixed.
        auto transition_range = [](CTimeSample* t, double width) {
          if (t && !is_defined(t->hard_upper)) {
            t->lower = 0;
            t->upper = 2 * width;
          }
        };
        if (s) {
          if (!is_defined(s->upper)) set(s->upper, hi + span);
          if (!is_defined(s->lower)) set(s->lower, lo - span);
          if (ts) {
            // With a start transition, the start's upper is replaced by the members' greatest
            // upper even when it was already defined. The end's lower is treated the same way with
            // lmin below.
            if (is_defined(umax)) set(s->upper, umax);
            transition_range(ts, span);
          }
        }
        if (e) {
          if (!is_defined(e->upper)) set(e->upper, hi + span);
          if (!is_defined(e->lower)) set(e->lower, lo - span);
          if (te) {
            if (is_defined(lmin)) set(e->lower, lmin);
            transition_range(te, span);
          }
        }
        for (int m : g->contents) {
          CTimeSample* x = element(m);
          if (!x) continue;
          if (!is_defined(x->upper)) set(x->upper, hi + span);
          if (!is_defined(x->lower)) set(x->lower, lo - span);
        }
      }

      // A second cap on transitions without a hard upper: twice the span from the start's lower to
      // the end's upper. Example: 50 to 200 caps the upper at 300, and a smaller upper is kept.
      if ((ts || te) && s && e && is_defined(s->upper) && is_defined(s->lower) &&
          is_defined(e->upper) && is_defined(e->lower)) {
        const double span2 = e->upper - s->lower;
        for (CTimeSample* t : {ts, te}) {
          if (!t || is_defined(t->hard_upper)) continue;
          t->lower = 0;
          if (!(is_defined(t->upper) && t->upper <= 2 * span2)) t->upper = 2 * span2;
        }
      }
    }
    if (!changed) break;
  }
}

// Returns the largest upward shift of the moving boundary b (the end if set, else the start). The
// ceiling is the greatest end value among partners that start at b, or else b's upperlimit(),
// capped at b's upper. Example: vb = 100, partner ends at 120 and 130, upper 125 give 25.
double CBoundaryGroupList::shiftupperlimit(int g, int s, int e) {
  if (!valid_group(g) || is_product(items[g]->type) || (s == 0 && e == 0)) return undefined_value;
  const int b = e != 0 ? e : s;
  CTimeSample* bs = element(b);
  if (!bs) return undefined_value;
  double h = undefined_value;
  for (int i : partners_of(g)) {
    if (items[i]->start != b || items[i]->end == 0) continue;
    const double v = value_of(end_of(*items[i]));
    if (is_defined(v) && (!is_defined(h) || v > h)) h = v;
  }
  if (!is_defined(h)) h = bs->upperlimit();
  if (is_defined(bs->upper) && (!is_defined(h) || h > bs->upper)) h = bs->upper;
  const double vb = bs->value();
  // No finite room (or no value) means no shift.
  if (!is_defined(vb) || !is_defined(h)) return undefined_value;
  return h - vb;
}

// The mirror of shiftupperlimit for b = the start if set, else the end. The floor is the least
// start value among partners that end at b, or else b's lowerlimit(), raised to b's lower.
// Example: vb = 100, partner starts at 80 and 90 and no lower give -20.
double CBoundaryGroupList::shiftlowerlimit(int g, int s, int e) {
  if (!valid_group(g) || is_product(items[g]->type) || (s == 0 && e == 0)) return undefined_value;
  const int b = s != 0 ? s : e;
  CTimeSample* bs = element(b);
  if (!bs) return undefined_value;
  double h = undefined_value;
  for (int i : partners_of(g)) {
    if (items[i]->end != b || items[i]->start == 0) continue;
    const double v = value_of(start_of(*items[i]));
    if (is_defined(v) && (!is_defined(h) || v < h)) h = v;
  }
  if (!is_defined(h)) h = bs->lowerlimit();
  if (is_defined(bs->lower) && (!is_defined(h) || h < bs->lower)) h = bs->lower;
  const double vb = bs->value();
  if (!is_defined(vb) || !is_defined(h)) return undefined_value;
  return h - vb;
}

// Moves boundary b1 (and b2) by shift and carries the partner groups along, walking them in
// descending order. A group bounded by exactly b1 and b2 is translated. A group starting or ending
// at b1 is rescaled about its fixed other end. Returns the Jacobian, or 0 when a rescale is
// impossible.
double CBoundaryGroupList::shifttrial(int g, double shift, int s, int e) {
  if (!valid_group(g) || is_product(items[g]->type)) return undefined_value;
  int b1, b2;
  if (!shift_ends(s, e, b1, b2)) return 0;
  double jacobian = 1;
  double d = 1;  // the scale of group g itself
  const std::vector<int>& partners = partners_of(g);
  for (auto it = partners.rbegin(); it != partners.rend(); ++it) {
    const int i = *it;
    CBoundaryGroup* grp = items[i];
    const double vs = value_of(start_of(*grp));
    const double ve = value_of(end_of(*grp));
    if (b1 == grp->start && b2 == grp->end) {
      // The whole group moves: a translation.
      for_movable(*grp, [&](CTimeSample* a, double c) { a->trial(c + shift); });
      if (i == g) d = 1;
    } else if (b1 == grp->start) {
      // Undefined or coincident boundaries reject the move. Trials already made on earlier
      // partners stay pending for resettrial.
      if (!is_defined(vs) || !is_defined(ve) || vs == ve) return 0;
      // Example: vs = 100, ve = 200 and shift = 20 give f = 0.8, so a member at 150 goes to 200 -
      // 50·0.8 = 160. A non-positive f means the start would pass the end.
      const double f = (ve - (vs + shift)) / (ve - vs);
      if (!(f > 0)) return 0;
      if (i == g) d = f;
      for_movable(*grp, [&](CTimeSample* a, double c) {
        if (a->trial(ve + (c - ve) * f)) jacobian *= f;
      });
    } else if (b1 == grp->end) {
      if (!is_defined(vs) || !is_defined(ve) || vs == ve) return 0;
      const double f = (ve + shift - vs) / (ve - vs);
      if (i == g) d = f;
      if (!(f > 0)) return 0;
      for_movable(*grp, [&](CTimeSample* a, double c) {
        if (a->trial(vs + (c - vs) * f)) jacobian *= f;
      });
    }
  }

  // The transitions of g scale with it.
  for_transitions(*items[g], [&](CTimeSample* t) {
    const double c = t->value();
    if (is_defined(c)) t->trial(c * d);
    // One factor d is applied per listed transition, repeats included.
    jacobian *= d;
  });

  // The boundaries move last, and any already given a trial as a partner's member are left as they
  // are.
  for (int bnd : {b1, b2}) {
    CTimeSample* bs = element(bnd);
    if (!bs || bs->trial_pending) continue;
    const double c = bs->value();
    if (is_defined(c)) bs->trial(c + shift);
  }
  return jacobian;
}

namespace {

// resettrial(0) or accepttrial(0) on everything a shift of group g may have moved.
void settle_shift(int g, int s, int e, bool accept) {
  // Covers the same elements shifttrial may touch: the associations of partners with b1 at either
  // end, the transitions of g, and both boundaries.
  if (!valid_group(g) || is_product(b_l.b(g)->type)) return;
  int b1, b2;
  if (!shift_ends(s, e, b1, b2)) return;
  auto settle = [accept](CTimeSample* a) {
    if (!a) return;
    if (accept)
      a->accepttrial(0);
    else
      a->resettrial(0);
  };
  for (int i : partners_of(g)) {
    const CBoundaryGroup* grp = b_l.b(i);
    if (grp->start != b1 && grp->end != b1) continue;
    for_associated(*grp, settle);
  }
  for_transitions(*b_l.b(g), settle);
  settle(element(b1));
  if (b2 != 0) settle(element(b2));
}

}  // namespace

void CBoundaryGroupList::resettrial(int g, int s, int e) { settle_shift(g, s, e, false); }

void CBoundaryGroupList::accepttrial(int g, int s, int e) { settle_shift(g, s, e, true); }

int CBoundaryGroupList::replace_refs(int from, int to) {
  drop_model_walks();  // the chains change
  return replace_refs_of(items, count, from, to);
}

// For every pair of groups with the same boundaries and ops, the later group loses the members and
// associations of the earlier one. Type and parent are not compared, and emptied groups stay in
// the list. Example: {3,4} followed by {4,5} leaves the later group with {5}.
void CBoundaryGroupList::weed_groups() {
  drop_model_walks();  // the chains change
  for (int i = 0; i < count; ++i) {
    const CBoundaryGroup* a = items[i];
    for (int j = i + 1; j < count; ++j) {
      CBoundaryGroup* b = items[j];
      if (a->start != b->start || a->end != b->end || a->start_op != b->start_op ||
          a->end_op != b->end_op)
        continue;
      for (int m : a->contents) b->contents.remove(m);
      for (int m : a->associations) b->associations.remove(m);
    }
  }
}
