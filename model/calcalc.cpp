// Calculation of a statement's element tree without sampling.
//
// calc_group walks the tree depth first. Items make their distribution from
// their parameters, settings change the current curve, outlier model or sap
// model, pairs combine two earlier elements, and the combining elements
// (groups, derived quantities, boundaries) combine their children's
// distributions. Every distribution written is kept by the report writer in
// the element's likelihood slot, where later elements, the model builder and
// the sampler find it.

#include "model/calcalc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "dist/uranium.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

int sapmodelno = 0;
int qmodelno = 0;
double curve_gap = 0, curve_gerror = 0, curve_offset = 0, curve_oerror = 0;

void reset_calcalc_state() {
  sapmodelno = 0;
  qmodelno = 0;
  curve_gap = curve_gerror = curve_offset = curve_oerror = 0;
}

namespace {

// Working buffer for a data file's name (the reader may rewrite it).
constexpr int data_file_buffer = 104;

// How an item's array is to be read: chi-square misfits, probabilities with a
// maximum of 1, or radiocarbon misfits calibrated against the current curve.
enum class ItemKind { none, chi_square, probability, radiocarbon };

// Saved current curve and model numbers around the children of a group.
struct SavedCurrent {
  int curve, sap, outlier;
  SavedCurrent() : curve(calno), sap(sapmodelno), outlier(qmodelno) {}
  void restore() const {
    setcalcurve(curve);
    sapmodelno = sap;
    qmodelno = outlier;
  }
};

void no_distribution(const char* name) { warn(txt_no_distribution, name ? name : ""); }

// A radiocarbon date whose curve file could not be loaded is not calibrated:
// on the empty curve it would read as a date beyond the curve, and it must not
// borrow another curve. Says so, naming the curve, and returns true then.
bool curve_not_loaded() {
  const char* missing = unloaded_curve(calno);
  if (missing) warn(txt_curve_unloaded, missing);
  return missing != nullptr;
}

const char* safe_name(const CDateGroup* e) { return e->name ? e->name : ""; }

bool finite_all(double a, double b = 0, double c = 0, double d = 0) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

bool has_cells(const realarray* a) { return a && a->count > 0 && a->values; }

// Whether a constructor's array can be reported and combined: a grid of
// numbers whose cell width is a normal number (a width that underflows to 0
// or to a denormal makes the area's reciprocal overflow), and cells that are
// all numbers. A constant array (no cells) is only the data reader's
// stand-in for a file that gave nothing.
bool distribution_usable(const realarray* a, bool constant_allowed) {
  if (a->resolution == 0) return constant_allowed;
  if (!(a->resolution >= std::numeric_limits<double>::min()) || !std::isfinite(a->resolution) ||
      !std::isfinite(a->start) || !std::isfinite(a->start + a->size))
    return false;
  for (uint32_t i = 0; i < a->count; ++i)
    if (std::isnan(a->values[i])) return false;
  return true;
}

// A test statistic as written in a report line: the number, or "undefined"
// when it has overflowed (the test then counts as failed).
std::string test_figure(double T, const char* format) {
  if (!std::isfinite(T)) return "undefined";
  char text[64];
  std::snprintf(text, sizeof text, format, T);
  return text;
}

// Shift and stretch that refuse values no grid can hold: an expression may
// hand on an infinite or undefined number, and a stretch by 0 would collapse
// the grid. Both warn (403) and leave the array alone; false when refused.
bool checked_shift(realarray* a, double dt, const char* name) {
  if (!a) return false;
  if (!std::isfinite(dt) || std::fabs(dt) >= 1e15) {
    no_distribution(name);
    return false;
  }
  shift(a, dt);
  return true;
}

bool checked_stretch(realarray* a, double f, const char* name) {
  if (!a) return false;
  if (!std::isfinite(f) || f == 0 || std::fabs(f) >= 1e15 || std::fabs(f) <= 1e-15) {
    no_distribution(name);
    return false;
  }
  stretch(a, f);
  return true;
}

// Whether the rule for writing an element's distribution holds: distributions
// are always written with repdist, and otherwise only for elements that are
// not inside a container that is not modelled (those carry negative numbers).
bool write_rule(const CDateGroup* e) { return repdist || e->number > 0; }

// Writes an item's distribution under the rule above and closes the item.
// One without a distribution (a name not found, an interrupted calculation,
// a refused parameter) is closed empty, as the result file has it for an
// absent distribution, so that the lines that follow do not land in it.
void close_item(realarray* dist, CDateGroup* e, const char* name) {
  if (write_rule(e)) report_dist(dist, name, e->own_number, dist_likelihood);
}

bool is_function_letter(char c) { return c != 0 && std::strchr("CELMQSTcest", c) != nullptr; }

bool is_real(const result& r) { return r.type == result_real; }

realarray* slot_copy(realarray** table, int n) {
  if (n < 0) n = -n;
  if (n <= 0 || n >= max_elements) return nullptr;
  return table[n] ? makecopy(table[n]) : nullptr;
}

bool has_children(const CDateGroup* e) { return e->first && e->first != e; }

// ---------------------------------------------------------------------------
// Items.

realarray* calibrate(realarray* a, ItemKind kind, double age, double err) {
  if (!a) return a;
  if (kind == ItemKind::chi_square)
    var_prob(a);
  else if (kind == ItemKind::radiocarbon)
    var_prob_c14(a, age, err);
  return a;
}

// Calibration, offset and ranges in the order the settings ask for: with
// probability ranges, or an offset with an error, the ranges come from the
// calibrated distribution after the offset; otherwise from the chi-square
// values before calibration.
realarray* finish_measurement(CDateGroup* e, realarray* a, ItemKind kind, double age, double err) {
  if (kind == ItemKind::probability) {
    a = do_offs(a, e->offset, e->oerror, e->multiplier, e->merror);
    find_ranges(a, 1, e->type);
    return a;
  }
  if (probrange || e->oerror != 0) {
    calibrate(a, kind, age, err);
    a = do_offs(a, e->offset, e->oerror, e->multiplier, e->merror);
    find_ranges(a, 1, e->type);
  } else {
    a = do_offs(a, e->offset, 0, e->multiplier, e->merror);
    find_ranges(a, 0, e->type);
    calibrate(a, kind, age, err);
  }
  return a;
}

realarray* calc_item(CDateGroup* e, owned_array& given, int level) {
  const int eop = e->effective_op();
  double v = e->item_value, err = e->item_error, x = e->item_extra, r = e->item_res;
  // A radiocarbon measurement: what a radiocarbon mean averages.
  const bool radiocarbon = op_is_mean_member(op_c14_weighted_mean, eop);
  const bool no_curve = radiocarbon && unloaded_curve(calno);

  if ((eop == op_calendar_date_simulated || eop == op_c14_simulated) && !no_curve) {
    if (finite_all(v, err)) {
      x = v;
      if (eop == op_calendar_date_simulated)
        v = v + err * randsd();
      else
        randomdate(&v, &err);
      if (err > 5) v = std::round(v);
      e->item_extra = x;
      e->item_value = v;
    }
  }

  // Figures derived from the parameters must be numbers too: an F14C error so
  // large that its age error overflows is refused like a negative one.
  bool derived = true;
  if (eop == op_c14_f14c && v > 0 && finite_all(v, err))
    derived = finite_all(F14C_Date(v), F14CErr_DateErr(v, err));

  report_inf(e->own_number, level, e->op, safe_name(e), v, err, x, r, e);

  if (eop == op_item_no_distribution || eop == op_reference) {
    report_extras(e);
    return given.release();
  }

  realarray* a = nullptr;
  ItemKind kind = ItemKind::none;
  double age = 0, age_err = 0;
  // A parameter that is not a finite number (an expression may give one)
  // makes no distribution: it would otherwise size or place a grid.
  const bool finite = finite_all(v, err, x, r);
  if (no_curve) {
    e->calib = getcalcurve(calno);
    e->deltaR = getcaldelta(calno);
    curve_not_loaded();
    report_extras(e);
    close_item(nullptr, e, safe_name(e));
    return nullptr;
  }

  const long refused_before = refusals;
  switch (finite && derived ? eop : 0) {
    case op_calendar_date:
    case op_calendar_date_simulated:
      a = makeasym(v, err, r);
      kind = ItemKind::chi_square;
      break;
    case op_exponential:
      a = makeexp(x, v, err, r);
      kind = ItemKind::probability;
      break;
    case op_file_distribution: {
      if (!e->filename || !e->filename[0]) e->ren_filename(safe_name(e));
      if (e->prior_number != 0) {
        a = slot_copy(e->prior_posterior ? posterior_memory : likelihood_memory, e->prior_number);
        // A posterior is there only when a product of likelihoods (Combine,
        // D_Sequence) that holds the item was calculated before this one;
        // the sampler's posteriors come after the calculation.
        if (!a && e->prior_posterior) warn(txt_posterior_not_yet, safe_name(e));
      } else {
        // The reader may write a new name into its buffer ('$' lines). A
        // name that does not fit is refused: cut short, it could name
        // another file.
        char name[data_file_buffer];
        const char* file = e->filename ? e->filename : "";
        if (std::strlen(file) >= sizeof name) {
          warn(txt_data_name_too_long, safe_name(e));
        } else {
          std::snprintf(name, sizeof name, "%s", file);
          double pos = 0, perr = -1;
          a = get_file(name, &pos, &perr);
          // Names are paired within one statement only: @name in a later
          // statement, or as a file name, is read as a file.
          if (!a && file[0] == '@') warn(txt_posterior_not_paired, file);
        }
        if (!a) a = make(0, 0, 0);
      }
      kind = ItemKind::probability;
      break;
    }
    case op_lognormal:
      a = makelnndist(v, err, r);
      kind = ItemKind::probability;
      break;
    case op_normal:
      a = makenormal(v, err, r);
      kind = ItemKind::chi_square;
      break;
    case op_pa231_th230:
      a = make_u_dist(1, x, r, v, err);
      kind = ItemKind::probability;
      break;
    case op_poisson:
      a = makepoissondist(v, err);
      kind = ItemKind::probability;
      break;
    case op_c14_simulated:
    case op_c14_bp:
      a = makevar(v, err);
      e->calib = getcalcurve(calno);
      e->deltaR = getcaldelta(calno);
      age = v;
      age_err = err;
      kind = ItemKind::radiocarbon;
      break;
    case op_c14_f14c:
      if (v > 0) {
        age = F14C_Date(v);
        age_err = F14CErr_DateErr(v, err);
        a = makevar(age, age_err);
        e->calib = getcalcurve(calno);
        e->deltaR = getcaldelta(calno);
      } else {
        a = makeradio(v, err);
      }
      kind = ItemKind::radiocarbon;
      break;
    case op_sap:
      a = make_sap(v, err, x, r);
      e->calib = sapmodelno;
      kind = ItemKind::probability;
      break;
    case op_student_t:
      a = maketdist(v, err, r);
      kind = ItemKind::probability;
      break;
    case op_th230_u234:
      a = make_u_dist(0, x, r, v, err);
      kind = ItemKind::probability;
      break;
    case op_tophat:
      a = maketophat(v, err, r);
      kind = ItemKind::probability;
      break;
    case op_uniform:
      a = maketophat((v + err) / 2, std::fabs(err - v) / 2, r);
      kind = ItemKind::probability;
      break;
    default:
      break;
  }
  if (!derived || (a && !distribution_usable(a, eop == op_file_distribution))) {
    a = lose(a);
    refuse_distribution(txt_bad_width);
  }

  report_extras(e);
  if (!a) {
    // A constructor's refusal has named the item with its reason already.
    if (refusals == refused_before) no_distribution(safe_name(e));
    close_item(nullptr, e, safe_name(e));
    return nullptr;
  }
  a = finish_measurement(e, a, kind, age, age_err);
  close_item(a, e, safe_name(e));
  return a;
}

// ---------------------------------------------------------------------------
// Settings.

// The distribution of the element given for e's numeric parameter (a curve
// offset or mixing proportion, the difference or sum of a pair, the scale of
// a P_Sequence); the caller owns it; null when the parameter gives none. The
// parameter takes e's numbers, so the item it would write is e's own: it is
// calculated without writing one, and e writes its item once, under its own
// name and with the values the distribution gives it. Messages said meanwhile
// are kept for e's item (report_inf says them); the distribution is trimmed
// as its writing trims it, so that values taken from it are those of the
// distribution written.
realarray* calc_param_element(CDateGroup* e, int level) {
  CDateGroup* p = e->param_element;
  p->number = e->number;
  p->own_number = e->own_number;
  e->type = time_number;
  if (silent) return calc_group(p, nullptr, level + 1);
  // Its messages name the item they will stand in.
  set_oper_comment(safe_name(e)[0] ? safe_name(e) : p_op_name(e->op));
  hold_report(true);
  realarray* dist = calc_group(p, nullptr, level + 1);
  hold_report(false);
  if (has_cells(dist) && write_rule(e)) shrink(dist, 1e-6, 0, 0);
  return dist;
}

realarray* calc_curve_offset(CDateGroup* e, int level) {
  realarray* dist = nullptr;
  if (e->param_element) {
    // A parameter without a distribution has said why; the offset is none.
    dist = calc_param_element(e, level);
    e->item_value = dist ? find_mean(dist) : 0;
    e->item_error = dist ? find_sigma(dist) : 0;
  } else if (finite_all(e->item_value, e->item_error)) {
    dist = makeasym(e->item_value, e->item_error, e->item_error);
    if (dist) var_prob(dist);
  } else {
    // An offset that is not a finite number would reach every curve
    // value read through this curve: it is refused and counts as none.
    no_distribution(safe_name(e));
    e->item_value = e->item_error = 0;
  }
  e->calib = getcalcurve(calno);
  report_inf(e->own_number, level, e->op, safe_name(e), e->item_value, e->item_error, 0,
             e->item_error, e);
  report_extras(e);
  find_ranges(dist, 1, e->type);
  close_item(dist, e, safe_name(e));
  e->item_extra = e->item_value + randsd() * e->item_error;
  lose(dist);
  if (e->item_value != 0 || e->item_error != 0)
    setcalcurve(e->number);
  else
    setcalcurve(getcalcurve(calno));
  return nullptr;
}

realarray* calc_setting(CDateGroup* e, owned_array& given, int level) {
  const int eop = e->effective_op();
  if (eop == op_curve_offset) {
    if (e->number == e->own_number) return calc_curve_offset(e, level);
    report_inf(e->own_number, level, e->op, safe_name(e), 0, 0, 0, 0, e);
    report_extras(e);
    setcalcurve(e->number);
    return nullptr;
  }
  if (eop == op_outlier_model) {
    qmodelno = e->number;
    for (CDateGroup* ch = e->first; ch && ch != e; ch = ch->next)
      lose(calc_group(ch, nullptr, level + 1));
  }
  report_inf(e->own_number, level, e->op, safe_name(e), 0, 0, 0, 0, e);
  report_extras(e);
  if (eop == op_sap_model) sapmodelno = e->number;
  if (eop == op_curve) {
    if (!e->filename || !e->filename[0]) e->ren_filename(safe_name(e));
    if (e->number == e->own_number) {
      readcalcurve(e->number, e->filename);
      curve_gap = e->gap;
      curve_gerror = e->gerror;
      curve_offset = e->offset;
      curve_oerror = e->oerror;
      if (!finite_all(e->gap, e->gerror, e->offset, e->oerror)) {
        no_distribution(safe_name(e));
      } else {
        // A reservoir response of no positive time constant changes nothing:
        // a user who meant a reservoir offset (Delta_R) must hear of it.
        if (e->gap <= 0 && (e->gap != 0 || e->gerror != 0))
          warn(txt_reservoir_not_positive, e->either_text().c_str());
        if (e->gap != 0 || e->gerror != 0) reservoir_curve(bp, sigma, e->gap, e->gerror);
        if (e->offset != 0 || e->oerror != 0) offset_curve(bp, sigma, e->offset, e->oerror);
      }
      if (std::strcmp(calcurveref, e->filename) == 0 && safe_name(e)[0])
        std::snprintf(calcurveref, sizeof calcurveref, "%s", safe_name(e));
      report_string(calcurveref);
      report_string("\n");
      report_curve(e->own_number, bp, sigma, calcurveref);
    }
    setcalcurve(e->number);
  }
  if (eop == op_axis) report_axis(e->own_number, e->axis_from, e->axis_to);
  return given.release();
}

// ---------------------------------------------------------------------------
// Pairs.

realarray* calc_pair(CDateGroup* e, int level) {
  const int eop = e->effective_op();
  // A mixing proportion given as an element gives the item its values: the
  // item is opened once they are known.
  const bool mix_given = eop == op_curve_mix && e->param_element && e->number == e->own_number;
  if (!mix_given) {
    report_inf(e->own_number, level, e->op, safe_name(e), 0, 0, 0, 0, e);
    report_extras(e);
  }

  if (eop == op_minus || eop == op_plus) {
    realarray* dist = nullptr;
    if (e->param_element) {
      dist = calc_param_element(e, level);
    } else {
      owned_array a(slot_copy(likelihood_memory, e->number1));
      owned_array b(slot_copy(likelihood_memory, e->number2));
      if (a && b) dist = find_shift(a.get(), b.get(), eop == op_minus ? -1 : +1);
    }
    report_inf(e->own_number, level, e->op, safe_name(e), 0, 0, 0, 0, e);
    report_extras(e);
    find_ranges(dist, 1, e->type);
    close_item(dist, e, safe_name(e));
    lose(dist);
    return nullptr;
  }

  if (eop == op_curve_mix) {
    if (e->number != e->own_number) {
      setcalcurve(e->number);
      return nullptr;
    }
    realarray* dist = nullptr;
    bool refused = false;
    if (e->param_element) {
      dist = calc_param_element(e, level);
      e->mix = dist ? find_mean(dist) : 0;
      e->mix_error = dist ? find_sigma(dist) : 0;
      report_inf(e->own_number, level, e->op, safe_name(e), e->mix, e->mix_error, 0, e->mix_error,
                 e);
      report_extras(e);
    } else if (!finite_all(e->mix, e->mix_error)) {
      // Refused: the curve the mix is based on stays current.
      no_distribution(safe_name(e));
      e->mix = e->mix_error = 0;
      refused = true;
    } else if (e->mix_error == 0) {
      dist = make(e->mix - 1, 3, 1);
      if (has_cells(dist)) {
        for (unsigned i = 0; i < dist->count; ++i) dist->values[i] = 0;
        if (dist->count > 1) dist->values[1] = 1;
      }
    } else {
      dist = make(-1, 103, 1);
      if (has_cells(dist)) {
        for (unsigned i = 0; i < dist->count; ++i) dist->values[i] = 0;
        for (unsigned i = 1; i <= 101 && i < dist->count; ++i) {
          const double d = (double(i) - 1 - e->mix) / e->mix_error;
          dist->values[i] = std::exp(-d * d / 2);
        }
      }
    }
    if (dist) normalise(dist);
    find_ranges(dist, 1, e->type);
    close_item(dist, e, safe_name(e));
    e->mix_sample = e->mix + randsd() * e->mix_error;
    lose(dist);
    // An exact proportion of 0 or 100 percent is the first or the second
    // curve itself: that curve becomes current, whatever was current before.
    if (refused)
      setcalcurve(getcalcurve(calno));
    else if (e->mix_error == 0 && e->mix == 0)
      setcalcurve(e->number1);
    else if (e->mix_error == 0 && e->mix == 100)
      setcalcurve(e->number2);
    else
      setcalcurve(e->number);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The container of a statement: its children are calculated at its own level.

realarray* calc_container(CDateGroup* e, owned_array& given, int level) {
  if (!has_children(e)) return given.release();
  SavedCurrent saved;
  for (CDateGroup* ch = e->first; ch && ch != e; ch = ch->next) {
    if (!continueworking()) break;
    lose(calc_group(ch, nullptr, level));
  }
  saved.restore();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Combination of children.

bool in(int op, std::initializer_list<int> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// What one combining element accumulates over its children.
struct Combination {
  realarray* Z = nullptr;  // the combination by the element's rule
  realarray* S = nullptr;  // product of P(child >= t)
  realarray* K = nullptr;  // product of P(child <= t)
  int f = 0;               // children multiplied into Z (a span: with a distribution)
  int u = 0;               // distributions summed
  double O = 0;            // running sum of gaps (shifted product)
  double J = 0;            // chi-square statistic
  bool undefined = false;  // an operand without a value

  ~Combination() {
    lose(Z);
    lose(S);
    lose(K);
  }
};

// Replaces c.Z by a new array made from it, freeing the old one.
void replace_z(Combination& c, realarray* z) {
  if (z != c.Z) lose(c.Z);
  c.Z = z;
}

// e op X for a constant e on the left of an expression and a distribution X.
void constant_left(CDateGroup* E, Combination& c, double e) {
  const char* name = safe_name(E);
  switch (E->operator_char) {
    case '*':
      if (!checked_stretch(c.Z, e, name)) replace_z(c, nullptr);
      break;
    case '+':
      if (!checked_shift(c.Z, e, name)) replace_z(c, nullptr);
      break;
    case '-':
      if (!checked_stretch(c.Z, -1, name) || !checked_shift(c.Z, e, name)) replace_z(c, nullptr);
      break;
    case '/':
      replace_z(c, arp_inv(c.Z));
      if (c.Z && !checked_stretch(c.Z, e, name)) replace_z(c, nullptr);
      break;
    case '^':
      // e to the power X is exp(X ln e).
      if (checked_stretch(c.Z, real_function('e', e, 0), name)) {
        realarray* z = calc_func('E', c.Z);
        replace_z(c, z);
      } else {
        replace_z(c, nullptr);
      }
      break;
    default:
      break;
  }
}

// X op v for a distribution X and a constant v on the right.
void constant_right(CDateGroup* E, Combination& c, double v) {
  const char* name = safe_name(E);
  bool ok = true;
  switch (E->operator_char) {
    case '*':
      ok = checked_stretch(c.Z, v, name);
      break;
    case '+':
      ok = checked_shift(c.Z, v, name);
      break;
    case '-':
      ok = checked_shift(c.Z, -v, name);
      break;
    case '/':
      ok = v != 0 && checked_stretch(c.Z, 1 / v, name);
      if (v == 0) no_distribution(name);
      break;
    case '^': {
      // X to the power v is exp(v ln X).
      owned_array z(calc_func('e', c.Z));
      if (z && checked_stretch(z.get(), v, name))
        replace_z(c, calc_func('E', z.get()));
      else
        replace_z(c, nullptr);
      return;
    }
    default:
      return;
  }
  if (!ok) replace_z(c, nullptr);
}

// Combines one child's distribution d into the element's combination by the
// element's rule.
void combine_child(CDateGroup* E, int eop, CDateGroup* ch, realarray* d, Combination& c) {
  if (eop == op_expression) {
    if (ch->question) return;
    if (!c.Z) {
      c.Z = makecopy(d);
      if (is_real(E->constant)) constant_left(E, c, E->constant.real);
      return;
    }
    switch (E->operator_char) {
      case '*':
        replace_z(c, arp_mult(c.Z, d));
        break;
      case '+':
        replace_z(c, find_shift(c.Z, d, +1));
        break;
      case '-':
        replace_z(c, find_shift(c.Z, d, -1));
        break;
      case '/':
        replace_z(c, arp_divide(c.Z, d));
        break;
      default:
        break;
    }
    return;
  }
  if (in(eop, {op_end, op_interval, op_start, op_transition})) {
    if (!c.Z) {
      c.Z = makecopy(d);
      if (is_real(E->constant)) {
        if (!checked_stretch(c.Z, -1, safe_name(E)) ||
            !checked_shift(c.Z, E->constant.real, safe_name(E)))
          replace_z(c, nullptr);
      }
    } else {
      replace_z(c, find_shift(c.Z, d, -1));
    }
    return;
  }
  if (op_pools_members(eop)) {
    if (ch->question) return;
    realarray* z = addto(c.Z, d);
    if (z == d) {
      // The sum could not take d and handed it back: keep a copy.
      lose(c.Z);
      c.Z = makecopy(d);
    } else {
      c.Z = z;
    }
    c.u++;
    return;
  }
  if (eop == op_span) {
    if (!c.Z) c.Z = makecopy(d);
    if (!ch->question) c.f++;
    return;
  }
  // The earliest and the latest come from the cumulative products alone; the
  // product of the members' likelihoods is no part of them (and has no values
  // for members that do not overlap).
  if (eop == op_first || eop == op_last) return;
  const int cls = op_type(eop);
  if (cls == optype_derived || cls == optype_boundary) {
    if (ch->question) return;
    if (!c.Z) {
      c.Z = makecopy(d);
      c.f = 1;
    } else {
      multiply(c.Z, d);
      c.f++;
    }
  }
}

// A child without a distribution: an expression child gives its constant.
void operand_rules(CDateGroup* E, int eop, CDateGroup* ch, Combination& c) {
  if (eop != op_expression) {
    if (!c.Z && !is_real(E->constant)) copy_result(&E->constant, &ch->constant);
    return;
  }
  if (c.Z) {
    if (is_real(ch->constant)) constant_right(E, c, ch->constant.real);
    return;
  }
  if (is_real(E->constant)) {
    if (!is_real(ch->constant)) return;
    const double v = ch->constant.real;
    double& e = E->constant.real;
    switch (E->operator_char) {
      case '*':
        e = v * e;
        break;
      case '+':
        e = v + e;
        break;
      case '-':
        e = e - v;
        break;
      case '/':
        e = e / v;
        break;
      case '^':
        e = real_function('E', v * real_function('e', e, 0), 0);
        break;
      default:
        break;
    }
    return;
  }
  copy_result(&E->constant, &ch->constant);
  if (is_real(E->constant) && is_function_letter(E->operator_char))
    E->constant.real = real_function(E->operator_char, E->constant.real, 0);
}

void child_loop(CDateGroup* E, int eop, int level, Combination& c) {
  for (CDateGroup* ch = E->first; ch && ch != E; ch = ch->next) {
    if (!continueworking()) break;
    owned_array d(calc_group(ch, nullptr, level + 1));
    if (!d && eop != op_expression && is_real(ch->constant))
      d.reset(maketophat(ch->constant.real, 0, 0));
    const int ceop = ch->effective_op();
    // Ends, intervals, starts and transitions are written but never
    // combined into their parent.
    if (in(ceop, {op_end, op_interval, op_start, op_transition})) d.reset();
    if (d) {
      if (!in(eop, {op_correlation_matrix, op_covariance_matrix, op_order, op_group_unshifted,
                    op_ordered_pressure, op_ordered_group, op_ordered_deposition,
                    op_ordered_gaussian_gap})) {
        if (eop == op_likelihood_product_shifted) {
          checked_shift(d.get(), c.O, safe_name(ch));
          c.O -= ch->gap;
        } else {
          checked_shift(d.get(), ch->gap, safe_name(ch));
        }
      }
      combine_child(E, eop, ch, d.get(), c);
      if (!ch->question && eop != op_expression) {
        // The child's share of the products of P(child >= t) and P(child <= t).
        owned_array k(makecopy(d.get()));
        integrate(d.get(), -1);
        integrate(k.get(), +1);
        if (!c.S) {
          c.S = d.release();
        } else {
          multiply(c.S, d.get());
          normalise(c.S);
        }
        if (!c.K) {
          c.K = k.release();
        } else {
          multiply(c.K, k.get());
          normalise(c.K);
        }
      }
    } else {
      c.O -= ch->gap;
      if (ceop == op_expression && !is_real(ch->constant)) c.undefined = true;
      if (ceop == op_expression && ch->constant.type != result_group) operand_rules(E, eop, ch, c);
    }
  }
  if (c.undefined && eop != op_likelihood_product && eop != op_likelihood_product_shifted) {
    E->constant.type = result_group;
    replace_z(c, nullptr);
  }
  // What the combination says of itself names the element.
  set_oper_comment(E->either_text().c_str());
  if (c.Z) {
    if (eop == op_likelihood_product || eop == op_likelihood_product_shifted) {
      const double m = arp_max(c.Z);
      c.J = (c.f >= 2 && m > 0) ? -2 * std::log(m) : 0;
    }
    normalise(c.Z);
  }
}

// Agreement of each member of a product of likelihoods with the product, and
// the members' posterior entries. Returns the number of indices in *n and
// their product.
double product_agreement(CDateGroup* E, int eop, int level, Combination& c, int* n) {
  double U = 1, s = 0;
  *n = 0;
  for (CDateGroup* ch = E->first; ch && ch != E; ch = ch->next) {
    if (!continueworking()) break;
    const int ceop = ch->effective_op();
    const int cls = op_type(ceop);
    if (!(cls == optype_item || cls == optype_derived || op_pools_members(ceop) ||
          in(ceop, {op_group_precedes_children, op_group_follows_children})))
      continue;
    owned_array L(ceop == op_item_no_distribution ? nullptr
                                                  : slot_copy(likelihood_memory, ch->own_number));
    owned_array P(makecopy(c.Z));
    if (P) {
      if (eop == op_likelihood_product) shift(P.get(), -ch->gap);
      if (ceop == op_first) shift(P.get(), -s);
      if (ceop == op_last) shift(P.get(), -c.O);
    }
    const char* chname = safe_name(ch);
    if (L) {
      double A = 0;
      const double sumL = sum(L.get());
      const double sumP = P ? sum(P.get()) : 0;
      if (sumL != 0 && sumP != 0) {
        const double sqL = sumsqr(L.get());
        multiply(L.get(), P.get());
        const double sumLP = sum(L.get());
        A = sqL != 0 ? (sumLP / sumP) / (sqL / sumL) : 0;
        if (!std::isfinite(A)) A = 0;
      }
      L.reset();
      report_inf(ch->own_number, level + 1, op_posterior_report, chname, 0, 0, 0, 0, nullptr);
      report_extras(ch);
      if (ch->question) {
        owned_array copy(slot_copy(likelihood_memory, ch->own_number));
        find_ranges(copy.get(), 1, E->type);
        report_format(" %s %5.1lf%%\n", quilm_string(txt_likelihood), 100 * A);
        report_likelihood(ch->own_number, 100 * A);
        if (copy && write_rule(ch)) report_dist(copy.get(), chname, ch->own_number, dist_posterior);
      } else {
        U *= A;
        (*n)++;
        find_ranges(P.get(), 1, E->type);
        set_oper_comment(chname);
        const int pass = atestval(0, 100 * A);
        report_format(" %s %5.1lf%%\n", quilm_string(pass ? txt_agreement : txt_poor_agreement),
                      100 * A);
        report_agreement(ch->own_number, 100 * A);
        if (P && write_rule(ch)) report_dist(P.get(), chname, ch->own_number, dist_posterior);
      }
    } else if (!ch->question) {
      report_inf(ch->own_number, level + 1, op_posterior_report, chname, 0, 0, 0, 0, nullptr);
      report_extras(ch);
      find_ranges(P.get(), 1, E->type);
      set_oper_comment(chname);
      if (P && write_rule(ch)) report_dist(P.get(), chname, ch->own_number, dist_posterior);
    }
    if (eop == op_likelihood_product_shifted) {
      if (c.Z) shift(c.Z, ch->gap);
      c.O += ch->gap;
      s += ch->gap;
    }
  }
  return U;
}

// One accepted draw from Z, as the constant of a random sample element.
void random_sample(CDateGroup* E, realarray* Z) {
  if (!has_cells(Z)) return;
  normalise(Z);
  if (arp_max(Z) <= 0.5) return;
  const double tries = 100.0 * Z->count;
  for (double i = 0; i < tries; ++i) {
    const double x = Z->start + real_random() * Z->size;
    E->constant.real = x;
    if (value(Z, x) > real_random()) {
      E->constant.type = result_real;
      return;
    }
  }
}

// The density of Z at item_value, as the constant of a density element.
void density_at(CDateGroup* E, realarray* Z) {
  const double area = has_cells(Z) ? sum(Z) : 0;
  const double density = area > 0 ? value(Z, E->item_value) / area : 0;
  if (area > 0 && std::isfinite(density)) {
    E->constant.type = result_real;
    E->constant.real = density;
  } else {
    E->constant.type = result_none;
    no_distribution(safe_name(E));
  }
}

realarray* calc_combination(CDateGroup* E, int level, const char* opname) {
  const int eop = E->effective_op();
  const int cls = op_type(eop);
  const bool children = has_children(E);
  const char* name = safe_name(E);
  Combination c;
  SavedCurrent saved;

  if (children) {
    child_loop(E, eop, level, c);
    report_format("( %s %s\n", opname, name);
  }

  realarray* r = nullptr;
  if (eop == op_group_precedes_children) r = makecopy(c.S);
  if (eop == op_group_follows_children) r = makecopy(c.K);
  if (c.S) differentiate(c.S, -1);
  if (c.K) differentiate(c.K, +1);

  int n = 0;
  double U = 1;
  if (eop == op_first) {
    r = makecopy(c.S);
  } else if (eop == op_last) {
    r = makecopy(c.K);
  } else if (eop == op_span) {
    if (c.f >= 2) {
      r = find_shift(c.K, c.S, -1);
    } else {
      r = c.Z;
      c.Z = nullptr;
    }
  } else if (op_pools_members(eop) || cls == optype_boundary ||
             in(eop, {op_end, op_interval, op_start, op_transition})) {
    r = c.Z;
    c.Z = nullptr;
  } else if (eop == op_ordered_pressure) {
    r = lose(r);
    if (E->param_element) r = calc_param_element(E, level);
  } else if (eop == op_likelihood_product || eop == op_likelihood_product_shifted) {
    U = product_agreement(E, eop, level, c, &n);
    r = c.Z;
    c.Z = nullptr;
  } else if (eop == op_expression) {
    if (is_function_letter(E->operator_char) && c.Z) {
      E->constant.type = result_group;
      r = calc_func(E->operator_char, c.Z);
    } else {
      r = c.Z;
      c.Z = nullptr;
    }
  } else if (eop == op_random_sample) {
    random_sample(E, c.Z);
  } else if (eop == op_density_at) {
    density_at(E, c.Z);
  }

  report_inf(E->own_number, level, E->op, name, 0, 0, 0, 0, E);
  report_extras(E);
  const bool sums = op_pools_members(eop);
  if (r &&
      (cls == optype_derived || cls == optype_boundary || sums ||
       in(eop, {op_group_precedes_children, op_group_follows_children, op_ordered_pressure}))) {
    if (c.J != 0) {
      report_format(" %s df=%d T=%s(5%% %3.3lf)\n", quilm_string(txt_xtest), c.f - 1,
                    test_figure(c.J, "%3.3lf").c_str(), t_level(c.f - 1));
      ttestval(c.f, c.J);
    }
    r = do_offs(r, E->offset, E->oerror, E->multiplier, E->merror);
    if (!sums) find_ranges(r, 1, E->type);
    // With no member index the combined index has no value.
    if ((eop == op_likelihood_product || eop == op_likelihood_product_shifted) && U > 0 && n > 0) {
      const double acomb = std::pow(U, 1 / std::sqrt(double(n)));
      set_oper_comment(name);
      const int pass = atestval(n, 100 * acomb);
      report_format(" %s n=%d Acomb=%5.1lf%%(An=%5.1lf%%)\n",
                    quilm_string(pass ? txt_agreement : txt_poor_agreement), n, 100 * acomb,
                    a_level(n));
      char text[128];
      std::snprintf(text, sizeof text, "n=%d Acomb=%5.1lf%%(An=%5.1lf%%)", n, 100 * acomb,
                    a_level(n));
      report_calcagreement(E->own_number, 100 * acomb, text);
    }
    if (sums) report_format("n=%d\n", c.u);
    if (r && write_rule(E)) report_dist(r, name, E->own_number, dist_likelihood);
    if (sums && reportfile && !silent)
      std::fprintf(reportfile, "qmd[%d].likelihood.probNorm*=%d;\n", E->own_number, c.u);
  } else if (E->op == op_expression) {
    result* found = nullptr;
    bool unresolved = false;
    if (E->operator_char == '=') {
      // A name that finds nothing, or finds the element it stands in, gives
      // no value: said, by name, instead of passing for a value.
      // (A number negated inside a group that is not modelled still names
      // the element found: only a reference that found none is unresolved.)
      const int k = E->number, target = std::abs(k);
      const char* shown = name[0] == '=' ? name + 1 : name;
      bool own = false;
      if (target > 0 && target < max_elements && target != E->own_number)
        for (CDateGroup* up = E->parent; up; up = up->parent)
          if (up == dg[target]) own = true;
      if (own) warn(txt_refers_to_itself, shown);
      if (target == E->own_number || target == 0) {
        found = E->find_data(E->name);
        if (!found) {
          warn(txt_unresolved_reference, shown);
          unresolved = true;
        }
      }
    }
    // A reference that found nothing, or an expression that came to no
    // value (an operand without one), has nothing to show: its line is not
    // begun, so that nothing is left open for the next line.
    const bool shown_value = E->constant.type == result_real ||
                             E->constant.type == result_bool ||
                             E->constant.type == result_string;
    if (E->operator_char == '=' ? !unresolved : shown_value) {
      if (name[0])
        report_format(" %s = ", name);
      else
        report_string(" : ");
    }
    if (E->operator_char == '=') {
      // A reference below a group that is not modelled carries the number
      // of the element it names negated: it names that element all the same
      // (Density_At("d", x, a), Sample("s", a)).
      const int k = std::abs(E->number);
      if (k == E->own_number || k == 0) {
        if (found) copy_result(&E->constant, found);
      } else if (k < max_elements && likelihood_memory[k]) {
        lose(r);
        r = makecopy(likelihood_memory[k]);
        find_ranges(r, 1, E->type);
        if (r) report_dist(r, name, E->own_number, dist_likelihood);
      } else if (const CDateGroup* r = element_at(k)) {
        copy_result(&E->constant, &r->constant);
      }
    }
    report_normal(&E->constant);
  }
  // Closed whatever it gave: a derived element without a distribution, an
  // expression's value.
  if (infno == E->own_number && E->own_number != 0) close_item(nullptr, E, name);
  if (children) {
    report_format(") %s %s\n", opname, name);
    saved.restore();
  }
  return r;
}

// ---------------------------------------------------------------------------
// Grid distribution: a distribution given point by point, from a list of
// values or from an expression evaluated at every cell.

realarray* calc_grid(CDateGroup* E, int level) {
  CDateGroup* ch = has_children(E) ? E->first : nullptr;
  const double lo = std::min(E->item_value, E->item_error);
  const double hi = std::max(E->item_value, E->item_error);
  const double w = E->item_res;
  E->constant.type = result_real;
  realarray* r = nullptr;
  if (ch) {
    // A cell width of 0 or below, a limit that is not a finite number or
    // a grid of more cells than a distribution may hold makes no grid.
    // The warning follows once the grid's own item is open.
    const double cells = (hi - lo) / w + 2;
    const bool usable = finite_all(E->item_value, E->item_error, w) && w > 0 &&
                        std::isfinite(cells) && cells <= max_cells;
    if (!usable) {
      // no grid
    } else if (ch->op == op_value_list) {
      r = make(lo, (hi - lo) + w, w);
      if (has_cells(r)) {
        const int step = E->item_value > E->item_error ? -1 : 1;
        long i = std::lround((E->item_value - r->start) / w);
        int k = 0;
        bool negative_said = false;
        for (ttdataholder* d = ch->data; d; d = d->next) {
          if (d->datum.type != result_real) break;
          if (i < 0 || i >= long(r->count)) break;
          const double v = d->datum.real;
          ++k;
          // No distribution has a negative value: taken as 0, the first named.
          if (v < 0 && !negative_said) {
            negative_said = true;
            warn(txt_list_negative, (E->either_text() + ": " + std::to_string(k)).c_str());
          }
          r->values[i] = std::isfinite(v) && v > 0 ? v : 0;
          i += step;
        }
      }
    } else {
      r = make(lo - w, (hi - lo) + 2 * w, w);
      if (has_cells(r)) {
        const int was_silent = silent;
        for (unsigned i = 1; i + 1 < r->count; ++i) {
          if (!continueworking()) break;
          E->constant.real = r->start + i * r->resolution;
          if (i >= 2) silent = 1;
          lose(calc_group(ch, nullptr, level + 1));
          const double v = is_real(ch->constant) ? ch->constant.real : 0;
          r->values[i] = std::isfinite(v) ? v : 0;
        }
        silent = was_silent;
      }
    }
  }
  report_inf(E->own_number, level, E->op, safe_name(E), 0, 0, 0, 0, E);
  report_extras(E);
  set_oper_comment(safe_name(E));
  if (r)
    normalise(r);
  else
    no_distribution(safe_name(E));
  find_ranges(r, 1, E->type);
  close_item(r, E, safe_name(E));
  return r;
}

// ---------------------------------------------------------------------------
// Inverse-variance weighted means of measurements of one quantity: calendar
// dates (op_calendar_weighted_mean) or radiocarbon measurements
// (op_c14_weighted_mean, averaged in F14C).

realarray* calc_weighted_mean(CDateGroup* E, owned_array& given, int level) {
  if (!has_children(E)) return given.release();
  const int eop = E->effective_op();
  const bool c14 = eop == op_c14_weighted_mean;

  struct Member {
    CDateGroup* element;
    double x, err;
    bool counts;
  };
  std::vector<Member> members;
  std::vector<const char*> left_out;
  auto name_left_out = [&left_out]() {
    for (const char* n : left_out) warn(txt_mean_member_left_out, n);
  };
  int f = 0;
  double sw = 0, swx = 0;
  for (CDateGroup* ch = E->first; ch && ch != E; ch = ch->next) {
    const int ceop = ch->effective_op();
    if (!op_is_mean_member(eop, ceop)) continue;
    Member m{ch, ch->item_value, ch->item_error, false};
    // A member with no usable error has no weight: it is left out, and the
    // mean's item names it.
    if (!ch->question && (ch->item_error == 0 || !finite_all(ch->item_value, ch->item_error)))
      left_out.push_back(safe_name(ch));
    if (!ch->question && ch->item_error != 0 && finite_all(ch->item_value, ch->item_error)) {
      m.counts = true;
      f++;
      if (ceop == op_c14_simulated) {
        ch->item_extra = m.x;
        randomdate(&m.x, &m.err);
        ch->item_value = m.x;
      } else if (ceop == op_calendar_date_simulated) {
        ch->item_extra = m.x;
        m.x = m.x + m.err * randsd();
        ch->item_value = m.x;
      }
      if (c14 && (ceop == op_c14_simulated || ceop == op_c14_bp)) {
        m.err = DateErr_F14CErr(m.x, m.err);
        m.x = Date_F14C(m.x);
      }
      swx += m.x / (m.err * m.err);
      sw += 1 / (m.err * m.err);
    }
    members.push_back(m);
  }
  if (sw == 0 || f == 0 || !std::isfinite(sw) || !std::isfinite(swx)) {
    // Nothing to weigh: the item is opened to say so and closed empty.
    report_inf(E->own_number, level, eop, safe_name(E), 0, 0, 0, 0, E);
    report_extras(E);
    name_left_out();
    warn(txt_mean_nothing_left, safe_name(E));
    close_item(nullptr, E, safe_name(E));
    return nullptr;
  }
  const double mean = swx / sw, var = 1 / sw;

  double J = 0;
  const bool outliers = E->contains_outliers();
  for (const Member& m : members) {
    if (outliers) lose(calc_group(m.element, nullptr, level + 1));
    if (m.counts) J += (m.x - mean) * (m.x - mean) / (m.err * m.err);
  }

  double val = 0, err = 0;
  realarray* r = nullptr;
  if (!c14 || mean > 0) {
    if (c14) {
      val = F14C_Date(mean);
      err = F14CErr_DateErr(mean, std::sqrt(var));
    } else {
      val = mean;
      err = std::sqrt(var);
    }
    if (E->item_res != 0) err = std::sqrt(E->item_res * E->item_res + err * err);
    if (err > 5) {
      val = std::round(val);
      err = std::ceil(err);
    }
    E->item_value = val;
    E->item_error = err;
    if (c14) {
      E->calib = getcalcurve(calno);
      E->deltaR = getcaldelta(calno);
      if (!unloaded_curve(calno)) r = makevar(val, err);
    } else {
      r = makecal(val, err);
    }
  } else {
    const double limit = mean + 2 * std::sqrt(var);
    r = makeradio(mean, std::sqrt(var));
    if (limit > 0) {
      val = F14C_Date(limit);
      err = -1;
    }
    E->item_value = val;
    E->item_error = err;
  }

  const char* name = safe_name(E);
  set_oper_comment(name);
  report_inf(E->own_number, level, eop, name, val, err, 0, err, E);
  name_left_out();
  ttestval(f, J);
  report_extras(E);
  if (!r) {
    if (!(c14 && curve_not_loaded())) no_distribution(name);
    close_item(nullptr, E, name);
    return nullptr;
  }
  r = finish_measurement(E, r, c14 ? ItemKind::radiocarbon : ItemKind::chi_square, val, err);
  if (f > 1) {
    char text[96];
    std::snprintf(text, sizeof text, "df=%d T=%s(5%% %3.1lf)", f - 1,
                  test_figure(J, "%3.1lf").c_str(), t_level(f - 1));
    report_format(" %s %s\n", quilm_string(txt_xtest), text);
    report_XTest(E->own_number, text);
  }
  close_item(r, E, name);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

realarray* calc_group(CDateGroup* element, realarray* passed, int level) {
  // The array handed in is passed on by the elements that leave it alone and
  // freed for all others.
  owned_array given(passed);
  if (!element || !continueworking()) return given.release();
  if (element->operator_char != '$') element->constant.type = result_none;
  if (element->outlier_model == 0 && element->outlier_prior != 0) element->outlier_model = qmodelno;

  // The operation name is kept for the group lines written after the children.
  char opname[max_line + 1];
  op_name(opname, element->op);

  const int eop = element->effective_op();
  switch (op_type(eop)) {
    case optype_item:
      return calc_item(element, given, level);
    case optype_group:
    case optype_derived:
    case optype_boundary:
      if (eop == op_container) return calc_container(element, given, level);
      if (eop == op_grid_distribution) return calc_grid(element, level);
      if (eop == op_calendar_weighted_mean || eop == op_c14_weighted_mean)
        return calc_weighted_mean(element, given, level);
      return calc_combination(element, level, opname);
    case optype_pair:
      return calc_pair(element, level);
    case optype_setting:
      return calc_setting(element, given, level);
    default:
      report_inf(element->own_number, level, element->op, safe_name(element), 0, 0, 0, 0, element);
      report_extras(element);
      return given.release();
  }
}

void find_ranges(realarray* a, int flag, int type) {
  if (!has_cells(a)) return;
  // Writes the ranges of the levels 1 to 3, each list made by ranges_of(k).
  auto write_levels = [&](int percent, auto ranges_of) {
    for (int k = 1; k <= 3; ++k) {
      owned_ranges list(ranges_of(k));
      report_range(k, percent, list.get(), type);
    }
  };
  if (flag == 0) {
    write_levels(0, [&](int k) { return var_range(a, k); });
    return;
  }
  if (integrated(a)) {
    write_levels(1, [&](int k) { return prob_range(a, integ_level(a, k)); });
    return;
  }
  if (wholerange) {
    write_levels(1, [&](int k) { return flor_range(a, k); });
  } else {
    owned_array sorted(makecopy(a));
    sort_dist(sorted.get(), -1);
    // The three levels in one walk of the sorted copy, and their runs in one
    // walk of the distribution.
    double level[confidence_levels];
    find_levels(sorted.get(), level);
    level_runs runs;
    read_level_runs(a, level, &runs);
    write_levels(1, [&](int k) { return prob_range(a, level[k - 1], &runs); });
    lose_level_runs(&runs);
  }
  report_sumstat("mean", find_mean(a), type);
  report_sumstat("sigma", find_sigma(a), type);
  report_sumstat("median", find_median(a), type);
}

namespace {

// Cells that the sum of a and an offset's error c (find_shift, with c on the
// run's grid) visits: for each cell of the sum, at the coarser width, both
// spans at the finer width, as c, read back through its normal shape, bounds
// neither side. A read beyond c's cells costs an exponential: the 2.9e7
// visits of N(0, 100000) with an offset of 50 +- 10 take 1.3 s.
double offset_visits(const realarray* a, const realarray* c) {
  const double span = a->size + c->size;
  const double coarse = greater(a->resolution, c->resolution);
  const double fine = lesser(a->resolution, c->resolution);
  return (span / coarse + 2.0) * (span / fine);
}

// 1 when the sum of a and an offset of normal error (c, made on the run's
// grid) is to be formed on a's own grid: a got a grid at least as coarse as
// c's and the sum on c's grid would cost seconds.
int offset_on_own_grid(const realarray* a, const realarray* c) {
  const double res = a->resolution;
  if (!(res > 0.0) || !(res >= c->resolution)) return 0;
  return offset_visits(a, c) > max_offset_visits;
}

}  // namespace

realarray* offset_on_grid(realarray* a, realarray* c, double offset, double oerror) {
  if (!has_cells(a)) return find_shift(a, c, +1);
  const double res = a->resolution;
  // The error alone, centred on 0: its cells are whole multiples of a's, so
  // the sum stays on a's grid, and the value then moves that grid exactly.
  owned_array kernel(make_normal_cells(0.0, oerror, res));
  owned_array A(kernel ? makecopy(a) : nullptr);
  if (!A) return find_shift(a, c, +1);
  if (oerror < res) {
    char detail[max_line + 1];
    std::snprintf(detail, sizeof detail, "%s: %lg", oper_comment, res);
    warn(txt_offset_on_grid, detail);
  }
  // Read as its cells, so that its ends bound it as the error's do.
  A->form = form_table;
  A->centre = A->width = A->dof = 0.0;
  realarray* s = find_shift(A.get(), kernel.get(), +1);
  if (s) shift(s, offset);
  return s;
}

realarray* do_offs(realarray* a, double offset, double oerror, double mult, double merror) {
  char line[max_line + 1];
  if (mult != 1 || merror != 0) {
    if (mult != 1) {
      if (merror != 0)
        std::snprintf(line, sizeof line, "%s%s%s%lg%s%lg", quilm_string(txt_level_head),
                      quilm_string(op_multiplier + txt_op_help_base), quilm_string(txt_label_sep),
                      mult, quilm_string(txt_plusminus), merror);
      else
        std::snprintf(line, sizeof line, "%s%s%s%lg\n", quilm_string(txt_level_head),
                      quilm_string(op_multiplier + txt_op_help_base), quilm_string(txt_label_sep),
                      mult);
    } else {
      std::snprintf(line, sizeof line, "%s%s%s%5.2lf%%\n", quilm_string(txt_level_head),
                    quilm_string(op_multiplier_error + txt_op_help_base),
                    quilm_string(txt_label_sep), 100 * merror);
    }
    report_string(line);
    if (!finite_all(mult, merror)) {
      warn(txt_no_distribution, oper_comment);
    } else {
      realarray* m = find_mult(a, mult, merror);
      if (m) {
        lose(a);
        a = m;
      }
    }
  }
  if (offset != 0 || oerror != 0) {
    char label[label_size];
    make_label(label, offset, oerror, oerror);
    std::snprintf(line, sizeof line, "%s%s%s%s\n", quilm_string(txt_level_head),
                  quilm_string(op_offset + txt_op_help_base), quilm_string(txt_label_sep), label);
    report_string(line);
    if (!finite_all(offset, oerror) || std::fabs(offset) >= 1e15) {
      warn(txt_no_distribution, oper_comment);
    } else if (oerror != 0) {
      realarray* c = makecal(offset, oerror);
      realarray* s = nullptr;
      if (c && a) {
        var_prob(c);
        s = offset_on_own_grid(a, c) ? offset_on_grid(a, c, offset, oerror)
                                     : find_shift(a, c, +1);
      }
      lose(a);
      lose(c);
      a = s;
    } else if (a) {
      shift(a, offset);
    }
  }
  return a;
}

realarray* make_sap(double start, double b, double minimum, double d) {
  double K = sap_default_const, B = sap_default_coef_b, D = sap_default_coef_d,
         S = sap_default_sigma;
  if (const CDateGroup* m = element_at(sapmodelno)) {
    K = m->sap_const;
    B = m->sap_coef_b;
    D = m->sap_coef_d;
    S = m->sap_sigma;
  }
  if (b == 0 || d == 0) return nullptr;
  if (!finite_all(start, b, minimum, d) || S == 0) return nullptr;
  realarray* a = make(start, 100, 1);
  if (!has_cells(a)) return lose(a);
  a->values[0] = 0;
  for (unsigned i = 1; i < a->count; ++i) {
    if (i < minimum) {
      a->values[i] = 0;
      continue;
    }
    const double u = K + B * std::log(b) + D * std::log(d) - std::log(double(i));
    const double v = std::exp(-u * u / (2 * S * S)) / i;
    a->values[i] = std::isfinite(v) ? v : 0;
  }
  normalise(a);
  shrink(a, 1e-6, 0, 0);
  return a;
}

// The distribution of f(X) is found by taking each small piece of X's grid,
// with its probability, to the stretch of values that f gives on it. Every
// piece contributes, so a function that is not monotonic (abs, sin, cos)
// gathers the probability of every value from all of its preimages.
realarray* calc_func(int code, realarray* a) {
  if (!has_cells(a)) return nullptr;
  const unsigned n = a->count;
  // Ten pieces per cell of X, fewer on very large grids to bound the work.
  const unsigned pieces = n <= 200000 ? 10 : std::max(1u, 2000000u / n);
  const double res = a->resolution;
  const unsigned points = n * pieces + 1;
  std::vector<double> y(points);
  double lo = 0, hi = 0;
  bool any = false;
  for (unsigned j = 0; j < points; ++j) {
    const double t = a->start + (double(j) / pieces - 0.5) * res;
    y[j] = real_function(code, t, 0);
    if (!std::isfinite(y[j])) continue;
    if (!any || y[j] < lo) lo = y[j];
    if (!any || y[j] > hi) hi = y[j];
    any = true;
  }
  if (!any || !std::isfinite(hi - lo)) return warn_fail(nullptr, txt_no_distribution, oper_comment);
  double step = (hi - lo) / n;
  if (step == 0) step = 1;
  // Cell 1 holds lo and cell count - 2 holds hi; the end cells stay 0.
  realarray* r = make(lo - step, (hi - lo) + 3 * step, step);
  if (!has_cells(r)) return lose(r);
  zero(r);
  const double rstart = r->start;
  const unsigned last = r->count - 2;  // cells 0 and count - 1 stay 0
  auto bin_of = [&](double v) {
    double b = std::floor((v - rstart) / step + 0.5);
    if (b < 1) b = 1;
    if (b > last) b = last;
    return unsigned(b);
  };
  for (unsigned j = 0; j + 1 < points; ++j) {
    const double y0 = y[j], y1 = y[j + 1];
    if (!std::isfinite(y0) || !std::isfinite(y1)) continue;
    const double mass = value(a, a->start + ((j + 0.5) / pieces - 0.5) * res) * res / pieces;
    if (mass <= 0) continue;
    const double ya = std::min(y0, y1), yb = std::max(y0, y1);
    const unsigned ba = bin_of(ya), bb = bin_of(yb);
    if (ba == bb || yb - ya <= 0) {
      r->values[ba] += mass;
      continue;
    }
    // Spread the piece's probability evenly over the values it takes.
    for (unsigned b = ba; b <= bb; ++b) {
      const double from = std::max(ya, rstart + (b - 0.5) * step);
      const double to = std::min(yb, rstart + (b + 0.5) * step);
      if (to > from) r->values[b] += mass * (to - from) / (yb - ya);
    }
  }
  char detail[96];
  for (unsigned i = 1; i + 1 < r->count; ++i) {
    std::snprintf(detail, sizeof detail, "%u %lf %lf", i, rstart + i * step, r->values[i]);
    error(level_comment, "i val prob", detail);
  }
  normalise(r);
  std::snprintf(detail, sizeof detail, "%lf %lf %u", r->start, r->resolution, r->count);
  error(level_comment, "Start Res Max", detail);
  return r;
}

// ---------------------------------------------------------------------------
// Curve offsets and mixtures that no date used.

namespace {

// The name of curve number n as the model wrote it: the start-up curve's file
// name for 0, else the curve element's name (or its command when unnamed).
std::string curve_name(int n) {
  if (n == 0) return defaultcalfilename;
  if (n < 0) n = -n;
  CDateGroup* e = element_at(n);
  return e ? e->either_text() : std::string();
}

}  // namespace

void warn_unused_curve_settings(CDateGroup* top) {
  std::vector<CDateGroup*> settings;
  std::vector<const CDateGroup*> dates;
  for (CDateGroup* e = top; e; e = e->check_forward(0)) {
    const int eop = e->effective_op();
    if (op_is_radiocarbon(eop)) {
      dates.push_back(e);
      continue;
    }
    // An offset or a mixture of 0 with no error makes no curve of its own,
    // and a reference to an earlier one is counted with it.
    if (e->number != e->own_number) continue;
    // One whose distribution was refused counts as none, as its refusal said.
    if ((eop == op_curve_offset || eop == op_curve_mix) && e->param_element && !distribution_of(e))
      continue;
    if (eop == op_curve_offset && (e->item_value != 0 || e->item_error != 0 || e->param_element))
      settings.push_back(e);
    if (eop == op_curve_mix && (e->mix != 0 || e->mix_error != 0 || e->param_element))
      settings.push_back(e);
  }
  // A mixture reads its two curves through their numbers, offsets included:
  // an offset that a mixture names is used by it (the mixture is judged by
  // its own dates).
  auto mixed_in = [&settings](const CDateGroup* s) {
    for (const CDateGroup* m : settings)
      if (m->effective_op() == op_curve_mix && (m->number1 == s->number || m->number2 == s->number))
        return true;
    return false;
  };
  for (CDateGroup* s : settings) {
    const bool offset = s->effective_op() == op_curve_offset;
    bool used = false;
    for (const CDateGroup* d : dates) used = used || (offset ? d->deltaR : d->calib) == s->number;
    if (used || mixed_in(s)) continue;
    // The curves that the dates after it in its group were calibrated
    // against instead, each named once.
    std::vector<std::string> instead;
    for (CDateGroup* e = s->check_forward(0); e && (!s->parent || e->has_ancestor(s->parent));
         e = e->check_forward(0)) {
      if (std::find(dates.begin(), dates.end(), e) == dates.end()) continue;
      const std::string curve = curve_name(e->deltaR ? e->deltaR : e->calib);
      if (std::find(instead.begin(), instead.end(), curve) == instead.end())
        instead.push_back(curve);
    }
    std::string detail = s->either_text();
    for (std::size_t i = 0; i < instead.size(); ++i) detail += (i ? ", " : ": ") + instead[i];
    warn(instead.empty() ? txt_curve_setting_no_dates : txt_curve_setting_unused, detail.c_str());
  }
}
