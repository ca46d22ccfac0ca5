// The model reader: the evaluator's hooks that build the element tree of each
// statement, and the options block.
#include "model/calcomm.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "model/reader.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"

CDateGroup* reading_group = nullptr;
int defining_options = 0;
int re_read_curve = 0;

namespace {

// Receivers set aside while a call's block or a value block runs; none of
// them (nor anything that contains one) may be taken as a child meanwhile.
std::vector<CDateGroup*> receiver_stack;
// Elements made by the last statement that ended in no tree; they may still
// be named by the records of that statement's tree, so they are freed when
// the next statement is read.
std::vector<CDateGroup*> deferred_orphans;

bool is_group(const result& r) { return r.type == result_group && group_alive(r.group); }
bool is_number(const result& r) { return r.type == result_real; }
bool is_text(const result& r) { return r.type == result_string; }

// An element that belongs to nothing: no parent, no holder, not a receiver.
bool free_standing(CDateGroup* e) {
  if (!group_alive(e) || e->parent || e->param_holder) return false;
  if (e == reading_group) return false;
  for (CDateGroup* r : receiver_stack)
    if (r == e) return false;
  return true;
}

// An element that may be given a new owner: free-standing and not the root of
// a tree that holds a receiver.
bool adoptable(CDateGroup* e) {
  if (!free_standing(e)) return false;
  auto root_of = [](CDateGroup* x) {
    while (x->parent) x = x->parent;
    return x;
  };
  if (reading_group && root_of(reading_group) == e) return false;
  for (CDateGroup* r : receiver_stack)
    if (r && group_alive(r) && root_of(r) == e) return false;
  return true;
}

// Deletes an element that belongs to nothing; others are left alone.
void discard(CDateGroup* e) {
  if (free_standing(e)) delete e;
}

CDateGroup* make_constant(const result* v) {
  CDateGroup* e = new CDateGroup(op_expression, "");
  e->operator_char = '$';
  if (v) copy_result(&e->constant, v);
  return e;
}

CDateGroup* make_constant_real(double x) {
  result r;
  clear_result(&r);
  r.type = result_real;
  r.real = x;
  return make_constant(&r);
}

CDateGroup* make_reference(const char* name) {
  std::string n = "=";
  n += name ? name : "";
  if (n.size() > max_text_value) n.resize(max_text_value);
  CDateGroup* e = new CDateGroup(op_expression, n.c_str());
  e->operator_char = '=';
  return e;
}

// The element to link where e is wanted: e itself when it can be taken; a
// reference by name when it already belongs elsewhere (so no element ever has
// two owners); null when it has neither.
CDateGroup* take_or_refer(CDateGroup* e) {
  if (!group_alive(e)) return nullptr;
  if (adoptable(e)) return e;
  if (e->name && *e->name) return make_reference(e->name[0] == '=' ? e->name + 1 : e->name);
  return nullptr;
}

// Element for a value: an element as above, a constant element otherwise.
CDateGroup* element_for(result* v) {
  if (v && v->type == result_group) {
    if (CDateGroup* e = take_or_refer(v->group)) return e;
    result none;
    clear_result(&none);
    return make_constant(&none);
  }
  return make_constant(v);
}

void set_only_child(CDateGroup* e, CDateGroup* child) {
  if (child) e->append_child(child);
}

void set_param_element(CDateGroup* e, CDateGroup* p) {
  if (!group_alive(p)) return;
  e->param_element = p;
  if (adoptable(p)) {
    e->owns_param_element = true;
    p->param_holder = e;
  }
}

void append_record(CDateGroup* e, const char* name, const result* v) {
  ttdataholder* r = new ttdataholder;
  std::snprintf(r->name, sizeof r->name, "%s", name ? name : "");
  clear_result(&r->datum);
  switch (v->type) {
    case result_real:
    case result_bool:
    case result_string:
    case result_group:
      copy_result(&r->datum, v);
      break;
    default:
      r->datum.type = v->type;
      break;
  }
  r->next = nullptr;
  ttdataholder** p = &e->data;
  while (*p) p = &(*p)->next;
  *p = r;
}

// The text of a block that follows a call (after blanks and comments), from
// its "{" to its "}", or null when the text after the call holds no block.
char* trailing_block(char* text, char** bound) {
  if (!text) return nullptr;
  text = skip_blanks_and_comments(text);
  if (*text != '{') return nullptr;
  char* close = skip_to(text + 1, '}');
  *bound = (close && *close == '}') ? close + 1 : nullptr;
  return text;
}

// Runs a call's block (block: its "{"; *bound: where it ends). A text that
// ends the block with no ';' after it is the block's value, which nothing
// takes: warned about like a text alone inside the block.
void run_call_block(char* block, char** bound) {
  result v;
  clear_result(&v);
  evaluate(&v, block, bound, false);
  if (v.type != result_string) return;
  char* last = block + 1;
  char* stop = skip_to(last, ';');
  while (*stop == ';') {
    last = stop + 1;
    stop = skip_to(last, ';');
  }
  warn_lone_text(last, stop);
}

void free_deferred() {
  std::vector<CDateGroup*> list;
  list.swap(deferred_orphans);
  for (CDateGroup* e : list) discard(e);
}

// ----- The options block -----------------------------------------------------

// Integer of a number option: false (with a warning) when it is not a finite
// number that an int holds.
bool option_int(const result* v, const char* key, int* out) {
  if (v->type != result_real || !std::isfinite(v->real) || v->real >= 2147483648.0 ||
      v->real <= -2147483649.0)
    return warn_fail(false, txt_option_kind, key);
  *out = int(v->real);
  return true;
}

bool option_switch(const result* v, const char* key, int* out) {
  if (v->type == result_bool) {
    *out = v->boolean ? 1 : 0;
    return true;
  }
  if (v->type == result_real && std::isfinite(v->real)) {
    *out = v->real != 0 ? 1 : 0;
    return true;
  }
  return warn_fail(false, txt_option_kind, key);
}

bool option_real(const result* v, const char* key, double* out) {
  if (v->type != result_real || !std::isfinite(v->real))
    return warn_fail(false, txt_option_kind, key);
  *out = v->real;
  return true;
}

// The options of an Options block, in the order of their names in the text
// table (option k is text txt_option_first + k).
enum OptionKey : int {
  opt_curve = 0,
  opt_cubic,
  opt_bcad,
  opt_plus_minus,
  opt_uniform_span_prior,
  opt_uniform_span_limits,
  opt_uniform_span_groups,
  opt_k_iterations,
  opt_sd1,
  opt_sd2,
  opt_sd3,
  opt_round,
  opt_round_by,
  opt_whole_range,
  opt_resolution,
  opt_convergence_data,
  opt_year,
  opt_raw_data,
  opt_use_f14c,
  opt_intercept,
  opt_ensembles,
  opt_timescale,
  option_count,
};

// The options that set one int setting: a switch (1 or 0) or a number,
// and whether the start-up curve is read again after them.
struct IntOption {
  int key;  // an OptionKey
  int* setting;
  bool is_switch;
  bool reloads_curve;
};
const IntOption int_options[] = {
    {opt_cubic, &cubic, true, true},
    {opt_bcad, &bcad, true, false},
    {opt_plus_minus, &sign, true, false},
    {opt_uniform_span_limits, &uniform_span_limits, false, false},
    {opt_uniform_span_groups, &uniform_span_groups, false, false},
    {opt_sd1, &sd[1], true, false},
    {opt_sd2, &sd[2], true, false},
    {opt_sd3, &sd[3], true, false},
    {opt_round, &round_it, true, false},
    {opt_round_by, &round_by, false, false},
    {opt_whole_range, &wholerange, true, false},
    {opt_convergence_data, &include_conv, true, false},
    {opt_raw_data, &rawdata, true, true},
    {opt_use_f14c, &use_fm, true, false},
    {opt_ensembles, &ensembles, false, false},
};

// Sets an option of int_options from v; false when `which` is none of them.
bool set_int_option(int which, const char* key, const result* v) {
  for (const IntOption& o : int_options) {
    if (o.key != which) continue;
    int i = 0;
    if (o.is_switch ? option_switch(v, key, &i) : option_int(v, key, &i)) {
      *o.setting = i;
      if (o.reloads_curve) re_read_curve = 1;
    }
    return true;
  }
  return false;
}

// Sets option `which` (an OptionKey) from v.
void set_option(int which, const char* key, const result* v) {
  if (set_int_option(which, key, v)) return;
  int i = 0;
  double x = 0;
  switch (which) {
    case opt_curve:
      if (v->type != result_string) {
        warn(txt_option_kind, key);
        return;
      }
      std::snprintf(calfilename, sizeof calfilename, "%.255s", v->text);
      re_read_curve = 1;
      break;
    case opt_uniform_span_prior:
      if (option_switch(v, key, &i)) {
        uniform_span = i;
        uniform_span_limits = uniform_span_groups = i ? 2 : 0;
      }
      break;
    case opt_k_iterations:
      // The sampler aims at this many thousand passes: the product must fit.
      if (v->type != result_real || !std::isfinite(v->real) || v->real < 1 ||
          v->real >= double(INT64_MAX / 1000)) {
        warn(txt_bad_iterations, key);
        return;
      }
      default_iterations = int64_t(v->real);
      break;
    case opt_resolution:
      // A resolution whose curve grid would not end at a finite time cannot
      // be used: refused like one that is not above 0.
      if (v->type != result_real || !resolution_usable(v->real)) {
        warn(txt_bad_resolution, key);
        return;
      }
      resol = v->real;
      re_read_curve = 1;
      break;
    case opt_year:
      if (option_real(v, key, &x)) year = x;
      break;
    case opt_intercept:
      if (option_switch(v, key, &i)) probrange = i ? 0 : 1;
      break;
    default:
      break;
  }
}

void options_block(char* trailing) {
  defining_options = 1;
  re_read_curve = 0;
  char* bound = nullptr;
  if (char* block = trailing_block(trailing, &bound)) run_call_block(block, &bound);
  ref_options();
  report_string(calref, 0);
  report_string("\n", 0);
  if (re_read_curve) {
    readcalcurve(0, calfilename);
    re_read_curve = 0;
    report_string(calcurveref, 0);
    report_curve(0, bp, sigma, calcurveref);
    report_string("\n", 0);
  }
  defining_options = 0;
  if (reportfile) std::fprintf(reportfile, "qmd[0].ref=\"%s\";\n", esc_str(calref));
}

// ----- Parameters of a new element ---------------------------------------------

namespace {

// Warns, naming the item, when a parameter used as a number is something
// else (a misspelt variable, a quoted text), or when a required value is
// missing: each counts as 0, which the user must know.
void warn_item_parameters(CDateGroup* e, int code, const result* p) {
  const int required = op_required_numbers(code);
  const int offset = code == op_exponential ? 1 : 0;
  bool missing = false, not_number = false;
  for (int i = 0; i < 4 + offset; i++) {
    if (p[i].type == result_none) {
      missing = missing || i < required;
    } else if (p[i].type != result_real) {
      // A data file's name is the one text an item takes.
      const bool file_name = code == op_file_distribution && i == 0 && is_text(p[i]);
      not_number = not_number || !file_name;
    }
  }
  if (not_number) warn(txt_param_not_number, e->name);
  if (missing) warn(txt_param_missing, e->name);
}

}  // namespace

// Parameters of an item: value, error and resolution (defaults by the item's
// kind), the leading parameter of an exponential, a data file's name.
void read_item_parameters(CDateGroup* e, int code, result* p) {
  int b = 0;
  if (code == op_exponential) {
    e->item_extra = res_value(p[0]);
    b = 1;
  }
  result* q = p + b;
  warn_item_parameters(e, code, p);
  const double q0 = res_value(q[0]), q1 = res_value(q[1]);
  double c;
  if (is_number(q[2])) {
    c = q[2].real;
  } else {
    switch (code) {
      case op_exponential:
      case op_uniform:
        c = std::fabs(q1 - q0) / default_res;
        break;
      case op_lognormal:
        c = q0 > 0 ? std::floor(std::exp(q0) + 0.5) / 100 : std::exp(q0) / 100;
        break;
      case op_normal:
        c = 10 * q1 / default_res;
        break;
      case op_poisson:
        c = 0;
        break;
      case op_student_t:
        c = q1 / 20;
        break;
      case op_tophat:
        c = q1 / default_res;
        break;
      default:
        c = q1;
        break;
    }
  }
  e->fill_item(q0, q1, c);
  if (is_number(q[3])) {
    e->item_extra = res_value(q[2]);
    e->item_res = q[3].real;
  }
  if (code == op_file_distribution && is_text(q[0])) e->ren_filename(q[0].text);
}

// Parameters of a pair: the two names; a curve mix's proportion; the
// distribution of a difference or a shift, given as an element.
void read_pair_parameters(CDateGroup* e, result* p) {
  if (is_text(p[0]) && is_text(p[1])) e->fill_oper(p[0].text, p[1].text);
  const int eop = e->effective_op();
  if (eop == op_curve_mix) {
    e->mix = is_number(p[2]) ? p[2].real : 0;
    e->mix_error = (is_number(p[2]) && is_number(p[3])) ? p[3].real : 0;
  }
  if (is_group(p[2]) && (eop == op_curve_mix || eop == op_minus || eop == op_plus))
    set_param_element(e, p[2].group);
}

// Parameters of a container (group, derived or boundary class).
void read_container_parameters(CDateGroup* e, int code, result* p) {
  auto v = [&](int i) { return res_value(p[i]); };
  switch (code) {
    case op_mcmc_sample:
      e->gap = v(0);
      e->gerror = v(1);
      break;
    case op_grid_distribution: {
      e->item_value = v(0);
      e->item_error = v(1);
      CDateGroup* child = element_for(&p[2]);
      set_only_child(e, child);
      e->item_res = v(3);
      if (e->item_res == 0) {
        const int n = child ? child->count_data() : 0;
        if (child && child->op == op_value_list && n >= 3)
          e->item_res = std::fabs(v(1) - v(0)) / (n - 1);
        else
          e->item_res = std::fabs(v(1) - v(0)) / 100;
      }
      break;
    }
    case op_calendar_weighted_mean:
    case op_c14_weighted_mean:
      e->item_res = v(0);
      break;
    case op_density_at:
      e->item_value = v(0);
      if (is_group(p[1])) set_only_child(e, take_or_refer(p[1].group));
      break;
    case op_random_sample:
      if (is_group(p[0])) set_only_child(e, take_or_refer(p[0].group));
      break;
    case op_ordered_pressure:
      e->k = v(0);
      e->rate = v(1);
      if (is_group(p[2])) set_param_element(e, p[2].group);
      break;
    case op_ordered_deposition:
      e->rate = v(0);
      break;
    case op_expression:
      if (is_text(p[0])) e->operator_char = p[0].text[0];
      break;
    case op_kde_model:
    case op_kde_plot: {
      // The default kernel is a normal of mean 0 and sd 1, the default
      // scale a uniform from 0 to 1, both made here as elements.
      CDateGroup* kernel = is_group(p[0]) ? take_or_refer(p[0].group) : nullptr;
      if (!kernel) {
        kernel = new CDateGroup(op_normal, (std::string(e->name) + "_Kernel").c_str());
        kernel->fill_item(0, 1, 10.0 * 1 / default_res);
      }
      CDateGroup* scale = is_group(p[1]) ? take_or_refer(p[1].group) : nullptr;
      if (!scale) {
        scale = new CDateGroup(op_uniform, (std::string(e->name) + "_Scale").c_str());
        scale->fill_item(0, 1, 1.0 / default_res);
      }
      CDateGroup* pairing = new CDateGroup(op_container, "");
      pairing->append_child(kernel);
      pairing->append_child(scale);
      set_only_child(e, pairing);
      break;
    }
    default:
      // Start, end, first, last and the like: one operand, their only child.
      if (!op_takes_single_operand(code)) break;
      if (is_group(p[0]))
        set_only_child(e, take_or_refer(p[0].group));
      else if (is_number(p[0]))
        set_only_child(e, make_constant(&p[0]));
      else if (is_text(p[0]))
        set_only_child(e, make_reference(p[0].text));
      break;
  }
}

// Parameters of a setting.
void read_setting_parameters(CDateGroup* e, int code, result* p) {
  auto v = [&](int i) { return res_value(p[i]); };
  switch (code) {
    case op_axis:
      e->fill_item(v(0), v(1), v(2));
      break;
    case op_curve:
      if (is_text(p[0])) e->ren_filename(p[0].text);
      break;
    case op_curve_offset:
      if (is_group(p[0])) {
        set_param_element(e, p[0].group);
        e->fill_item(0, 0, 0);
      } else {
        e->fill_item(v(0), v(1), v(1));
      }
      break;
    case op_curve_gap:
      // Kept on the element so that the curve that takes it later gets the values.
      e->item_value = v(0);
      e->item_error = v(1);
      break;
    case op_outlier_model: {
      if (is_text(p[2]) && p[2].text[0])
        e->outlier_type = char(std::tolower((unsigned char)p[2].text[0]));
      // Without a shift distribution the model has no children.
      CDateGroup* shift = is_group(p[0]) ? take_or_refer(p[0].group) : nullptr;
      if (!shift) break;
      e->append_child(shift);
      CDateGroup* scale = nullptr;
      if (is_group(p[1]))
        scale = take_or_refer(p[1].group);
      else if (is_number(p[1]) && p[1].real != 0)
        scale = make_constant(&p[1]);
      if (scale) e->append_child(scale);
      break;
    }
    case op_outlier_prior:
      e->outlier_prior = is_number(p[0]) ? p[0].real : 0;
      break;
    case op_multiplier:
    case op_multiplier_error:
      // The value is read from the name; a number given outside quotes is
      // kept only to show the form to write (item_extra marks it given).
      if (is_number(p[0])) {
        e->item_value = p[0].real;
        e->item_extra = 1;
      }
      break;
    case op_sap_model:
      e->sap_const = v(0);
      e->sap_coef_b = v(1);
      e->sap_coef_d = v(2);
      e->sap_sigma = v(3);
      break;
    default:
      break;
  }
}

// Arguments beyond those the command uses change nothing; most often a
// decimal comma has split a number in two (3050,5 for 3050.5). They are named
// in a warning with the item. params: the call's parameters (taken of them
// evaluated), of which the arguments begin at first_arg; starts: where the
// text of each begins (starts[taken] is the text not evaluated, or null);
// close: the call's closing bracket.
void warn_extra_arguments(int code, const std::string& item, const result* params, long first_arg,
                          int taken, char* const* starts, char* close) {
  const int used = op_used_arguments(code);
  if (used < 0) return;
  const long from = first_arg + used;
  if (from > taken) return;
  bool extra = starts[taken] != nullptr;
  for (long i = from; i < taken; i++) extra = extra || params[i].type != result_none;
  if (!extra || !starts[from]) return;
  warn(txt_extra_arguments,
       at_line(starts[from], item + ": " + excerpt(starts[from], close)).c_str());
}

// The third argument of a difference or a shift is the distribution of its
// result; a number or a text is none, and the result stays the plain
// difference or sum. It is named in a warning with the item, as the extra
// arguments are (params, first_arg, taken, starts, close: as there).
void warn_pair_not_distribution(int code, const std::string& item, const result* params,
                                long first_arg, int taken, char* const* starts, char* close) {
  if (code != op_minus && code != op_plus) return;
  const long at = first_arg + 2;
  if (at >= taken || !starts[at]) return;
  // An element (a dead one was cleared to none when it was read) is taken.
  if (params[at].type == result_none || params[at].type == result_group) return;
  // The argument ends at the comma before the next one.
  char* end = at + 1 < taken && starts[at + 1] ? starts[at + 1] - 1 : close;
  warn(txt_pair_not_distribution,
       at_line(starts[at], item + ": " + excerpt(starts[at], end)).c_str());
}

// The index of an option keyword, or -1 for a name that is none.
int option_index(const char* name) {
  for (int i = 0; i < option_count; i++)
    if (std::strcmp(name, quilm_string(txt_option_first + i)) == 0) return i;
  return -1;
}

// A skipped text that is one word, such as a unit after a number ("1000 AD")
// or the second word of a name: it holds no argument of its own.
bool lone_word(const std::string& text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
    return false;
  for (char ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  return true;
}

// Whether an argument with text of its own stands in the rest of a call's
// argument list (the text after a parameter's comma; null after the last).
bool argument_follows(char* list) {
  while (list) {
    char* p = skip_blanks_and_comments(list);
    if (*p && *p != ',' && *p != ')') return true;
    char* stop = skip_to(list, ',');
    list = (stop && *stop == ',') ? stop + 1 : nullptr;
  }
  return false;
}

// Whether a call of this command makes an item that its first argument
// names: settings do not (a note, a factor, an outlier prior, options), except
// the named ones and the outlier model; nor do an offset and a reference,
// whose arguments are values or another item's name.
bool names_an_item(int code) {
  if (code == op_unknown || code == op_offset || code == op_reference) return false;
  if (op_type(code) != optype_setting) return true;
  return op_is_named_setting(code) || code == op_outlier_model;
}

// The name that a call written with these arguments (args: the text after its
// "(") takes, read from the text as the call itself would take it: a first
// argument that is a quoted text, a variable holding a text, or a bare word
// that is no variable (not for a command whose one argument is its value),
// each as one term ("b" of "b" 3050 too, as the call reads it); "" for a call
// that takes no name so. Nothing is evaluated.
std::string name_written(int code, char* args) {
  char* first_end = skip_to(args, ',');
  std::string term;
  const int kind = written_term(args, first_end, &term, nullptr);
  if (kind == written_text) return term;
  if (kind != written_name) return "";
  for (int i = variable_no - 1; i >= 0; --i)
    if (term == variable_name[i])
      return variable[i].type == result_string ? std::string(variable[i].text) : std::string();
  if (op_takes_value_first(code) && *first_end != ',') return "";
  return term;
}

// The names of the items written in a call's block (from its "{" up to its
// "}"), in the order written, joined by commas. The block of a call not made
// is never run: its items are named from the text, so that it changes no
// variable, makes no element and writes nothing of its own.
std::string written_item_names(char* block, const char* close) {
  std::string names;
  for (const WrittenCall& call : written_calls(block + 1, close)) {
    const int code = name_op(call.word.c_str());
    if (!names_an_item(code)) continue;
    const std::string name = name_written(code, call.args);
    if (name.empty()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// The detail of the warning for a call not made: the call as written (with its
// line) and, when a block follows the call, the items written in that block,
// which go with it.
std::string refused_call_detail(const std::string& call, char* trailing) {
  std::string detail = call;
  char* bound = nullptr;
  char* block = trailing_block(trailing, &bound);
  if (!block || !bound) return detail;
  const std::string names = written_item_names(block, bound - 1);
  if (!names.empty()) detail += std::string("; ") + quilm_string(txt_block_left_out) + ": " + names;
  return detail;
}

// Reads the parameters of element e (code `code`) from p[0..] by its class.
void read_parameters(CDateGroup* e, int code, result* p) {
  switch (op_type(code)) {
    case optype_item:
      read_item_parameters(e, code, p);
      break;
    case optype_pair:
      read_pair_parameters(e, p);
      break;
    case optype_group:
    case optype_derived:
    case optype_boundary:
      read_container_parameters(e, code, p);
      break;
    case optype_setting:
      read_setting_parameters(e, code, p);
      break;
    default:
      break;
  }
}

// Step after a new element is made: a statement's tree always has a container
// at its top; then the block after the call runs with the element as receiver.
void finish_element(CDateGroup* e, char* trailing) {
  if (e->effective_op() != op_container && !reading_group)
    reading_group = new CDateGroup(op_container, "");
  quilm_properties(e, trailing);
}

void set_value(result* value, CDateGroup* e) {
  clear_result(value);
  value->type = result_group;
  value->group = e;
}

// A curve value at t; 0 when no curve is loaded.
double value_at(const realarray* a, double t) { return a ? value(a, t) : 0.0; }

int value_function(result* value, const char* word, char* args) {
  auto x = [&]() {
    result r;
    clear_result(&r);
    char* list = args;
    extract_eval_param(&r, &list);
    return res_value(r);
  };
  auto set = [&](double d) {
    clear_result(value);
    value->type = result_real;
    value->real = d;
    return 1;
  };
  if (!std::strcmp(word, "AD") || !std::strcmp(word, "CE")) return set(x() + 0.5);
  if (!std::strcmp(word, "BC") || !std::strcmp(word, "BCE")) return set(1.5 - x());
  if (!std::strcmp(word, "calBP") || !std::strcmp(word, "calbp")) return set(present - x());
  if (!std::strcmp(word, "BP") || !std::strcmp(word, "bp")) return set(value_at(bp, offsdate(x())));
  if (!std::strcmp(word, "sigmaBP") || !std::strcmp(word, "sigma"))
    return set(value_at(sigma, offsdate(x())));
  if (!std::strcmp(word, "F14C")) return set(Date_F14C(value_at(bp, offsdate(x()))));
  if (!std::strcmp(word, "sigmaF14C")) {
    const double t = offsdate(x());
    return set(DateErr_F14CErr(value_at(bp, t), value_at(sigma, t)));
  }
  if (!std::strcmp(word, "rand")) return set(real_random());
  if (!std::strcmp(word, "randsd") || !std::strcmp(word, "randN")) return set(randsd());
  if (!std::strcmp(word, "exit")) {
    reader.quitcommandline = 1;
    return 1;
  }
  // An unknown word: reported, and kept as an element of the unknown kind so
  // that the statement shows what was not understood.
  warn(txt_unknown_command, word);
  CDateGroup* e = new CDateGroup(op_unknown, word);
  set_value(value, e);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------

void reset_calcomm_state() {
  free_deferred();
  receiver_stack.clear();
  reading_group = nullptr;
  defining_options = 0;
  re_read_curve = 0;
}

void install_reader_hooks() {
  install_hooks(quilm_function, quilm_assign, quilm_test, quilm_operator, quilm_reporter,
                quilm_contextpos);
}

CDateGroup* read_group() {
  reading_group = nullptr;
  install_reader_hooks();
  free_deferred();
  if (!maintain_buffer()) return nullptr;
  std::vector<CDateGroup*> made;
  group_creation_log = &made;
  result v;
  clear_result(&v);
  char* e = nullptr;
  const int depth_before = depth_faults;
  evaluate(&v, reader.pos, &e, false);
  quilm_reporter(&v);
  // A statement nested beyond the bounds has no value (said once): its
  // outer groups are not calculated without what lay inside them.
  const bool no_value = depth_faults != depth_before;
  reader.pos = next_statement(e);
  group_creation_log = nullptr;
  CDateGroup* tree = no_value ? nullptr : reading_group;
  CDateGroup* dropped = no_value ? reading_group : nullptr;
  reading_group = nullptr;
  receiver_stack.clear();
  // Elements the statement made that ended in no tree: freed now when there
  // is no tree, else with the next statement (the tree's records may name them).
  for (CDateGroup* m : made) {
    if (m == tree || !free_standing(m)) continue;
    if (tree)
      deferred_orphans.push_back(m);
    else
      delete m;
  }
  if (dropped && group_alive(dropped) && !dropped->parent) delete dropped;
  return tree;
}

void delete_statement(CDateGroup* tree) {
  delete tree;
  free_deferred();
}

namespace {

// A list in square brackets (args: the text after its "["): an element of
// the list's kind holding the items, in order, up to the first that has no
// value.
int read_value_list(result* value, char* args) {
  CDateGroup* e = new CDateGroup(op_value_list, "");
  set_value(value, e);
  char* list = args;
  result item;
  while (list) {
    clear_result(&item);
    extract_eval_param(&item, &list);
    if (item.type == result_group && !group_alive(item.group)) item.type = result_none;
    if (item.type == result_none) break;
    append_record(e, "", &item);
  }
  return 1;
}

// A block given as a value (args: the text after its "{"): an element of the
// block's kind that receives the items' elements while they are evaluated
// and holds a record of each, named after it, up to the first item that has
// no value.
int read_value_block(result* value, char* args) {
  CDateGroup* e = new CDateGroup(op_value_block, "");
  receiver_stack.push_back(reading_group);
  reading_group = e;
  char* list = args;
  result item;
  while (list) {
    clear_result(&item);
    extract_eval_param(&item, &list);
    if (item.type == result_none) break;
    if (is_group(item)) append_record(e, item.group->name, &item);
  }
  reading_group = receiver_stack.back();
  receiver_stack.pop_back();
  set_value(value, e);
  return 1;
}

// The arguments of a call as they were evaluated.
struct CallArguments {
  std::unique_ptr<result[]> params;        // max_call_params + 1 values, none past `taken`
  int taken = 0;                           // arguments evaluated
  char* starts[max_call_params + 1] = {};  // where the text of each begins;
                                           // starts[taken]: the text not evaluated
  std::vector<SkippedText> skipped;        // the texts passed over unread between them
  // Made, the element would pass for one the user asked for: a skipped text
  // could have been an argument of its own with arguments after it, which
  // would then stand in other places, or a part has no value through a fault.
  bool refused = false;
};

// Evaluates the arguments of a call (args: the text after its "("), at most
// max_call_params: parameters after the twelfth are beyond every command's
// arguments and are not evaluated. The texts that their evaluation passes
// over are collected, to be named with the item.
CallArguments collect_arguments(char* args) {
  CallArguments a;
  a.params.reset(new result[max_call_params + 1]);
  for (int i = 0; i <= max_call_params; i++) clear_result(&a.params[i]);
  char* list = args;
  const int faults_before = no_value_faults;
  SkippedTextScope collecting(&a.skipped);
  while (a.taken < max_call_params && list) {
    a.starts[a.taken] = list;
    const std::size_t skipped_before = a.skipped.size();
    result& p = a.params[a.taken];
    extract_eval_param(&p, &list);
    if (p.type == result_group && !group_alive(p.group)) clear_result(&p);
    for (std::size_t i = skipped_before; i < a.skipped.size(); i++)
      a.refused = a.refused || (!lone_word(a.skipped[i].text) && argument_follows(list));
    a.taken++;
  }
  a.starts[a.taken] = list;
  a.refused = a.refused || no_value_faults != faults_before;
  return a;
}

// Whether a call's first argument p0 is a bare word that names its item: a
// reference to a name that is no variable, not for a command whose one
// argument is its value.
bool named_by_word(int code, const CallArguments& a) {
  const result& p0 = a.params[0];
  return !is_text(p0) && is_group(p0) && p0.group->op == op_expression &&
         p0.group->operator_char == '=' && !(op_takes_value_first(code) && a.taken < 2);
}

// A bare reference (Date("d", a)) finds its element by its own name: named
// after the item it would look for itself, it would lose what it refers to.
// Its alias is the sum of it and 0, which takes the name and the value of the
// element referred to and is sampled as that element.
CDateGroup* alias_of(result* reference) {
  result zero;
  clear_result(&zero);
  zero.type = result_real;
  zero.real = 0;
  result sum;
  clear_result(&sum);
  quilm_operator(&sum, reference, '+', &zero);
  sum.group->alias = true;
  return sum.group;
}

// Year minus a value (code op_year_minus): an expression element of the date
// kind. p: the arguments after the name.
CDateGroup* make_year_minus(result* value, result* p) {
  result left;
  clear_result(&left);
  quilm_test(&left, "Year");
  quilm_operator(value, &left, '-', &p[0]);
  CDateGroup* e = value->group;
  e->type = time_date;
  return e;
}

// A value as a date or a number (codes op_as_date, op_as_number): the
// element given, the alias of a named reference, or a constant element.
CDateGroup* make_as_value(int code, result* p, const std::string& name) {
  CDateGroup* e = nullptr;
  if (is_group(p[0])) {
    e = p[0].group;
    if (!name.empty() && e->op == op_expression && e->operator_char == '=' && e->name[0] == '=')
      e = alias_of(&p[0]);
    if (code == op_as_number) e->check_type(1);
  } else {
    e = make_constant(&p[0]);
    e->ren_name(name.c_str());
  }
  e->type = code == op_as_date ? time_date : time_number;
  return e;
}

// The commands that act on the receiving element where there is one to act
// on (an offset, an outlier prior, a curve's gap): true when it took them.
bool acts_on_receiver(int code, result* p, const std::string& name) {
  switch (code) {
    case op_offset:
      if (!ok_to_add()) return false;
      reading_group->offset = res_value(p[0]);
      reading_group->oerror = res_value(p[1]);
      return true;
    case op_outlier_prior:
      if (!ok_to_add()) return false;
      if (is_number(p[0])) {
        reading_group->outlier_prior = p[0].real;
        if (!name.empty()) {
          std::free(reading_group->outlier_name);
          reading_group->outlier_name = strdup(name.c_str());
        }
      } else {
        reading_group->question = 1;
      }
      return true;
    case op_curve_gap:
      if (!reading_group || reading_group->effective_op() != op_curve || !ok_to_add()) return false;
      reading_group->gap = res_value(p[0]);
      reading_group->gerror = res_value(p[1]);
      return true;
    default:
      return false;
  }
}

// Makes the element of a call of a command (code) from its arguments p
// after the name and runs the block after the call (trailing) with it as
// the receiver. The value is the element; none when the block has deleted
// a new one. An element made for a value (year minus a value, a value as a
// date or a number) takes the call's name after its block has run.
void make_element(result* value, int code, result* p, const std::string& name, char* trailing) {
  const bool for_value = code == op_year_minus || code == op_as_date || code == op_as_number;
  CDateGroup* e = nullptr;
  if (code == op_year_minus) {
    e = make_year_minus(value, p);
  } else if (for_value) {
    e = make_as_value(code, p, name);
  } else {
    e = new CDateGroup(code, name.c_str());
    read_parameters(e, code, p);
  }
  finish_element(e, trailing);
  if (for_value && !name.empty() && group_alive(e)) e->ren_name(name.c_str());
  if (for_value || group_alive(e))
    set_value(value, e);
  else
    clear_result(value);
}

}  // namespace

int quilm_function(result* value, char* word, char* args) {
  clear_result(value);
  if (!word) return 0;
  static char no_args[] = ")";
  if (!args) args = no_args;
  const int code = name_op(word);
  if (code == op_unknown && word[0] == '[') return read_value_list(value, args);
  if (code == op_unknown && word[0] == '{') return read_value_block(value, args);
  if (code == op_unknown) return value_function(value, word, args);

  char* close = skip_to(args, ')');
  char* trailing = (close && *close == ')') ? close + 1 : close;
  CallArguments a = collect_arguments(args);
  result* p = a.params.get();
  const bool by_word = named_by_word(code, a);
  std::string name;
  if (is_text(p[0])) {
    name = p[0].text;
    p++;
  } else if (by_word) {
    name = p[0].group->name[0] == '=' ? p[0].group->name + 1 : p[0].group->name;
  }
  const std::string item = name.empty() ? std::string(word) : name;
  for (const SkippedText& text : a.skipped) warn(txt_text_between_args, text.about(item).c_str());
  if (a.refused) {
    // A part of the call has no value, or the arguments after a skipped text
    // may stand in other places (its fault is already said): made with that
    // part as 0, or with the arguments shifted, the element would pass for
    // one the user asked for. Text skipped after the last argument, or a
    // lone word such as a unit after a number, moves nothing: that call is
    // made, with the warning above.
    const std::string call = at_line(args, word + ("(" + excerpt(args, trailing)));
    return warn_fail(1, txt_call_not_made, refused_call_detail(call, trailing).c_str());
  }
  if (by_word) {
    // The name was given as a bare word: its reference goes.
    discard(p[0].group);
    clear_result(&p[0]);
    p++;
  }
  const long first_arg = p - a.params.get();
  warn_pair_not_distribution(code, item, a.params.get(), first_arg, a.taken, a.starts, close);
  warn_extra_arguments(code, item, a.params.get(), first_arg, a.taken, a.starts, close);
  if (acts_on_receiver(code, p, name)) return 1;
  if (code == op_options) {
    if (reading_group || defining_options) return warn_fail(1, txt_options_inside);
    options_block(trailing);
    return 1;
  }
  make_element(value, code, p, name, trailing);
  return 1;
}

int quilm_assign(char* name, result* value) {
  if (!name || !value) return 0;
  if (defining_options && value->type == result_group && option_index(name) >= 0) {
    // A name that is no value (False for FALSE) would otherwise name an
    // element of its own, and the option would keep its value unsaid.
    if (!group_alive(value->group)) return 1;
    CDateGroup* given = value->group;
    warn(txt_option_not_value, (std::string(name) + ": " + given->either_text()).c_str());
    discard(given);
    clear_result(value);
    return 1;
  }
  if (value->type == result_group) {
    if (!group_alive(value->group)) return 0;
    value->group->ren_name(name);
    return 1;
  }
  if (defining_options) {
    const int i = option_index(name);
    if (i >= 0) {
      set_option(i, name, value);
      return 1;
    }
    // A misspelt keyword would otherwise change nothing without a word.
    // Declared variables never come here: the evaluator assigns them.
    if (!reading_group) return warn_fail(0, txt_unknown_option, name);
  }
  if (!reading_group) return 0;
  if ((!std::strcmp(name, "z") || !std::strcmp(name, "Z")) && value->type == result_real)
    reading_group->z = value->real;
  append_record(reading_group, name, value);
  return 1;
}

int quilm_test(result* value, const char* name) {
  set_value(value, make_reference(name));
  return 1;
}

int quilm_operator(result* value, result* left, char op, result* right) {
  result none;
  clear_result(&none);
  if (op == '>') {
    std::swap(left, right);
    op = '<';
  }
  if (!right) right = &none;
  if (op == 'A') {
    CDateGroup* r = element_for(right);
    if (left && is_group(*left)) {
      r->ren_name(left->group->name);
      if (left->group != r) discard(left->group);
    }
    set_value(value, r);
    return 1;
  }
  if (!left) {
    CDateGroup* e = new CDateGroup(op_expression, "");
    e->operator_char = op;
    e->constant.type = result_group;
    e->constant.group = nullptr;
    e->append_child(element_for(right));
    set_value(value, e);
    return 1;
  }
  CDateGroup* l = left->type == result_none ? make_constant_real(0) : element_for(left);
  CDateGroup* r = element_for(right);
  CDateGroup* e = new CDateGroup(op_expression, "");
  e->operator_char = op;
  e->constant.type = result_group;
  e->constant.group = nullptr;
  const bool flattens = std::strchr("&*+<^|", op) != nullptr;
  for (CDateGroup* operand : {l, r}) {
    if (flattens && operand->op == op_expression && operand->operator_char == op &&
        free_standing(operand) && operand->first) {
      while (CDateGroup* c = operand->first) {
        operand->unlink_child(c);
        e->append_child(c);
      }
      delete operand;
    } else {
      e->append_child(operand);
    }
  }
  set_value(value, e);
  return 1;
}

int quilm_reporter(result* value) {
  if (!value) return 0;
  switch (value->type) {
    case result_real:
    case result_bool:
    case result_string:
      return report_normal(value);
    case result_group: {
      CDateGroup* e = value->group;
      if (!group_alive(e)) return 0;
      if (reading_group) {
        if (adoptable(e)) reading_group->add_group(e);
      } else if (free_standing(e)) {
        reading_group = e;
      }
      return 1;
    }
    default:
      return 0;
  }
}

int quilm_contextpos(char* from, char* to) {
  context_from = from;
  context_to = to;
  return 1;
}

int quilm_properties(CDateGroup* element, char* text) {
  char* bound = nullptr;
  char* block = trailing_block(text, &bound);
  if (!block) return 1;
  receiver_stack.push_back(reading_group);
  reading_group = element;
  {
    // The block's statements are no parameters of a call around this one:
    // what they skip is said at once.
    SkippedTextScope at_once(nullptr);
    run_call_block(block, &bound);
  }
  reading_group = receiver_stack.back();
  receiver_stack.pop_back();
  return 1;
}

int ok_to_add() {
  if (!reading_group) return 0;
  if (reading_group->is_container() && reading_group->first) return 0;
  return 1;
}

double res_value(const result& r) { return r.type == result_real ? r.real : 0.0; }

const char* res_str(const result& r) {
  return r.type == result_string ? r.text : quilm_string(txt_no_text);
}
