// Element tree and element tables: the CDateGroup element, the placing of new
// elements, numbering, name resolution, report kinds, parameter text and the
// property look-up.
#include "model/calstruc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dist/arrayalg.h"
#include "model/calcomm.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

CDateGroup* dg[max_elements];
realarray* likelihood_memory[max_elements];
realarray* posterior_memory[max_elements];
int dgmax = 1;
int count_xrefboundaries = 0;
int add_success_level = 0;
result YearResult;
std::vector<CDateGroup*>* group_creation_log = nullptr;

namespace {

// Every element that exists. Elements reach the command language's values and
// variables as bare pointers; the reader checks them here before use.
std::unordered_set<const CDateGroup*>& live_groups() {
  static std::unordered_set<const CDateGroup*> live;
  return live;
}

char* copy_text(const char* s) {
  if (!s) s = "";
  const size_t n = std::strlen(s);
  char* c = static_cast<char*>(std::malloc(n + 1));
  if (c) std::memcpy(c, s, n + 1);
  return c;
}

// "%lg" of v; a value that is not finite is written "NaN" so that it never
// reaches the result file as "nan" or "inf".
std::string num(double v) {
  if (!std::isfinite(v)) return "NaN";
  char b[40];
  std::snprintf(b, sizeof b, "%lg", v);
  return b;
}

void copy_out(char* out, std::size_t size, const std::string& s) {
  if (!out || size == 0) return;
  const std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

bool op_in(int op, std::initializer_list<int> ops) {
  for (int o : ops)
    if (o == op) return true;
  return false;
}

// Name compared by the duplicate check: one leading '=' and then one leading
// '@' dropped.
const char* stripped_name(const char* n) {
  if (*n == '=') n++;
  if (*n == '@') n++;
  return n;
}

bool is_reference(CDateGroup* e) { return e->effective_op() == op_reference || e->name[0] == '='; }

}  // namespace

bool group_alive(const CDateGroup* p) { return p && live_groups().count(p) != 0; }

int op_type(int op) {
  static const signed char table[107] = {
      // 0..21: none
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      2,  // 22
      5,  // 23
      5,  // 24
      6,  // 25
      3,  // 26
      1,  // 27
      3,  // 28
      3,  // 29
      5,  // 30
      2,  // 31
      4,  // 32
      2,  // 33
      1,  // 34
      5,  // 35
      0,  // 36
      5,  // 37
      2,  // 38
      4,  // 39
      3,  // 40
      3,  // 41
      5,  // 42
      1,  // 43
      1,  // 44
      5,  // 45
      1,  // 46
      3,  // 47
      1,  // 48
      2,  // 49
      2,  // 50
      5,  // 51
      3,  // 52
      5,  // 53
      1,  // 54
      2,  // 55
      4,  // 56
      0,  // 57
      1,  // 58
      0,  // 59
      5,  // 60
      1,  // 61
      5,  // 62
      2,  // 63
      3,  // 64
      5,  // 65
      1,  // 66
      1,  // 67
      5,  // 68
      2,  // 69
      2,  // 70
      1,  // 71
      2,  // 72
      2,  // 73
      5,  // 74
      5,  // 75
      1,  // 76
      3,  // 77
      3,  // 78
      1,  // 79
      1,  // 80
      5,  // 81
      0,  // 82
      3,  // 83
      1,  // 84
      2,  // 85
      5,  // 86
      4,  // 87
      6,  // 88
      5,  // 89
      3,  // 90
      3,  // 91
      2,  // 92
      1,  // 93
      2,  // 94
      6,  // 95
      1,  // 96
      1,  // 97
      1,  // 98
      2,  // 99
      3,  // 100
      1,  // 101
      2,  // 102
      3,  // 103
      2,  // 104
      1,  // 105
      6,  // 106
  };
  if (op < 0 || op > 106) return optype_none;
  return table[op];
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

CDateGroup::CDateGroup(int o, const char* n)
    : op(o),
      number(0),
      own_number(0),
      gap(0),
      gerror(0),
      offset(0),
      oerror(0),
      question(0),
      outlier_model(0),
      has_transition(0),
      edge_shape('t'),
      outlier_prior(0),
      outlier_name(nullptr),
      outlier_type('t'),
      type(report_type(o)),
      multiplier(1.0),
      merror(0),
      data(nullptr),
      z(undefined_value),
      name(copy_text(n)),
      filename(nullptr),
      next(nullptr),
      previous(nullptr),
      parent(nullptr),
      param_element(nullptr),
      operator_char(' '),
      data_cache(nullptr),
      item_value(0),
      item_error(0),
      item_extra(0),
      item_res(0),
      calib(0),
      deltaR(0),
      first(nullptr),
      last(nullptr),
      k(0),
      rate(0),
      name1(nullptr),
      name2(nullptr),
      number1(0),
      number2(0),
      mix(0),
      mix_error(0),
      prior_number(0),
      prior_posterior(0),
      axis_from(30001),
      axis_to(30001),
      sap_const(0),
      sap_coef_b(0),
      sap_coef_d(0),
      sap_sigma(0),
      mix_sample(0),
      owns_param_element(false),
      param_holder(nullptr),
      type_busy(false) {
  clear_result(&constant);
  live_groups().insert(this);
  if (group_creation_log) group_creation_log->push_back(this);
}

CDateGroup::~CDateGroup() {
  live_groups().erase(this);
  if (own_number > 0 && own_number < max_elements && dg[own_number] == this)
    dg[own_number] = nullptr;
  // Children: containers and outlier models own them. The walk follows next
  // until it arrives back here (or at a broken end).
  CDateGroup* c = first;
  first = last = nullptr;
  while (c && c != this) {
    CDateGroup* n = c->next;
    c->parent = nullptr;
    c->next = c->previous = nullptr;
    delete c;
    c = n;
  }
  if (param_holder) {
    param_holder->param_element = nullptr;
    param_holder->owns_param_element = false;
    param_holder = nullptr;
  }
  if (owns_param_element && param_element) {
    CDateGroup* p = param_element;
    param_element = nullptr;
    p->param_holder = nullptr;
    delete p;
  }
  ttdataholder* d = data;
  while (d) {
    ttdataholder* n = d->next;
    delete d;
    d = n;
  }
  std::free(name);
  std::free(filename);
  std::free(outlier_name);
  std::free(name1);
  std::free(name2);
}

int CDateGroup::effective_op() const {
  switch (op) {
    case op_group_precedes_children_alias:
      return op_group_precedes_children;
    case op_group_follows_children_alias:
      return op_group_follows_children;
    case op_expression:
      if (operator_char == '&') return op_likelihood_product;
      if (operator_char == '<') return op_ordered_group;
      if (operator_char == '|') return op_sum;
      return op;
    default:
      return op;
  }
}

void CDateGroup::ren_filename(const char* text) {
  std::free(filename);
  filename = text ? copy_text(text) : nullptr;
}

void CDateGroup::ren_name(const char* text) {
  char* c = copy_text(text);
  if (!c) return;
  std::free(name);
  name = c;
}

void CDateGroup::fill_item(double a, double b, double c) {
  const int eop = effective_op();
  if (op_type(eop) == optype_item) {
    item_error = b;
    item_res = c != 0 ? c : b;
    if (eop == op_calendar_date || eop == op_calendar_date_simulated || eop == op_c14_simulated) {
      item_value = offsdate(a);
      if (!bcad) {
        // Values given as BP: the axis is reversed, so the two errors change places.
        item_error = c != 0 ? c : b;
        item_res = b;
      }
    } else {
      item_value = a;
    }
  } else if (eop == op_curve_offset) {
    item_value = a;
    item_error = b;
  } else if (eop == op_axis) {
    axis_from = offsdate(a);
    axis_to = offsdate(b);
  }
}

void CDateGroup::fill_oper(const char* a, const char* b) {
  std::free(name1);
  std::free(name2);
  name1 = copy_text(a);
  name2 = copy_text(b);
  number1 = number2 = 0;
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------

int CDateGroup::child_count() const {
  int n = 0;
  for (CDateGroup* c = first; c && c != this; c = c->next) n++;
  return n;
}

void CDateGroup::append_child(CDateGroup* child) {
  child->parent = this;
  child->next = this;
  if (!first) {
    first = last = child;
    child->previous = this;
  } else {
    last->next = child;
    child->previous = last;
    last = child;
  }
}

void CDateGroup::unlink_child(CDateGroup* child) {
  if (!child || child->parent != this) return;
  CDateGroup* p = child->previous;
  CDateGroup* n = child->next;
  if (first == child) first = (n == this) ? nullptr : n;
  if (last == child) last = (p == this) ? nullptr : p;
  if (p && p != this) p->next = n;
  if (n && n != this) n->previous = p;
  if (!first) last = nullptr;
  if (first) first->previous = this;
  if (last) last->next = this;
  child->parent = child->next = child->previous = nullptr;
}

bool CDateGroup::has_ancestor(const CDateGroup* a) const {
  for (const CDateGroup* e = this; e; e = e->parent)
    if (e == a) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Gaps, offsets and outlier specifications
// ---------------------------------------------------------------------------

namespace {
// Last child of r, stepping backwards over children of the classes in skip.
CDateGroup* last_child_skipping(CDateGroup* r, std::initializer_list<int> skip) {
  for (CDateGroup* c = r->last; c && c != r; c = c->previous) {
    bool skipped = false;
    for (int s : skip)
      if (c->op_class() == s) skipped = true;
    if (!skipped) return c;
  }
  return nullptr;
}
bool gap_receiver_class(CDateGroup* r) {
  const int cls = r->op_class();
  return cls == optype_group || cls == optype_derived;
}
}  // namespace

void CDateGroup::def_gap(double v, double e) {
  if (!gap_receiver_class(this)) return;
  CDateGroup* t = last_child_skipping(this, {optype_none, optype_pair});
  if (!t || op_in(t->effective_op(), {22, 31, 33, 49, 50, 55, 63, 69, 70, 72, 92})) return;
  t->gap = v;
  t->gerror = e;
}

void CDateGroup::def_offset(double v, double e) {
  if (!gap_receiver_class(this)) return;
  CDateGroup* t = last_child_skipping(this, {optype_none, optype_pair});
  if (!t || t->op_class() == optype_group) return;
  t->offset = v;
  t->oerror = e;
}

void CDateGroup::def_quest(double prob, const char* model) {
  if (!gap_receiver_class(this)) return;
  const int eop = effective_op();
  if (eop == op_calendar_weighted_mean || eop == op_c14_weighted_mean) {
    if (prob != 0) {
      outlier_prior = prob;
      if (model && *model) {
        // The model name goes to the element that is receiving children.
        CDateGroup* holder = reading_group ? reading_group : this;
        std::free(holder->outlier_name);
        holder->outlier_name = copy_text(model);
      }
    } else {
      question = !question;
    }
    return;
  }
  CDateGroup* t =
      last_child_skipping(this, {optype_none, optype_pair, optype_setting, optype_boundary});
  if (!t ||
      op_in(t->effective_op(), {22, 31, 33, 49, 50, 55, 63, 69, 70, 72, 73, 85, 92, 102, 104}))
    return;
  if (prob != 0)
    t->outlier_prior = prob;
  else
    t->question = !t->question;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void CDateGroup::inappropriate(CDateGroup* child) {
  if (child) {
    std::string d = p_op_name(child->effective_op());
    d += ' ';
    d += quilm_string(txt_inside);
    d += ' ';
    d += p_op_name(effective_op());
    error(2, quilm_string(txt_not_accepted), d.c_str());
    if (child->parent == this) child->parent = nullptr;
    if (!child->parent && group_alive(child)) delete child;
  }
  add_success_level = 0;
}

void gaperror(double v) {
  std::string d = quilm_string(txt_gap_error_set);
  d += ' ';
  d += num(wrdate(v));
  error(2, quilm_string(txt_gap_error), d.c_str());
}

void negerror() { error(2, quilm_string(txt_negative_error), quilm_string(txt_made_positive)); }

double extract_value(const char* text, double base) {
  double v = 0;
  if (!text || std::sscanf(text, "%lf", &v) != 1 || !std::isfinite(v)) {
    error(2, quilm_string(txt_no_multiplier_number), text ? text : "");
    return base;
  }
  if (std::strchr(text, '%')) return base * v / 100.0;
  return v;
}

// ---------------------------------------------------------------------------
// Placing an element
// ---------------------------------------------------------------------------

void CDateGroup::add_group(CDateGroup* child) {
  // A child that is already placed, is this element or contains it would
  // make a second owner or a ring: it is left where it is.
  if (!child || !group_alive(child) || child->parent || child == this || has_ancestor(child)) {
    add_success_level = 0;
    return;
  }
  const int ccls = child->op_class();
  if (ccls == optype_none) {
    add_success_level = 0;
    return;
  }
  child->parent = this;
  const int rop = effective_op();
  const int cop = child->effective_op();
  const int rcls = op_class();

  if (rop == op_calendar_weighted_mean &&
      !op_in(cop, {23, 24, 26, 27, 30, 34, 42, 45, 51, 53, 60, 65, 68, 75})) {
    inappropriate(child);
    return;
  }
  if (rop == op_c14_weighted_mean &&
      !op_in(cop, {23, 24, 26, 30, 51, 53, 60, 65, 68, 75, 76, 79, 80})) {
    inappropriate(child);
    return;
  }

  // Checks by the child's class.
  if (ccls == optype_item && cop != op_uniform) {
    if (child->item_error < 0) {
      negerror();
      child->item_error = -child->item_error;
    }
    if (child->item_res < 0) {
      negerror();
      child->item_res = -child->item_res;
    }
  } else if (ccls == optype_group && op_in(cop, {73, 85, 102, 104})) {
    if (CDateGroup* lc = child->last_constrainable()) {
      lc->gap = 0;
      lc->gerror = 0;
    }
  } else if (ccls == optype_derived || ccls == optype_pair || ccls == optype_boundary) {
    if (op_in(cop, {41, 91, 100})) {
      if (rop != op_boundary) {
        inappropriate(child);
        return;
      }
      if (cop == op_transition) has_transition = 1;
    }
  }

  auto absorb = [&]() {
    child->parent = nullptr;
    delete child;
    add_success_level = 2;
  };

  // By the receiver's class.
  if (rcls == optype_item) {
    if (cop == op_gap) {
      gap = child->item_value;
      gerror = child->item_error;
      absorb();
      return;
    }
    if (cop == op_offset) {
      offset = child->item_value;
      oerror = child->item_error;
      absorb();
      return;
    }
  }
  if (rcls == optype_item || rcls == optype_none || rcls == optype_setting) {
    if (rop == op_curve && filename && *filename) {
      if (cop == op_curve_gap) {
        gap = child->item_value;
        gerror = child->item_error;
        absorb();
        return;
      }
      if (cop == op_curve_offset) {
        offset = child->item_value;
        oerror = child->item_error;
        absorb();
        return;
      }
    }
    if (rop == op_curve) error(2, quilm_string(txt_curve_child), name);
    child->parent = nullptr;
    delete child;
    add_success_level = 0;
    return;
  }
  if (rcls == optype_pair) {
    if (rop == op_curve_mix && cop == op_curve_gap) {
      gap = child->item_value;
      gerror = child->item_error;
      absorb();
      return;
    }
    if (rop == op_curve_mix && cop == op_curve_offset) {
      offset = child->item_value;
      oerror = child->item_error;
      absorb();
      return;
    }
    inappropriate(child);
    return;
  }

  // Containers (classes 2, 3, 6).
  switch (cop) {
    case op_gap: {
      if (rop == op_container) {
        inappropriate(child);
        return;
      }
      if (child->item_error < 0) {
        gaperror(std::fabs(child->item_error));
        child->item_error = -child->item_error;
      }
      if (rcls == optype_derived && child->item_error != 0) {
        gaperror(0);
        child->item_error = 0;
      }
      if (rop == op_ordered_gaussian_gap && child->item_error < resol) {
        gaperror(resol);
        child->item_error = resol;
      }
      def_gap(child->item_value, child->item_error);
      absorb();
      return;
    }
    case op_offset:
      def_offset(child->item_value, child->item_error);
      absorb();
      return;
    case op_outlier_prior:
      if (rop == op_container) {
        inappropriate(child);
        return;
      }
      def_quest(child->outlier_prior, child->name);
      absorb();
      return;
    case op_curve_gap: {
      if (!last) {
        inappropriate(child);
        return;
      }
      const int lop = last->effective_op();
      child->parent = nullptr;
      if (lop == op_curve || lop == op_curve_mix)
        last->add_group(child);
      else
        last->inappropriate(child);
      return;
    }
    default:
      break;
  }

  if (rcls == optype_group) {
    child->multiplier = multiplier;
    child->merror = merror;
    if (cop == op_multiplier_error) merror = extract_value(child->name, multiplier);
    if (cop == op_multiplier) multiplier = extract_value(child->name, 1.0);
  } else {
    if (ccls == optype_group && cop != op_group_precedes_children &&
        cop != op_group_follows_children) {
      inappropriate(child);
      return;
    }
    if (cop == op_multiplier) {
      if (multiplier != 1)
        error(2, quilm_string(txt_second_multiplier),
              quilm_string(op_multiplier + txt_op_name_base));
      multiplier = extract_value(child->name, 1.0);
    }
    if (cop == op_multiplier_error) {
      if (merror != 0)
        error(2, quilm_string(txt_second_multiplier),
              quilm_string(op_multiplier_error + txt_op_name_base));
      merror = extract_value(child->name, multiplier);
    }
  }
  if (first && rop == op_ordered_gaussian_gap &&
      (ccls == optype_item || ccls == optype_group || ccls == optype_derived)) {
    CDateGroup* lc = last_constrainable();
    if (lc && lc->gerror == 0) {
      gaperror(resol);
      lc->gerror = resol;
    }
  }
  child->parent = nullptr;
  append_child(child);
  add_success_level = 1;
}

// ---------------------------------------------------------------------------
// Pre-order walk and duplicate names
// ---------------------------------------------------------------------------

CDateGroup* CDateGroup::check_forward(int d) {
  const int cls = op_class();
  const int eop = effective_op();
  const bool descends =
      cls == optype_group || cls == optype_boundary ||
      (cls == optype_derived && eop != op_calendar_weighted_mean && eop != op_c14_weighted_mean);
  if (descends && first && d == 0) return first;
  if (!next) return nullptr;
  if (next->is_container() && next->last == this) return next->check_forward(1);
  return next;
}

namespace {

void check_names(int& c, CDateGroup* a, CDateGroup* b) {
  if (!a || !b || !a->name || !b->name || !*a->name || !*b->name) return;
  const int acls = a->op_class(), bcls = b->op_class();
  const int aop = a->effective_op(), bop = b->effective_op();
  if ((acls == optype_none || acls == optype_setting) && !op_in(aop, {35, 37, 89})) return;
  if ((bcls == optype_none || bcls == optype_setting) && !op_in(bop, {35, 37, 74, 89})) return;
  const char* an = stripped_name(a->name);
  const char* bn = stripped_name(b->name);
  if (std::strcmp(an, bn) != 0 || *an == '_' || *an == '$') return;
  const bool aref = is_reference(a), bref = is_reference(b);
  if (aref && !bref) {
    a->number = b->number;
    if (bop == op_boundary) count_xrefboundaries++;
    return;
  }
  if (bref && !aref) {
    b->number = a->number;
    if (aop == op_boundary) count_xrefboundaries++;
    return;
  }
  if (aref && bref) return;
  const bool a46 = aop == op_file_distribution, b46 = bop == op_file_distribution;
  if (a46 != b46) {
    CDateGroup* f = a46 ? a : b;
    CDateGroup* o = a46 ? b : a;
    f->prior_number = std::abs(o->number);
    f->prior_posterior = f->name[0] == '@' ? 1 : 0;
    return;
  }
  if (a46 && b46) return;
  if (c < max_duplicate_warnings) {
    std::string d(a->name, std::min<std::size_t>(std::strlen(a->name), 100));
    error(2, quilm_string(txt_duplicate_name), d.c_str());
  }
  c++;
}

}  // namespace

int CDateGroup::check_duplicates() {
  CDateGroup* saved_next = next;
  CDateGroup* saved_previous = previous;
  next = previous = nullptr;
  // Elements in pre-order, with the elements of each compared name, so that
  // only elements that can match are compared (the order of the comparisons
  // is that of the full pairwise walk).
  std::vector<CDateGroup*> order;
  for (CDateGroup* e = this; e; e = e->check_forward(0)) order.push_back(e);
  std::unordered_map<std::string, std::vector<int>> by_name;
  for (int i = 0; i < int(order.size()); i++) {
    const char* n = order[i]->name;
    if (n && *n) by_name[stripped_name(n)].push_back(i);
  }
  int c = 0;
  for (int i = 0; i < int(order.size()) && c < max_duplicate_warnings; i++) {
    CDateGroup* a = order[i];
    if (a->op_class() == optype_group && a->effective_op() != op_ordered_pressure) continue;
    if (!a->name || !*a->name) continue;
    auto it = by_name.find(stripped_name(a->name));
    if (it == by_name.end()) continue;
    for (int j : it->second) {
      if (c >= max_duplicate_warnings) break;
      if (j > i) check_names(c, a, order[j]);
    }
  }
  next = saved_next;
  previous = saved_previous;
  return c == 0;
}

// ---------------------------------------------------------------------------
// Numbering and name resolution
// ---------------------------------------------------------------------------

namespace {

// How the children of e are walked in a numbering pass of the given mode:
// 0 not at all, else the mode they are walked in.
int child_mode(CDateGroup* e, int mode) {
  const int cls = e->op_class();
  const int eop = e->effective_op();
  if (cls == optype_none || cls == optype_item || cls == optype_pair) return 0;
  if (cls == optype_setting) return (e->op == op_outlier_model && e->first) ? mode : 0;
  if (cls == optype_group) return mode;
  if (eop == op_boundary) return mode;
  if (op_in(eop, {26, 29, 40, 47, 52, 64})) return mode;
  if (eop == op_c14_weighted_mean && e->contains_outliers()) return mode;
  return 4;
}

// Element numbers that numbering e in the given mode would take.
long count_new_numbers(CDateGroup* e, int mode) {
  long n = 0;
  if (mode == 1 && e->effective_op() != op_container) n++;
  if (mode == 4 && e->number == 0) n++;
  const int cm = child_mode(e, mode);
  if (cm)
    for (CDateGroup* c = e->first; c && c != e; c = c->next) n += count_new_numbers(c, cm);
  return n;
}

void take_number(CDateGroup* e) {
  e->own_number = dgmax;
  dg[dgmax] = e;
  dgmax++;
}

}  // namespace

int CDateGroup::number_group_nest(CDateGroup* e, int mode, const char* nm) {
  if (!e) return 0;
  switch (mode) {
    case 1:
      if (e->effective_op() != op_container && dgmax < max_elements) {
        take_number(e);
        e->number = e->own_number;
      }
      break;
    case 3:
      if (nm && std::strcmp(e->name, nm) == 0) return e->number;
      break;
    case 4:
      if (e->number > 0) {
        e->number = -e->number;
      } else if (e->number == 0 && dgmax < max_elements) {
        take_number(e);
        e->number = -e->own_number;
      }
      break;
    default:
      break;
  }
  const int cls = e->op_class();
  if (cls == optype_pair && mode == 2) {
    if (e->name1 && *e->name1) e->number1 = number_group_nest(this, 3, e->name1);
    if (e->name2 && *e->name2) e->number2 = number_group_nest(this, 3, e->name2);
    if (e->number1 == 0 || e->number2 == 0) error(2, quilm_string(txt_pair_name), e->name);
    else if (e->number1 == e->number || e->number2 == e->number)
      error(2, quilm_string(txt_refers_to_itself), e->name);
  }
  int answer = 0;
  const int cm = child_mode(e, mode);
  if (cm) {
    for (CDateGroup* c = e->first; c && c != e; c = c->next) {
      answer = number_group_nest(c, cm, nm);
      if (mode == 3 && answer != 0) return answer;
    }
  }
  if (mode == 2 && e->effective_op() != op_boundary && e->outlier_name)
    e->outlier_model = number_group_nest(this, 3, e->outlier_name);
  return mode == 3 ? answer : 0;
}

int CDateGroup::number_group() {
  // Numbers are never reused in a run, so the tables bound all statements
  // together: a tree that does not fit is left unnumbered.
  const long needed = count_new_numbers(this, 1);
  if (dgmax + needed > max_elements) {
    char d[64];
    std::snprintf(d, sizeof d, "%d", max_elements - 1);
    error(2, quilm_string(txt_element_table_full), d);
    return 0;
  }
  number_group_nest(this, 1, "");
  count_xrefboundaries = 0;
  check_duplicates();
  number_group_nest(this, 2, "");
  check_type(1);
  check_type(0);
  check_type(1);
  check_type(0);
  return 1;
}

// ---------------------------------------------------------------------------
// Report kinds
// ---------------------------------------------------------------------------

int CDateGroup::check_type(int f) {
  const int eop = effective_op();
  const int cls = op_class();
  const bool propagates = container_class(cls) || eop == op_minus || eop == op_plus;
  if (propagates && !type_busy) {
    type_busy = true;  // a pair may name itself or a pair that names it back
    std::vector<CDateGroup*> members;
    if (cls == optype_pair) {
      for (int n : {number1, number2}) {
        if (n <= 0 || n >= max_elements || !dg[n]) break;
        members.push_back(dg[n]);
      }
    } else {
      for (CDateGroup* c = first; c && c != this; c = c->next) members.push_back(c);
    }
    for (CDateGroup* m : members) {
      if (m == this || !group_alive(m)) continue;
      const int mcls = m->op_class();
      const int mop = m->effective_op();
      if (f == 0 && eop != op_expression && eop != op_container &&
          (mcls == optype_item || mcls == optype_group || mcls == optype_boundary ||
           (mcls == optype_derived && m->child_count() <= 1)) &&
          (m->type == time_number || m->type == time_model) && type == time_date)
        m->type = op_in(mop, {77, 90, 100}) ? time_interval : time_date;
      m->check_type(f);
      if (f == 1 && eop != op_container &&
          (m->constrainable() || m->contains_constrainable() || m->contains_semiconstrainable() ||
           mop == op_group_precedes_children || mop == op_group_follows_children ||
           eop == op_expression)) {
        if (mop == op_expression && m->operator_char == '=' && m->number != m->own_number) {
          const int rn = std::abs(m->number);
          CDateGroup* r = (rn > 0 && rn < max_elements) ? dg[rn] : nullptr;
          if (r) {
            if (m->type != time_number) r->type = m->type;
            if (r->type != time_number) m->type = r->type;
          }
        }
        // A Span or Interval of its own dated children measures a duration,
        // as a difference does: its ranges are not calendar dates.
        if ((type == time_number || type == time_model) && m->type == time_date)
          type = ((eop == op_expression && operator_char == '-') || op == op_minus ||
                  op_in(eop, {op_interval, op_span}))
                     ? time_interval
                     : time_date;
      }
    }
    type_busy = false;
  }
  if (f == 0 && report_type(eop) == time_model) type = time_model;
  return type;
}

// ---------------------------------------------------------------------------
// Parameter text
// ---------------------------------------------------------------------------

std::string CDateGroup::parameters_text() {
  std::string s;
  const int cls = op_class();
  if (op == op_expression) {
    switch (operator_char) {
      case '$':
        if (constant.type == result_real)
          s = num(constant.real);
        else if (constant.type == result_bool)
          s = constant.boolean ? "TRUE" : "FALSE";
        else if (constant.type == result_string)
          s = std::string("\"") + constant.text + "\"";
        return s;
      case '=':
        return s;
      case '&':
      case '*':
      case '+':
      case '-':
      case '/':
      case '<':
      case '^':
      case '|': {
        const bool wrap = parent && parent->op == op_expression;
        if (wrap) s += '(';
        bool firstc = true;
        for (CDateGroup* c = first; c && c != this; c = c->next) {
          if (s.size() > 2999) {
            s += "...";
            break;
          }
          if (!firstc) s += operator_char;
          s += c->either_text();
          firstc = false;
        }
        if (wrap) s += ')';
        return s;
      }
      default: {
        s = operator_name(operator_char);
        s += '(';
        bool firstc = true;
        for (CDateGroup* c = first; c && c != this; c = c->next) {
          if (!firstc) s += ',';
          s += c->either_text();
          firstc = false;
        }
        s += ')';
        return s;
      }
    }
  }
  switch (cls) {
    case optype_item: {
      if (op == op_calendar_date_simulated || op == op_c14_simulated)
        s = num(item_extra) + ":" + num(item_value);
      else if (op == op_exponential)
        s = num(item_extra) + "," + num(item_value);
      else if (op == op_file_distribution)
        s = filename ? filename : "";
      else
        s = num(item_value);
      if (item_error == 0 && item_res == 0) return s;
      if (op == op_student_t && item_error == 1 && item_res == 0) return s;
      s += "," + num(item_error);
      if (op == op_calendar_date && item_res != item_error) s += "," + num(item_res);
      if (op_in(op, {66, 84, 96})) s += "," + num(item_extra) + "," + num(item_res);
      return s;
    }
    case optype_group:
      if (op == op_ordered_pressure) {
        if (number == own_number) {
          s = num(k);
          if (rate != 0 || param_element) s += "," + num(rate);
          if (param_element && group_alive(param_element)) s += "," + param_element->either_text();
        }
      } else if (op == op_ordered_deposition) {
        if (rate != 0) s = num(rate);
      }
      return s;
    case optype_derived: {
      auto first_text = [&]() { return first ? first->either_text() : std::string(); };
      if (op == op_calendar_weighted_mean || op == op_c14_weighted_mean) {
        s = num(item_value) + "," + num(item_error);
        if (item_res != 0) s += "," + num(item_res);
      } else if (op == op_grid_distribution) {
        s = num(item_value) + "," + num(item_error) + "," + first_text() + "," + num(item_res);
      } else if (op == op_random_sample) {
        s = first_text();
      } else if (op == op_density_at) {
        s = num(item_value) + "," + first_text();
      }
      return s;
    }
    case optype_pair:
      s = std::string(name1 ? name1 : "") + "," + (name2 ? name2 : "");
      if (op == op_curve_mix) s += "," + num(mix) + "," + num(mix_error);
      if (param_element && group_alive(param_element)) s += "," + param_element->either_text();
      return s;
    case optype_setting:
      if (op == op_curve)
        s = filename ? filename : "";
      else if (op == op_curve_offset)
        s = num(item_value) + "," + num(item_error);
      else if (op == op_sap_model)
        s = num(sap_const) + "," + num(sap_coef_b) + "," + num(sap_coef_d) + "," + num(sap_sigma);
      return s;
    case optype_boundary:
      if (first && first->next == this) s = first->either_text();
      return s;
    default:
      return s;
  }
}

std::string CDateGroup::all_text() {
  if (op == op_expression) return parameters_text();
  std::string s = p_op_name(op);
  s += '(';
  s += parameters_text();
  s += ')';
  return s;
}

std::string CDateGroup::either_text() {
  if (name && *name) return std::string(name[0] == '=' ? name + 1 : name);
  return all_text();
}

void CDateGroup::report_parameters(char* out, std::size_t size) {
  copy_out(out, size, parameters_text());
}

void CDateGroup::report_all(char* out, std::size_t size) {
  if (!out || size == 0) return;
  const std::size_t have = strnlen(out, size - 1);
  out[have] = 0;
  copy_out(out + have, size - have, all_text());
}

void CDateGroup::report_either(char* out, std::size_t size) { copy_out(out, size, either_text()); }

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

int CDateGroup::count_data() {
  int n = 0;
  for (ttdataholder* d = data; d; d = d->next) n++;
  return n;
}

result* CDateGroup::find_data(const char* query) {
  if (!query) return nullptr;
  const char* key = *query ? query + 1 : query;
  const bool own = std::strcmp(query, name) == 0;
  if (own && data_cache) return data_cache;
  for (ttdataholder* d = data; d; d = d->next)
    if (std::strcmp(d->name, key) == 0) return &d->datum;
  if (parent) {
    result* r = parent->find_data(query);
    if (own) data_cache = r;
    return r;
  }
  if (std::strcmp(key, "Year") == 0) {
    clear_result(&YearResult);
    YearResult.type = result_real;
    YearResult.real = year;
    return &YearResult;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tree predicates
// ---------------------------------------------------------------------------

int CDateGroup::constrainable() {
  const int cls = op_class();
  const int eop = effective_op();
  if (cls == optype_item) return !question;
  if (cls == optype_derived) return !question && !op_in(eop, {41, 47, 52, 77, 90, 91, 100});
  return eop == op_plus || eop == op_boundary || eop == op_boundary_ramp;
}

int CDateGroup::semi_constrainable() {
  const int cls = op_class();
  const int eop = effective_op();
  if (eop == op_interval) return 1;
  if (!question) return 0;
  if (cls == optype_item) return 1;
  return cls == optype_derived && !op_in(eop, {41, 47, 52, 90, 91, 100});
}

namespace {
// Boundary scan from b0: 1 when it ends at a constrainable boundary, 0 when it
// fails; *stop is the op-88 boundary where it stopped (null otherwise).
int boundary_scan(CDateGroup* b0, CDateGroup** stop) {
  *stop = nullptr;
  CDateGroup* b = b0;
  while (!b->constrainable()) {
    b = b->next_boundary();
    if (!b) return 0;
    if (b0->effective_op() == op_boundary_gaussian && b->effective_op() == op_boundary_gaussian) {
      if (b->constrainable()) return 1;
      *stop = b;
      return 0;
    }
  }
  return 1;
}
}  // namespace

int CDateGroup::contains_constrainable(int) {
  if (op_class() != optype_group) return 0;
  const int eop = effective_op();
  if (eop == op_group_precedes_children || eop == op_group_follows_children) return 0;
  if (eop == op_container && parent) return 0;
  for (CDateGroup* c = first; c && c != this; c = c->next) {
    if (c->constrainable() || c->contains_constrainable()) return 1;
    if (c->is_boundary()) {
      CDateGroup* stop = nullptr;
      if (boundary_scan(c, &stop)) return 1;
      if (!stop) return 0;
      c = stop;
    }
  }
  return 0;
}

int CDateGroup::contains_outliers() {
  const int cls = op_class();
  if (cls != optype_group && cls != optype_derived) return 0;
  for (CDateGroup* c = first; c && c != this; c = c->next)
    if (c->outlier_prior != 0) return 1;
  return 0;
}

CDateGroup* CDateGroup::last_constrainable() {
  if (op_class() != optype_group) return nullptr;
  for (CDateGroup* c = last; c && c != this; c = c->previous)
    if (c->constrainable() || c->contains_constrainable()) return c;
  return nullptr;
}

int CDateGroup::contains_semiconstrainable() {
  if (op_class() != optype_group) return 0;
  if (effective_op() == op_container && parent) return 0;
  for (CDateGroup* c = first; c && c != this; c = c->next)
    if (c->constrainable() || c->contains_constrainable() || c->semi_constrainable() ||
        c->contains_semiconstrainable())
      return 1;
  return 0;
}

int CDateGroup::is_boundary() { return op_class() == optype_boundary; }

CDateGroup* CDateGroup::previous_boundary() {
  for (CDateGroup* c = previous; c && c != parent; c = c->previous)
    if (c->is_boundary()) return c;
  return nullptr;
}

CDateGroup* CDateGroup::next_boundary() {
  for (CDateGroup* c = next; c && c != parent; c = c->next)
    if (c->is_boundary()) return c;
  return nullptr;
}

int CDateGroup::is_ordered() { return op_in(effective_op(), {73, 85, 102, 104}); }

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

void initialise_memory() {
  for (int i = 0; i < max_elements; i++) {
    dg[i] = nullptr;
    likelihood_memory[i] = nullptr;
    posterior_memory[i] = nullptr;
  }
}

void clear_memory() {
  // One array may sit in more than one slot (a curve kept under two numbers):
  // each is freed once.
  std::unordered_set<realarray*> freed;
  for (int i = 0; i < max_elements; i++) {
    for (realarray** slot : {&likelihood_memory[i], &posterior_memory[i]}) {
      if (*slot && freed.insert(*slot).second) lose(*slot);
      *slot = nullptr;
    }
    dg[i] = nullptr;
  }
}

void clear_data(ttdataholder* list) {
  while (list) {
    ttdataholder* n = list->next;
    if (list->datum.type == result_group && group_alive(list->datum.group) &&
        !list->datum.group->parent && !list->datum.group->param_holder)
      delete list->datum.group;
    delete list;
    list = n;
  }
}

void reset_calstruc_state() {
  clear_memory();
  dgmax = 1;
  count_xrefboundaries = 0;
  add_success_level = 0;
  clear_result(&YearResult);
}
