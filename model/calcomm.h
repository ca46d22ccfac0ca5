// The model reader: the evaluator's six hooks that turn each top-level
// statement of the command language into a tree of model elements, the
// commands with their parameters, lists, blocks, properties, references,
// expression elements, and the options block.
#pragma once

#include "model/calstruc.h"
#include "model/evaluate.h"

// Parameters evaluated for one call; later ones are not evaluated.
constexpr int max_call_params = 12;

// ---------------------------------------------------------------------------
// Process-wide state. reset_calcomm_state() frees whatever the reader still
// holds and restores the defaults (no receiver, flags 0), for test fixtures.
//
//   reading_group     element receiving the elements of the statements being
//                     evaluated; null at the start of every statement, the
//                     statement's tree at its end
//   defining_options  1 while an options block is evaluated
//   re_read_curve     set by the options that need the start-up curve reloaded
//   (internal) the receivers set aside while a call's block or a value block
//              runs, and the elements of the last statement that ended in no
//              tree (freed on the next read_group or by reset_calcomm_state)
// ---------------------------------------------------------------------------
extern CDateGroup* reading_group;
extern int defining_options;
extern int re_read_curve;

void reset_calcomm_state();

// Installs the six hooks (they stay installed for the rest of the run).
void install_reader_hooks();

// Reads and evaluates the next top-level statement. Returns the tree it built,
// owned by the caller (delete it after the statement); null when the statement
// built none or the input has ended. Elements that the statement made but that
// ended in no tree are freed by the reader (at the latest on the next call).
CDateGroup* read_group();
// Deletes a tree that read_group returned, and with it the elements that its
// statement made outside it (the tree's records may name them, so they live
// as long as the tree).
void delete_statement(CDateGroup* tree);
// Deleter of a statement's tree held in a std::unique_ptr.
struct StatementDeleter {
  void operator()(CDateGroup* tree) const { delete_statement(tree); }
};

// The hooks. quilm_function: 1 when handled. quilm_assign: 1 when handled, 0
// when nothing could take the assignment (in an options block, a name that is
// no option keyword is warned about, text 409). quilm_test, quilm_operator,
// quilm_contextpos, quilm_properties: always 1. quilm_reporter: report_normal's
// answer for numbers, truth values and texts, 1 for an element, else 0.
int quilm_function(result* value, char* word, char* args);
int quilm_assign(char* name, result* value);
int quilm_test(result* value, const char* name);
int quilm_operator(result* value, result* left, char op, result* right);
int quilm_reporter(result* value);
int quilm_contextpos(char* from, char* to);
// Evaluates the text after a call with element as the receiving element.
int quilm_properties(CDateGroup* element, char* text);

// 1 when a receiving element exists and is not a container that already has a child.
int ok_to_add();
// The real of a number, else 0.
double res_value(const result& r);
// The text of a text value, else text 99. Not owned by the caller.
const char* res_str(const result& r);
