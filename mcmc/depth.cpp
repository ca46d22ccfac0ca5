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
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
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

bool defined(double x) { return x != undefined_value; }

CTimeSample* sample(int n) { return (n != 0 && t_l.exists(n)) ? t_l.t(n) : nullptr; }

// Depth of element n; undefined_value when it has none (or does not exist).
double z_of(int n) {
  const CTimeSample* s = sample(n);
  return s ? s->z : undefined_value;
}

// Halvings of the depth range |zb - za| until it is no wider than spacing.
int halvings(double za, double zb, double spacing) {
  if (!defined(za) || !defined(zb) || !(spacing > 0) || !std::isfinite(spacing)) return 0;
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

int pair_is(const CBoundaryGroup* g, int s, int e) { return g->start_op == s && g->end_op == e; }

// 1 for the pairs of boundary ops that have deposition priors or calculators.
int pair_listed(const CBoundaryGroup* g) {
  return pair_is(g, op_boundary, op_boundary) || pair_is(g, op_boundary, op_boundary_exponential) ||
         pair_is(g, op_boundary_exponential, op_boundary) ||
         pair_is(g, op_boundary, op_boundary_ramp) || pair_is(g, op_boundary_ramp, op_boundary);
}

// Whether the Poisson-process terms of g will designate a pressure term, which
// the fraction moves of its interpolated points call. Follows the steps of
// depth_model_probabilities: a zero rate, an unlisted pair, an op-25 boundary
// left without depth, or (for pairs other than two plain boundaries) no member
// left after the automatic depths make no designated term.
bool pressure_term_expected(const CBoundaryGroup* g) {
  if (g->k == 0 || !pair_listed(g)) return false;
  const int members = g->contents.count();
  bool start_z = defined(z_of(g->start));
  bool end_z = defined(z_of(g->end));
  int taken = 0;
  if (!start_z && g->start_op == op_boundary && members > 0 &&
      defined(z_of(g->contents.head->value))) {
    start_z = true;
    ++taken;
  }
  if (!end_z && g->end_op == op_boundary && members > 1 && defined(z_of(g->contents.tail->value))) {
    end_z = true;
    ++taken;
  }
  if ((!start_z && g->start_op == op_boundary) || (!end_z && g->end_op == op_boundary))
    return false;
  return pair_is(g, op_boundary, op_boundary) || members - taken > 0;
}

// Gives boundary b the depth of element m and makes it equal to m, which
// leaves the working list and the associations. Returns 0 when m has no depth.
int automatic_depth(CBoundaryGroup* g, int b, int m, CChain& work) {
  CTimeSample* bs = sample(b);
  const double z = z_of(m);
  if (!bs || !defined(z)) return 0;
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
  CTimeSample* s = sample(d);
  if (!s) return;
  s->clear_parameters();
  for (int p : params) s->param.add(p);
  s->calculator = f;
}

}  // namespace

int sortByRisingZ(dchain* x, dchain* y) { return z_of(x->value) > z_of(y->value) ? 1 : 0; }

int sortByFallingZ(dchain* x, dchain* y) { return z_of(x->value) < z_of(y->value) ? 1 : 0; }

void CBoundaryGroup::interpolate_model(int a, int b, double spacing) {
  const int base = t_l.n_slots - 1;
  CTimeSample* holder = sample(parent);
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
  const CTimeSample* from = sample(a);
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
  if (!(rate > 0)) {
    depth_list.merge_chain(contents);
    return;
  }

  // Depth range and direction.
  const double zs = z_of(start);
  const double ze = z_of(end);
  double zmin = zs, zmax = zs;
  int dir = depth_unknown;
  if (defined(ze)) {
    if (!defined(zmax) || ze > zmax) zmax = ze;
    if (!defined(zmin) || ze < zmin) zmin = ze;
  }
  if (defined(zs) && defined(ze)) dir = ze > zs ? depth_rising : (zs > ze ? depth_falling : 0);
  for (const dchain* p = contents.head; p; p = p->next) {
    const double zm = z_of(p->value);  // an undefined depth compares as the deepest
    if (dir == depth_unknown && p->next) {
      const double zn = z_of(p->next->value);
      if (zn > zm) dir = depth_rising;
      if (zn < zm) dir = depth_falling;
    }
    if (defined(zm)) {
      if (!defined(zmax) || zm > zmax) zmax = zm;
      if (!defined(zmin) || zm < zmin) zmin = zm;
    }
  }
  if (!defined(zmin) || !defined(zmax) || zmin == zmax || dir == depth_unknown) {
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
    const bool m_z = defined(z_of(m));
    if (i == 0 && defined(zs) && m_z) {
      between(start, m);
      if (flag && !add_constraint_or_warn(start, m)) flag = 0;
    }
    if (i + 1 < members.size() && m_z && defined(z_of(members[i + 1]))) between(m, members[i + 1]);
    if (i + 1 == members.size() && defined(ze) && m_z) {
      between(m, end);
      if (flag && !add_constraint_or_warn(m, end)) flag = 0;
    }
  }

  depth_list.merge_chain(contents);
  depth_list.sort(by_depth);
  if (CTimeSample* holder = sample(parent)) holder->age_depth.sort(by_depth);

  if (!flag) return;
  for (size_t i = 0; i < members.size(); ++i) {
    const int m = members[i];
    int ok = 1;
    if (i == 0 && defined(zs)) ok = add_constraint_or_warn(start, m);
    if (ok && i + 1 < members.size())
      ok = add_constraint_or_warn(m, members[i + 1]);
    else if (ok && defined(ze))
      ok = add_constraint_or_warn(m, end);
    if (!ok) return;
  }
}

void CBoundaryGroup::depth_model_probabilities() {
  const bool pressure = type == op_ordered_pressure;
  if (pressure) {
    create_depth_model(1);
    p_l.log_mode = prob_log;
    if (k == 0) {
      warn(txt_model_invalid, "zero k value");
      return;
    }
  } else {
    create_depth_model(0);
    if (depth_list.empty()) return;
  }
  CChain& work = pressure ? contents : depth_list;
  const int f = work.empty() ? 0 : work.head->value;
  const int l = work.empty() ? 0 : work.tail->value;
  CTimeSample* s = sample(start);
  CTimeSample* e = sample(end);
  if (!s || !e) return;
  if (!defined(s->z) && f != 0 && start_op == op_boundary) automatic_depth(this, start, f, work);
  if (!defined(e->z) && l != 0 && l != f && end_op == op_boundary)
    automatic_depth(this, end, l, work);
  // A fixed-shape model whose only point became its start boundary has no
  // point left to place.
  if (!pressure && depth_list.empty()) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }
  if ((!defined(s->z) && start_op == op_boundary) || (!defined(e->z) && end_op == op_boundary)) {
    warn(txt_model_invalid, "z value undefined");
    return;
  }
  if (!add_constraint_or_warn(start, end)) return;

  const bool zs = defined(s->z);
  const bool ze = defined(e->z);

  if (!pressure) {
    // Fixed-shape deposition: every point of the depth list follows from the
    // two boundaries. The boundaries themselves stay sampled: a boundary made
    // a function of itself would never move.
    const int first = depth_list.head->value;
    const int last = depth_list.tail->value;
    const std::vector<int> points = values_of(depth_list);
    auto each_point = [&](bool skip_first, bool skip_last, auto fn) {
      for (int d : points) {
        if (d == start || d == end) continue;
        if ((skip_first && d == first) || (skip_last && d == last)) continue;
        fn(d);
      }
    };
    if (pair_is(this, op_boundary, op_boundary)) {
      each_point(false, false, [&](int d) {
        set_calculator(d, TimeUniformDeposition, {d, start, end});
      });
    } else if (pair_is(this, op_boundary, op_boundary_exponential)) {
      each_point(false, true, [&](int d) {
        set_calculator(d, TimeExpDeposition, {d, start, end, last});
      });
    } else if (pair_is(this, op_boundary_exponential, op_boundary)) {
      each_point(true, false, [&](int d) {
        set_calculator(d, TimeExpDeposition, {d, end, start, first});
      });
    } else if (pair_is(this, op_boundary, op_boundary_ramp)) {
      if (ze)
        each_point(false, false, [&](int d) {
          set_calculator(d, TimeRampDeposition, {d, start, end});
        });
      else
        each_point(false, true, [&](int d) {
          set_calculator(d, TimeFreeRampDeposition, {d, start, end, last});
        });
    } else if (pair_is(this, op_boundary_ramp, op_boundary)) {
      if (zs)
        each_point(false, false, [&](int d) {
          set_calculator(d, TimeRampDeposition, {d, end, start});
        });
      else
        each_point(true, false, [&](int d) {
          set_calculator(d, TimeFreeRampDeposition, {d, end, start, first});
        });
    } else {
      warn(txt_model_invalid, p_op_name(type));
    }
    return;
  }

  // Poisson-process deposition: a balance term, the members' own priors, and
  // one deposition term per interval in depth order.
  if (!pair_listed(this)) {
    warn(txt_model_invalid, p_op_name(type));
    return;
  }
  const std::vector<int> m = values_of(contents);
  const int m1 = m.empty() ? 0 : m.front();
  const int mn = m.empty() ? 0 : m.back();
  const int n = static_cast<int>(m.size());

  TermFunction balance_fn = LnPropBalance;
  TermFunction pressure_fn_of_pair = LnPropPressure;
  TermFunction member_fn = nullptr;
  int zr1 = start, zr2 = end;    // the z range compared
  int bal1 = start, bal2 = end;  // the balance term's points
  int end1 = 0, end2 = 0;        // the boundaries shaping the rate
  int member1 = 0, member2 = 0;  // boundaries of the per-member terms
  bool designate_last = false;
  std::vector<std::pair<int, int>> intervals;
  if (pair_is(this, op_boundary, op_boundary)) {
    if (n == 0) intervals.push_back({start, end});
    if (n > 0) intervals.push_back({start, m1});
    for (int i = 0; i + 1 < n; ++i) intervals.push_back({m[i], m[i + 1]});
    if (n > 0) intervals.push_back({mn, end});
  } else if (pair_is(this, op_boundary, op_boundary_exponential) ||
             pair_is(this, op_boundary, op_boundary_ramp)) {
    const bool ramp = end_op == op_boundary_ramp;
    balance_fn = ramp ? LnPropLinearBalance : LnPropExponentialBalance;
    pressure_fn_of_pair = ramp ? LnPropLinearPressure : LnPropExponentialPressure;
    member_fn = ramp ? PropRamp : PropExponential;
    zr1 = start;
    zr2 = mn;
    bal1 = start;
    bal2 = (ramp && ze) ? end : mn;
    end1 = start;
    end2 = end;
    member1 = start;
    member2 = end;
    if (n > 0) intervals.push_back({start, m1});
    for (int i = 0; i + 1 < n; ++i) intervals.push_back({m[i], m[i + 1]});
    if (ramp && ze && n > 0) intervals.push_back({mn, end});
  } else {
    const bool ramp = start_op == op_boundary_ramp;
    balance_fn = ramp ? LnPropLinearBalance : LnPropExponentialBalance;
    pressure_fn_of_pair = ramp ? LnPropLinearPressure : LnPropExponentialPressure;
    member_fn = ramp ? PropRamp : PropExponential;
    zr1 = end;
    zr2 = m1;
    bal1 = end;
    bal2 = (ramp && zs) ? start : m1;
    end1 = end;
    end2 = start;
    member1 = end;
    member2 = start;
    designate_last = true;
    if (ramp && zs && n > 0) intervals.push_back({m1, start});
    for (int i = 0; i + 1 < n; ++i) intervals.push_back({m[i + 1], m[i]});
    if (n > 0) intervals.push_back({end, mn});
  }

  if (zr1 != 0 && zr2 != 0 && z_of(zr1) == z_of(zr2)) warn(txt_model_invalid, "z range zero");

  // A balance or deposition term between two points; none names the start-up
  // curve's element 0 as a point (a model without members has no mn or m1).
  auto deposition_term = [&](TermFunction fn, int x, int y) -> CProportion* {
    if (x == 0 || y == 0) return nullptr;
    CProportion* p = add_term_or_warn(fn, 0, x, y);
    if (!p) return nullptr;
    p->k = k;
    p->param[6] = scale;
    p->param[3] = end1;
    p->param[4] = end2;
    return p;
  };
  if (bal1 != 0 && bal2 != 0 && !deposition_term(balance_fn, bal1, bal2)) return;
  if (member_fn)
    for (int x : m)
      if (!add_term_or_warn(member_fn, x, member1, member2)) return;
  CProportion* designated = nullptr;
  for (const auto& iv : intervals) {
    CProportion* p = deposition_term(pressure_fn_of_pair, iv.first, iv.second);
    if (!p) return;
    if (!designated || designate_last) designated = p;
  }
  if (designated) {
    pressure_fn = designated->func;
    for (int i : {3, 4, 6, term_entry_self}) pressure_params[i] = designated->param[i];
  }
}
