// The command language's evaluator (the text it reads comes from the
// statement reader, model/reader.h).
//
// The evaluator works on the text itself: each statement or expression is
// split once at its principal operator and each operand is evaluated by
// splitting its own text again. It knows numbers, truth values, texts,
// unevaluated code and model elements, up to 256 variables, the control words
// and twelve mathematical functions; everything that concerns the model goes
// through six hooks that the model reader installs.
#pragma once

#include <string>
#include <vector>

#include "runtime/quilm.h"  // limits

class CDateGroup;  // a model element; the evaluator only carries pointers to it

// ---------------------------------------------------------------------------
// Values of the language.
// ---------------------------------------------------------------------------
enum ResultType {
  result_none = 0,         // no value; every failure of the evaluator yields it
  result_real = 1,         // number
  result_bool = 2,         // truth value
  result_string = 3,       // text
  result_code = 4,         // unevaluated code text of a code literal &( ... )
  result_group = 5,        // model element (not owned by the value)
  result_break = 6,        // the word "break"
  result_continue = 7,     // the word "continue"
  result_return = 8,       // "return" without a value
  result_return_real = 9,  // "return" carrying a value: the value's type + 8
  result_return_bool = 10,
  result_return_string = 11,
  result_return_code = 12,
  result_return_group = 13
};

constexpr int result_value_size = 6000;  // the value area; texts hold at most 5999 characters
constexpr int max_variables = 256;       // declarations in one run
constexpr int max_quoted_string = 5997;  // characters of a quoted string's content
constexpr int max_eval_depth = 400;      // nesting of evaluations (operands, blocks, code)
constexpr int max_call_depth = 32;       // nesting of calls handed to the function hook

// A value of the language: `type` is a ResultType code; the value area is read
// by type: `real` (types 1, 9), `boolean` (2, 10; non-zero is true), `text`
// (3, 4, 11, 12; NUL-terminated), `group` (5, 13). Types 0, 6, 7, 8 carry no
// value. Copied by value (copy_result copies only what the type uses).
struct result {
  int type;
  union {
    double real;
    int boolean;
    char text[result_value_size];
    CDateGroup* group;
  };
};

// Sets value to none (type 0, value area starting with zeros).
void clear_result(result* value);
// Copies the type and, by type, the value (text at most 5999 characters).
// Always returns 1.
int copy_result(result* to, const result* from);

// ---------------------------------------------------------------------------
// Hook types. A hook that is not installed (null) counts as declining.
// ---------------------------------------------------------------------------
// Call of a word with a bracketed argument text (args: text after the opening
// bracket), a list "[...]" or a block "{...}" (word: the text from the bracket
// on). Non-zero when handled; then value holds the outcome.
typedef int (*function_hook)(result* value, char* word, char* args);
// Assignment to a name that is not a variable, or a text left operand of ":".
// Non-zero when handled.
typedef int (*assign_hook)(char* name, result* value);
// A name that is not a variable. Non-zero when a value was produced.
typedef int (*test_hook)(result* value, const char* name);
// An operator (left and right values) or a mathematical function (left null,
// right the argument, code one of the function letters) with a model-element
// operand. The value to fill carries the outcome.
typedef int (*operate_hook)(result* value, result* left, char op, result* right);
// The value of every statement that command_loop evaluates.
typedef int (*report_hook)(result* value);
// Start and end (may be null) of every expression that evaluate splits.
typedef int (*contextpos_hook)(char* from, char* to);

// ---------------------------------------------------------------------------
// Process-wide state. reset_evaluate_state() restores every entry to its
// start-of-run value (no variables, hooks uninstalled except contextpos =
// contextposer), for test fixtures and the start of a run.
//
//   no_value_faults     count of evaluations that gave no value through a fault
//                       (a quoted text not closed or too long, a calculation
//                       with no finite result, a nesting bound hit), so that a
//                       call with such a part is not made as if it were 0
//   depth_faults        count of those that were a nesting bound: the whole
//                       statement then has no value
//   variable, variable_name, variable_no   the declared variables, in
//                       declaration order, never removed
//   this_param          parameter list read by "param" (always empty)
//   context_from, context_to   positions stored by contextposer
//   hook::function, hook::assign, hook::test, hook::operate,
//   hook::reportresult, hook::contextpos   the six hooks; all but contextpos
//                       start uninstalled; the model reader installs its own
//                       before its first statement. (They live in namespace
//                       `hook` so that `test` stays apart from the
//                       distribution operations' `test`.)
// ---------------------------------------------------------------------------
extern int no_value_faults;
extern int depth_faults;

extern result variable[max_variables];
extern char variable_name[max_variables][max_name + 1];
extern int variable_no;
extern char* this_param;

extern char* context_from;
extern char* context_to;

namespace hook {
extern function_hook function;
extern assign_hook assign;
extern test_hook test;
extern operate_hook operate;
extern report_hook reportresult;
extern contextpos_hook contextpos;
}  // namespace hook

void reset_evaluate_state();

// Installs all six hooks at once (any may be null: that hook then declines).
void install_hooks(function_hook function, assign_hook assign, test_hook test, operate_hook operate,
                   report_hook reportresult, contextpos_hook contextpos);

// Sets to none every variable that holds a model element (plain or returned).
// The main loop calls it whenever it deletes a statement's tree, so that no
// variable ever points into a deleted tree. Returns how many were cleared.
int clear_element_variables();

// ---------------------------------------------------------------------------
// The evaluator.
// ---------------------------------------------------------------------------
// Evaluates the statement or expression at `text` into value (the caller's
// record; the text is only read). On entry *end is null (the text runs to its
// terminator) or a bound (exclusive); on return *end marks where the
// statement or expression ended (left as it was when the text ran out).
// statement: true for the statements of a block, parameters and right
// operands. Every failure gives none; a number that is not finite gives none
// with a warning; nesting beyond max_eval_depth evaluations or max_call_depth
// calls gives the whole statement none with a warning (an element that a hook
// made is still passed on, so that its owner can place or free it).
void evaluate(result* value, char* text, char** end, bool statement);
// The forms of one expression, as split() finds them.
enum SplitKind : int {
  split_nothing = 0,
  split_term = 1,
  split_call = 2,
  split_operator = 3,  // an operator or a parenthesis
  split_block = 4,     // a block in braces or a list in brackets
};
// Finds the form of one expression (SplitKind); sets the start of the first
// operand, the right operand and the principal operator (each may be left
// null) and *end where the expression ends (end may be null; *end on entry is
// a bound or null).
int split(char* text, char** firstPos, char** rightPos, char** opPos, char** end);
// The operator code at a position: "!=" and "<>" 'n', "&&" 'a', "&=" 'A',
// "<=" 'l', "==" 'q', ">=" 'g', "||" 'o'; null gives '0'; else the character.
int op(const char* at);
// First position at bracket depth 0 (separate depths for (), [], {}) outside
// quotes and comments that holds ch; a closer that takes its own depth below
// 0 is answered at once; the text's end when nothing is found. With ch 255
// also a ";" at depth 0 and the position just after a depth-0 "else" that
// stands as a word of its own (never inside a longer name).
char* skip_to(char* text, int ch);
// The term that the text from `from` up to `to` (or its end) is, when it is
// one term (no operator, call, list or block), read as evaluation reads it:
// written_text for a quoted text (*out, when not null, its content with
// escapes read), written_name for a name that is no word of the language
// (*out the name as read), written_other for anything else (a number, a
// quoted text not closed, an expression). *alone (when not null) tells
// whether nothing but blanks and comments follows the term (evaluation skips
// what does, with a warning). Nothing is evaluated.
enum WrittenTerm : int { written_other = 0, written_text = 1, written_name = 2 };
int written_term(char* from, const char* to, std::string* out, bool* alone);
// A call written in a text that evaluation would hand to the function hook.
struct WrittenCall {
  std::string word;  // the word before its "(" (at most 39 characters)
  char* args;        // the text just after its "("
};
// The calls written in the text from `text` up to limit (or its end), in the
// order written, those inside arguments and blocks included; the words that
// evaluation handles itself (var, if, the mathematical functions ...) are
// left out. Nothing is evaluated.
std::vector<WrittenCall> written_calls(char* text, const char* limit);
// When the statement from `from` up to `to` is a quoted text alone, warns
// (text 310) with its line and the text, and returns true; else false.
bool warn_lone_text(char* from, const char* to);
// Copies the next parameter of *list into dest (at most max - 1 characters).
// Returns 0 when *list is null, result_code for a raw or bracketed parameter,
// result_string for a complete quoted string (content unescaped, at most
// max - 2 characters).
int extract_param(char* dest, char** list, int max, int paren, int verbatim);
// Evaluates the next parameter of *list (from a copy, cut to 5999 characters
// with a warning) into value, none when the list has ended; returns the
// value's type.
int extract_eval_param(result* value, char** list);
// Evaluates a sequence of statements (a block's contents), handing each value
// to the reportresult hook; stops at break, continue and return values, and
// after a "}" that ends the block. A "]" without its "[" is passed over with a
// warning. A quoted text alone as a statement with a ";" after it is warned
// about (warn_lone_text); one that ends the block is the block's value. end may be
// null; it is left where the sequence stopped.
void command_loop(result* value, char* text, char** end);
// Reads a name as a variable (newest first) or through the test hook. Returns
// 0 when nothing was found (value none). A variable holding code is evaluated.
int default_tester(result* value, const char* name);
// Assigns to a variable (newest first; a code variable passes it on to the
// name its code spells) or through the assign hook. 1 when handled.
int default_assigner(const char* name, result* value);

// Mathematical function letters: C cos, E exp, L log10, M abs, Q sqrt, S sin,
// T tan, c acos, e natural logarithm, s asin, t atan. is_function_letter
// tells them from other codes. real_function applies one (or its inverse); an
// unknown code gives x. operator_name names it; for an unknown code a
// one-character text in a static buffer that the next call overwrites.
bool is_function_letter(char code);
double real_function(int code, double x, int inverse);
const char* operator_name(char code);

// The initial contextpos hook: stores the two positions. Returns 1.
int contextposer(char* from, char* to);
// Exchanges the process-wide context pointer; returns the old one.
char* contextstarter(char* text);
// Prints a value on standard output: "ERROR [text]" and a line end for none,
// a number with "%lg" and a line end, "TRUE" or "FALSE", or the text. Returns
// 1 for numbers, truth values and texts, else 0.
int localreporter(result* value);
// Empty trace point passed at fixed places of the evaluation.
void show_context(const char* tag, char* from, char* to);
