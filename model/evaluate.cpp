// The evaluator of the command language.
//
// The evaluator never builds tokens or trees: `split` finds the principal
// operator of a text in one scan and `evaluate` recurses on the operands'
// texts. Nesting is bounded (max_eval_depth evaluations, max_call_depth calls
// through the function hook) so that no input can exhaust the stack; each
// level takes its two operand records from a pool indexed by the depth.
#include "model/evaluate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/reader.h"
#include "runtime/calerror.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

int no_value_faults = 0;
int depth_faults = 0;
result variable[max_variables];
char variable_name[max_variables][max_name + 1];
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

namespace {

// ---------------------------------------------------------------------------
// Private state of the evaluator (restored by reset_evaluate_state).
// ---------------------------------------------------------------------------
int eval_depth = 0;            // evaluations in progress
long refused_assignments = 0;  // assignments not made since the left side is no name
int call_depth = 0;            // function-hook calls in progress
bool depth_exceeded = false;   // set when a bound was hit; cleared at the outermost level
char* context = nullptr;       // the contextstarter pointer
char s[2];  // operator_name's text for an unknown code; the next call overwrites it

// Operand records of each evaluation level: [depth][0] right, [depth][1] left.
result operand_pool[max_eval_depth + 1][2];

constexpr const char* name_stops = "^*/+()&|!<>=: \t;{}-";

inline bool is_visible(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 32 && u != 127;
}
// A character that may stand in a name. Line ends and other white space end
// a name, so that an expression may be broken across lines.
inline bool is_name_char(char c) { return c && !std::strchr(name_stops, c) && !is_blank(c); }
inline bool is_word_boundary(char c) { return !is_name_char(c) || c == '"' || c == '\''; }

// The words of the language that a term reads as a value of its own.
const char* const truths[] = {"TRUE", "ON", "on", "YES", "yes"};
const char* const falsehoods[] = {"FALSE", "OFF", "off", "NO", "no"};
const char* const control_terms[] = {"return", "continue", "break"};
bool is_value_word(const char* name) {
  auto among = [name](const auto& words) {
    for (const char* w : words)
      if (!std::strcmp(name, w)) return true;
    return false;
  };
  return among(truths) || among(falsehoods) || among(control_terms);
}

// The warning of calerror.h, with a detail built as a string.
void warn(int text_no, const std::string& detail) { ::warn(text_no, detail.c_str()); }

// Records that a nesting bound was hit: the statement in progress gets no
// value. Warns once per statement.
void trip_depth(const char* text) {
  if (!depth_exceeded) warn(txt_eval_too_deep, excerpt(text));
  if (!depth_exceeded) {
    ++no_value_faults;
    ++depth_faults;
  }
  depth_exceeded = true;
}

// Reads a name at p (leading white space skipped, up to limit): the longest
// run of name characters, of which the first 39 are kept. Returns false when
// no name reads; *cut tells whether characters were left out.
bool read_name(const char* p, const char* limit, char* out, bool* cut) {
  *cut = false;
  out[0] = 0;
  if (!p) return false;
  while (!at_end(p, limit) && is_blank(*p)) ++p;
  int n = 0;
  while (!at_end(p, limit) && is_name_char(*p)) {
    if (n < max_name)
      out[n++] = *p;
    else
      *cut = true;
    ++p;
  }
  out[n] = 0;
  return n > 0;
}

// read_name with the warning for a name that had to be cut.
bool read_name_warn(const char* p, const char* limit, char* out) {
  bool cut = false;
  bool ok = read_name(p, limit, out, &cut);
  if (cut) warn(txt_eval_name_cut, out);
  return ok;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads the quoted string whose opening quote is at p, with its escapes, into
// dest (content at most maxlen characters and a NUL). Returns the content's
// length, or -1 when the closing quote is not found before limit or the
// content is longer than maxlen.
int read_quoted(const char* p, const char* limit, char* dest, int maxlen) {
  char q = *p++;
  int n = 0;
  bool high = false;
  dest[0] = 0;
  while (!at_end(p, limit)) {
    char c = *p;
    if (c == q) {
      dest[n] = 0;
      return n;
    }
    int out;
    if (c == '\\') {
      if (at_end(p + 1, limit)) {
        ++p;
        continue;
      }
      char e = p[1];
      p += 2;
      switch (e) {
        case 'n':
          out = '\n';
          break;
        case 'r':
          out = '\r';
          break;
        case 't':
          out = '\t';
          break;
        case '$':
          high = !high;
          continue;
        case 'x':
          if (!at_end(p, limit) && std::isxdigit(static_cast<unsigned char>(*p))) {
            out = hex_value(*p++);
            // The second character belongs to the escape, but never the
            // closing quote: the scanners have already ended the text there.
            if (!at_end(p, limit) && *p != q) {
              if (std::isxdigit(static_cast<unsigned char>(*p))) out = out * 16 + hex_value(*p);
              ++p;
            }
          } else {
            out = 'x';
          }
          break;
        default:
          out = static_cast<unsigned char>(e);
          break;
      }
    } else {
      out = static_cast<unsigned char>(c);
      if (high) out = (out + 128) & 255;
      ++p;
    }
    if (out == 0) continue;  // a NUL would end the text early
    if (n >= maxlen) return -1;
    dest[n++] = static_cast<char>(out);
  }
  return -1;
}

// Calls the function hook within the call-nesting bound. 0 when declined.
int call_function_hook(result* value, char* word, char* args) {
  if (!hook::function) return 0;
  if (call_depth >= max_call_depth) {
    trip_depth(word);
    return 0;
  }
  ++call_depth;
  int handled = hook::function(value, word, args);
  --call_depth;
  return handled;
}

// Sets value to the number x, or to none with a warning when x is not finite.
void set_real(result* value, double x, const std::string& what) {
  if (!std::isfinite(x)) {
    clear_result(value);
    warn(txt_eval_not_finite, what);
    ++no_value_faults;
    return;
  }
  value->type = result_real;
  value->real = x;
}

std::string describe(double l, int code, double r) {
  char buf[96];
  if (code < 128 && std::isalpha(code))
    std::snprintf(buf, sizeof buf, "%lg %s %lg", l, operator_name(static_cast<char>(code)), r);
  else
    std::snprintf(buf, sizeof buf, "%lg %c %lg", l, code, r);
  return buf;
}

// Writes the number of a value as text ("%lg"), turning the value into text.
void number_to_text(result* v) {
  double x = v->real;
  std::snprintf(v->text, result_value_size, "%lg", x);
  v->type = result_string;
}

// Combines the evaluated operands of a binary operator into value.
void combine(result* value, result* left, int code, result* right) {
  clear_result(value);
  if (left->type == result_string && code == ':') {
    if (hook::assign) hook::assign(left->text, right);
    copy_result(value, right);
    return;
  }
  if (left->type == result_group || right->type == result_group) {
    if (hook::operate) hook::operate(value, left, static_cast<char>(code), right);
    return;
  }
  if (left->type == result_real && right->type == result_real) {
    double l = left->real, r = right->real;
    switch (code) {
      case '*':
        set_real(value, l * r, describe(l, code, r));
        return;
      case '+':
        set_real(value, l + r, describe(l, code, r));
        return;
      case '-':
        set_real(value, l - r, describe(l, code, r));
        return;
      case '/':
        set_real(value, l / r, describe(l, code, r));
        return;
      case ':':
        set_real(value, 60 * l + r, describe(l, code, r));
        return;
      case '^':
        set_real(value, std::pow(l, r), describe(l, code, r));
        return;
      default:
        break;
    }
    int truth;
    switch (code) {
      case '<':
        truth = l < r;
        break;
      case '>':
        truth = l > r;
        break;
      case 'l':
        truth = l <= r;
        break;
      case 'g':
        truth = l >= r;
        break;
      case 'q':
        truth = l == r;
        break;
      case 'n':
        truth = l != r;
        break;
      default:
        return;
    }
    value->type = result_bool;
    value->boolean = truth;
    return;
  }
  if (left->type == result_bool && right->type == result_bool) {
    bool l = left->boolean != 0, r = right->boolean != 0;
    int truth;
    switch (code) {
      case '&':
      case 'a':
        truth = l && r;
        break;
      case '|':
      case 'o':
        truth = l || r;
        break;
      case 'q':
        truth = l == r;
        break;
      case 'n':
        truth = l != r;
        break;
      default:
        return;
    }
    value->type = result_bool;
    value->boolean = truth;
    return;
  }
  if (left->type == result_string && right->type == result_real)
    number_to_text(right);
  else if (left->type == result_real && right->type == result_string)
    number_to_text(left);
  if (left->type == result_string && right->type == result_string && code == '+') {
    std::size_t ll = std::strlen(left->text), rl = std::strlen(right->text);
    if (ll > static_cast<std::size_t>(max_text_value)) ll = max_text_value;
    std::size_t room = max_text_value - ll;
    if (rl > room) {
      warn(txt_eval_text_cut, excerpt(left->text));
      rl = room;
    }
    value->type = result_string;
    std::memmove(value->text, left->text, ll);
    std::memmove(value->text + ll, right->text, rl);
    value->text[ll + rl] = 0;
  }
}

// skip_to, optionally telling whether the answer is the position after "else".
char* skip_to_ex(char* text, int ch, bool* after_else) {
  int depth[3] = {0, 0, 0};
  char* p = text;
  if (after_else) *after_else = false;
  if (!p) return p;
  while (*p) {
    char c = *p;
    if (c == '"' || c == '\'') {
      p = skip_quote(p, nullptr);
      continue;
    }
    if (starts_comment(p)) {
      p = skip_comment(p, nullptr);
      continue;
    }
    if (!depth[0] && !depth[1] && !depth[2]) {
      if (ch == 255) {
        if (c == ';') return p;
        if (std::strncmp(p, "else", 4) == 0 && (p == text || is_word_boundary(p[-1])) &&
            is_word_boundary(p[4])) {
          if (after_else) *after_else = true;
          return p + 4;
        }
      } else if (static_cast<unsigned char>(c) == ch) {
        return p;
      }
    }
    switch (c) {
      case '(':
        ++depth[0];
        break;
      case '[':
        ++depth[1];
        break;
      case '{':
        ++depth[2];
        break;
      case ')':
        if (--depth[0] < 0) return p;
        break;
      case ']':
        if (--depth[1] < 0) return p;
        break;
      case '}':
        if (--depth[2] < 0) return p;
        break;
      default:
        break;
    }
    ++p;
  }
  return p;
}

// extract_param, also telling whether the parameter had to be cut.
int extract_param_ex(char* dest, char** list, int max, int paren, int verbatim, bool* cut) {
  *cut = false;
  if (!list || !*list) return 0;
  char* start = *list;
  char* stop = skip_to(start, paren ? ')' : ',');
  if (!paren) *list = (*stop == ',') ? stop + 1 : nullptr;
  if (paren || verbatim) {
    std::size_t n = static_cast<std::size_t>(stop - start);
    if (n > static_cast<std::size_t>(max - 1)) {
      n = static_cast<std::size_t>(max - 1);
      *cut = true;
    }
    std::memcpy(dest, start, n);
    dest[n] = 0;
    return result_code;
  }
  while (start < stop && is_blank(*start)) ++start;
  dest[0] = 0;
  if (start >= stop || (*start != '"' && *start != '\'')) return result_code;
  int n = read_quoted(start, stop, dest, max - 2);
  if (n < 0) {
    dest[0] = 0;
    return result_code;
  }
  return result_string;
}

bool is_number_start(const char* p) {
  return std::isdigit(static_cast<unsigned char>(p[0])) ||
         (p[0] == '.' && std::isdigit(static_cast<unsigned char>(p[1])));
}

// Just after the name that starts at p (leading white space skipped).
const char* name_end(const char* p) {
  while (*p && is_blank(*p)) ++p;
  while (is_name_char(*p)) ++p;
  return p;
}

// The value of a term (kind 1 below).
void evaluate_term_value(result* value, char* first, char* limit) {
  if (*first == '"' || *first == '\'') {
    if (read_quoted(first, limit, value->text, max_quoted_string) < 0) {
      clear_result(value);
      warn(txt_eval_bad_string, excerpt(first, limit));
      ++no_value_faults;
      return;
    }
    value->type = result_string;
    return;
  }
  if (is_number_start(first)) {
    char* stop = nullptr;
    double x = std::strtod(first, &stop);
    if (limit && stop > limit) {  // read only the term's own characters
      std::string term(first, limit);
      x = std::strtod(term.c_str(), nullptr);
    }
    set_real(value, x, excerpt(first, limit));
    return;
  }
  char name[max_name + 1];
  if (!read_name_warn(first, nullptr, name)) return;
  if (!std::strcmp(name, "return")) {
    value->type = result_return;
    return;
  }
  if (!std::strcmp(name, "continue")) {
    value->type = result_continue;
    return;
  }
  if (!std::strcmp(name, "break")) {
    value->type = result_break;
    return;
  }
  for (const char* t : truths)
    if (!std::strcmp(name, t)) {
      value->type = result_bool;
      value->boolean = 1;
      return;
    }
  for (const char* t : falsehoods)
    if (!std::strcmp(name, t)) {
      value->type = result_bool;
      value->boolean = 0;
      return;
    }
  default_tester(value, name);
  if (value->type > result_group || value->type == result_code) clear_result(value);
}

// Kind 1: a string, a number, a word of the language or a name. A string or
// a number ends with the expression (limit); a name is read as a whole, since
// "[", "]" and "," may stand in a name though the expression ends at a
// bracket: x[1] reads the name "x[1]". What follows the term before the
// expression's end is not used ("E" 2990 is the text "E", 3000 BP the number
// 3000): it is named, since most often a ';', a ',' or an operator is missing.
void evaluate_term(result* value, char* first, char* limit) {
  evaluate_term_value(value, first, limit);
  char* stop = nullptr;
  if (*first == '"' || *first == '\'')
    stop = skip_quote(first, limit);
  else if (is_number_start(first))
    std::strtod(first, &stop);
  else
    stop = const_cast<char*>(name_end(first));
  name_unused(txt_text_after_value, stop, limit);
}

struct MathFunction {
  const char* name;
  char code;
  double (*f)(double);
};
const MathFunction math_functions[] = {
    {"abs", 'M', std::fabs},    {"sqrt", 'Q', std::sqrt}, {"sin", 'S', std::sin},
    {"asin", 's', std::asin},   {"cos", 'C', std::cos},   {"acos", 'c', std::acos},
    {"tan", 'T', std::tan},     {"atan", 't', std::atan}, {"log", 'e', std::log},
    {"log10", 'L', std::log10}, {"ln", 'e', std::log},    {"exp", 'E', std::exp}};

// A word that evaluation handles itself when it is called, which never
// reaches the function hook: "&" of a code literal, the declarations, the
// control words and the mathematical functions.
bool language_word(const std::string& word) {
  for (const char* own : {"&", "var", "param", "if", "while", "return"})
    if (word == own) return true;
  for (const MathFunction& m : math_functions)
    if (word == m.name) return true;
  return false;
}

// "if" and "while" evaluate their condition bounded by the statement's end;
// the statement after it starts after the condition's ")".
char* evaluate_condition(result* value, char* args, char* stmt_end) {
  char* cond_end = stmt_end;
  evaluate(value, args, &cond_end, false);
  if (!cond_end) return stmt_end;
  return *cond_end == ')' ? cond_end + 1 : cond_end;
}

// Where reading stops after the text at p, up to limit: after the block in
// braces that begins there (blanks and comments before it passed over), or
// at p when no block begins there; null when the block runs past limit.
char* past_block(char* p, const char* limit) {
  char* b = skip_blanks_and_comments(p, limit);
  if (b >= limit || *b != '{') return p;
  char* close = skip_to(b + 1, '}');
  if (!close || *close != '}' || close >= limit) return nullptr;
  return close + 1;
}

// Where a call whose arguments begin at args stops: just after its closing
// bracket and, for a command of the model (takes_block), after the block
// that follows it; null when its bracket is not closed before limit. After a
// word of the language (var, return, a function) a block is text not used.
// What stands between there and the end of the call's expression (an "else"
// of an "if" is beyond it), most often the next statement with the ';'
// before it forgotten, is named.
char* call_stop(char* args, const char* limit, bool takes_block) {
  char* p = skip_to(args, ')');
  if (!p || *p != ')' || p >= limit) return nullptr;
  return takes_block ? past_block(p + 1, limit) : p + 1;
}

// Where the then-part, else-part or body of a control word stops when it is
// a block (after it); null when it is no block. Its text after the block is
// named whether or not the part runs, even when the condition is false.
char* block_stop(char* part, const char* limit) {
  char* p = skip_blanks_and_comments(part, limit);
  if (p >= limit || *p != '{') return nullptr;
  return past_block(p, limit);
}

// "while" with its condition at args (first: the statement's text), up to
// the statement's end: its body runs while the condition holds.
void evaluate_while(result* value, char* args, char* first, char* stmt_end) {
  // The body starts after the condition's ")"; checked once, not on every pass.
  char* close = skip_to(args, ')');
  if (close && *close == ')' && close < stmt_end)
    name_unused(txt_text_after_call, block_stop(close + 1, stmt_end), stmt_end);
  for (;;) {
    char* body = evaluate_condition(value, args, stmt_end);
    if (value->type != result_bool || !value->boolean) return;
    char* b = body;
    while (is_blank(*b)) ++b;
    if (*b == ';' || b >= stmt_end) return;
    if (!continueworking()) {
      // A signal to stop is told once for the whole run by the main loop.
      if (!stop_signalled()) warn(txt_eval_loop_stopped, excerpt(first));
      clear_result(value);
      return;
    }
    char* be = nullptr;
    evaluate(value, body, &be, false);
    if (value->type == result_break) {
      clear_result(value);
      return;
    }
    if (value->type >= result_return) return;
    if (depth_exceeded) return;
  }
}

// "if" with its condition at args, up to the statement's end.
void evaluate_if(result* value, char* args, char* stmt_end) {
  char* then = evaluate_condition(value, args, stmt_end);
  // The then-part ends at the "else" that belongs to it, else with the
  // statement.
  bool after_else = false;
  char* e = skip_to_ex(then, 255, &after_else);
  const bool has_else = after_else && e <= stmt_end;
  char* then_end = has_else ? e - 4 : stmt_end;
  name_unused(txt_text_after_call, block_stop(then, then_end), then_end);
  if (has_else) name_unused(txt_text_after_call, block_stop(e, stmt_end), stmt_end);
  if (value->type == result_bool && value->boolean) {
    char* b = then_end;
    evaluate(value, then, &b, false);
    return;
  }
  clear_result(value);
  if (!has_else) return;
  char* b = stmt_end;
  evaluate(value, e, &b, false);
}

// Declares a variable (none as its value). Its index, or -1 (with a
// warning) when all are taken.
int declare_variable(const char* name) {
  if (variable_no >= max_variables) {
    warn(txt_eval_too_many_vars, name);
    return -1;
  }
  int i = variable_no++;
  std::strcpy(variable_name[i], name);
  clear_result(&variable[i]);
  return i;
}

// "var" or "param" (word) with the name at args: declares it; "param" takes
// the next parameter of this_param as its value.
void evaluate_declaration(const char* word, char* args) {
  char name[max_name + 1];
  if (!read_name_warn(args, nullptr, name)) return;
  int i = declare_variable(name);
  if (i >= 0 && word[0] == 'p') {
    char* list = this_param;
    extract_eval_param(&variable[i], &list);
  }
}

// A code literal whose text begins at args: the text up to its ")" as code.
void read_code_literal(result* value, char* args) {
  char* close = skip_to(args, ')');
  std::size_t n = static_cast<std::size_t>(close - args);
  if (n > static_cast<std::size_t>(max_text_value)) {
    warn(txt_eval_text_cut, excerpt(args));
    n = max_text_value;
  }
  std::memcpy(value->text, args, n);
  value->text[n] = 0;
  value->type = result_code;
}

// A mathematical function of the argument at args, evaluated into arg (the
// level's operand record): a number, or an element through the operate hook.
// first: the call's text, for the warning about a result that is not finite.
void evaluate_math_function(result* value, const MathFunction& m, char* args, char* first,
                            result* arg) {
  char* e = nullptr;
  evaluate(arg, args, &e, false);
  if (arg->type == result_real) {
    set_real(value, m.f(arg->real), excerpt(first));
  } else if (arg->type == result_group && hook::operate) {
    hook::operate(value, nullptr, m.code, arg);
  }
}

// The start of the word directly before a call's "(" (at opp) when a value
// stands before that word (5 R_Date(...), "s" R_Date(...)): the ';' after the
// value is missing. Null when the call's text begins with its word.
char* word_after_value(char* first, char* opp) {
  char* word = opp;
  while (word > first && is_blank(word[-1])) --word;
  char* word_end = word;
  while (word > first && is_name_char(word[-1])) --word;
  if (word == word_end || word == first || *first == '&') return nullptr;
  return word;
}

// Kind 2: declarations, code literals, control words, functions and calls.
void evaluate_call(result* value, char* first, char* opp, char** endp, int depth) {
  char* from = *endp ? *endp : first;
  char* const word_at = word_after_value(first, opp);
  char word[max_name + 1];
  if (word_at) {
    word[0] = 0;
  } else if (*first == '&') {
    std::strcpy(word, "&");
  } else if (!read_name_warn(first, opp, word)) {
    return;
  }
  *endp = skip_to(from, ';');
  char* stmt_end = *endp;
  char* args = opp + 1;
  // The call's own text runs to the end of its statement when the split
  // stopped at its block or found no end of its own; else to that end.
  char* call_end = from == first || *from == '{' ? stmt_end : from;
  if (word_at) {
    // The value is what stands before the word, and reading stops there:
    // read as a call of the word "5" it would leave a stray element and lose
    // the call without naming it.
    char* value_end = word_at;
    evaluate(value, first, &value_end, false);
    name_unused(txt_text_after_value, word_at, call_end);
    return;
  }
  if (!std::strcmp(word, "if")) {
    evaluate_if(value, args, stmt_end);
    return;
  }
  if (!std::strcmp(word, "while")) {
    evaluate_while(value, args, first, stmt_end);
    return;
  }
  // Only a command of the model takes a block after its call.
  name_unused(txt_text_after_call, call_stop(args, call_end, !language_word(word)), call_end);

  if (!std::strcmp(word, "var") || !std::strcmp(word, "param")) {
    evaluate_declaration(word, args);
    return;
  }
  if (!std::strcmp(word, "&")) {
    read_code_literal(value, args);
    return;
  }
  if (!std::strcmp(word, "return")) {
    char* e = nullptr;
    evaluate(value, args, &e, false);
    if (value->type >= result_real && value->type <= result_group)
      value->type += 8;
    else
      value->type = result_return;
    return;
  }
  for (const MathFunction& m : math_functions) {
    if (std::strcmp(word, m.name)) continue;
    evaluate_math_function(value, m, args, first, &operand_pool[depth][0]);
    return;
  }
  if (!call_function_hook(value, word, args)) clear_result(value);
}

// An assignment: the text before the "=" (left up to opp) is one name, or
// "var" and a name, which declares it first. Anything else there (a call whose
// ';' was forgotten, var(x) without its ';', "(5) w" of x = (5) w = 3, "-5 w"
// of -5 w = 3) would be dropped unseen and the value given to its first word,
// or to nothing: it is named in a warning (the text from left up to shown_to)
// and nothing is assigned (the answer is then false).
bool assign_to_left(char* left, char* opp, const char* shown_to, result* rv) {
  char name[max_name + 1];
  if (read_name_warn(left, opp, name)) {
    const char* rest = skip_blanks_and_comments(const_cast<char*>(name_end(left)), opp);
    if (rest >= opp) {
      default_assigner(name, rv);
      return true;
    }
    char declared[max_name + 1];
    if (!std::strcmp(name, "var") && read_name_warn(rest, opp, declared) &&
        skip_blanks_and_comments(const_cast<char*>(name_end(rest)), opp) >= opp) {
      if (declare_variable(declared) >= 0) default_assigner(declared, rv);
      return true;
    }
  }
  warn(txt_assignment_not_name, located(left, shown_to));
  ++refused_assignments;
  return false;
}

// Kind 3: operators and parentheses; the right operand first.
void evaluate_operator(result* value, char* text, char* first, char* right, char* opp, char** endp,
                       int depth) {
  result* rv = &operand_pool[depth][0];
  result* lv = &operand_pool[depth][1];
  const long refused_before = refused_assignments;
  show_context(">R", right, *endp);
  evaluate(rv, right, endp, true);
  show_context("<R", right, *endp);
  int code = op(opp);
  if (code == '!' && rv->type == result_bool) {
    value->type = result_bool;
    value->boolean = !rv->boolean;
    return;
  }
  // The logical not of a text has no value; "!" is not the comment command
  // it was in older model files (!("note")).
  if (code == '!' && !first && rv->type == result_string) {
    warn(txt_not_without_truth, located(opp, *endp));
    clear_result(value);
    return;
  }
  if (code == '(') {
    copy_result(value, rv);
    if (*endp && **endp == ')') ++*endp;
    return;
  }
  if (code == '-' && rv->type == result_real && !first) {
    set_real(value, -rv->real, "-");
    return;
  }
  if (code == '=') {
    // An assignment refused on the right (x = (5) w = 3) takes this one with
    // it: its value would be the refused one's. Without a first operand
    // (-5 w = 3) the text before the "=" is no name.
    if (first && refused_assignments != refused_before) return;
    char* left = first ? first : skip_blanks_and_comments(text, opp);
    if (assign_to_left(left, opp, left < opp ? opp : *endp, rv)) copy_result(value, rv);
    return;
  }
  clear_result(lv);
  if (first) {
    char* lend = opp;
    show_context(">L", first, opp);
    evaluate(lv, first, &lend, false);
    show_context("<L", first, opp);
  }
  combine(value, lv, code, rv);
}

// Kind 4: a list in square brackets or a block in braces.
void evaluate_block(result* value, char* opp, char** endp, bool statement) {
  if (*opp == '[') {
    if (!call_function_hook(value, opp, opp + 1)) clear_result(value);
    return;
  }
  if (statement) {
    if (call_function_hook(value, opp, opp + 1)) return;
    clear_result(value);
  }
  command_loop(value, opp + 1, endp);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values and state.
// ---------------------------------------------------------------------------
void clear_result(result* value) {
  value->type = result_none;
  std::memset(value->text, 0, sizeof(double));
}

int copy_result(result* to, const result* from) {
  if (to == from) return 1;
  to->type = from->type;
  switch (from->type) {
    case result_real:
    case result_return_real:
      to->real = from->real;
      break;
    case result_group:
    case result_return_group:
      to->group = from->group;
      break;
    case result_bool:
    case result_return_bool:
      to->boolean = from->boolean;
      break;
    case result_string:
    case result_code:
    case result_return_string:
    case result_return_code: {
      const void* nul = std::memchr(from->text, 0, result_value_size);
      std::size_t n = nul ? static_cast<const char*>(nul) - from->text : max_text_value;
      if (n > static_cast<std::size_t>(max_text_value)) n = max_text_value;
      std::memmove(to->text, from->text, n);
      to->text[n] = 0;
      break;
    }
    default:
      break;
  }
  return 1;
}

void install_hooks(function_hook function, assign_hook assign, test_hook test, operate_hook operate,
                   report_hook reportresult, contextpos_hook contextpos) {
  hook::function = function;
  hook::assign = assign;
  hook::test = test;
  hook::operate = operate;
  hook::reportresult = reportresult;
  hook::contextpos = contextpos;
}

void reset_evaluate_state() {
  refused_assignments = 0;
  for (int i = 0; i < max_variables; ++i) {
    clear_result(&variable[i]);
    variable_name[i][0] = 0;
  }
  variable_no = 0;
  this_param = nullptr;
  context_from = context_to = nullptr;
  context = nullptr;
  eval_depth = 0;
  call_depth = 0;
  depth_exceeded = false;
  no_value_faults = depth_faults = 0;
  install_hooks(nullptr, nullptr, nullptr, nullptr, nullptr, contextposer);
}

int clear_element_variables() {
  int cleared = 0;
  for (int i = 0; i < variable_no; ++i) {
    if (variable[i].type == result_group || variable[i].type == result_return_group) {
      clear_result(&variable[i]);
      ++cleared;
    }
  }
  return cleared;
}

// ---------------------------------------------------------------------------
// The evaluator.
// ---------------------------------------------------------------------------
int op(const char* at) {
  if (!at) return '0';
  switch (at[0]) {
    case '!':
      if (at[1] == '=') return 'n';
      break;
    case '<':
      if (at[1] == '>') return 'n';
      if (at[1] == '=') return 'l';
      break;
    case '&':
      if (at[1] == '&') return 'a';
      if (at[1] == '=') return 'A';
      break;
    case '=':
      if (at[1] == '=') return 'q';
      break;
    case '>':
      if (at[1] == '=') return 'g';
      break;
    case '|':
      if (at[1] == '|') return 'o';
      break;
    default:
      break;
  }
  return static_cast<unsigned char>(at[0]);
}

namespace {

// Binding levels of the principal operator, loosest first. An operator at
// depth 0 becomes the principal one when the level found so far binds tighter
// than its threshold; the level is then the operator's own.
enum Precedence : int {
  prec_compare = 0,     // comparisons and assignments
  prec_sum = 1,         // +
  prec_difference = 2,  // - and the negation !
  prec_product = 3,     // * / : & | && ||
  prec_power = 4,       // ^
  prec_call = 5,        // the parenthesis of a call
  prec_none = 6,        // no operator yet
};

// What split() has found so far in one expression.
struct SplitScan {
  char* text;
  char* bound;
  char* first = nullptr;      // start of the first operand
  char* right = nullptr;      // start of the right operand
  char* opp = nullptr;        // the principal operator
  char* found_end = nullptr;  // where the expression ends, when found
  int level = prec_none;
  int depth = 0;

  SplitScan(char* t, char* b) : text(t), bound(b) {}

  // A character that belongs to an operand.
  void visible(char* p) {
    if (!first && !opp)
      first = p;
    else if (opp && !right)
      right = p;
  }
  // The operator at p becomes the principal one when the level found so far
  // binds tighter than threshold. True when it did.
  bool bind(char* p, int threshold, int after) {
    if (level <= threshold) return false;
    opp = p;
    right = nullptr;
    level = after;
    return true;
  }

  // A visible character at depth 0 (p may move to the second character of a
  // doubled operator). Returns true when the text opens with a block or a list.
  bool at_depth_zero(char*& p) {
    const char c = *p;
    switch (c) {
      case '=':
      case '<':
      case '>':
        // The second character of "==", "<=", ">=", "<>" or of a compound
        // such as "&=" binds without moving the operator's position.
        if (level > prec_compare) {
          if (!(opp && p == opp + 1)) opp = p;
          right = nullptr;
          level = prec_compare;
        }
        break;
      case '!':
        if (p[1] == '=')
          bind(p, prec_compare, prec_compare);
        else if (!bind(p, prec_difference, prec_difference) && !right)
          right = p;
        break;
      case '+':
      case '-':
        if (p - text >= 2 && (p[-1] == 'e' || p[-1] == 'E') &&
            std::isdigit(static_cast<unsigned char>(p[-2]))) {
          visible(p);  // the sign of a number's exponent
        } else if (c == '+') {
          if (!bind(p, prec_compare, prec_sum) && !right) right = p;
        } else {
          if (!bind(p, prec_sum, prec_difference) && !right) right = p;
        }
        break;
      case '*':
      case '/':
      case ':':
        bind(p, prec_difference, prec_product);
        break;
      case '&':
      case '|':
        if (c == '&' && p[1] == '(') {
          visible(p);  // a code literal
          break;
        }
        bind(p, prec_product, prec_product);
        if (p[1] == c && !at_end(p + 1, bound)) ++p;
        break;
      case '^':
        bind(p, prec_power, prec_power);
        break;
      case '(':
        if (level > prec_call) {
          opp = p;
          level = prec_call;
          if (!first) first = p;
          right = p + 1;
        } else if (!right) {
          right = p;
        }
        ++depth;
        break;
      case '[':
      case '{':
        if (!first && !opp) return true;
        if (opp && !right) {
          right = p;
          ++depth;
          break;
        }
        found_end = p;
        break;
      case ')':
      case ']':
      case '}':
        found_end = p;  // a closer without its opener ends the expression
        break;
      default:
        visible(p);
        break;
    }
    return false;
  }

  // The form of the expression scanned.
  int kind() const {
    if (opp && *opp == '(' && right)
      return first == opp ? split_operator : (first ? split_call : split_nothing);
    if (first && !opp) return split_term;
    if (first && opp) return split_operator;
    if (opp && right) return split_operator;
    return split_nothing;
  }
};

}  // namespace

int split(char* text, char** firstPos, char** rightPos, char** opPos, char** endp) {
  SplitScan scan(text, endp ? *endp : nullptr);
  show_context(">Split", text, scan.bound);
  char* p = text;
  while (p && !at_end(p, scan.bound)) {
    const char c = *p;
    if (starts_comment(p)) {
      p = skip_comment(p, scan.bound);
      continue;
    }
    if (c == '"' || c == '\'') {
      if (scan.depth == 0) scan.visible(p);
      p = skip_quote(p, scan.bound);
      continue;
    }
    // Only a ';' at depth 0 ends the expression: one inside brackets belongs
    // to a block written in an argument (Difference("d", "b", "a", Phase(){
    // N("q", 100, 10); })), and ending there would leave the rest of the
    // statement to be read as the end of the block around it.
    if (c == ';' && scan.depth == 0) {
      scan.found_end = p;
      break;
    }
    if (scan.depth > 0) {
      if (c == '(' || c == '[' || c == '{')
        ++scan.depth;
      else if (c == ')' || c == ']' || c == '}')
        --scan.depth;
      ++p;
      continue;
    }
    if (!is_visible(c)) {
      ++p;
      continue;
    }
    if (scan.at_depth_zero(p)) {
      // A block or a list: it runs to the end of the statement.
      char* e = skip_to(text, ';');
      if (scan.bound && e > scan.bound) e = scan.bound;
      if (endp) *endp = e;
      if (firstPos) *firstPos = nullptr;
      if (opPos) *opPos = p;
      if (rightPos) *rightPos = p + 1;
      show_context("<Split", text, e);
      return split_block;
    }
    if (scan.found_end) break;
    ++p;
  }
  if (scan.found_end && endp) *endp = scan.found_end;
  if (firstPos) *firstPos = scan.first;
  if (rightPos) *rightPos = scan.right;
  if (opPos) *opPos = scan.opp;
  show_context("<Split", text, endp ? *endp : nullptr);
  return scan.kind();
}

void evaluate(result* value, char* text, char** endp, bool statement) {
  char* local_end = nullptr;
  if (!endp) endp = &local_end;
  clear_result(value);
  if (!text || !*text || *endp == text) return;
  char* first = nullptr;
  char* right = nullptr;
  char* opp = nullptr;
  int kind = split(text, &first, &right, &opp, endp);
  if (hook::contextpos) hook::contextpos(text, *endp);
  if (depth_exceeded) return;
  if (eval_depth >= max_eval_depth) {
    trip_depth(text);
    return;
  }
  int depth = ++eval_depth;
  switch (kind) {
    case split_term:
      evaluate_term(value, first, *endp);
      break;
    case split_call:
      evaluate_call(value, first, opp, endp, depth);
      break;
    case split_operator:
      evaluate_operator(value, text, first, right, opp, endp, depth);
      break;
    case split_block:
      evaluate_block(value, opp, endp, statement);
      break;
    default:
      break;
  }
  if (--eval_depth == 0 && depth_exceeded) {
    // The statement hit a nesting bound: it has no value. An element that
    // a hook made is passed on so that its owner can still place or free it.
    if (value->type != result_group && value->type != result_return_group) clear_result(value);
    depth_exceeded = false;
  }
}

char* skip_to(char* text, int ch) { return skip_to_ex(text, ch, nullptr); }

int written_term(char* from, const char* to, std::string* out, bool* alone) {
  if (alone) *alone = false;
  char* first = nullptr;
  char* e = const_cast<char*>(to);
  if (split(from, &first, nullptr, nullptr, &e) != split_term || !first) return written_other;
  char* after = first;
  int kind = written_other;
  if (*first == '"' || *first == '\'') {
    std::vector<char> text(max_quoted_string + 1);
    if (read_quoted(first, to, text.data(), max_quoted_string) < 0) return written_other;
    after = skip_quote(first, to);
    if (out) *out = text.data();
    kind = written_text;
  } else {
    char name[max_name + 1];
    bool cut = false;
    if (is_number_start(first) || !read_name(first, to, name, &cut) || is_value_word(name))
      return written_other;
    while (!at_end(after, to) && is_name_char(*after)) ++after;
    if (out) *out = name;
    kind = written_name;
  }
  if (alone) *alone = at_end(skip_blanks_and_comments(after, to), to);
  return kind;
}

std::vector<WrittenCall> written_calls(char* text, const char* limit) {
  auto is_word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::vector<WrittenCall> calls;
  char* p = text;
  while (p && !at_end(p, limit)) {
    if (*p == '"' || *p == '\'') {
      p = skip_quote(p, limit);
    } else if (starts_comment(p)) {
      p = skip_comment(p, limit);
    } else if (!is_word_char(*p) || std::isdigit(static_cast<unsigned char>(*p))) {
      ++p;
    } else {
      char* word_end = p;
      while (!at_end(word_end, limit) && is_word_char(*word_end)) ++word_end;
      const std::string word(p, word_end);
      char* after = skip_blanks_and_comments(word_end, limit);
      if (!at_end(after, limit) && *after == '(' && !language_word(word))
        calls.push_back({word.substr(0, max_name), after + 1});
      p = word_end;
    }
  }
  return calls;
}

bool warn_lone_text(char* from, const char* to) {
  bool alone = false;
  if (written_term(from, to, nullptr, &alone) != written_text || !alone) return false;
  char* text = skip_blanks_and_comments(from, to);
  warn(txt_lone_text, located(text, skip_quote(text, to)));
  return true;
}

int extract_param(char* dest, char** list, int max, int paren, int verbatim) {
  bool cut = false;
  return extract_param_ex(dest, list, max, paren, verbatim, &cut);
}

int extract_eval_param(result* value, char** list) {
  clear_result(value);
  std::vector<char> param(result_value_size);
  bool cut = false;
  show_context(">param", list ? *list : nullptr, nullptr);
  char* const source = list ? *list : nullptr;
  if (!extract_param_ex(param.data(), list, result_value_size, 0, 1, &cut)) return value->type;
  if (cut) warn(txt_eval_text_cut, excerpt(param.data()));
  char* e = nullptr;
  {
    EvaluatedCopy copy(param.data(), source);
    evaluate(value, param.data(), &e, true);
  }
  show_context("<param", list ? *list : nullptr, nullptr);
  return value->type;
}

void command_loop(result* value, char* text, char** endp) {
  char* local_end = nullptr;
  if (!endp) endp = &local_end;
  *endp = nullptr;
  clear_result(value);
  char* cur = text;
  show_context(">loop", text, nullptr);
  while (cur) {
    evaluate(value, cur, endp, true);
    if (hook::reportresult) hook::reportresult(value);
    // A text whose value the block drops (a ';' follows it) may have been
    // meant as the name of an item; one that ends the block is its value.
    if (value->type == result_string && *endp && **endp == ';') warn_lone_text(cur, *endp);
    if (value->type >= result_break) break;
    char* e = *endp;
    if (!e || !*e) break;
    if (*e == ')' || *e == ';') {
      *endp = ++e;
      if (!*e) break;
    } else if (*e == '}') {
      *endp = e + 1;
      break;
    } else if (*e == ']' || e == cur) {
      // A "]" without its "[" (or any statement that did not move on):
      // pass over one character so that nothing is evaluated twice.
      warn(txt_eval_stray_closer, excerpt(e));
      *endp = ++e;
      if (!*e) break;
    }
    cur = e;
    *endp = nullptr;
  }
  show_context("<loop", text, *endp);
}

int default_tester(result* value, const char* name) {
  for (int i = variable_no - 1; i >= 0; --i) {
    if (std::strcmp(variable_name[i], name)) continue;
    copy_result(value, &variable[i]);
    if (value->type != result_code) return 1;
    // Code is evaluated on every reading; from a copy, since the evaluation
    // may assign to the variable that holds it.
    std::string code(value->text);
    char* e = nullptr;
    evaluate(value, &code[0], &e, false);
    return value->type != result_none;
  }
  clear_result(value);
  if (hook::test && hook::test(value, name)) return 1;
  clear_result(value);
  return 0;
}

int default_assigner(const char* name, result* value) {
  char target[40];
  std::snprintf(target, sizeof target, "%s", name);
  // A variable that holds code passes the assignment on to the name that its
  // code spells; a chain longer than the number of variables is a loop.
  for (int hops = 0; hops <= variable_no; ++hops) {
    int i = variable_no - 1;
    while (i >= 0 && std::strcmp(variable_name[i], target)) --i;
    if (i < 0) return hook::assign ? hook::assign(target, value) : 0;
    if (variable[i].type != result_code) {
      copy_result(&variable[i], value);
      return 1;
    }
    char next[40];
    bool cut = false;
    if (!read_name(variable[i].text, nullptr, next, &cut)) return 1;
    std::strcpy(target, next);
  }
  return warn_fail(1, txt_eval_code_loop, target);
}

bool is_function_letter(char code) { return code != 0 && std::strchr("CELMQSTcest", code); }

double real_function(int code, double x, int inverse) {
  switch (code) {
    case 'C':
      return inverse ? (x >= -1 && x <= 1 ? std::acos(x) : 0) : std::cos(x);
    case 'E':
      return inverse ? (x > 0 ? std::log(x) : 0) : std::exp(x);
    case 'L':
      return inverse ? std::exp(x * std::log(10.0)) : (x > 0 ? std::log10(x) : 0);
    case 'M':
      return inverse ? x : std::fabs(x);
    case 'Q':
      return inverse ? x * x : (x >= 0 ? std::sqrt(x) : 0);
    case 'S':
      return inverse ? (x >= -1 && x <= 1 ? std::asin(x) : 0) : std::sin(x);
    case 'T':
      return inverse ? std::atan(x) : std::tan(x);
    case 'c':
      return inverse ? std::cos(x) : (x >= -1 && x <= 1 ? std::acos(x) : 0);
    case 'e':
      return inverse ? std::exp(x) : (x > 0 ? std::log(x) : 0);
    case 's':
      return inverse ? std::sin(x) : (x >= -1 && x <= 1 ? std::asin(x) : 0);
    case 't':
      return inverse ? std::tan(x) : std::atan(x);
    default:
      return x;
  }
}

const char* operator_name(char code) {
  switch (code) {
    case 'C':
      return "cos";
    case 'E':
      return "exp";
    case 'L':
      return "log10";
    case 'M':
      return "abs";
    case 'Q':
      return "sqrt";
    case 'S':
      return "sin";
    case 'T':
      return "tan";
    case 'c':
      return "acos";
    case 'e':
      return "log";
    case 's':
      return "asin";
    case 't':
      return "atan";
    default:
      s[0] = code;
      s[1] = 0;
      return s;
  }
}

int contextposer(char* from, char* to) {
  context_from = from;
  context_to = to;
  return 1;
}

char* contextstarter(char* text) {
  char* old = context;
  context = text;
  return old;
}

int localreporter(result* value) {
  switch (value->type) {
    case result_none:
      value->text[result_value_size - 1] = 0;
      std::printf("ERROR [%s]\n", value->text);
      return 0;
    case result_real:
      std::printf("%lg\n", value->real);
      return 1;
    case result_bool:  // truth values and texts are printed without a line end
      std::fputs(value->boolean ? "TRUE" : "FALSE", stdout);
      return 1;
    case result_string:
      std::fputs(value->text, stdout);
      return 1;
    default:
      return 0;
  }
}

void show_context(const char*, char*, char*) {}
