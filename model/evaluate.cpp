// The command-text buffer and the evaluator of the command language.
#include "model/evaluate.h"

#include <cstring>

char buffer[command_buffer_size];
std::size_t buffer_limit = command_buffer_size - 1;
char* pos = nullptr;
char* end = nullptr;
char comm_line[256];
int quitcommandline = 0;
result variable[max_variables];
char variable_name[max_variables][40];
int variable_no = 0;
char* this_param = nullptr;
char* context_from = nullptr;
char* context_to = nullptr;

namespace hook {
function_hook function = nullptr;
assign_hook assign = nullptr;
test_hook test = nullptr;
operate_hook operate = nullptr;
report_hook reportresult = nullptr;
contextpos_hook contextpos = contextposer;
}  // namespace hook

void clear_result(result* value) { value->type = result_none; std::memset(value->text, 0, 8); }
int copy_result(result* to, const result* from) { to->type = from->type; return 1; }
void install_hooks(function_hook, assign_hook, test_hook, operate_hook, report_hook, contextpos_hook) {}
void reset_evaluate_state() {}
int clear_element_variables() { return 0; }
int maintain_buffer() { quitcommandline = 1; return 0; }
int check_buffer() { return 0; }
void evaluate(result* value, char*, char**, bool) { clear_result(value); }
int split(char*, char**, char**, char**, char**) { return 0; }
int op(const char* at) { return at ? *at : '0'; }
char* skip_to(char* text, int) { return text + std::strlen(text); }
int extract_param(char*, char**, int, int, int) { return 0; }
int extract_eval_param(result* value, char**) { clear_result(value); return 0; }
void command_loop(result* value, char*, char**) { clear_result(value); }
int default_tester(result* value, const char*) { clear_result(value); return 0; }
int default_assigner(const char*, result*) { return 0; }
double real_function(int, double x, int) { return x; }
const char* operator_name(char) { return ""; }
int contextposer(char* from, char* to) { context_from = from; context_to = to; return 1; }
char* contextstarter(char* text) { return text; }
int localreporter(result*) { return 0; }
void show_context(const char*, char*, char*) {}
