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
#include <utility>
#include <vector>

#include "dist/arrayalg.h"
#include "model/calcomm.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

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

std::size_t live_group_count() { return live_groups().size(); }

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
      type_busy(false),
      type_pass(0),
      alias(false),
      left_out(false) {
  clear_result(&constant);
  // A difference, shift or correlation has no value until its names are found.
  left_out = unresolved_pair();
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
  left_out = unresolved_pair();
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
// Gaps, offsets and outlier settings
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
  if (!t || op_refuses_gap(t->effective_op())) return;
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
  if (!t || op_refuses_question(t->effective_op())) return;
  if (prob != 0)
    t->outlier_prior = prob;
  else
    t->question = !t->question;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

namespace {

// "names inside e" (e by its name, or its command when it has none); e alone
// when there are no names.
std::string named_inside(const std::string& names, CDateGroup* e) {
  std::string d = names;
  if (!d.empty()) {
    d += ' ';
    d += quilm_string(txt_inside);
    d += ' ';
  }
  return d + e->either_text();
}

// Warning 385 for pair e: the names that found no element, then text 380 and
// the pair (its name, or its command when it has none); the pair alone when
// no name was given (a bare word that names nothing).
void pair_name_not_found(CDateGroup* e) {
  std::string d;
  for (const auto& [number, name] : {std::make_pair(e->number1, e->name1),
                                     std::make_pair(e->number2, e->name2)}) {
    if (number != 0 || !name || !*name) continue;
    if (!d.empty()) d += ", ";
    d += name;
  }
  warn(txt_pair_name, named_inside(d, e).c_str());
}

// Whether element number n is an outlier model.
bool is_outlier_model(int n) {
  const CDateGroup* e = element_at(n);
  return e && e->effective_op() == op_outlier_model;
}

// Warning 313 for e, whose outlier model's name finds none: the name, then
// text 380 and e. It takes no model by that name (it may take the one in
// force when it is calculated).
void outlier_name_not_found(CDateGroup* e) {
  warn(txt_outlier_name, named_inside(e->outlier_name, e).c_str());
  e->outlier_model = 0;
}

// A child that receiver r does not take, after its warning: deleted unless
// something else holds it; nothing is placed.
void drop_refused(CDateGroup* r, CDateGroup* child) {
  if (child) {
    if (child->parent == r) child->parent = nullptr;
    if (!child->parent && group_alive(child)) delete child;
  }
  add_success_level = 0;
}

}  // namespace

void CDateGroup::inappropriate(CDateGroup* child) {
  if (child) {
    std::string d = p_op_name(child->effective_op());
    d += ' ';
    d += quilm_string(txt_inside);
    d += ' ';
    d += p_op_name(effective_op());
    warn(txt_not_accepted, d.c_str());
  }
  drop_refused(this, child);
}

void gaperror(double v) {
  std::string d = quilm_string(txt_gap_error_set);
  d += ' ';
  d += num(wrdate(v));
  warn(txt_gap_error, d.c_str());
}

void negerror(const char* name) { warn(txt_negative_error, name); }

double extract_value(const char* text, double base) {
  double v = 0;
  if (std::sscanf(text, "%lf", &v) != 1) return 0;
  if (std::strchr(text, '%')) return base * v / 100.0;
  return v;
}

// ---------------------------------------------------------------------------
// Placing an element
// ---------------------------------------------------------------------------

namespace {

// The child is taken into its receiver's own fields and goes.
void absorb(CDateGroup* child) {
  child->parent = nullptr;
  delete child;
  add_success_level = 2;
}

// A gap or offset element: its value and error go to (v, e) of the receiver.
void absorb_value(CDateGroup* child, double& v, double& e) {
  v = child->item_value;
  e = child->item_error;
  absorb(child);
}

// Checks by the child's class before it is placed: errors made positive, the
// gap after an ordered group's last member dropped, start, end and transition
// only inside a boundary. False when the child was refused (and deleted).
bool child_checks(CDateGroup* r, CDateGroup* child) {
  const int ccls = child->op_class();
  const int cop = child->effective_op();
  if (ccls == optype_item && cop != op_uniform) {
    // One warning for the item, though its error and resolution (often the
    // same value given once) may both be negative.
    if (child->item_error < 0 || child->item_res < 0) negerror(child->name);
    if (child->item_error < 0) child->item_error = -child->item_error;
    if (child->item_res < 0) child->item_res = -child->item_res;
  } else if (ccls == optype_group && op_is_ordered(cop)) {
    if (CDateGroup* lc = child->last_constrainable()) {
      lc->gap = 0;
      lc->gerror = 0;
    }
  } else if (ccls == optype_derived || ccls == optype_pair || ccls == optype_boundary) {
    if (op_is_boundary_part(cop)) {
      if (r->effective_op() != op_boundary) {
        r->inappropriate(child);
        return false;
      }
      if (cop == op_transition) r->has_transition = 1;
    }
  }
  return true;
}

// An item takes a gap or an offset; an item, a setting or an element without
// class takes nothing else (a curve with a file name also takes a reservoir
// offset and a curve offset).
void add_to_item_or_setting(CDateGroup* r, CDateGroup* child) {
  const int rop = r->effective_op();
  const int cop = child->effective_op();
  if (r->op_class() == optype_item) {
    if (cop == op_gap) return absorb_value(child, r->gap, r->gerror);
    if (cop == op_offset) return absorb_value(child, r->offset, r->oerror);
  }
  if (rop == op_curve && r->filename && *r->filename) {
    if (cop == op_curve_gap) return absorb_value(child, r->gap, r->gerror);
    if (cop == op_curve_offset) return absorb_value(child, r->offset, r->oerror);
  }
  if (rop == op_curve) warn(txt_curve_child, r->name);
  // A multiplier acts on the items of a group placed after it; an item's own
  // braces are no group.
  if (r->op_class() == optype_item && (cop == op_multiplier || cop == op_multiplier_error))
    warn(txt_multiplier_in_item, r->either_text().c_str());
  child->parent = nullptr;
  delete child;
  add_success_level = 0;
}

// A pair takes no child. A curve mix reads its two curves as they are, so a
// reservoir response or a curve offset in its braces would change no curve:
// it is left out with a warning that names the mix and says where each goes.
void add_to_pair(CDateGroup* r, CDateGroup* child) {
  const int cop = child->effective_op();
  if (r->effective_op() == op_curve_mix && (cop == op_curve_gap || cop == op_curve_offset)) {
    warn(txt_mix_curve_change, named_inside(p_op_name(cop), r).c_str());
    return drop_refused(r, child);
  }
  r->inappropriate(child);
}

// Gaps, offsets, outlier priors and reservoir offsets given to a container:
// handed to the child they belong to. False when the child is of none of
// these kinds and is still to be placed.
bool hand_on(CDateGroup* r, CDateGroup* child) {
  const int rop = r->effective_op();
  switch (child->effective_op()) {
    case op_gap:
      if (rop == op_container) {
        r->inappropriate(child);
        return true;
      }
      if (child->item_error < 0) {
        gaperror(std::fabs(child->item_error));
        child->item_error = -child->item_error;
      }
      if (r->op_class() == optype_derived && child->item_error != 0) {
        gaperror(0);
        child->item_error = 0;
      }
      if (rop == op_ordered_gaussian_gap && child->item_error < resol) {
        gaperror(resol);
        child->item_error = resol;
      }
      r->def_gap(child->item_value, child->item_error);
      absorb(child);
      return true;
    case op_offset:
      r->def_offset(child->item_value, child->item_error);
      absorb(child);
      return true;
    case op_outlier_prior:
      if (rop == op_container) {
        r->inappropriate(child);
        return true;
      }
      r->def_quest(child->outlier_prior, child->name);
      absorb(child);
      return true;
    case op_curve_gap: {
      if (!r->last) {
        r->inappropriate(child);
        return true;
      }
      const int lop = r->last->effective_op();
      child->parent = nullptr;
      if (lop == op_curve || lop == op_curve_mix)
        r->last->add_group(child);
      else
        r->last->inappropriate(child);
      return true;
    }
    default:
      return false;
  }
}

// A multiplier or its error takes its value from its name, in quotes
// (Factor("2"), Error("10%")). A name without a number, or a number given
// outside quotes (Factor(2)), changes nothing: said, naming the receiver and
// the form that is read. False in that case.
bool multiplier_readable(CDateGroup* r, CDateGroup* child) {
  double v = 0;
  if (std::sscanf(child->name, "%lf", &v) == 1 && std::isfinite(v)) return true;
  std::string d = r->either_text();
  d += ": ";
  d += p_op_name(child->effective_op());
  d += "(\"";
  d += child->item_extra != 0 ? num(child->item_value) : std::string(child->name);
  d += "\")";
  warn(txt_multiplier_not_read, d.c_str());
  return false;
}

// A multiplier or its error given to a container: a group hands its own on to
// every child and takes the new one; other containers take it once (a second
// one is reported) and refuse groups other than those before or after their
// children. False when the child was refused.
bool take_multiplier(CDateGroup* r, CDateGroup* child) {
  const int cop = child->effective_op();
  if (r->op_class() == optype_group) {
    child->multiplier = r->multiplier;
    child->merror = r->merror;
    if ((cop == op_multiplier || cop == op_multiplier_error) && !multiplier_readable(r, child))
      return true;
    if (cop == op_multiplier_error) r->merror = extract_value(child->name, r->multiplier);
    if (cop == op_multiplier) r->multiplier = extract_value(child->name, 1.0);
    return true;
  }
  if (child->op_class() == optype_group && cop != op_group_precedes_children &&
      cop != op_group_follows_children) {
    r->inappropriate(child);
    return false;
  }
  if ((cop == op_multiplier || cop == op_multiplier_error) && !multiplier_readable(r, child))
    return true;
  if (cop == op_multiplier) {
    if (r->multiplier != 1)
      warn(txt_second_multiplier, quilm_string(op_multiplier + txt_op_name_base));
    r->multiplier = extract_value(child->name, 1.0);
  }
  if (cop == op_multiplier_error) {
    if (r->merror != 0)
      warn(txt_second_multiplier, quilm_string(op_multiplier_error + txt_op_name_base));
    r->merror = extract_value(child->name, r->multiplier);
  }
  return true;
}

// A container (group, derived or boundary class) places the child.
void add_to_container(CDateGroup* r, CDateGroup* child) {
  if (hand_on(r, child)) return;
  if (!take_multiplier(r, child)) return;
  const int ccls = child->op_class();
  if (r->first && r->effective_op() == op_ordered_gaussian_gap &&
      (ccls == optype_item || ccls == optype_group || ccls == optype_derived)) {
    CDateGroup* lc = r->last_constrainable();
    if (lc && lc->gerror == 0) {
      gaperror(resol);
      lc->gerror = resol;
    }
  }
  child->parent = nullptr;
  r->append_child(child);
  add_success_level = 1;
}

}  // namespace

void CDateGroup::add_group(CDateGroup* child) {
  // A child that is already placed, is this element or contains it would
  // make a second owner or a ring: it is left where it is.
  if (!child || !group_alive(child) || child->parent || child == this || has_ancestor(child)) {
    add_success_level = 0;
    return;
  }
  if (child->op_class() == optype_none) {
    add_success_level = 0;
    return;
  }
  child->parent = this;
  const int rop = effective_op();
  if ((rop == op_calendar_weighted_mean || rop == op_c14_weighted_mean) &&
      !op_accepted_in_mean(rop, child->effective_op())) {
    inappropriate(child);
    return;
  }
  if (!child_checks(this, child)) return;
  switch (op_class()) {
    case optype_item:
    case optype_none:
    case optype_setting:
      add_to_item_or_setting(this, child);
      return;
    case optype_pair:
      add_to_pair(this, child);
      return;
    default:
      add_to_container(this, child);
      return;
  }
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
  if ((acls == optype_none || acls == optype_setting) && !op_is_named_setting(aop)) return;
  if ((bcls == optype_none || bcls == optype_setting) && !op_is_named_setting(bop) &&
      bop != op_outlier_model)
    return;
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
    warn(txt_duplicate_name, d.c_str());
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
  if (op_numbers_children(eop)) return mode;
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
    // A difference, shift or correlation whose names found no element never
    // has a value: it is left out of every order and of the sampled model.
    e->left_out = e->unresolved_pair();
    if (e->number1 == 0 || e->number2 == 0)
      pair_name_not_found(e);
    else if (e->number1 == e->number || e->number2 == e->number)
      warn(txt_refers_to_itself, e->name);
  }
  int answer = 0;
  const int cm = child_mode(e, mode);
  if (cm) {
    for (CDateGroup* c = e->first; c && c != e; c = c->next) {
      answer = number_group_nest(c, cm, nm);
      if (mode == 3 && answer != 0) return answer;
    }
  }
  if (mode == 2 && e->effective_op() != op_boundary && e->outlier_name) {
    e->outlier_model = number_group_nest(this, 3, e->outlier_name);
    if (!is_outlier_model(e->outlier_model)) outlier_name_not_found(e);
  }
  return mode == 3 ? answer : 0;
}

int CDateGroup::number_group() {
  // Numbers are never reused in a run, so the tables bound all statements
  // together: a tree that does not fit is left unnumbered.
  const long needed = count_new_numbers(this, 1);
  if (dgmax + needed > max_elements) {
    char d[64];
    std::snprintf(d, sizeof d, "%d", max_elements - 1);
    return warn_fail(0, txt_element_table_full, d);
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

unsigned type_pass_count = 0;

int CDateGroup::check_type(int f) {
  // A pass walks the tree once; an element named by pairs (Difference("d2",
  // "d1", "d1")) is walked for the first pair that names it only, so that a
  // chain of pairs is walked in its length, not in its number of paths.
  if (++type_pass_count == 0) ++type_pass_count;
  return check_type_pass(f, type_pass_count);
}

int CDateGroup::check_type_pass(int f, unsigned pass) {
  const int eop = effective_op();
  const int cls = op_class();
  const bool propagates = op_is_container(eop) || eop == op_minus || eop == op_plus;
  // A long walk stops when the run is asked to stop (its kinds then matter
  // no more: nothing more is calculated).
  if (propagates && !type_busy && continueworking()) {
    type_busy = true;  // a pair may name itself or a pair that names it back
    std::vector<CDateGroup*> members;
    if (cls == optype_pair) {
      for (int n : {number1, number2}) {
        CDateGroup* m = element_at(n);
        if (!m) break;
        members.push_back(m);
      }
    } else {
      for (CDateGroup* c = first; c && c != this; c = c->next) members.push_back(c);
    }
    type_pass = pass;
    for (CDateGroup* m : members) {
      if (m == this || !group_alive(m)) continue;
      const int mcls = m->op_class();
      const int mop = m->effective_op();
      if (f == 0 && eop != op_expression && eop != op_container &&
          (mcls == optype_item || mcls == optype_group || mcls == optype_boundary ||
           (mcls == optype_derived && m->child_count() <= 1)) &&
          (m->type == time_number || m->type == time_model) && type == time_date)
        m->type = op_is_duration(mop) ? time_interval : time_date;
      if (cls != optype_pair || m->type_pass != pass) m->check_type_pass(f, pass);
      if (f == 1 && eop != op_container &&
          (m->constrainable() || m->contains_constrainable() || m->contains_semiconstrainable() ||
           mop == op_group_precedes_children || mop == op_group_follows_children ||
           eop == op_expression)) {
        if (mop == op_expression && m->operator_char == '=' && m->number != m->own_number) {
          if (CDateGroup* r = element_at(std::abs(m->number))) {
            if (m->type != time_number) r->type = m->type;
            if (r->type != time_number) m->type = r->type;
          }
        }
        // A Span or Interval of its own dated children measures a duration,
        // as a difference does: its ranges are not calendar dates.
        if ((type == time_number || type == time_model) && m->type == time_date)
          type = ((eop == op_expression && operator_char == '-') || op == op_minus ||
                  eop == op_interval || eop == op_span)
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
      if (op == op_pa231_th230 || op == op_sap || op == op_th230_u234)
        s += "," + num(item_extra) + "," + num(item_res);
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

bool CDateGroup::unresolved_pair() const {
  const int eop = effective_op();
  return (eop == op_minus || eop == op_plus || eop == op_correlation) &&
         (number1 == 0 || number2 == 0);
}

int CDateGroup::constrainable() {
  // An alias is the element it names under another name: it has no place in
  // an order of its own.
  if (left_out || alias) return 0;
  const int cls = op_class();
  const int eop = effective_op();
  if (cls == optype_item) return !question;
  if (cls == optype_derived) return !question && !op_is_group_summary(eop);
  return eop == op_plus || eop == op_boundary || eop == op_boundary_ramp;
}

int CDateGroup::semi_constrainable() {
  if (left_out || alias) return 0;
  const int cls = op_class();
  const int eop = effective_op();
  if (eop == op_interval) return 1;
  if (!question) return 0;
  if (cls == optype_item) return 1;
  // (An interval answered above.)
  return cls == optype_derived && !op_is_group_summary(eop);
}

namespace {
// Boundary scan from b0: 1 when it ends at a constrainable boundary, 0 when it
// fails; *stop is the Gaussian boundary (op_boundary_gaussian) where it
// stopped (null otherwise).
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

int CDateGroup::is_ordered() { return op_is_ordered(effective_op()); }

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

void reset_calstruc_state() {
  clear_memory();
  dgmax = 1;
  count_xrefboundaries = 0;
  add_success_level = 0;
  type_pass_count = 0;
  clear_result(&YearResult);
}
