// The element tree of a model: one CDateGroup per command of a statement,
// the classes of the operation codes, the placing of new elements into their
// receiver, numbering into the element tables, name resolution, report kinds,
// parameter text and property look-up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/evaluate.h"   // result
#include "runtime/calname.h"  // operation codes and table, OpType, TimeType
#include "runtime/quilm.h"

struct realarray;

constexpr std::size_t group_text_size = 16384;  // default size of a parameter-text buffer
constexpr int max_duplicate_warnings = 3;       // duplicate-name warnings per statement

// One property record of an element's `data` list. An element held in the
// value is not owned by the record.
struct ttdataholder {
  char name[max_name + 1];  // always terminated; empty for list values
  result datum;
  ttdataholder* next;
};

class CDateGroup {
 public:
  // Fields set to their construction values; name copied ("" for null).
  CDateGroup(int op, const char* name);
  // Frees strings and property records (not the elements held in records);
  // containers and outlier models delete their children; an owned
  // param_element is deleted.
  virtual ~CDateGroup();
  CDateGroup(const CDateGroup&) = delete;
  CDateGroup& operator=(const CDateGroup&) = delete;

  int op;          // raw operation code
  int number;      // number used for reports and the model (see number_group)
  int own_number;  // index in dg and the slot tables; 0 until numbered
  double gap;     // gap to the following element (curve: reservoir offset; sample output: interval)
  double gerror;  // its error (curve: reservoir error; sample output: lines to write)
  double offset;  // offset of the distribution (curve: curve offset)
  double oerror;
  int question;          // questioned: probability counts, order not enforced
  int outlier_model;     // element number of the named outlier model, 0 none
  int has_transition;    // a boundary holding a transition element
  char edge_shape;       // 't'
  double outlier_prior;  // 0 = the element has no outlier prior
  char* outlier_name;    // owned; null when none
  char outlier_type;     // letter of an outlier-model element ('t')
  int type;              // TimeType
  double multiplier;     // 1.0
  double merror;
  ttdataholder* data;         // owned property list, in order of assignment
  double z;                   // depth; undefined_value
  char* name;                 // owned, never null; '=' reference, '@' posterior prior
  char* filename;             // owned; null when none
  CDateGroup* next;           // next sibling; the last child's next is the parent
  CDateGroup* previous;       // previous sibling; the first child's previous is the parent
  CDateGroup* parent;         // null at the top
  CDateGroup* param_element;  // element given for a numeric parameter
  char operator_char;         // ' ' none, '$' constant, '=' reference, operators, function letters
  result constant;  // value of a '$' node; computed value of a grid distribution, sample or density
  result* data_cache;         // cached find_data answer for the own name; not owned
  double item_value;
  double item_error;
  double item_extra;
  double item_res;
  int calib;   // curve used for the calibration (set by the calculation)
  int deltaR;  // offset-curve element in force (set by the calculation)

  // Variant area, read by the class and op of the element. Kept as separate
  // members so that no field can alias another.
  CDateGroup* first;  // containers and outlier models: first child (owned)
  CDateGroup* last;   // last child
  double k;           // op_ordered_pressure: deposition rate
  double rate;        // ordered pressure and deposition: interpolation points per unit depth
  char* name1;        // pairs: owned names of the two elements referred to
  char* name2;
  int number1, number2;       // pairs: their element numbers
  double mix, mix_error;      // op_curve_mix: percentage of the second curve and its error
  int prior_number;           // op_file_distribution: element whose distribution is the prior
  int prior_posterior;        // op_file_distribution: take its posterior
  double axis_from, axis_to;  // op_axis: 30001, 30001
  double sap_const, sap_coef_b, sap_coef_d, sap_sigma;  // op_sap_model

  double mix_sample;  // op_curve_mix: sampled mixing proportion (set by the calculation)

  // Set when this element owns param_element (it was given as a parameter and
  // belonged to nothing else); deleted with this element.
  bool owns_param_element;
  // The element that owns this one as its param_element, or null.
  CDateGroup* param_holder;
  // Set while check_type walks this element's members (pairs may name each other).
  bool type_busy;
  // The check_type pass that last walked this element's members (0: none):
  // a pass reaches an element named by pairs once, however many pairs name it.
  unsigned type_pass;
  // Set for the sum with 0 that Date or Number of a bare reference makes
  // (Date("d", a)): another name for the element referred to, which takes
  // its value and adds no constraint, group membership or term of its own.
  bool alias;
  // Set when the element can have no value: a difference, shift or
  // correlation from its making until the numbering finds both its names
  // (for good when one is not found); and by the model builder, when the
  // element is on a loop of elements that refer to each other, or uses an
  // element or a name without a value. It takes no place in an order and is
  // left out of the sampled model.
  bool left_out;

  // Class of the effective op.
  int op_class() const { return op_type(effective_op()); }
  bool is_container() const { return op_is_container(effective_op()); }

  // Op used for dispatch: the aliases give op_group_precedes_children and
  // op_group_follows_children; an expression with '&' '<' '|' gives
  // op_likelihood_product, op_ordered_group, op_sum.
  virtual int effective_op() const;
  // Replace filename / name by a copy of text (null gives "" for name, none for filename).
  virtual void ren_filename(const char* text);
  virtual void ren_name(const char* text);
  // Stores item parameters by class and op.
  virtual void fill_item(double a, double b, double c);
  // Pair names (copies); numbers reset to 0.
  virtual void fill_oper(const char* a, const char* b);
  // Hand a gap, an offset or an outlier prior to the right element.
  virtual void def_gap(double v, double e);
  virtual void def_offset(double v, double e);
  virtual void def_quest(double prob, const char* model);
  // 1 when no duplicate names were found.
  virtual int check_duplicates();
  // Places a new element: appended, absorbed (deleted) or refused (deleted);
  // outcome in add_success_level. A child that already has a parent, is this
  // element or one of its ancestors is ignored (level 0, not deleted).
  virtual void add_group(CDateGroup* child);
  // Numbering walk (modes 1 number, 2 resolve, 3 search, 4 negative numbers),
  // always invoked on the top element. Mode 3 answers the number found, else 0.
  virtual int number_group_nest(CDateGroup* element, int mode, const char* name);
  // Numbers the tree of this top element and resolves its names. Returns 1;
  // 0 when the tree would need more element numbers than the tables hold
  // (warning 436, nothing numbered).
  virtual int number_group();
  // Report-kind propagation, one pass over the tree below this element;
  // returns type. A pass asked to stop (continueworking 0) walks no further.
  virtual int check_type(int f);
  // The pass numbered pass of check_type from this element.
  int check_type_pass(int f, unsigned pass);
  // Parameter text into out (at most size - 1 characters, always terminated).
  virtual void report_parameters(char* out, std::size_t size = group_text_size);
  // Appends "opname(parameters)" (an expression: the parameters alone) to out.
  virtual void report_all(char* out, std::size_t size = group_text_size);
  // Writes the name (without a leading '=') or, when unnamed, report_all.
  virtual void report_either(char* out, std::size_t size = group_text_size);
  // Number of property records.
  virtual int count_data();
  // Property look-up through this element and its ancestors; query starts
  // with a mark character. Null when not found; the answer is not owned.
  virtual result* find_data(const char* query);
  // Tree predicates used while placing elements and propagating report kinds
  // (1 true, 0 false). constrainable: an unquestioned item or derived element
  // whose order counts (a shift, op_boundary and op_boundary_ramp too), never
  // one left out or an alias;
  // semi_constrainable: an interval or a questioned one; contains_*: a group holding such an
  // element (the argument does not change the answer); contains_outliers: a group or derived
  // element with a child that has an outlier prior.
  virtual int constrainable();
  virtual int semi_constrainable();
  virtual int contains_constrainable(int flag = 0);
  virtual int contains_outliers();
  // Class 2: the last child that is constrainable or contains one; else null.
  // Not owned by the caller.
  virtual CDateGroup* last_constrainable();
  virtual int contains_semiconstrainable();
  // 1 for class 6.
  virtual int is_boundary();
  // Nearest boundary among the preceding / following siblings; null when none.
  virtual CDateGroup* previous_boundary();
  virtual CDateGroup* next_boundary();
  // 1 for the ordered groups (op_is_ordered).
  virtual int is_ordered();
  // Refuses a child: warning 379, child deleted, add_success_level 0.
  virtual void inappropriate(CDateGroup* child);

  // Element after this one in a pre-order walk (not entering the weighted means nor
  // the children of pairs and settings); d != 0 forbids descending. Null after
  // the last element of the tree.
  CDateGroup* check_forward(int d);

  // Text forms built without length limits (the char* forms copy from them).
  std::string parameters_text();
  std::string all_text();
  std::string either_text();

  // Number of children (containers and outlier models), counted along the list.
  int child_count() const;
  // Links child after the last child (no checks); sets child's parent.
  void append_child(CDateGroup* child);
  // Unlinks child from this element's children (no delete).
  void unlink_child(CDateGroup* child);
  // 1 when a is this element or one of its ancestors.
  bool has_ancestor(const CDateGroup* a) const;
  // 1 for a pair (difference, shift, correlation) one of whose names found no
  // element: it has nothing to be calculated from.
  bool unresolved_pair() const;
};

// ---------------------------------------------------------------------------
// Process-wide state. reset_calstruc_state() frees the slot distributions,
// nulls the three tables, and restores dgmax 1, counters 0 and YearResult
// none, for test fixtures.
//
//   dg[8000]                 element by own number; not owning; entry 0 empty
//   likelihood_memory[8000]  owned calculated distribution of each element;
//                            slot 0 and curve slots: a curve's ages
//   posterior_memory[8000]   owned posterior of each element; curve slots: errors
//   dgmax                    next element number; starts at 1, never reset in a run
//   count_xrefboundaries     references to plain boundaries (op_boundary; reset by
//                            number_group)
//   add_success_level        last add_group: 0 refused/discarded, 1 appended, 2 absorbed
//   YearResult               answer of find_data for "Year"
//   group_creation_log       while set, every new element is appended to it
//                            (the reader uses it to free the elements a statement
//                            made that ended in no tree); null by default
//   type_pass_count          number of the last check_type pass (each call of
//                            check_type from outside starts one); elements keep
//                            the pass that last walked them in type_pass
//   (internal) the set of existing elements, read by group_alive()
// ---------------------------------------------------------------------------
extern CDateGroup* dg[max_elements];
extern realarray* likelihood_memory[max_elements];
extern realarray* posterior_memory[max_elements];
extern int dgmax;
extern int count_xrefboundaries;
extern int add_success_level;
extern unsigned type_pass_count;
extern result YearResult;
extern std::vector<CDateGroup*>* group_creation_log;

void reset_calstruc_state();

// The element whose own number is n; null for n outside the table (0, the
// start-up curve's slot, included) and for a number that no element holds
// (an element that is deleted leaves its entry null). Not owned by the caller.
inline CDateGroup* element_at(int n) { return n > 0 && n < max_elements ? dg[n] : nullptr; }
// The calculated distribution of e (its own slot of likelihood_memory); null
// when it has none or is not numbered. Owned by the slot table.
inline realarray* distribution_of(const CDateGroup* e) {
  return e->own_number > 0 && e->own_number < max_elements ? likelihood_memory[e->own_number]
                                                          : nullptr;
}

// Nulls all entries of the three tables (before the first statement).
void initialise_memory();
// Frees every slot distribution and nulls the three tables (end of run).
void clear_memory();

// Warning 379: "<child op> <text 380> <receiver op>".
void gaperror(double v);          // warning 382 with text 381 and v
void negerror(const char* name);  // warning 383 naming the item
// The value of a multiplier or its error from its name, which the element
// tree has found to begin with a finite number (a name that does not is said
// and changes nothing): that number; with a '%' anywhere in the name,
// base x number / 100. A name without a number gives 0.
double extract_value(const char* text, double base);

// 1 when p points at an element that exists (made and not yet deleted).
bool group_alive(const CDateGroup* p);
// Number of elements that exist (made and not yet deleted).
std::size_t live_group_count();
