// Depth models: the depth list of a deposition group with its interpolated
// points, the depth comparators, and the deposition priors (Poisson-process
// groups) or deposition calculators (fixed-shape groups) that the group's
// find_probabilities makes.
//
// Interpolated points and the two result-file items of a depth model take
// element numbers beyond every number in use, and the element tables' counter
// `dgmax` is raised past them, so that a later statement never numbers an
// element of its own with one of them (its results would land in the same
// result-file item and slots).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

namespace {

// Halvings beyond which no depth model can fit its points in the element
// tables (2^13 - 1 points exceed them).
constexpr int max_halvings = 13;

// Depth of element n; undefined_value when it has none (or does not exist).
double z_of(int n) {
  const CTimeSample* s = element(n);
  return s ? s->z : undefined_value;
}

// Halvings of the depth range |zb - za| until it is no wider than spacing.
int halvings(double za, double zb, double spacing) {
  if (!is_defined(za) || !is_defined(zb) || !(spacing > 0) || !std::isfinite(spacing)) return 0;
  double d = std::fabs(zb - za);
  int levels = 0;
  while (d > spacing && levels <= max_halvings) {
    d /= 2;
    ++levels;
  }
  return levels;
}

// 1 when the points between a and b at this spacing all get element numbers.
bool points_fit(int a, int b, double spacing) {
  const int levels = halvings(z_of(a), z_of(b), spacing);
  if (levels == 0) return true;
  if (levels > max_halvings) return false;
  return t_l.n_slots - 1 + (1 << levels) <= max_elements;
}

void too_many_points() { warn(txt_model_invalid, "too many points"); }

// The next free element number: beyond the model's elements and beyond every
// number the run has handed out.
void raise_to_free_numbers() {
  if (t_l.n_slots < dgmax) t_l.n_slots = dgmax;
}
void raise_dgmax() {
  if (dgmax < t_l.n_slots) dgmax = t_l.n_slots;
}

// The chain's values in order.
std::vector<int> values_of(const CChain& c) {
  std::vector<int> v;
  for (int x : c) v.push_back(x);
  return v;
}

// The row of a Poisson-process deposition model's pair of edges; null when
// the pair makes no such model.
const BoundaryPairRow* poisson_pair(const CBoundaryGroup* g) {
  const BoundaryPairRow* pair = boundary_pair(g->start_op, g->end_op);
  return pair && pair->pressure ? pair : nullptr;
}

// Whether the far boundary of a Poisson-process deposition model bounds its
// rate (the last point of its balance term).
bool far_bounds(const BoundaryPairRow& pair, bool far_z) {
  return pair.far_point == FarPoint::always || (pair.far_point == FarPoint::with_depth && far_z);
}

// Whether it is also the last point of its chain of depths: a model with
// members, or a plain pair.
bool far_joins(const BoundaryPairRow& pair, int members, bool far_z) {
  return far_bounds(pair, far_z) && (members > 0 || pair.far_point == FarPoint::always);
}

// The members whose depths the boundaries of g take when they have none: a
// plain start boundary takes the first member of `work`, a plain end boundary
// the last one (when it is another); 0 where a boundary takes none. Only a
// member with a depth gives it.
struct AutomaticDepths {
  int start_from = 0;
  int end_from = 0;
};
AutomaticDepths automatic_depths(const CBoundaryGroup* g, const CChain& work) {
  AutomaticDepths a;
  const int f = work.empty() ? 0 : work.head->value;
  const int l = work.empty() ? 0 : work.tail->value;
  if (!is_defined(z_of(g->start)) && f != 0 && g->start_op == op_boundary && is_defined(z_of(f)))
    a.start_from = f;
  if (!is_defined(z_of(g->end)) && l != 0 && l != f && g->end_op == op_boundary &&
      is_defined(z_of(l)))
    a.end_from = l;
  return a;
}

// Whether the Poisson-process terms of g will designate a pressure term, which
// the fraction moves of its interpolated points call: a chain of at least two
// depths once the boundaries have taken their automatic depths. A zero rate,
// a pair without such a model or a plain boundary left without depth makes
// no term at all.
bool pressure_term_expected(const CBoundaryGroup* g) {
  const BoundaryPairRow* pair = poisson_pair(g);
  if (g->k == 0 || !pair) return false;
  const AutomaticDepths a = automatic_depths(g, g->contents);
  const bool start_z = is_defined(z_of(g->start)) || a.start_from != 0;
  const bool end_z = is_defined(z_of(g->end)) || a.end_from != 0;
  if ((!start_z && g->start_op == op_boundary) || (!end_z && g->end_op == op_boundary))
    return false;
  const int left = g->contents.count() - (a.start_from != 0) - (a.end_from != 0);
  return left > 0 || far_joins(*pair, left, pair->reversed ? start_z : end_z);
}

// Gives boundary b the depth of element m and makes it equal to m, which
// leaves the working list and the associations. Returns 0 when m has no depth.
int automatic_depth(CBoundaryGroup* g, int b, int m, CChain& work) {
  CTimeSample* bs = element(b);
  const double z = z_of(m);
  if (!bs || !is_defined(z)) return 0;
  bs->z = z;
  if (reportfile) {
    std::fprintf(reportfile,
                 "if(!qmd[%d].data){qmd[%d].data={};};\nqmd[%d].autoz=true;\nqmd[%d].data.z=", b, b,
                 b, b);
    write_lg(reportfile, z);
    std::fputs(";\n", reportfile);
  }
  work.remove(m);
  g->associations.remove(m);
  bs->make_equal(m);
  c_l.replace_refs(m, b);
  return 1;
}

// Sets element d's calculator and parameters (d first, then the others).
void set_calculator(int d, Calculator f, std::initializer_list<int> params) {
  CTimeSample* s = element(d);
  if (!s) return;
  s->clear_parameters();
  for (int p : params) s->param.add(p);
  s->calculator = f;
}

// "R_Date b [4]": how the warnings before sampling name element n.
std::string depth_member_text(int n) {
  const CTimeSample* e = element(n);
  if (!e) return "[" + std::to_string(n) + "]";
  return std::string(p_op_name(e->op)) + " " + element_label(*e) + " [" + std::to_string(n) + "]";
}

// Before sampling, the depths that leave depth model g without a state to
// sample: each member that is no boundary and has no depth (warning 331: the
// depth order has no place for it), and each member or boundary whose depth
// runs against the direction that the first two different depths of the
// model, in the order written, set (warning 332, naming it and its neighbour
// before it). Boundaries without a depth take theirs from the members.
void warn_unplaceable_depths(const CBoundaryGroup& g) {
  // The model is named as written ("P_Sequence core"), by the text that the
  // builder kept on the group: it has no sampled element of its own.
  std::string in = std::string(" ") + quilm_string(txt_inside) + " " + p_op_name(g.type);
  if (!g.written_as.empty()) in += " " + g.written_as;
  std::vector<int> order;
  if (g.start) order.push_back(g.start);
  for (const dchain* p = g.contents.head; p; p = p->next) order.push_back(p->value);
  if (g.end) order.push_back(g.end);
  int before = 0, dir = 0;
  char detail[max_line + 1];
  for (int n : order) {
    const CTimeSample* e = element(n);
    if (!e) continue;
    if (!is_defined(e->z)) {
      if (!op_is_boundary(e->op)) warn(txt_depth_missing, (depth_member_text(n) + in).c_str());
      continue;
    }
    if (before) {
      const double zb = z_of(before);
      const int step = e->z > zb ? 1 : (e->z < zb ? -1 : 0);
      if (dir == 0) dir = step;
      if (step != 0 && step != dir) {
        std::snprintf(detail, sizeof detail, "%s z=%lg %s %s z=%lg%s",
                      depth_member_text(n).c_str(), e->z, quilm_string(txt_depth_after),
                      depth_member_text(before).c_str(), zb, in.c_str());
        warn(txt_depth_against_order, detail);
      }
    }
    before = n;
  }
}

}  // namespace

int sortByRisingZ(dchain* x, dchain* y) { return z_of(x->value) > z_of(y->value) ? 1 : 0; }

int sortByFallingZ(dchain* x, dchain* y) { return z_of(x->value) < z_of(y->value) ? 1 : 0; }

void CBoundaryGroup::interpolate_model(int a, int b, double spacing) {
  const int base = t_l.n_slots - 1;
  CTimeSample* holder = element(parent);
  auto enter = [&](int n) {
    depth_list.add_unique(n);
    if (holder) holder->age_depth.add_unique(n);
  };
  enter(a);
  const double za = z_of(a);
  const double zb = z_of(b);
  const int levels = halvings(za, zb, spacing);
  bool ok = levels == 0 || points_fit(a, b, spacing);
  if (!ok) too_many_points();
  const CTimeSample* from = element(a);
  int o = levels > 0 ? 1 << (levels - 1) : 0;
  double u = (zb - za) / 2;
  int v = 1;
  for (int level = 0; ok && level < levels; ++level) {
    for (int k = 0; k < v; ++k) {
      const int n = base + o * (2 * k + 1);
      // Nothing is written through a slot that is not given.
      if (!t_l.addat(n)) {
        too_many_points();
        ok = false;
        break;
      }
      CTimeSample* p = t_l.t(n);
      p->op = op_item_no_distribution;
      p->z = za + (2 * k + 1) * u;
      p->type = from ? from->type : 0;
      p->name = depthModel;
      if (type == op_ordered_pressure) {
        p->calculator = TimeInterpolate;
        p->param.add(n);
        p->param.add(k == 0 ? a : n - o);
        p->param.add(k == v - 1 ? b : n + o);
        p->boundary_group = index;
      }
      depth_list.add(n);
      if (holder) holder->age_depth.add(n);
    }
    o /= 2;
    u /= 2;
    v *= 2;
  }
  raise_dgmax();
  enter(b);
}

void CBoundaryGroup::create_depth_model(int flag) {
  depth_list.clear();
  warn_unplaceable_depths(*this);
  if (!(rate > 0)) {
    depth_list.merge_chain(contents);
    return;
  }

  // Depth range and direction.
  const double zs = z_of(start);
  const double ze = z_of(end);
  double zmin = zs, zmax = zs;
  int dir = depth_unknown;
  if (is_defined(ze)) {
    if (!is_defined(zmax) || ze > zmax) zmax = ze;
    if (!is_defined(zmin) || ze < zmin) zmin = ze;
  }
  if (is_defined(zs) && is_defined(ze))
    dir = ze > zs ? depth_rising : (zs > ze ? depth_falling : 0);
  for (const dchain* p = contents.head; p; p = p->next) {
    const double zm = z_of(p->value);  // an undefined depth compares as the deepest
    if (dir == depth_unknown && p->next) {
      const double zn = z_of(p->next->value);
      if (zn > zm) dir = depth_rising;
      if (zn < zm) dir = depth_falling;
    }
    if (is_defined(zm)) {
      if (!is_defined(zmax) || zm > zmax) zmax = zm;
      if (!is_defined(zmin) || zm < zmin) zmin = zm;
    }
  }
  if (!is_defined(zmin) || !is_defined(zmax) || zmin == zmax || dir == depth_unknown) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }
  int (*by_depth)(dchain*, dchain*) = dir == depth_rising ? sortByRisingZ : sortByFallingZ;
  contents.sort(by_depth);
  if ((zmax - zmin) * rate > max_depth_points) rate = max_depth_points / (zmax - zmin);

  // The model's two result-file items.
  raise_to_free_numbers();
  if (t_l.n_slots + 2 > max_elements) {
    too_many_points();
    return;
  }
  report_inf(t_l.n_slots, 0, op_report_only_65, "", 0, 0, 0, 0, nullptr);
  t_l.n_slots++;
  report_inf(t_l.n_slots, 0, op_group, "", 0, 0, 0, 0, nullptr);
  if (reportfile)
    std::fprintf(reportfile, "qmd[%d].type=\"%s\";\n", t_l.n_slots,
                 report_type_name(report_type(op_group)));
  t_l.n_slots++;
  raise_dgmax();

  // Points only where their fraction moves will have a designated term to
  // call; once the element tables are full, no more points.
  double spacing = 1 / rate;
  if (type == op_ordered_pressure && !pressure_term_expected(this))
    spacing = std::numeric_limits<double>::infinity();
  auto between = [&](int a, int b) {
    if (std::isfinite(spacing) && !points_fit(a, b, spacing)) {
      too_many_points();
      spacing = std::numeric_limits<double>::infinity();
    }
    interpolate_model(a, b, spacing);
  };

  const std::vector<int> members = values_of(contents);
  if (members.empty()) between(start, end);
  for (size_t i = 0; i < members.size(); ++i) {
    const int m = members[i];
    const bool m_z = is_defined(z_of(m));
    if (i == 0 && is_defined(zs) && m_z) {
      between(start, m);
      if (flag && !add_constraint_or_warn(start, m)) flag = 0;
    }
    if (i + 1 < members.size() && m_z && is_defined(z_of(members[i + 1])))
      between(m, members[i + 1]);
    if (i + 1 == members.size() && is_defined(ze) && m_z) {
      between(m, end);
      if (flag && !add_constraint_or_warn(m, end)) flag = 0;
    }
  }

  depth_list.merge_chain(contents);
  depth_list.sort(by_depth);
  if (CTimeSample* holder = element(parent)) holder->age_depth.sort(by_depth);

  if (!flag) return;
  for (size_t i = 0; i < members.size(); ++i) {
    const int m = members[i];
    int ok = 1;
    if (i == 0 && is_defined(zs)) ok = add_constraint_or_warn(start, m);
    if (ok && i + 1 < members.size())
      ok = add_constraint_or_warn(m, members[i + 1]);
    else if (ok && is_defined(ze))
      ok = add_constraint_or_warn(m, end);
    if (!ok) return;
  }
}

namespace {

// The boundary of a pair's row that its shapes start from, and the other.
int near_boundary(const BoundaryPairRow& pair, const CBoundaryGroup& g) {
  return pair.reversed ? g.end : g.start;
}
int far_boundary(const BoundaryPairRow& pair, const CBoundaryGroup& g) {
  return pair.reversed ? g.start : g.end;
}

// Fixed-shape deposition: every point of the depth list follows from the two
// boundaries. The boundaries themselves stay sampled: a boundary made a
// function of itself would never move.
void fixed_shape_deposition(CBoundaryGroup& g) {
  const BoundaryPairRow* pair = boundary_pair(g.start_op, g.end_op);
  if (!pair || (!pair->fixed_deposition && !pair->free_deposition)) {
    warn(txt_model_invalid, p_op_name(g.type));
    return;
  }
  const std::vector<int> points = values_of(g.depth_list);
  const int near = near_boundary(*pair, g);
  const int far = far_boundary(*pair, g);
  // Without a depth of the far boundary (or without a fixed shape), the
  // points follow the free shape, up to the point next to the far boundary,
  // which stays sampled.
  const int last = pair->reversed ? points.front() : points.back();
  const bool fixed = pair->fixed_deposition && (is_defined(z_of(far)) || !pair->free_deposition);
  for (int d : points) {
    if (d == g.start || d == g.end) continue;
    if (fixed)
      set_calculator(d, pair->fixed_deposition, {d, near, far});
    else if (d != last)
      set_calculator(d, pair->free_deposition, {d, near, far, last});
  }
}

// Poisson-process deposition: a balance term, the members' own priors, and
// one deposition term per interval of the chain of depths from the near
// boundary through the members (to the far boundary when it joins), written
// in the members' order. The interval next to the near boundary is the
// designated pressure term of the depth-point moves.
void poisson_deposition(CBoundaryGroup& g) {
  const BoundaryPairRow* pair = poisson_pair(&g);
  if (!pair) {
    warn(txt_model_invalid, p_op_name(g.type));
    return;
  }
  const int near = near_boundary(*pair, g);
  const int far = far_boundary(*pair, g);
  const bool far_z = is_defined(z_of(far));
  const std::vector<int> members = values_of(g.contents);
  std::vector<int> chain = members;
  if (pair->reversed) std::reverse(chain.begin(), chain.end());
  const int beyond = chain.empty() ? 0 : chain.back();  // the member farthest from near
  const int members_n = static_cast<int>(members.size());
  chain.insert(chain.begin(), near);
  if (far_joins(*pair, members_n, far_z)) chain.push_back(far);

  const int zr = pair->far_point == FarPoint::always ? far : beyond;
  if (zr != 0 && z_of(near) == z_of(zr)) warn(txt_model_invalid, "z range zero");

  // The boundaries shaping the rate, of a pair with shaped edges.
  const int shape1 = pair->member_prior ? near : 0;
  const int shape2 = pair->member_prior ? far : 0;
  // A balance or deposition term between two points; none names the start-up
  // curve's element 0 as a point (a model without members has no farthest
  // member).
  auto deposition_term = [&](TermFunction fn, int x, int y) -> CProportion* {
    if (x == 0 || y == 0) return nullptr;
    CProportion* p = add_term_or_warn(fn, 0, x, y);
    if (!p) return nullptr;
    p->k = g.k;
    p->param[6] = g.scale;
    p->param[3] = shape1;
    p->param[4] = shape2;
    return p;
  };
  const int balance_end = far_bounds(*pair, far_z) ? far : beyond;
  if (balance_end != 0 && !deposition_term(pair->balance, near, balance_end)) return;
  if (pair->member_prior)
    for (int x : members)
      if (!add_term_or_warn(pair->member_prior, x, near, far)) return;
  const int intervals = static_cast<int>(chain.size()) - 1;
  CProportion* designated = nullptr;
  for (int i = 0; i < intervals; ++i) {
    const int at = pair->reversed ? intervals - 1 - i : i;
    CProportion* p = deposition_term(pair->pressure, chain[at], chain[at + 1]);
    if (!p) return;
    if (at == 0) designated = p;
  }
  if (designated) {
    g.pressure_fn = designated->func;
    for (int i : {3, 4, 6, term_entry_self}) g.pressure_params[i] = designated->param[i];
  }
}

}  // namespace

void CBoundaryGroup::depth_model_probabilities() {
  const bool pressure = type == op_ordered_pressure;
  if (pressure) {
    create_depth_model(1);
    p_l.log_mode = prob_log;
    if (k == 0) {
      warn(txt_model_invalid, "k value not above 0");
      return;
    }
  } else {
    create_depth_model(0);
    if (depth_list.empty()) return;
  }
  CChain& work = pressure ? contents : depth_list;
  CTimeSample* s = element(start);
  CTimeSample* e = element(end);
  if (!s || !e) return;
  const AutomaticDepths a = automatic_depths(this, work);
  if (a.start_from) automatic_depth(this, start, a.start_from, work);
  if (a.end_from) automatic_depth(this, end, a.end_from, work);
  // A fixed-shape model whose only point became its start boundary has no
  // point left to place.
  if (!pressure && depth_list.empty()) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }
  if ((!is_defined(s->z) && start_op == op_boundary) ||
      (!is_defined(e->z) && end_op == op_boundary)) {
    warn(txt_model_invalid, "z value undefined");
    return;
  }
  if (!add_constraint_or_warn(start, end)) return;
  if (pressure)
    poisson_deposition(*this);
  else
    fixed_shape_deposition(*this);
}
