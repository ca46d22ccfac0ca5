// The command-text buffer and the evaluator of the command language.
//
// The evaluator never builds tokens or trees: `split` finds the principal
// operator of a text in one scan and `evaluate` recurses on the operands'
// texts. Nesting is bounded (max_eval_depth evaluations, max_call_depth calls
// through the function hook) so that no input can exhaust the stack; each
// level takes its two operand records from a pool indexed by the depth.
#include "model/evaluate.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

char buffer[command_buffer_size];
std::size_t buffer_limit = command_buffer_size - 1;
char* pos = nullptr;
char* end = nullptr;
char comm_line[max_line + 1];
int quitcommandline = 0;
int no_value_faults = 0;
int depth_faults = 0;
std::vector<SkippedText>* skipped_texts = nullptr;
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
// Private state of the buffer and the evaluator (restored by
// reset_evaluate_state).
// ---------------------------------------------------------------------------
std::size_t buffer_len = 0;  // characters held by the buffer
bool buffer_full = false;    // a line did not fit: the rest of the input is dropped
bool input_ended = false;    // the input stream has reported its end
long input_lines = 0;        // line ends read from the input so far
bool input_started = false;  // a first piece of the input has been read
long buffer_first_line = 1;  // the input line on which the buffer's text begins
// The last position whose line was counted, and its line: warnings mostly
// come in the order of the text, so counting goes on from there.
const char* counted_to = nullptr;
long counted_line = 1;
char* closer_warned = nullptr;  // the top-level "}" already warned about
// The furthest "/*" inside a comment already warned about: a statement's text
// may be scanned again when its evaluation ended before its ";".
char* nested_comment_warned = nullptr;

// A copy of the model's text being evaluated, and where its text came from.
struct TextCopy {
  const char* begin;
  const char* end;  // its terminator
  const char* origin;
};
std::vector<TextCopy> text_copies;  // innermost last

// Statement completion is scanned incrementally: the state at `at` of a scan
// that began at `from` is kept, so a long statement read line by line is not
// rescanned from its start for every line.
struct StatementScan {
  char* from = nullptr;
  char* at = nullptr;
  char quote = 0;
  char* quote_at = nullptr;    // the open quote
  int comment = 0;             // 1 line comment, 2 block comment
  char* comment_at = nullptr;  // the open block comment
  std::vector<char*> open;     // the open brackets, innermost last
  bool stray = false;          // a closer without its opener was met
  char* stray_at = nullptr;    // the first such closer
  // The first "{" closed by a "}" that begins a line less indented than the
  // line of the "{": most likely that "}" belongs to an outer block, and this
  // block lacks its own.
  char* misclosed = nullptr;
};
StatementScan scan;

int eval_depth = 0;           // evaluations in progress
long refused_assignments = 0;  // assignments not made since the left side is no name
int call_depth = 0;           // function-hook calls in progress
bool depth_exceeded = false;  // set when a bound was hit; cleared at the outermost level
char* context = nullptr;      // the contextstarter pointer
char s[2];  // operator_name's text for an unknown code; the next call overwrites it

// Operand records of each evaluation level: [depth][0] right, [depth][1] left.
result operand_pool[max_eval_depth + 1][2];

constexpr const char* name_stops = "^*/+()&|!<>=: \t;{}-";

inline bool at_end(const char* p, const char* limit) { return !*p || (limit && p >= limit); }
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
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

}  // namespace

std::string SkippedText::about(const std::string& what) const {
  std::string detail = what.empty() ? text : what + ": " + text;
  return line.empty() ? detail : line + ": " + detail;
}

std::string excerpt(const char* text, const char* limit) {
  std::string out;
  if (!text) return out;
  while (*text && is_blank(*text) && (!limit || text < limit)) ++text;
  for (const char* p = text; *p && (!limit || p < limit) && out.size() < 40; ++p) {
    if (!is_blank(*p))
      out += *p;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';  // a run of blanks and line ends is one blank
  }
  if (out.size() >= 40)
    out += "...";
  else
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

// The warning of calerror.h, with a detail built as a string.
void warn(int text_no, const std::string& detail) { ::warn(text_no, detail.c_str()); }

// Whether p lies within [begin, end] (pointers into different arrays are
// compared as addresses).
bool within(const char* p, const char* begin, const char* end) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= reinterpret_cast<std::uintptr_t>(begin) && a <= reinterpret_cast<std::uintptr_t>(end);
}

// The position of the buffer that a position of the text being evaluated
// stands for: itself, or through the copies it lies in; null when it is no
// text of the model.
const char* model_position(const char* p) {
  for (std::size_t hops = 0; p && hops <= text_copies.size(); ++hops) {
    if (within(p, buffer, buffer + buffer_len)) return p;
    const char* from = nullptr;
    for (auto c = text_copies.rbegin(); c != text_copies.rend() && !from; ++c)
      if (within(p, c->begin, c->end)) from = c->origin + (p - c->begin);
    p = from;
  }
  return nullptr;
}

// The input line on which a position of the buffer stands.
long line_of(const char* p) {
  if (!counted_to || p < counted_to) {
    counted_to = buffer;
    counted_line = buffer_first_line;
  }
  for (; counted_to < p && *counted_to; ++counted_to)
    if (*counted_to == '\n') ++counted_line;
  return counted_line;
}

// "line N" for a position of the text being evaluated: the line of its first
// visible character, so that the user finds it in the model; "" when it is no
// text of the model.
std::string line_label(const char* p) {
  while (*p && is_blank(*p)) ++p;
  const char* at = model_position(p);
  if (!at) return "";
  return std::string(quilm_string(txt_line)) + " " + std::to_string(line_of(at));
}

// A text that evaluation passes over unread (from p up to limit): collected
// for the model reader while it reads a call's parameters, else warned about
// at once.
void text_skipped(int text_no, const char* p, const char* limit) {
  SkippedText skipped{line_label(p), excerpt(p, limit)};
  if (skipped_texts)
    skipped_texts->push_back(skipped);
  else
    warn(text_no, skipped.about(""));
}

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

// At a quote: the position just after its closing quote (a backslash passes
// over the next character), or where the text or the limit ends.
char* skip_quote(char* p, const char* limit) {
  char q = *p++;
  while (!at_end(p, limit)) {
    if (*p == '\\') {
      if (at_end(p + 1, limit)) return p + 1;
      p += 2;
      continue;
    }
    if (*p == q) return p + 1;
    ++p;
  }
  return p;
}

// At "//" or "/*": the position just after the comment ("//" stops at the
// line end, which is left to the caller).
char* skip_comment(char* p, const char* limit) {
  if (p[1] == '/') {
    p += 2;
    while (!at_end(p, limit) && *p != '\n') ++p;
    return p;
  }
  p += 2;
  while (!at_end(p, limit)) {
    if (p[0] == '*' && p[1] == '/') return p + 2;
    ++p;
  }
  return p;
}

inline bool starts_comment(const char* p) { return p[0] == '/' && (p[1] == '/' || p[1] == '*'); }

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

// A term ends where its value was read; anything but blanks and comments
// between there and the end of the expression (limit) would be dropped
// unseen: "E" 2990 is the text "E", 3000 BP the number 3000. It is named in
// a warning, since most often a ';', a ',' or an operator is missing.
void check_term_end(const char* read_to, char* limit) {
  if (limit && read_to >= limit) return;
  char* rest = skip_blanks_and_comments(const_cast<char*>(read_to), limit);
  if (!at_end(rest, limit)) text_skipped(txt_text_after_value, rest, limit);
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
// expression's end is named (check_term_end).
void evaluate_term(result* value, char* first, char* limit) {
  evaluate_term_value(value, first, limit);
  if (*first == '"' || *first == '\'') {
    check_term_end(skip_quote(first, limit), limit);
  } else if (is_number_start(first)) {
    char* stop = nullptr;
    std::strtod(first, &stop);
    check_term_end(stop, limit);
  } else {
    check_term_end(name_end(first), limit);
  }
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

// "if" and "while" evaluate their condition bounded by the statement's end;
// the statement after it starts after the condition's ")".
char* evaluate_condition(result* value, char* args, char* stmt_end) {
  char* cond_end = stmt_end;
  evaluate(value, args, &cond_end, false);
  if (!cond_end) return stmt_end;
  return *cond_end == ')' ? cond_end + 1 : cond_end;
}

// From p only blanks, comments and one block (when block is true) may stand
// before the end of a call's expression (limit). Anything else, most often
// the next statement with the ';' before it forgotten, would be passed over
// unseen: it is named in a warning. (An "else" that belongs to an "if" is
// beyond the limit: the "if" ends its then-part there.)
void warn_text_after(char* p, char* limit, bool block = true) {
  p = skip_blanks_and_comments(p, limit);
  if (block && p < limit && *p == '{') {
    char* close = skip_to(p + 1, '}');
    if (!close || *close != '}' || close >= limit) return;
    p = skip_blanks_and_comments(close + 1, limit);
  }
  if (p >= limit || !*p) return;
  text_skipped(txt_text_after_call, p, limit);
}

// The text after a call's closing bracket, up to the end of its expression.
// Only a command of the model takes a block after its call: after a word of
// the language (var, return, a function) a block is skipped text.
void warn_text_after_call(char* args, char* limit, bool block = true) {
  char* p = skip_to(args, ')');
  if (!p || *p != ')' || p >= limit) return;
  warn_text_after(p + 1, limit, block);
}

// The then-part, else-part or body of a control word, when it is a block:
// the text after the block up to the part's end. Checked whether or not the
// part runs, so that the text is named even when the condition is false.
void warn_text_after_block(char* part, char* limit) {
  char* p = skip_blanks_and_comments(part, limit);
  if (p < limit && *p == '{') warn_text_after(p, limit);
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
    // The value is what stands before the word, and the call is named as
    // skipped text, as after a call: read as a call of the word "5" it would
    // leave a stray element and lose the call without naming it.
    char* value_end = word_at;
    evaluate(value, first, &value_end, false);
    text_skipped(txt_text_after_value, word_at, call_end);
    return;
  }

  if (!std::strcmp(word, "var") || !std::strcmp(word, "param")) {
    warn_text_after_call(args, call_end, false);
    char name[max_name + 1];
    if (!read_name_warn(args, nullptr, name)) return;
    int i = declare_variable(name);
    if (i >= 0 && word[0] == 'p') {
      char* list = this_param;
      extract_eval_param(&variable[i], &list);
    }
    return;
  }
  if (!std::strcmp(word, "&")) {
    warn_text_after_call(args, call_end, false);
    char* close = skip_to(args, ')');
    std::size_t n = static_cast<std::size_t>(close - args);
    if (n > static_cast<std::size_t>(max_text_value)) {
      warn(txt_eval_text_cut, excerpt(args));
      n = max_text_value;
    }
    std::memcpy(value->text, args, n);
    value->text[n] = 0;
    value->type = result_code;
    return;
  }
  if (!std::strcmp(word, "if")) {
    char* then = evaluate_condition(value, args, stmt_end);
    // The then-part ends at the "else" that belongs to it, else with the
    // statement.
    bool after_else = false;
    char* e = skip_to_ex(then, 255, &after_else);
    const bool has_else = after_else && e <= stmt_end;
    char* then_end = has_else ? e - 4 : stmt_end;
    warn_text_after_block(then, then_end);
    if (has_else) warn_text_after_block(e, stmt_end);
    if (value->type == result_bool && value->boolean) {
      char* b = then_end;
      evaluate(value, then, &b, false);
      return;
    }
    clear_result(value);
    if (!has_else) return;
    char* b = stmt_end;
    evaluate(value, e, &b, false);
    return;
  }
  if (!std::strcmp(word, "while")) {
    // The body starts after the condition's ")"; checked once, not on every pass.
    char* close = skip_to(args, ')');
    if (close && *close == ')' && close < stmt_end) warn_text_after_block(close + 1, stmt_end);
    for (;;) {
      char* body = evaluate_condition(value, args, stmt_end);
      if (value->type != result_bool || !value->boolean) return;
      char* b = body;
      while (is_blank(*b)) ++b;
      if (*b == ';' || b >= stmt_end) return;
      if (!continueworking()) {
        warn(txt_eval_loop_stopped, excerpt(first));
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
  if (!std::strcmp(word, "return")) {
    warn_text_after_call(args, call_end, false);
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
    warn_text_after_call(args, call_end, false);
    result* arg = &operand_pool[depth][0];
    char* e = nullptr;
    evaluate(arg, args, &e, false);
    if (arg->type == result_real) {
      set_real(value, m.f(arg->real), excerpt(first));
    } else if (arg->type == result_group && hook::operate) {
      hook::operate(value, nullptr, m.code, arg);
    }
    return;
  }
  warn_text_after_call(args, call_end);
  if (!call_function_hook(value, word, args)) clear_result(value);
}

// An assignment: the text before the "=" (first up to opp) is one name, or
// "var" and a name, which declares it first. Anything else there (a call whose
// ';' was forgotten, var(x) without its ';', "(5) w" of x = (5) w = 3) would
// be dropped unseen and the value given to its first word, or to nothing: it
// is named in a warning and nothing is assigned (the answer is then false).
bool assign_to_left(char* first, char* opp, result* rv) {
  char name[max_name + 1];
  if (read_name_warn(first, opp, name)) {
    const char* rest = skip_blanks_and_comments(const_cast<char*>(name_end(first)), opp);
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
  warn(txt_assignment_not_name, located(first, opp));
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
    if (!first) {
      // Nothing that reads as a name before the "=" (-5 w = 3): the
      // value would go nowhere unseen.
      char* left = skip_blanks_and_comments(text, opp);
      warn(txt_assignment_not_name, located(left, left < opp ? opp : *endp));
      ++refused_assignments;
      return;
    }
    // An assignment refused on the right (x = (5) w = 3) takes this one with
    // it: its value would be the refused one's.
    if (refused_assignments != refused_before) return;
    if (assign_to_left(first, opp, rv)) copy_result(value, rv);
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

// Whether the text from p holds anything but white space and comments.
bool has_content(char* p) {
  while (*p) {
    if (is_blank(*p)) {
      ++p;
    } else if (starts_comment(p)) {
      p = skip_comment(p, nullptr);
    } else {
      return true;
    }
  }
  return false;
}

void restart_scan() {
  scan = StatementScan();
  scan.from = scan.at = pos;
}

// Appends text to the buffer. Returns false (after one warning) when it does
// not fit; from then on the rest of the input is dropped.
bool append_to_buffer(const char* text) {
  std::size_t n = std::strlen(text);
  if (buffer_full || buffer_len + n > buffer_limit || buffer_len + n >= command_buffer_size) {
    if (!buffer_full) warn(txt_eval_buffer_full, excerpt(text));
    buffer_full = true;
    return false;
  }
  std::memcpy(buffer + buffer_len, text, n + 1);
  buffer_len += n;
  return true;
}

// How far back a line's start is looked for: the indentation of a longer
// line is not compared.
constexpr std::ptrdiff_t max_indent_look = 1000;

// The start of the line on which p of the buffer stands; null when it lies
// more than max_indent_look characters back.
const char* line_begin(const char* p) {
  const char* q = p;
  while (q > buffer && q[-1] != '\n')
    if (p - --q > max_indent_look) return nullptr;
  return q;
}

// The blanks and tabs that begin the line on which p of the buffer stands;
// -1 when its start lies more than max_indent_look characters back.
std::ptrdiff_t indentation(const char* p) {
  const char* q = line_begin(p);
  if (!q) return -1;
  std::ptrdiff_t n = 0;
  while (q[n] == ' ' || q[n] == '\t') ++n;
  return n;
}

// Whether the closer at p begins its line and stands less indented than the
// line of the opener at o.
bool less_indented(const char* p, const char* o) {
  const char* q = p;
  while (q > buffer && (q[-1] == ' ' || q[-1] == '\t')) --q;
  if (q > buffer && q[-1] != '\n') return false;
  return p - q < indentation(o);
}

// Where the statement at p begins: its first character that is neither
// white space nor in a comment that is closed.
char* statement_start(char* p) {
  for (;;) {
    while (*p && is_blank(*p)) ++p;
    if (!starts_comment(p)) return p;
    char* after = skip_comment(p, nullptr);
    if (p[1] == '*' && !(after - p >= 4 && after[-2] == '*' && after[-1] == '/')) return p;
    p = after;
  }
}

// At the end of the input: the text left after the last complete statement.
// A last statement that is whole but for its ";" is completed (answer 1): the
// ";" after the last statement is often left out, and nothing of it is lost
// or guessed. Of an unfinished one (open quote, bracket or block comment)
// nothing is run, not even the statements that follow the place where it
// went wrong: they may well belong inside it. The warning names the line on
// which it begins, so that the user can look for the missing "}", "*/" or
// quote from there, and, when it lies on another line, where the innermost
// comment, quote or bracket still open begins: in a model written as one
// Plot() { ... }; the statement begins on line 1. Answers 0 when nothing is
// left.
bool finish_input() {
  if (scan.comment != 2 && !has_content(pos)) return false;
  char* start = statement_start(pos);
  const bool whole = !buffer_full && scan.open.empty() && !scan.quote && scan.comment != 2;
  if (whole && scan.stray) {
    warn(txt_eval_stray_closer, line_label(scan.stray_at) + ": " + excerpt(start));
  } else if (whole && append_to_buffer("\n;") && check_buffer()) {
    return true;
  } else {
    const char* open = scan.comment == 2   ? scan.comment_at
                       : scan.quote        ? scan.quote_at
                       : scan.open.empty() ? nullptr
                                           : scan.open.back();
    // A block left open inside the innermost one still open has been closed
    // by the "}" meant for an outer block: name that block.
    if (open && *open == '{' && scan.misclosed && scan.misclosed > open) open = scan.misclosed;
    std::string detail = located(start);
    if (open && line_label(open) != line_label(start)) {
      // Shown from the start of its line: "Phase(...) {" rather than "{".
      const char* from = line_begin(open);
      detail +=
          std::string(" - ") + quilm_string(txt_left_open) + " " + located(from ? from : open);
    }
    warn(txt_eval_unfinished, detail);
  }
  pos = buffer + buffer_len;
  restart_scan();
  return false;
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
  buffer[0] = 0;
  buffer_len = 0;
  buffer_limit = command_buffer_size - 1;
  buffer_full = false;
  input_ended = false;
  input_lines = 0;
  input_started = false;
  buffer_first_line = 1;
  closer_warned = nullptr;
  nested_comment_warned = nullptr;
  counted_to = nullptr;
  skipped_texts = nullptr;
  text_copies.clear();
  refused_assignments = 0;
  pos = nullptr;
  end = nullptr;
  comm_line[0] = 0;
  quitcommandline = 0;
  scan = StatementScan();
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
// The command-text buffer.
// ---------------------------------------------------------------------------
int check_buffer() {
  if (!pos) return 0;
  if (scan.from != pos) restart_scan();
  char* p = scan.at;
  while (*p) {
    char c = *p;
    if (scan.comment == 1) {
      if (c == '\n') scan.comment = 0;
      ++p;
      continue;
    }
    if (scan.comment == 2) {
      if (c == '*' || c == '/') {
        if (!p[1]) break;
        if (c == '*' && p[1] == '/') {
          scan.comment = 0;
          p += 2;
          continue;
        }
        if (c == '/' && p[1] == '*' && (!nested_comment_warned || p > nested_comment_warned)) {
          // Comments do not nest: the text between the first "*/" and the
          // one meant to end the outer comment would be lost unseen.
          warn(txt_comment_in_comment, located(p));
          nested_comment_warned = p;
        }
      }
      ++p;
      continue;
    }
    if (scan.quote) {
      // A backslash hides the next character only inside quotes: outside
      // them the evaluator reads it as an ordinary character, so it must not
      // hide a ";" or a "}" from statement completion either.
      if (c == '\\') {
        if (!p[1]) break;
        p += 2;
        continue;
      }
      if (c == scan.quote) scan.quote = 0;
      ++p;
      continue;
    }
    if (c == '"' || c == '\'') {
      scan.quote = c;
      scan.quote_at = p;
      ++p;
      continue;
    }
    if (c == '/') {
      if (!p[1]) break;
      if (p[1] == '/' || p[1] == '*') {
        scan.comment = p[1] == '/' ? 1 : 2;
        scan.comment_at = p;
        p += 2;
        continue;
      }
      ++p;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      scan.open.push_back(p);
      ++p;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (scan.open.empty()) {
        if (c == '}') {
          // A top-level "}" ends the input: what stands before it is run
          // first, unless it is spoiled by a stray closer. The text after it
          // is not run, and the user is told where it stands.
          if (scan.stray) {
            warn(txt_eval_stray_closer, line_label(scan.stray_at) + ": " + excerpt(pos, p));
            pos = p;
            restart_scan();
            continue;
          }
          if (closer_warned != p) warn(txt_top_level_closer, located(p));
          closer_warned = p;
          char* start = skip_blanks_and_comments(pos, p);
          if (start < p) {
            // The text before it has no ";" of its own: it is unfinished
            // and is not run.
            warn(txt_unfinished_before_closer, located(start, p));
            pos = p;
            restart_scan();
          }
          end = p + 1;
          scan.at = p;
          return 1;
        }
        if (!scan.stray) scan.stray_at = p;
        scan.stray = true;
      } else if (*scan.open.back() == opener) {
        if (c == '}' && !scan.misclosed && less_indented(p, scan.open.back()))
          scan.misclosed = scan.open.back();
        scan.open.pop_back();
      } else {
        // A closer of the wrong kind: it closes the nearest opener of its
        // kind when there is one, else it is passed over.
        if (!scan.stray) scan.stray_at = p;
        scan.stray = true;
        for (std::size_t k = scan.open.size(); k-- > 0;) {
          if (*scan.open[k] == opener) {
            scan.open.resize(k);
            break;
          }
        }
      }
      ++p;
      continue;
    }
    if (c == ';' && scan.open.empty()) {
      if (scan.stray) {
        // Skip the spoiled statement and go on with the next one.
        warn(txt_eval_stray_closer, line_label(scan.stray_at) + ": " + excerpt(pos, p));
        pos = p + 1;
        restart_scan();
        p = pos;
        continue;
      }
      end = p + 1;
      scan.at = p;
      return 1;
    }
    ++p;
  }
  scan.at = p;
  return 0;
}

// Reads the next piece of the input (at most max characters, up to and with
// its line end) into line; false at the end of the input with nothing read.
// A NUL byte would end the text there and drop the rest of the line unseen:
// it is read as a blank, with a warning naming the line. A model that begins
// with a UTF-16 byte-order mark cannot be read as text: it is refused whole;
// a leading UTF-8 byte-order mark is dropped.
bool read_command_piece(char* line, int max, FILE* in) {
  int n = 0;
  bool nul = false;
  while (n < max) {
    int c = std::fgetc(in);
    if (c == EOF) break;
    if (c == 0) {
      nul = true;
      c = ' ';
    }
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = 0;
  if (n == 0) return false;
  if (!input_started) {
    input_started = true;
    const unsigned char b0 = static_cast<unsigned char>(line[0]);
    const unsigned char b1 = n > 1 ? static_cast<unsigned char>(line[1]) : 0;
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      warn(txt_model_utf16, "");
      line[0] = 0;
      return false;
    }
    // The UTF-8 mark that some editors write first is no part of the text.
    if (const std::size_t mark = utf8_mark_length(line, static_cast<std::size_t>(n))) {
      std::memmove(line, line + mark, static_cast<std::size_t>(n) - mark + 1);
      n -= static_cast<int>(mark);
      if (n == 0) return true;
    }
  }
  if (nul) warn(txt_model_nul_byte, std::to_string(input_lines + 1));
  if (line[n - 1] == '\n') ++input_lines;
  return true;
}

char* next_statement(char* e) {
  if (!e) return nullptr;
  if (*e == ')' || *e == ';') return e + 1;
  if (*e == '}') {
    quitcommandline = 1;
    return e + 1;
  }
  return e;
}

int maintain_buffer() {
  if (!pos || !end) {
    buffer[0] = 0;
    buffer_len = 0;
    buffer_full = false;
    buffer_first_line = input_lines + 1;
    closer_warned = nullptr;
    nested_comment_warned = nullptr;
    counted_to = nullptr;
    pos = buffer;
    end = buffer;
    restart_scan();
  }
  while (!check_buffer()) {
    if (!input_ended && input) {
      if (prompt && input == stdin) {
        std::fputs("> ", stdout);
        std::fflush(stdout);
      }
      if (read_command_piece(comm_line, max_command_line, input)) {
        append_to_buffer(comm_line);
        continue;
      }
    }
    input_ended = true;
    if (finish_input()) return 1;
    quitcommandline = 1;
    return 0;
  }
  return 1;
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

std::string at_line(const char* p, const std::string& what) {
  const std::string line = line_label(p);
  return line.empty() ? what : line + ": " + what;
}

std::string located(const char* p, const char* limit) { return at_line(p, excerpt(p, limit)); }

char* skip_blanks_and_comments(char* p, const char* limit) {
  while (p && !at_end(p, limit)) {
    if (is_blank(*p))
      ++p;
    else if (starts_comment(p))
      p = skip_comment(p, limit);
    else
      break;
  }
  return p;
}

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
  // The words evaluation handles itself, which never reach the function hook.
  auto own_word = [](const std::string& w) {
    for (const char* own : {"var", "param", "if", "while", "return"})
      if (w == own) return true;
    for (const MathFunction& m : math_functions)
      if (w == m.name) return true;
    return false;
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
      if (!at_end(after, limit) && *after == '(' && !own_word(word))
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
  text_copies.push_back({param.data(), param.data() + std::strlen(param.data()), source});
  evaluate(value, param.data(), &e, true);
  text_copies.pop_back();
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
