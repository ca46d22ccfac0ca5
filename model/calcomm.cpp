// Model reader (first version: state and declining hooks).
#include "model/calcomm.h"

#include "runtime/stringma.h"

CDateGroup* reading_group = nullptr;
int defining_options = 0;
int re_read_curve = 0;

void reset_calcomm_state() { reading_group = nullptr; defining_options = 0; re_read_curve = 0; }
void install_reader_hooks() {}
CDateGroup* read_group() { return nullptr; }
int quilm_function(result*, char*, char*) { return 0; }
int quilm_assign(char*, result*) { return 0; }
int quilm_test(result* value, const char*) { clear_result(value); return 1; }
int quilm_operator(result* value, result*, char, result*) { clear_result(value); return 1; }
int quilm_reporter(result*) { return 0; }
int quilm_contextpos(char*, char*) { return 1; }
int quilm_properties(CDateGroup*, char*) { return 1; }
int ok_to_add() { return 0; }
double res_value(const result& r) { return r.type == result_real ? r.real : 0.0; }
const char* res_str(const result& r) { return r.type == result_string ? r.text : quilm_string(99); }
