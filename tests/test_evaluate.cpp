// Tests of the command-text buffer and the evaluator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "model/evaluate.h"
#include "model/reader.h"
#include "runfiles/calstr.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

// A readable form of a value: none, numbers with %lg, TRUE/FALSE, texts in
// quotes, code as &(...), control values by name.
std::string show(const result& v) {
  char buf[64];
  switch (v.type) {
    case result_none:
      return "none";
    case result_real:
      std::snprintf(buf, sizeof buf, "%lg", v.real);
      return buf;
    case result_bool:
      return v.boolean ? "TRUE" : "FALSE";
    case result_string:
      return "'" + std::string(v.text) + "'";
    case result_code:
      return "&(" + std::string(v.text) + ")";
    case result_group:
      return "element";
    case result_break:
      return "break";
    case result_continue:
      return "continue";
    case result_return:
      return "return";
    default: {
      result inner;
      copy_result(&inner, &v);
      inner.type = v.type - 8;
      return "return " + show(inner);
    }
  }
}

std::vector<std::string> reported;
int report_recorder(result* value) {
  reported.push_back(show(*value));
  return 1;
}

class Evaluate : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    fresh();
  }
  void fresh() {
    reset_evaluate_state();
    reset_reader_state();
    reported.clear();
    lasterror[0] = 0;
  }

  // Runs a sequence of statements as a block does and answers the value of
  // the last one.
  static std::string run(const std::string& program) {
    std::vector<char> text(program.begin(), program.end());
    text.push_back(0);
    static result value;
    char* e = nullptr;
    command_loop(&value, text.data(), &e);
    return show(value);
  }
  static std::string warning() { return lasterror; }
  static bool warned(int text_no) {
    return std::strstr(lasterror, quilm_string(text_no)) != nullptr;
  }

  // Reads the whole input as the model reader does: each complete statement
  // is evaluated at `pos` and `pos` moves on to where it ended. Answers the
  // statements' values.
  static std::vector<std::string> read_all() {
    std::vector<std::string> values;
    static result value;
    for (int guard = 0; guard < 10000 && maintain_buffer(); ++guard) {
      char* e = nullptr;
      evaluate(&value, reader.pos, &e, false);
      values.push_back(show(value));
      reader.pos = next_statement(e);
      if (reader.quitcommandline) break;
    }
    return values;
  }

  // Makes `input` a temporary file holding text.
  void feed(const std::string& text) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    files.push_back(f);
    input = f;
  }
  std::vector<FILE*> files;
  ~Evaluate() override {
    for (FILE* f : files) std::fclose(f);
  }
};

struct Case {
  const char* program;
  const char* value;
};

// Every operator with its binding, numbers, truth values and texts.
TEST_F(Evaluate, ExpressionsHaveTheirValues) {
  const Case cases[] = {
      {"1+2*3", "7"},
      {"2*3+4", "10"},
      {"10-2-3", "5"},   // the last "-" binds: (10-2)-3
      {"10-2+3", "11"},  // "+" binds looser than "-"
      {"1+5-3", "3"},    // a + (b - c)
      {"8/4/2", "1"},    // the last "/" binds
      {"2*3/4", "1.5"},
      {"2^3^2", "512"},  // the first "^" binds: 2^(3^2)
      {"(-2)^2", "4"},
      {"4^0.5", "2"},
      {"2:30", "150"},
      {"1:30", "90"},
      {"1e-5", "1e-05"},
      {"2.5e+2", "250"},
      {"2-1", "1"},
      {"-3", "-3"},
      {"-(1+2)", "-3"},
      {"2 * -3", "none"},  // a "-" binds over "*": (2 *) - 3
      {"2*(3+4)", "14"},
      {"(1+2)*3", "9"},
      {"((7))", "7"},
      {"1 < 2", "TRUE"},
      {"2 > 3", "FALSE"},
      {"2 <= 2", "TRUE"},
      {"3 >= 4", "FALSE"},
      {"2 == 2", "TRUE"},
      {"2 != 3", "TRUE"},
      {"2 <> 2", "FALSE"},
      {"1+1 == 2", "TRUE"},  // comparisons bind loosest
      {"TRUE & FALSE", "FALSE"},
      {"TRUE && TRUE", "TRUE"},
      {"FALSE | TRUE", "TRUE"},
      {"FALSE || FALSE", "FALSE"},
      {"TRUE == FALSE", "FALSE"},
      {"TRUE != FALSE", "TRUE"},
      {"(1 < 2) & (3 < 4)", "TRUE"},
      {"!TRUE", "FALSE"},
      {"!5", "none"},
      {"TRUE & 1", "none"},
      {"TRUE + TRUE", "none"},
      {"ON", "TRUE"},
      {"on", "TRUE"},
      {"YES", "TRUE"},
      {"yes", "TRUE"},
      {"FALSE", "FALSE"},
      {"OFF", "FALSE"},
      {"off", "FALSE"},
      {"NO", "FALSE"},
      {"no", "FALSE"},
      {"True", "none"},  // not a word of the language: an unknown name
      {"info", "none"},  // names are never read as infinity or NaN
      {"nan", "none"},
      {".5 * 4", "2"},
      {"'a' + 1", "'a1'"},
      {"1 + 'a'", "'1a'"},
      {"2.5 + \"x\"", "'2.5x'"},
      {"'ab' + \"cd\"", "'abcd'"},
      {"'a' == 'a'", "none"},
      {"'x' - 1", "none"},
      {"'a;b//c/*d(e'", "'a;b//c/*d(e'"},
      {"\"it's\"", "'it's'"},
      {"'a\\\"b\\'c\\\\d'", "'a\"b'c\\d'"},
      {"'\\x41\\x4a2'", "'AJ2'"},
      {"'\\xg1'", "'xg1'"},
      {"'t\\qx'", "'tqx'"},
      {"'\\$a\\$b'",
       "'\xe1"
       "b'"},
      {"'a\\tb'", "'a\tb'"},
      {"abs(-2)", "2"},
      {"sqrt(16)", "4"},
      {"sin(0)", "0"},
      {"asin(1)", "1.5708"},
      {"cos(0)", "1"},
      {"acos(1)", "0"},
      {"tan(0)", "0"},
      {"atan(1)", "0.785398"},
      {"log(exp(2))", "2"},
      {"ln(1)", "0"},
      {"log10(1000)", "3"},
      {"exp(0)", "1"},
      {"sqrt('x')", "none"},
      {"&(x * 2)", "&(x * 2)"},
      {"break", "break"},
      {"continue", "continue"},
      {"return", "return"},
      {"return(5)", "return 5"},
      {"return(1 < 2)", "return TRUE"},
      {"return('t')", "return 't'"},
      {"return(unknown)", "return"},
      {"", "none"},
      {";", "none"},
      {"{ 1; }", "none"},  // a block ending in ";" has no value
      {"{ 1; 2 }", "2"},
      {"var(x)", "none"},
      {"sqrt(4) /* root */ // of four", "2"},  // comments after a value are no skipped text
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(run(c.program), c.value) << c.program;
    EXPECT_STREQ(lasterror, "") << c.program;
  }
}

// Statements with variables, assignment and code.
TEST_F(Evaluate, StatementsWithVariables) {
  const Case cases[] = {
      {"var(a); var(b); a = b = 3; a + b", "6"},
      {"var(x); x = 2; x = x * x; x", "4"},
      {"var(y); var(x); y = TRUE; x = !y; x", "FALSE"},
      {"var(x); x = -1; x", "-1"},
      {"var(x); x = 'one'; x + 2", "'one2'"},
      {"var(x); var(f); x = 3; f = &(x * 2); x = 4; f", "8"},
      {"var(x); var(r); r = &(x); r = 5; x", "5"},
      {"var(x); x = 1; var(x); x", "none"},  // a second declaration hides the first
      {"var(x); x = 1; var(x); x = 2; x", "2"},
      {"var(s); 'name' : 5", "5"},  // a text left of ":" is handed to the assign hook
      {"var(total); total = 1\n  + 2\n  + 3; total", "6"},  // names end at line ends
      {"undeclared = 4", "4"},  // the assign hook declines; the value stands
      {"var(x); x = 7; { x }", "7"},
      {"var(where); where = 7; if (FALSE) elsewhere", "none"},  // "else" is a whole word
      {"var(x); x = 0; if (x > 0) {1} else {2}", "2"},
      {"var(x); x = 3; if (x > 0) {1} else {2}", "1"},
      {"var(x); x = -3; if (x > 0) {1};", "none"},
      {"if (x > 0) 1 else 2", "2"},  // an unknown x compares to nothing
      {"if (TRUE) 1 else 2", "1"},
      {"if (1) {1} else {2}", "2"},  // only the truth value true selects the then-part
      {"if (TRUE) {if (FALSE) {1} else {3}} else {2}", "3"},
      {"while (1) {1}", "1"},  // the body never runs; the value is the condition's
      {"var(x); x = 3; var(n); n = 0; while (x > 0) { x = x - 1; n = n + 1; }; n", "3"},
      {"var(x); x = 0; while (TRUE) { x = x + 1; if (x == 3) {break}; }", "none"},
      {"var(x); x = 0; while (TRUE) { x = x + 1; if (x == 3) {break}; }; x", "3"},
      {"var(i); var(s); i = 0; s = 0;"
       " while (i < 5) { i = i + 1; if (i == 2) {continue}; s = s + i; }; s",
       "13"},
      {"var(i); i = 0; while (TRUE) { i = i + 1; if (i > 4) {return(i * 10)}; }", "return 50"},
      {"while (TRUE) { return; }", "return"},
      {"{ 1; return(2); 3 }", "return 2"},
      {"while (FALSE) ;", "FALSE"},
      {"while (TRUE) ;", "TRUE"},  // an empty body ends the loop at once
      {"var x = 5; x", "5"},       // declared and assigned in one statement
      {"var(x); x = sqrt(4); x", "2"},
      {"var(x); if (TRUE) x else x; x", "none"},  // the then-part ends at its "else"
      {"var(x); if (TRUE) {x = 1} else {x = 2}; x", "1"},
      {"var(x); x = 2; while (x > 0) {x = x - 1}; x", "0"},
      {"if (FALSE) {1} else if (TRUE) {2} else {3}", "2"},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(run(c.program), c.value) << c.program;
    EXPECT_STREQ(lasterror, "") << c.program;
  }
  fresh();
  run("var(x); var(r); r = &(x); r = 5;");
  EXPECT_EQ(show(variable[1]), "&(x)");  // r keeps its code
  EXPECT_EQ(show(variable[0]), "5");
  // "[" and "]" may stand in a name, though an expression ends at a "[".
  fresh();
  run("var(a[1]); var(r); r = &(a[1]); r = 3;");
  EXPECT_EQ(show(variable[0]), "3");
  char text[] = "2 * a[1]";
  result v;
  char* e = nullptr;
  evaluate(&v, text, &e, false);
  EXPECT_EQ(show(v), "6");
  EXPECT_EQ(e, text + 5);
}

// Failures give none and a warning, and the statements after them still run.
TEST_F(Evaluate, ErrorsGiveNoneWithAWarning) {
  struct ErrorCase {
    std::string program;
    const char* value;
    int text_no;
  };
  const std::string long_name(50, 'n');
  const ErrorCase cases[] = {
      {"1/0", "none", MSG_EVAL_NOT_FINITE},
      {"0/0", "none", MSG_EVAL_NOT_FINITE},
      {"sqrt(-1)", "none", MSG_EVAL_NOT_FINITE},
      {"log(0)", "none", MSG_EVAL_NOT_FINITE},
      {"10^400", "none", MSG_EVAL_NOT_FINITE},
      {"(-8)^(1/3)", "none", MSG_EVAL_NOT_FINITE},
      {"1e999", "none", MSG_EVAL_NOT_FINITE},
      {"var(f); f = &(f); f", "none", MSG_EVAL_TOO_DEEP},
      {"var(a); var(b); a = &(b); b = &(a); a", "none", MSG_EVAL_TOO_DEEP},
      {"var(f); f = &(f); f = 1", "1", MSG_EVAL_CODE_LOOP},
      {"'" + std::string(5998, 's') + "'", "none", MSG_EVAL_BAD_STRING},
      {"var(" + long_name + "); " + long_name + " = 3; " + long_name.substr(0, 39), "3",
       MSG_EVAL_NAME_CUT},
      {"(" + std::string(1000, '(') + "1" + std::string(1001, ')'), "none", MSG_EVAL_TOO_DEEP},
      {"1" +
           [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "+1";
             return s;
           }(),
       "none", MSG_EVAL_TOO_DEEP},
      {"{ 1 ] 2; 3 }", "3", MSG_EVAL_STRAY_CLOSER},
      // Text that would be passed over unread is named: the value stands.
      {"  12abc", "12", MSG_TEXT_AFTER_VALUE},
      {"1 2", "1", MSG_TEXT_AFTER_VALUE},
      {"'E' 2990", "'E'", MSG_TEXT_AFTER_VALUE},
      {"1 else 2", "1", MSG_TEXT_AFTER_VALUE},
      {"sqrt(4) 5", "2", MSG_TEXT_AFTER_CALL},
      {"var(x) 5", "none", MSG_TEXT_AFTER_CALL},
      {"if (TRUE) {1} 2", "1", MSG_TEXT_AFTER_CALL},
      {"if (FALSE) {1} 2", "none", MSG_TEXT_AFTER_CALL},
      {"if (FALSE) {1} else {2} 3", "2", MSG_TEXT_AFTER_CALL},
      {"while (FALSE) {1} 2", "FALSE", MSG_TEXT_AFTER_CALL},
      {"sqrt(4) {1}", "2", MSG_TEXT_AFTER_CALL},  // only a command takes a block
      // A value before a call: the value stands and the call is named.
      {"var(x); x = 5 f(1); x", "5", MSG_TEXT_AFTER_VALUE},
      {"1 < 2 sqrt(4)", "TRUE", MSG_TEXT_AFTER_VALUE},
      {"-5 f(1)", "-5", MSG_TEXT_AFTER_VALUE},
      // Nothing is assigned where the text before "=" is not one name, nor
      // by an assignment whose value that would have been.
      {"var(x) x = 3", "none", MSG_ASSIGNMENT_NOT_NAME},
      {"var(x); var(w); x = (5) w = 3; x", "none", MSG_ASSIGNMENT_NOT_NAME},
      {"var(w); -5 w = 3; w", "none", MSG_ASSIGNMENT_NOT_NAME},
      {"var(x); sqrt(4) x = 3; x", "none", MSG_ASSIGNMENT_NOT_NAME},
      // An operator after the condition makes the whole statement an operator
      // expression: only a block, a call or a value may follow the condition.
      {"var(x); if (TRUE) x = 1; x", "none", MSG_ASSIGNMENT_NOT_NAME},
  };
  for (const ErrorCase& c : cases) {
    fresh();
    EXPECT_EQ(run(c.program + "; 40 + 2").substr(0, 2), "42") << c.program.substr(0, 60);
    fresh();
    EXPECT_EQ(run(c.program), c.value) << c.program.substr(0, 60);
    EXPECT_TRUE(warned(c.text_no)) << c.program.substr(0, 60) << " warned: " << lasterror;
  }
  fresh();
  std::string s5997 = "'" + std::string(5997, 's') + "'";
  EXPECT_EQ(run(s5997).size(), 5999u);
  EXPECT_STREQ(lasterror, "");
  // Joined texts are cut to 5999 characters, with a warning.
  fresh();
  std::string half = "'" + std::string(4000, 'h') + "'";
  result joined;
  std::string program = half + " + " + half;
  std::vector<char> text(program.begin(), program.end());
  text.push_back(0);
  evaluate(&joined, text.data(), nullptr, false);
  EXPECT_EQ(joined.type, result_string);
  EXPECT_EQ(std::strlen(joined.text), 5999u);
  EXPECT_TRUE(warned(MSG_EVAL_TEXT_CUT));
}

TEST_F(Evaluate, DeclarationsAreLimitedTo256) {
  std::string program;
  for (int i = 0; i < max_variables; ++i) program += "var(v" + std::to_string(i) + ");";
  run(program);
  EXPECT_EQ(variable_no, max_variables);
  EXPECT_STREQ(lasterror, "");
  EXPECT_EQ(run("var(y); y = 3; v0 = 1; v0 + 1"), "2");
  EXPECT_TRUE(warned(MSG_EVAL_TOO_MANY_VARS));
  EXPECT_EQ(variable_no, max_variables);
  EXPECT_STREQ(variable_name[max_variables - 1], "v255");
}

// The principal operator that split finds, and the kind of each form.
TEST_F(Evaluate, SplitFindsThePrincipalOperator) {
  struct SplitCase {
    const char* text;
    int kind;
    int op_at;     // offset of the principal operator, -1 none
    int right_at;  // offset of the right operand, -1 none
  };
  const SplitCase cases[] = {
      {"a", split_term, -1, -1},
      {"a + b + c", split_operator, 6, 8},
      {"a - b - c", split_operator, 6, 8},
      {"a + b - c", split_operator, 2, 4},
      {"a * b & c", split_operator, 2, 4},
      {"a & b * c", split_operator, 6, 8},
      {"a && b && c", split_operator, 2, 5},
      {"a ^ b ^ c", split_operator, 2, 4},
      {"a = b = c", split_operator, 2, 4},
      {"a <= b", split_operator, 2, 5},
      {"a &= b", split_operator, 2, 5},
      {"a != b", split_operator, 2, 5},
      {"!a", split_operator, 0, 1},
      {"x = !y", split_operator, 2, 4},
      {"f(x)", split_call, 1, 2},
      {"(x)", split_operator, 0, 1},
      {"f(x) * 2", split_operator, 5, 7},
      {"&(x)", split_call, 1, 2},
      {"{ a; }", split_block, 0, 1},
      {"[1, 2]", split_block, 0, 1},
      {"1e-5", split_term, -1, -1},
      {"", split_nothing, -1, -1},
  };
  for (const SplitCase& c : cases) {
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    char *first = nullptr, *right = nullptr, *opp = nullptr, *e = nullptr;
    int kind = split(text.data(), &first, &right, &opp, &e);
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(opp ? opp - text.data() : -1, c.op_at) << c.text;
    EXPECT_EQ(right ? right - text.data() : -1, c.right_at) << c.text;
  }
  char stop[] = "a + b; c";
  char* e = nullptr;
  split(stop, nullptr, nullptr, nullptr, &e);
  EXPECT_EQ(e, stop + 5);
  char closer[] = "a + b) c";
  e = nullptr;
  split(closer, nullptr, nullptr, nullptr, &e);
  EXPECT_EQ(e, closer + 5);
}

TEST_F(Evaluate, OperatorCodes) {
  const std::pair<const char*, int> codes[] = {{"!=", 'n'}, {"<>", 'n'}, {"&&", 'a'}, {"&=", 'A'},
                                               {"<=", 'l'}, {"==", 'q'}, {">=", 'g'}, {"||", 'o'},
                                               {"+", '+'},  {"= ", '='}, {"(", '('}};
  for (const auto& c : codes) EXPECT_EQ(op(c.first), c.second) << c.first;
  EXPECT_EQ(op(nullptr), '0');
}

TEST_F(Evaluate, SkipToAndParameters) {
  char list[] = "a(1, 2), \"x, y\", {p; q}, [3, 4]) rest";
  EXPECT_EQ(skip_to(list, ',') - list, 7);
  EXPECT_EQ(skip_to(list, ')') - list, 31);
  EXPECT_EQ(*skip_to(list, ';'), ')');  // the unmatched ")" is answered at once
  char tail[] = "x; y";
  EXPECT_EQ(skip_to(tail, 'q'), tail + 4);
  char with_else[] = "{a;} else {b;};";
  EXPECT_EQ(skip_to(with_else, 255), with_else + 9);
  char not_else[] = "elsewhere; x";
  EXPECT_EQ(skip_to(not_else, 255), not_else + 9);
  char comment[] = "a /* ; */ // ;\n;";
  EXPECT_EQ(skip_to(comment, ';'), comment + 15);

  char dest[6000];
  char* p = list;
  EXPECT_EQ(extract_param(dest, &p, 6000, 0, 1), result_code);
  EXPECT_STREQ(dest, "a(1, 2)");
  EXPECT_EQ(extract_param(dest, &p, 6000, 0, 0), result_string);
  EXPECT_STREQ(dest, "x, y");
  EXPECT_EQ(extract_param(dest, &p, 6000, 0, 1), result_code);
  EXPECT_STREQ(dest, " {p; q}");
  EXPECT_EQ(extract_param(dest, &p, 6000, 0, 1), result_code);
  EXPECT_STREQ(dest, " [3, 4]");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(extract_param(dest, &p, 6000, 0, 1), 0);
  char* q = list;
  EXPECT_EQ(extract_param(dest, &q, 4, 1, 0), result_code);  // bracket mode, cut to max - 1
  EXPECT_STREQ(dest, "a(1");
  EXPECT_EQ(q, list);
  char quoted[] = "'abcdef', 1";
  q = quoted;
  EXPECT_EQ(extract_param(dest, &q, 5, 0, 0), result_code);  // more than max - 2 characters
  q = quoted;
  EXPECT_EQ(extract_param(dest, &q, 8, 0, 0), result_string);
  EXPECT_STREQ(dest, "abcdef");

  char params[] = "1 + 2, 'a', x";
  result v;
  p = params;
  EXPECT_EQ(extract_eval_param(&v, &p), result_real);
  EXPECT_EQ(v.real, 3);
  EXPECT_EQ(extract_eval_param(&v, &p), result_string);
  EXPECT_EQ(extract_eval_param(&v, &p), result_none);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(extract_eval_param(&v, &p), result_none);
}

// Calls and terms read from the text alone: the words the evaluator handles
// itself, quotes and comments hold no call, and a term is read as evaluation
// reads it.
TEST_F(Evaluate, WrittenCallsAndTermsAreReadWithoutEvaluating) {
  char text[] =
      "var(x); x = 5; if (x > 0) { R_Date(\"a\", sqrt(4), 3); } /* N(\"c\", 1, 2) */\n"
      "\"Q(1)\"; Phase (\"p\") { Exp(\"e\", 1, 0, 9); exp(2); Sample(\"s\", U(\"u\",0,1)); };";
  std::vector<std::string> words;
  for (const WrittenCall& c : written_calls(text, nullptr)) words.push_back(c.word);
  EXPECT_EQ(words, (std::vector<std::string>{"R_Date", "Phase", "Exp", "Sample", "U"}));
  EXPECT_EQ(std::string(written_calls(text, nullptr)[1].args, 4), "\"p\")");
  EXPECT_EQ(reported.size(), 0u);
  EXPECT_EQ(variable_no, 0);  // nothing evaluated, nothing declared

  struct Term {
    const char* text;
    int kind;
    const char* read;
    bool alone;
  };
  const Term terms[] = {{" \"Start A\" ", written_text, "Start A", true},
                        {"/* c */ 'q' // d\n", written_text, "q", true},
                        {"\"b\" 3050", written_text, "b", false},
                        {" Start", written_name, "Start", true},
                        {"My Phase", written_name, "My", false},
                        {"TRUE", written_other, "", false},
                        {"3000", written_other, "", false},
                        {"\"a\" + x", written_other, "", false},
                        {"f(1)", written_other, "", false},
                        {"\"open", written_other, "", false}};
  for (const Term& t : terms) {
    std::vector<char> copy(t.text, t.text + std::strlen(t.text) + 1);
    std::string read;
    bool alone = !t.alone;
    EXPECT_EQ(written_term(copy.data(), nullptr, &read, &alone), t.kind) << t.text;
    if (t.kind == written_other) continue;
    EXPECT_EQ(read, t.read) << t.text;
    EXPECT_EQ(alone, t.alone) << t.text;
  }
}

// A quoted text alone as a statement of a block is warned about with its
// line; a text that is assigned, a property's name or the block's value is
// not.
TEST_F(Evaluate, ATextAloneInABlockIsNamed) {
  const char* const valid[] = {"var(x); x = \"a\";", "\"colour\": \"red\";", "\"a\" + \"b\";",
                               "\"the value\"", "var(x); x = if (TRUE) {\"a\"} else {\"b\"};"};
  for (const char* v : valid) {
    fresh();
    run(v);
    EXPECT_FALSE(warned(txt_lone_text)) << v << ": " << warning();
  }
  fresh();
  EXPECT_EQ(run("\"Start A\"; 1"), "1");
  EXPECT_TRUE(warned(txt_lone_text)) << warning();
  EXPECT_NE(warning().find("\"Start A\""), std::string::npos) << warning();
}

TEST_F(Evaluate, MathematicalFunctionLetters) {
  struct Letter {
    char code;
    const char* name;
    double x, f, inverse;
  };
  const Letter letters[] = {{'C', "cos", 0, 1, std::acos(0.0)},
                            {'E', "exp", 0, 1, 0},
                            {'L', "log10", 100, 2, 1e100},
                            {'M', "abs", -3, 3, -3},
                            {'Q', "sqrt", 9, 3, 81},
                            {'S', "sin", 0, 0, 0},
                            {'T', "tan", 0, 0, 0},
                            {'c', "acos", 1, 0, std::cos(1.0)},
                            {'e', "log", 1, 0, std::exp(1.0)},
                            {'s', "asin", 0, 0, 0},
                            {'t', "atan", 0, 0, 0},
                            {'#', "#", 4, 4, 4}};
  for (const Letter& l : letters) {
    EXPECT_STREQ(operator_name(l.code), l.name);
    EXPECT_NEAR(real_function(l.code, l.x, 0), l.f, 1e-12 * (1 + std::fabs(l.f))) << l.code;
    EXPECT_NEAR(real_function(l.code, l.x, 1), l.inverse, 1e-12 * (1 + std::fabs(l.inverse)))
        << l.code;
  }
  // Outside their domains the table's functions give 0.
  EXPECT_EQ(real_function('Q', -1, 0), 0);
  EXPECT_EQ(real_function('e', 0, 0), 0);
  EXPECT_EQ(real_function('L', -5, 0), 0);
  EXPECT_EQ(real_function('c', 2, 0), 0);
  EXPECT_EQ(real_function('C', 2, 1), 0);
  EXPECT_EQ(real_function('E', -1, 1), 0);
}

// The hooks: what the evaluator hands to them, and what it does without them.
std::vector<std::string> calls;
CDateGroup* const fake_element = reinterpret_cast<CDateGroup*>(0x1000);
int fake_function(result* value, char* word, char* args) {
  calls.push_back(std::string("function ") + word[0] + " " + std::string(args).substr(0, 3));
  if (word[0] == '[' || !std::strcmp(word, "Elem")) {
    value->type = result_group;
    value->group = fake_element;
    return 1;
  }
  return 0;
}
int fake_assign(char* name, result* value) {
  calls.push_back(std::string("assign ") + name + " " + show(*value));
  return 1;
}
int fake_test(result* value, const char* name) {
  calls.push_back(std::string("test ") + name);
  if (!std::strcmp(name, "known")) {
    value->type = result_real;
    value->real = 11;
    return 1;
  }
  return 0;
}
int fake_operate(result* value, result* left, char code, result* right) {
  calls.push_back(std::string("operate ") + (left ? show(*left) : "-") + " " + code + " " +
                  show(*right));
  value->type = result_group;
  value->group = fake_element;
  return 1;
}

TEST_F(Evaluate, HooksReceiveWhatTheEvaluatorCannotDo) {
  install_hooks(fake_function, fake_assign, fake_test, fake_operate, report_recorder, nullptr);
  calls.clear();
  EXPECT_EQ(run("Elem(1, 2)"), "element");
  EXPECT_EQ(run("Other(1)"), "none");
  EXPECT_EQ(run("[1, 2]"), "element");
  EXPECT_EQ(run("undeclared = 3"), "3");
  EXPECT_EQ(run("known + 1"), "12");
  EXPECT_EQ(run("True"), "none");
  EXPECT_EQ(run("'prop' : 4"), "4");
  EXPECT_EQ(run("Elem() + 2"), "element");
  EXPECT_EQ(run("sqrt(Elem())"), "element");
  EXPECT_EQ(run("ln(Elem())"), "element");
  EXPECT_EQ(run("-Elem()"), "element");  // a prefix operator has a left value: none
  EXPECT_EQ(run("x[1]"), "element");     // the name "x[1]", then the list "[1]"
  const std::vector<std::string> expected = {
      "function E 1, ",      "function O 1)", "function [ 1, ",         "assign undeclared 3",
      "test known",          "test True",     "assign prop 4",          "function E ) +",
      "operate element + 2", "function E ))", "operate - Q element",    "function E ))",
      "operate - e element", "function E )",  "operate none - element", "test x[1]",
      "function [ 1]"};
  EXPECT_EQ(calls, expected);
  // Statements in a block go to the report hook one by one.
  reported.clear();
  run("1; 'a'; x");
  EXPECT_EQ(reported, (std::vector<std::string>{"1", "'a'", "none"}));
  // A block in statement position (a block's statement, a right operand)
  // goes to the function hook first; elsewhere it simply runs.
  calls.clear();
  EXPECT_EQ(run("{ 5 }"), "5");
  EXPECT_EQ(calls, (std::vector<std::string>{"function {  5 "}));
  calls.clear();
  EXPECT_EQ(run("undeclared = { 6 }"), "6");
  EXPECT_EQ(calls, (std::vector<std::string>{"function {  6 ", "assign undeclared 6"}));
  calls.clear();
  char block[] = "{ 7 }";
  result v;
  evaluate(&v, block, nullptr, false);
  EXPECT_EQ(show(v), "7");
  EXPECT_TRUE(calls.empty());
}

// A function hook that evaluates its parameters, as the model reader's does:
// calls nested beyond the bound give none with a warning, not a stack overflow.
int nesting_function(result* value, char* word, char* args) {
  if (std::strcmp(word, "F")) return 0;
  char* list = args;
  result inner;
  extract_eval_param(&inner, &list);
  copy_result(value, &inner);
  if (value->type == result_real) value->real += 1;
  return 1;
}

TEST_F(Evaluate, NestedCallsAreBounded) {
  install_hooks(nesting_function, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "F(";
    return s + "0" + std::string(n, ')');
  };
  EXPECT_EQ(run(nested(20)), "20");
  EXPECT_STREQ(lasterror, "");
  EXPECT_EQ(run(nested(2000)), "none");
  EXPECT_TRUE(warned(MSG_EVAL_TOO_DEEP));
  lasterror[0] = 0;
  EXPECT_EQ(run(nested(2000) + "; 7"), "7");  // the next statement runs as usual
  EXPECT_EQ(run("F(1)"), "2");
}

TEST_F(Evaluate, WithoutHooksEverythingDeclines) {
  EXPECT_EQ(run("Elem(1, 2)"), "none");
  EXPECT_EQ(run("[1, 2]"), "none");
  EXPECT_EQ(run("undeclared"), "none");
  EXPECT_EQ(run("{ 5 }"), "5");
  EXPECT_EQ(run("'prop' : 5"), "5");
  // Only contextpos is installed from the start, as contextposer.
  EXPECT_EQ(hook::contextpos, contextposer);
  char term[] = "7; 8";
  char* e = nullptr;
  result term_value;
  evaluate(&term_value, term, &e, false);
  EXPECT_EQ(show(term_value), "7");
  EXPECT_EQ(context_from, term);
  EXPECT_EQ(context_to, term + 1);
  // Element operands without the operate hook give none.
  install_hooks(fake_function, nullptr, nullptr, nullptr, nullptr, contextposer);
  EXPECT_EQ(run("Elem() + 2"), "none");
  EXPECT_EQ(run("2 * Elem()"), "none");
  EXPECT_EQ(run("sqrt(Elem())"), "none");
  install_hooks(nullptr, nullptr, nullptr, nullptr, nullptr, contextposer);
  result v;
  EXPECT_EQ(default_assigner("nothing", &v), 0);
  EXPECT_EQ(default_tester(&v, "nothing"), 0);
  EXPECT_EQ(v.type, result_none);
  char a[] = "abc", b[] = "def";
  EXPECT_EQ(contextposer(a, b), 1);
  EXPECT_EQ(context_from, a);
  EXPECT_EQ(context_to, b);
  EXPECT_EQ(contextstarter(a), nullptr);
  EXPECT_EQ(contextstarter(b), a);
}

TEST_F(Evaluate, LocalReporterPrintsValues) {
  const struct {
    const char* program;
    const char* printed;
    int answer;
  } cases[] = {{"2.5", "2.5\n", 1}, {"1 < 2", "TRUE", 1},   {"NO", "FALSE", 1},
               {"'t x'", "t x", 1}, {"x", "ERROR []\n", 0}, {"&(x)", "", 0},
               {"break", "", 0}};
  for (const auto& c : cases) {
    std::vector<char> text(c.program, c.program + std::strlen(c.program) + 1);
    result v;
    evaluate(&v, text.data(), nullptr, false);
    testing::internal::CaptureStdout();
    int answer = localreporter(&v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.program;
    EXPECT_EQ(answer, c.answer) << c.program;
  }
}

TEST_F(Evaluate, ElementVariablesAreClearedWithTheirTree) {
  install_hooks(fake_function, nullptr, nullptr, fake_operate, nullptr, nullptr);
  run("var(e); var(n); e = Elem(); n = 2; var(r); r = &(e)");
  EXPECT_EQ(show(variable[0]), "element");
  EXPECT_EQ(clear_element_variables(), 1);
  EXPECT_EQ(show(variable[0]), "none");
  EXPECT_EQ(show(variable[1]), "2");
  EXPECT_EQ(show(variable[2]), "&(e)");
  EXPECT_EQ(clear_element_variables(), 0);
}

TEST_F(Evaluate, CopyResultCopiesByType) {
  result a, b;
  a.type = result_return_string;
  std::strcpy(a.text, "text");
  copy_result(&b, &a);
  EXPECT_EQ(b.type, result_return_string);
  EXPECT_STREQ(b.text, "text");
  a.type = result_return_group;
  a.group = fake_element;
  copy_result(&b, &a);
  EXPECT_EQ(b.group, fake_element);
  a.type = result_bool;
  a.boolean = 1;
  copy_result(&b, &a);
  EXPECT_EQ(b.boolean, 1);
  std::memset(a.text, 'z', sizeof a.text);  // no terminator: cut to 5999
  a.type = result_string;
  copy_result(&b, &a);
  EXPECT_EQ(std::strlen(b.text), 5999u);
}

// Reading the input: statements across lines, comments and bad input.
TEST_F(Evaluate, ReadsStatementsFromTheInput) {
  struct ReadCase {
    std::string input;
    std::vector<std::string> values;
    int text_no;              // expected warning, 0 none
    const char* detail = "";  // and what its detail must hold
  };
  const ReadCase cases[] = {
      {"1;\n2 +\n 3;\n", {"1", "5"}, 0},
      {"'a;b' + \"c//\"; // comment ;\n/* ; */ 4;\n", {"'a;bc//'", "4"}, 0},
      {"var(x); x = 1;\n x\n;", {"none", "1", "1"}, 0},
      {"1;\n2", {"1", "2"}, 0},  // the last ";" may be left out
      {"1;\n2 // no end", {"1", "2"}, 0},
      // A top-level "}" ends the input, with a warning naming its line.
      {"1;\n }\n2;\n", {"1", "none"}, MSG_TOP_LEVEL_CLOSER, " - line 2: }"},
      // Text before it without a ";" of its own is unfinished: not run. A
      // backslash outside quotes hides nothing.
      {"3 }", {"none"}, MSG_UNFINISHED_BEFORE_CLOSER, " - line 1: 3"},
      {"1; \\} 2;\n3;\n", {"1", "none"}, MSG_UNFINISHED_BEFORE_CLOSER, " - line 1: \\"},
      // Comments do not nest: the comment ends at the first "*/".
      {"1; /* a\n /* b */ 2;\n", {"1", "2"}, MSG_COMMENT_IN_COMMENT, " - line 2: /* b */ 2;"},
      {"1);\n2;\n", {"2"}, MSG_EVAL_STRAY_CLOSER, " - line 1: 1)"},  // skip their statement
      {"x = 1\n];\n2;\n", {"2"}, MSG_EVAL_STRAY_CLOSER, " - line 2: x = 1 ]"},
      {"1; 2)\n", {"1"}, MSG_EVAL_STRAY_CLOSER, " - line 1: 2)"},
      // Nothing of an unfinished statement is run, nor the statements after
      // the place where it went wrong; the warning names where it begins.
      {"{ 1 ];\n2;\n", {}, MSG_EVAL_UNFINISHED, " - line 1: { 1 ]; 2;"},
      {"1;\n(2;\n3;\n", {"1"}, MSG_EVAL_UNFINISHED, " - line 2: (2; 3;"},
      {"1;\n'open;\n3;\n", {"1"}, MSG_EVAL_UNFINISHED, " - line 2: 'open; 3;"},
      {"1; // closed\n/* closed */\n  /* open\n3;\n",
       {"1"},
       MSG_EVAL_UNFINISHED,
       " - line 3: /* open 3;"},
      // ... and, on another line, where the innermost piece left open begins.
      {"1;\n{ 2;\n  /* open\n3;\n",
       {"1"},
       MSG_EVAL_UNFINISHED,
       " - line 2: { 2; /* open 3; - left open at line 3: /* open 3;"},
      {"x = \"" + std::string(6000, 'q') + "\";\n5;\n", {"none", "5"}, MSG_EVAL_BAD_STRING},
      {"// only a comment\n", {}, 0},
      {"", {}, 0},
  };
  for (const ReadCase& c : cases) {
    fresh();
    feed(c.input);
    std::vector<std::string> values = read_all();
    EXPECT_EQ(values, c.values) << c.input.substr(0, 60);
    EXPECT_EQ(reader.quitcommandline, 1) << c.input.substr(0, 60);
    if (c.text_no) {
      EXPECT_TRUE(warned(c.text_no)) << c.input.substr(0, 60) << ": " << lasterror;
      EXPECT_NE(std::strstr(lasterror, c.detail), nullptr)
          << c.input.substr(0, 60) << ": " << lasterror;
    } else
      EXPECT_STREQ(lasterror, "") << c.input.substr(0, 60);
  }
}

TEST_F(Evaluate, LongLinesArriveInPiecesAndFormOneLine) {
  std::string text(590, 'a');
  feed("'" + text + "';\n");
  std::vector<std::string> values = read_all();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], "'" + text + "'");
  EXPECT_LE(std::strlen(reader.comm_line), 254u);
  // A piece that ends just after a ";" ends the buffered text, not the input.
  fresh();
  feed(std::string(252, ' ') + "1;2;\n3;\n");
  EXPECT_EQ(read_all(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Evaluate, AFullBufferIsReported) {
  reader.buffer_limit = 100;
  feed("1;\n" + std::string(200, ' ') + "2;\n3;\n");
  std::vector<std::string> values = read_all();
  EXPECT_EQ(values, (std::vector<std::string>{"1"}));
  EXPECT_TRUE(std::strstr(lasterror, quilm_string(MSG_EVAL_BUFFER_FULL)) ||
              warned(MSG_EVAL_UNFINISHED));
  EXPECT_EQ(reader.quitcommandline, 1);
}

TEST_F(Evaluate, PromptOnStandardInput) {
  const std::string name = make_temp_file("quilm_evaluate_stdin");
  ASSERT_FALSE(name.empty());
  { std::ofstream(name) << "1;\n2\n+ 3;\n"; }
  ASSERT_NE(std::freopen(name.c_str(), "r", stdin), nullptr);
  input = stdin;
  prompt = 1;
  testing::internal::CaptureStdout();
  std::vector<std::string> values = read_all();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(values, (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(out, "> > > > ");  // one prompt per line read, and one for the end

  fresh();
  ASSERT_NE(std::freopen(name.c_str(), "r", stdin), nullptr);
  input = stdin;
  prompt = 0;
  testing::internal::CaptureStdout();
  read_all();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::remove(name.c_str());
}

TEST_F(Evaluate, LoopsStopWhenTheWorkFileIsMissing) {
  cancelworking();
  EXPECT_EQ(run("while (TRUE) {1}"), "none");
  EXPECT_TRUE(warned(MSG_EVAL_LOOP_STOPPED));
  workingok();
}

// Malformed input of many kinds never crashes and leaves the evaluator able
// to run the next statement.
TEST_F(Evaluate, BadInputNeverStopsLaterStatements) {
  install_hooks(fake_function, fake_assign, fake_test, fake_operate, report_recorder, nullptr);
  const char* const bad[] = {")",
                             "]",
                             "))",
                             "\\",
                             "//",
                             "&",
                             "=",
                             "==",
                             "!",
                             "-",
                             "+",
                             "*",
                             "^",
                             ":",
                             "var()",
                             "if",
                             "if (TRUE)",
                             "while (TRUE)",
                             "else",
                             "1 +",
                             "+ 1",
                             "x = ",
                             "= 1",
                             "f(1,,2)",
                             "a b c",
                             "1 2",
                             "if (TRUE) else",
                             "\x01\x02\x7f",
                             "1 \xff\xfe"};  // (a model that starts with these is refused whole)
  for (const char* b : bad) {
    fresh();
    install_hooks(fake_function, fake_assign, fake_test, fake_operate, report_recorder, nullptr);
    feed(std::string(b) + "\n;\n40 + 2;\n");
    std::vector<std::string> values = read_all();
    ASSERT_FALSE(values.empty()) << b;
    EXPECT_EQ(values.back(), "42") << b;
    fresh();
    run(b);
  }
}

// A statement left open (a quote, a bracket or a comment) takes the text
// after it into itself up to the end of the input: none of it is run, and the
// warning names the line on which the statement begins.
TEST_F(Evaluate, UnfinishedInputRunsNothingOfIt) {
  const char* const open[] = {"(",    "[",   "{",    "((",   "'",       "\"",
                              "/*",   "&(",  "var(", "if (", "while (", "return(",
                              "'\\x", "'\\", "[1,",  "{1;",  "(((]]]",  "&(&(&("};
  for (const char* b : open) {
    fresh();
    install_hooks(fake_function, fake_assign, fake_test, fake_operate, report_recorder, nullptr);
    feed("1;\n\n" + std::string(b) + "\n;\n40 + 2;\n");
    EXPECT_EQ(read_all(), (std::vector<std::string>{"1"})) << b;
    EXPECT_EQ(reader.quitcommandline, 1) << b;
    EXPECT_TRUE(warned(MSG_EVAL_UNFINISHED)) << b << ": " << lasterror;
    EXPECT_NE(std::strstr(lasterror, (std::string(" - line 3: ") + b).c_str()), nullptr)
        << b << ": " << lasterror;
    fresh();
    run(b);
  }
}

}  // namespace
