// Element tree and element tables (first version: construction and tables).
#include "model/calstruc.h"

#include <cstdlib>
#include <cstring>

#include "dist/arrayalg.h"

CDateGroup* dg[max_elements];
realarray* likelihood_memory[max_elements];
realarray* posterior_memory[max_elements];
int dgmax = 1;
int count_xrefboundaries = 0;
int add_success_level = 0;
result YearResult;

int op_type(int) { return optype_none; }

CDateGroup::CDateGroup(int o, const char* n)
    : op(o), number(0), own_number(0), gap(0), gerror(0), offset(0), oerror(0), question(0),
      outlier_model(0), has_transition(0), edge_shape('t'), outlier_prior(0),
      outlier_name(nullptr), outlier_type('t'), type(0), multiplier(1.0), merror(0),
      data(nullptr), z(undefined_value), name(strdup(n ? n : "")), filename(nullptr),
      next(nullptr), previous(nullptr), parent(nullptr), param_element(nullptr),
      operator_char(' '), data_cache(nullptr), item_value(0), item_error(0), item_extra(0),
      item_res(0), calib(0), deltaR(0), first(nullptr), last(nullptr), k(0), rate(0),
      name1(nullptr), name2(nullptr), number1(0), number2(0), mix(0), mix_error(0),
      prior_number(0), prior_posterior(0), axis_from(30001), axis_to(30001), sap_const(0),
      sap_coef_b(0), sap_coef_d(0), sap_sigma(0), mix_sample(0), owns_param_element(false),
      param_holder(nullptr) {
  clear_result(&constant);
}
CDateGroup::~CDateGroup() {
  free(name);
  free(filename);
  free(outlier_name);
  free(name1);
  free(name2);
}
int CDateGroup::effective_op() const { return op; }
void CDateGroup::ren_filename(const char*) {}
void CDateGroup::ren_name(const char*) {}
void CDateGroup::fill_item(double, double, double) {}
void CDateGroup::fill_oper(const char*, const char*) {}
void CDateGroup::def_gap(double, double) {}
void CDateGroup::def_offset(double, double) {}
void CDateGroup::def_quest(double, const char*) {}
int CDateGroup::check_duplicates() { return 1; }
void CDateGroup::add_group(CDateGroup* child) { delete child; add_success_level = 0; }
int CDateGroup::number_group_nest(CDateGroup*, int, const char*) { return 0; }
int CDateGroup::number_group() { return 0; }
int CDateGroup::check_type(int) { return type; }
void CDateGroup::report_parameters(char* out, std::size_t size) { if (size) out[0] = 0; }
void CDateGroup::report_all(char*, std::size_t) {}
void CDateGroup::report_either(char* out, std::size_t size) { if (size) out[0] = 0; }
int CDateGroup::count_data() { return 0; }
result* CDateGroup::find_data(const char*) { return nullptr; }
int CDateGroup::constrainable() { return 0; }
int CDateGroup::semi_constrainable() { return 0; }
int CDateGroup::contains_constrainable(int) { return 0; }
int CDateGroup::contains_outliers() { return 0; }
CDateGroup* CDateGroup::last_constrainable() { return nullptr; }
int CDateGroup::contains_semiconstrainable() { return 0; }
int CDateGroup::is_boundary() { return 0; }
CDateGroup* CDateGroup::previous_boundary() { return nullptr; }
CDateGroup* CDateGroup::next_boundary() { return nullptr; }
int CDateGroup::is_ordered() { return 0; }
void CDateGroup::inappropriate(CDateGroup* child) { delete child; add_success_level = 0; }
CDateGroup* CDateGroup::check_forward(int) { return nullptr; }
std::string CDateGroup::parameters_text() { return std::string(); }
std::string CDateGroup::all_text() { return std::string(); }
std::string CDateGroup::either_text() { return std::string(); }
int CDateGroup::child_count() const { return 0; }
void CDateGroup::append_child(CDateGroup*) {}
void CDateGroup::unlink_child(CDateGroup*) {}
bool CDateGroup::has_ancestor(const CDateGroup*) const { return false; }

void reset_calstruc_state() { initialise_memory(); dgmax = 1; }
void initialise_memory() {
  for (int i = 0; i < max_elements; i++) {
    dg[i] = nullptr;
    likelihood_memory[i] = nullptr;
    posterior_memory[i] = nullptr;
  }
}
void clear_memory() { initialise_memory(); }
void clear_data(ttdataholder*) {}
void gaperror(double) {}
void negerror() {}
double extract_value(const char*, double base) { return base; }
bool group_alive(const CDateGroup* p) { return p != nullptr; }
