// Bad input and faulty files, run end to end: each case is a command line and
// the files around it, with what must come of it: the exit status, the
// warning said, the files that must stay as they were, and a result file that
// parses as JavaScript and holds no "nan" or "inf".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/stringma.h"
#include "support/e2e.h"

namespace {

const char* const model = "R_Date(\"a\", 3000, 30);\n";

// The general outlier model over a sequence with one intrusive date: its
// shift and scale mix slowly, so a short run ends far below 95% convergence
// and a long one samples for a minute.
const char* const general_outliers =
    "Plot(){ Outlier_Model(\"General\", T(5), U(0,4), \"t\"); Sequence(\"S\"){\n"
    "Boundary(\"Start\"); R_Date(\"A\", 3450, 30){ Outlier(\"General\", 0.05); };\n"
    "R_Date(\"B\", 3400, 30){ Outlier(\"General\", 0.05); };\n"
    "R_Date(\"C\", 3800, 30){ Outlier(\"General\", 0.05); };\n"
    "R_Date(\"D\", 3300, 30){ Outlier(\"General\", 0.05); }; Boundary(\"End\"); }; };\n";

struct Case {
  const char* label;
  std::vector<std::string> args;                           // after argv[0]
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  std::function<void(e2e::Sandbox&)> prepare;              // links, pipes, folders
  int status;                                              // expected exit status
  int warning;         // text number said on standard output or error, or in the log; -1 none
  const char* result;  // result file that must parse; "" when none is expected
  std::vector<std::string> unchanged = {};  // files of `files` that must keep their content
  std::string stdin_text = "";
  const char* log = "";  // the log file, also searched for the warning
  // Text that must not stand in the result file (an item that must not be
  // written), and a further check of what the run left.
  const char* absent = "";
  std::function<void(const e2e::Sandbox&)> check = {};
  // Text that must stand on standard error.
  std::string err = "";
  // A run that takes longer is a hang and fails the case.
  int timeout_seconds = 120;
  // Called while the program runs, e.g. to delete its work file.
  std::function<void(const e2e::Sandbox&)> while_running = {};
  // The detail of the warning, which must stand on a line of standard
  // output (where the log is before any file is opened) after its text; it
  // ends with the text of out_detail_text when that is given.
  std::string out_detail = "";
  int out_detail_text = -1;
};

// Cases are shown by their label.
void PrintTo(const Case& k, std::ostream* os) { *os << k.label; }

void symlink_to(e2e::Sandbox& box, const std::string& target, const std::string& name) {
  ASSERT_EQ(::symlink(target.c_str(), box.path(name).c_str()), 0) << name;
}

// The value of a JavaScript expression evaluated after the result file (m.js
// by default).
std::string js(const e2e::Sandbox& b, const std::string& expression,
               const std::string& file = "m.js") {
  const e2e::JsCheck v = e2e::javascript_value(b.path(file), expression);
  EXPECT_TRUE(v.ok) << v.message;
  return v.message;
}

// Lines of the log (m.log by default) that hold a text.
int log_lines_with(const e2e::Sandbox& b, const std::string& text,
                   const std::string& log = "m.log") {
  int n = 0;
  for (const auto& line : b.read_lines(log))
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// A model file m.quilm run on its own: the warning said, text that must not
// stand in the result file, and a further check.
Case model_file_case(const char* label, std::string text, int warning, const char* absent,
                     std::function<void(const e2e::Sandbox&)> check) {
  Case k{label, {"m.quilm"}, {{"m.quilm", std::move(text)}}, {}, 0, warning, "m.js", {},
         "",    "m.log"};
  k.absent = absent;
  k.check = std::move(check);
  return k;
}

// The log holds the warning of text text_no with this detail once.
std::function<void(const e2e::Sandbox&)> warned_once(int text_no, const std::string& detail) {
  return [text_no, detail](const e2e::Sandbox& b) {
    EXPECT_EQ(log_lines_with(b, std::string(quilm_string(text_no)) + " - " + detail), 1)
        << b.read_file("m.log");
  };
}

// The names of the items in the result file, joined by commas (item 0 has none).
std::string item_names(const e2e::Sandbox& b) {
  return js(b, "qmd.map(function(q){return q.name;}).join()");
}

// The mistakes people make in model files: none may lose a date or put it on
// the wrong curve without a word.
void add_model_file_mistakes(std::vector<Case>& c) {
  auto model_case = [&c](const char* label, std::string text, int warning, const char* absent,
                         std::function<void(const e2e::Sandbox&)> check) {
    c.push_back(model_file_case(label, std::move(text), warning, absent, std::move(check)));
  };
  model_case("semicolon missing between two statements",
             "R_Date(\"A\", 3100, 30)\nR_Date(\"B\", 3050, 30);\n", txt_text_after_call, "",
             [](const e2e::Sandbox& b) {
               // The warning names what was skipped.
               EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_text_after_call)) +
                                               " - line 2: R_Date(\"B\""),
                         1)
                   << b.read_file("m.log");
             });
  model_case("semicolon missing after a block",
             "Phase(\"P\"){ R_Date(\"A\", 3100, 30); }\nR_Date(\"B\", 3050, 30);\n",
             txt_text_after_call, "", {});
  // Comments, the call's block and an else branch are no stray text.
  model_case("comment and block after a call",
             "Phase(\"P\") /* site */ { R_Date(\"A\", 3100, 30); } // end\n;\n"
             "if (1 > 0) R_Date(\"B\", 3050, 30) else R_Date(\"C\", 3000, 30);\n",
             -1, "is a semicolon missing",
             [](const e2e::Sandbox& b) { EXPECT_EQ(item_names(b), "\",P,A,B\""); });
  const char* const marked[][2] = {
      {"UTF-8 byte-order mark", "\xef\xbb\xbfR_Date(\"A\", 3100, 30);\nR_Date(\"B\", 3050, 30);\n"},
      {"UTF-8 byte-order mark before a comment",
       "\xef\xbb\xbf// site 4\nR_Date(\"A\", 3100, 30);\nR_Date(\"B\", 3050, 30);\n"}};
  for (const auto& u : marked)
    model_case(u[0], u[1], -1, "Unknown command", [](const e2e::Sandbox& b) {
      EXPECT_EQ(js(b,
                   "[qmd[1].name, qmd[2].name, qmd[1].likelihood.prob.length > 0, "
                   "qmd[2].likelihood.prob.length > 0]"),
                "[\"A\",\"B\",true,true]");
    });
  // Marine20 moves a date of 3050 BP by several centuries from IntCal20; the
  // calibration beyond the curve's range would move it by about 250 years.
  model_case("curve named without extension or letter case",
             "Plot(){ R_Date(\"I\", 3050, 30); Curve(\"Marine20\", \"Marine20\");\n"
             "R_Date(\"M\", 3050, 30); };\n",
             -1, "File not found", [](const e2e::Sandbox& b) {
               const e2e::JsValues v = e2e::javascript_values(
                   b.path("m.js"), {"qmd[2].likelihood.comment[1].indexOf('Marine20') >= 0",
                                    "qmd[3].likelihood.mean - qmd[1].likelihood.mean"});
               ASSERT_TRUE(v.ok && v.values.size() == 2) << v.message;
               EXPECT_EQ(v.values[0], "true");
               const double shift = std::stod(v.values[1]);
               EXPECT_GT(shift, 450);
               EXPECT_LT(shift, 800);
             });
  model_case("curve file not found",
             "Plot(){ Curve(\"X\", \"nosuchcurve\"); R_Date(\"A\", 3050, 30);\n"
             "R_Combine(\"C\"){ R_Date(\"B\", 3100, 30); R_Date(\"D\", 3120, 30); }; };\n",
             txt_curve_unloaded, "", [](const e2e::Sandbox& b) {
               // One warning for the date and one for the mean, none calibrated.
               EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_curve_unloaded)) +
                                               " - nosuchcurve.14c"),
                         2)
                   << b.read_file("m.log");
               EXPECT_EQ(js(b,
                            "qmd.filter(function(q){return q.likelihood && "
                            "q.likelihood.prob;}).length"),
                         "0");
             });
  // A name not found in a statement that is not sampled: one warning, which
  // says nothing of a sampled model the statement does not have.
  model_case("difference naming an element not found, not sampled",
             "Plot(){ R_Date(\"a\", 3000, 30); Difference(\"d\", \"a\", \"nope\"); };\n",
             txt_pair_name, "", [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, "Warning!"), 1) << b.read_file("m.log");
               EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_pair_name)) + " - nope " +
                                               quilm_string(txt_inside) + " d"),
                         1);
             });
  // Bare words that name nothing give the pair no names: the warning names the
  // pair alone.
  model_case("difference of bare words that name nothing",
             "Plot(){ R_Date(\"a\", 3000, 30); Difference(\"d\", End, Start); };\n",
             txt_pair_name, "", [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_pair_name)) + " - d"), 1)
                   << b.read_file("m.log");
             });
  // A mix of curves is a pair too: names that find no curve are named, though
  // a mix is no difference or shift that an order would leave out.
  model_case("mix of curves naming curves not found",
             "Mix_Curves(\"Mix\", \"NoCurveA\", \"NoCurveB\", 30, 10);\n", txt_pair_name, "",
             [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_pair_name)) +
                                               " - NoCurveA, NoCurveB " +
                                               quilm_string(txt_inside) + " Mix"),
                         1)
                   << b.read_file("m.log");
             });
  model_case("negative error", "R_Date(\"Neg\", 3050, -30);\n", txt_negative_error, "",
             [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, quilm_string(txt_negative_error)), 1);
               // The item's name ends the line, as in the other warnings.
               const std::string line = std::string(quilm_string(txt_prefix_warning)) +
                                        quilm_string(txt_negative_error) + " - Neg";
               EXPECT_EQ(log_lines_with(b, line), 1);
               EXPECT_EQ(log_lines_with(b, line + ":"), 0) << b.read_file("m.log");
               EXPECT_EQ(js(b, "qmd[1].error"), "30");
             });
  // A call with a block written as an argument: the ';' inside that block
  // ends neither the call nor the statement, so what follows the call is run.
  model_case("call with a block as an argument",
             "Plot(){ R_Date(\"a\",3000,30); R_Date(\"b\",2900,30);\n"
             "Difference(\"d\",\"b\",\"a\", Phase(){ N(\"q\",100,10); });\n"
             "Shift(\"s\",\"b\",\"a\");\n};\n",
             -1, "", [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, "s Shift(b,a)"), 1) << b.read_file("m.log");
               EXPECT_EQ(js(b, "qmd.filter(function(q){return q.name == 's' && "
                               "q.op == 'Shift';}).length"),
                         "1");
             });
  // A prior of an item's posterior: the posterior is there only when a
  // product of likelihoods wrote it before, and the names pair within a
  // statement only.
  model_case("prior of a posterior not yet calculated",
             "Plot(){ R_Date(\"a\", 3000, 30); Prior(\"@a\"); };\n", txt_posterior_not_yet, "",
             warned_once(txt_posterior_not_yet, "@a"));
  model_case("prior of a posterior in a later statement",
             "R_Date(\"a\", 3000, 30);\nPrior(\"@a\");\n", txt_posterior_not_paired, "",
             warned_once(txt_posterior_not_paired, "@a"));
  // An offset before the curve that replaces it offsets no date.
  model_case("reservoir offset before the curve that replaces it",
             "Plot(){ Delta_R(\"d\", 100, 20); Curve(\"M\", \"marine20.14c\");\n"
             "R_Date(\"a\", 3000, 30); };\n",
             txt_curve_setting_unused, "", warned_once(txt_curve_setting_unused, "d: M"));
}

// Statements the user did not finish, text between or after arguments and
// statements whose ';' is missing: nothing of an unfinished statement is run,
// and nothing is dropped without a warning that names it.
void add_statement_text_mistakes(std::vector<Case>& c) {
  struct Mistake {
    const char* label;
    const char* text;
    int warning;
    const char* detail;  // of the warning, in the log once
    const char* absent;  // must not stand in the result file
    const char* names;   // the items written, as item_names gives them
    // Further, for a few rows:
    const char* also_said = "";  // a second detail of the same warning, in the log once
    int warnings = -1;           // the warning lines of the log in all; -1 not counted
    const char* log_line = "";   // text that one line of the log holds
    bool sampled = false;        // run with -f1: the model is sampled
  };
  const Mistake mistakes[] = {
      // Statements left open at the end of the input.
      {"block comment not closed",
       "R_Date(\"keep\",3000,30);\n/* disabled for now\nR_Date(\"bad\",5000,30);\n",
       txt_eval_unfinished, "line 2: /* disabled for now R_Date(\"bad\",5000,30...", "",
       "\",keep\""},
      {"phase without its closing brace",
       "Sequence(\"S\"){ Boundary(\"Start\");\n  Phase(\"P\"){ R_Date(\"A\",3000,30);\n"
       "    R_Date(\"B\",2950,30);\n  Boundary(\"Mid\"); R_Date(\"C\",2800,30);\n"
       "  Boundary(\"End\"); };\n",
       txt_eval_unfinished, "line 1: Sequence(\"S\"){ Boundary(\"Start\"); Phase(...",
       "model.element", "\"\""},
      {"quote not closed",
       "R_Date(\"a\",3000,30);\n\nR_Date(\"b,2900,30);\nR_Date(\"c\",2800,30);\n",
       txt_eval_unfinished, "line 3: R_Date(\"b,2900,30); R_Date(\"c\",2800,30);", "", "\",a\""},
      {"bracket not closed",
       "R_Date(\"a\",3000,30);\nR_Date(\"b\",2900,30;\nR_Date(\"c\",2800,30);\n",
       txt_eval_unfinished, "line 2: R_Date(\"b\",2900,30; R_Date(\"c\",2800,30);", "", "\",a\""},
      {"stray closing brace at the top level",
       "R_Date(\"a\",3000,30);\n};\nR_Date(\"b\",2900,30);\n", txt_top_level_closer, "line 2: };",
       "", "\",a\""},
      // Argument lists.
      {"comma missing between arguments", "R_Date(\"E\" 2990, 30);\n", txt_text_between_args,
       "line 1: E: 2990", "", "\"\""},
      {"decimal comma in an argument", "R_Date(\"F\", 3050,5, 30);\n", txt_extra_arguments,
       "line 1: F: 30", "", "\",F\""},
      {"argument beyond the list of an unnamed item", "Plot(){ N(1000, 50, 5, 2, 7); };\n",
       txt_extra_arguments, "line 1: N: 7", "", "\",\""},
      {"number as the distribution of a difference",
       "Plot(){ N(\"a\",1000,50); N(\"b\",1100,50);\nDifference(\"d\", \"b\", \"a\", 40); };\n",
       txt_pair_not_distribution, "line 2: d: 40", "", "\",a,b,d\""},
      {"comma missing in a nested call", "Plot(){ Sample(\"s\", N(\"n\" 1000, 50)); };\n",
       txt_text_between_args, "line 1: n: 1000", "", "\",s\""},
      // A ';' missing where the next statement would be lost.
      {"semicolon missing after an if block",
       "if(TRUE){ R_Date(\"a\",3000,30); } R_Date(\"b\",2900,30);\n", txt_text_after_call,
       "line 1: R_Date(\"b\",2900,30)", "", "\",a\""},
      {"semicolon missing after a while block",
       "while(FALSE){ R_Date(\"a\",3000,30); } R_Date(\"b\",2900,30);\n", txt_text_after_call,
       "line 1: R_Date(\"b\",2900,30)", "", "\"\""},
      {"semicolon missing after an assignment of a call", "x = sqrt(4) R_Date(\"a\",3000,30);\n",
       txt_text_after_call, "line 1: R_Date(\"a\",3000,30)", "", "\"\""},
      {"semicolon missing before an assignment",
       "R_Date(\"a\",3000,30) x = 5; R_Date(\"b\", 3100, 30);\n", txt_assignment_not_name,
       "line 1: R_Date(\"a\",3000,30) x", "", "\",b\""},
      {"semicolon missing after a declaration", "var(x) x = 3000;\nR_Date(\"a\", 3000, 30);\n",
       txt_assignment_not_name, "line 1: var(x) x", "", "\",a\""},
      {"semicolon missing before a stray else",
       "R_Date(\"a\",3000,30) else R_Date(\"b\",2900,30);\n", txt_text_after_call,
       "line 1: else R_Date(\"b\",2900,30)", "", "\",a\""},
      {"semicolon missing inside a property block",
       "R_Date(\"a\",3000,30){ Outlier(0.05) z = 5; };\n", txt_assignment_not_name,
       "line 1: Outlier(0.05) z", "", "\",a\""},
      // Nothing follows the skipped text, or it is one word: nothing moves.
      {"text after the last argument of a boundary", "Plot(){ Boundary(Start 1); };\n",
       txt_text_between_args, "line 1: Start: 1", "", "\",Start\""},
      {"second word of a phase's name",
       "Phase(My Phase){ R_Date(\"a\",3000,30); R_Date(\"b\",3010,30); };\n", txt_text_between_args,
       "line 1: My: Phase", "", "\",My,a,b\""},
      {"unit word after a calendar date", "C_Date(\"c\", 1000 AD, 20);\n", txt_text_between_args,
       "line 1: c: AD", "", "\",c\""},
      // The arguments after the skipped text would move: not made, and the
      // warning names what goes with it.
      {"call with a block refused",
       "Phase(\"P\" 1, 2){ R_Date(\"a\",3000,30); Phase(\"Q\"){ R_Date(\"b\",3010,30); }; };\n"
       "R_Date(\"c\",3000,30);\n",
       txt_call_not_made,
       "line 1: Phase(\"P\" 1, 2); left out with it, from its block: a, Q, b", "", "\",c\""},
      // A text that ends a call's block is the block's value, which nothing takes.
      {"text alone ending a block", "Group(\"g\"){ R_Date(\"a\",3000,30);\n \"Start B\" };\n",
       txt_lone_text, "line 2: \"Start B\"", "", "\",g,a\""},
      {"option given a name that is no value",
       "Options(){ SD1 = False; };\nR_Date(\"b\",3000,30);\n", txt_option_not_value, "SD1: False",
       "", "\",b\""},
      // A closing brace hidden by a backslash, or after text without its ';'.
      {"closing brace after a backslash",
       "R_Date(\"a\",3000,30); \\} R_Date(\"b\",3000,30);\nR_Date(\"c\",3000,30);\n",
       txt_top_level_closer, "line 1: } R_Date(\"b\",3000,30);", "", "\",a\""},
      {"semicolon missing before a stray closing brace",
       "R_Date(\"a\",3000,30) }\nR_Date(\"b\",3000,30);\n", txt_unfinished_before_closer,
       "line 1: R_Date(\"a\",3000,30)", "", "\"\""},
      {"call not made names its item and line", "R_Date(\"a\",3000,30);\nR_Date(\"E\" 2990, 30);\n",
       txt_call_not_made, "line 2: R_Date(\"E\" 2990, 30)", "", "\",a\""},
      // Comments do not nest: what lies between the two ends is lost.
      {"comment opened inside a comment",
       "R_Date(\"A\",3000,30); /* seeds\nR_Date(\"B\",3000,30); /* charcoal */\n"
       "R_Date(\"C\",3000,30);\n",
       txt_comment_in_comment, "line 2: /* charcoal */", "", "\",A,C\""},
      // A ';' missing after a value: the value stands, the call is named.
      {"semicolon missing after a value before a call",
       "var(x); x = 3000 R_Date(\"b\",3000,30);\nR_Date(\"c\", x, 30);\n", txt_text_after_value,
       "line 1: R_Date(\"b\",3000,30)", "", "\",c\""},
      {"semicolon missing after a comparison before a call", "x = 1 < 2 R_Date(\"b\",3000,30);\n",
       txt_text_after_value, "line 1: R_Date(\"b\",3000,30)", "", "\"\""},
      {"semicolon missing after a value in a property block",
       "R_Date(\"a\",3000,30){ z = 5\n Outlier(0.05); };\n", txt_text_after_value,
       "line 2: Outlier(0.05)", "", "\",a\""},
      {"semicolon missing after a parenthesis before an assignment",
       "var(x); var(w); x = 3000; w = 30;\nx = (5) w = 3;\nR_Date(\"a\", x, w);\n",
       txt_assignment_not_name, "line 2: (5) w", "does not span", "\",a\""},
      // "!" is the logical not, no comment command: a note written with it is
      // named, and the statements around it run.
      {"exclamation mark used as a comment", "!(\"a note\");\nR_Date(\"a\", 3000, 30);\n",
       txt_not_without_truth, "line 1: !(\"a note\")", "", "\",a\""},
      // The block of a call not made is not run: its assignment, its item
      // inside a call's argument, its unknown word and the call in it that would
      // be refused leave nothing behind; its items are named as written. The
      // missing comma of P and the refusal are all that is said.
      {"call not made runs nothing of its block",
       "var(x); x = 10; var(s); s = \"named\";\n"
       "Phase(\"P\" 1, 2){ x = 700; R_Date(\"a\",3000,30); Nope(); var(y);\n"
       "  R_Date(s, 3000, 30){ Outlier(\"General\", 0.1); }; Boundary(Start);\n"
       "  Comment(\"note\"); R_Date(\"b\" 1, 2, 3); Sample(\"m\", N(\"k\", 1, 2)); };\n"
       "N(\"n\", x, 1);\n",
       txt_call_not_made,
       "line 2: Phase(\"P\" 1, 2); left out with it, from its block: a, named, Start, b, m, k", "",
       "\",n\"", "", 2, "n N(10,1)"},
      // A text alone in a block refers to no item: Order orders what is
      // inside it, or every event of the statement when nothing is.
      {"texts alone in the block of an order",
       "Plot(){ Sequence(\"S\"){ Boundary(\"Start A\"); R_Date(\"a\", 3000, 30);\n"
       "Boundary(\"Start B\"); }; Order(\"o\"){ \"Start A\";\n\"Start B\"; }; };\n",
       txt_lone_text, "line 2: \"Start A\"", "", "\",S,Start A,a,Start B,o\"",
       "line 3: \"Start B\"", -1, "", true},
      // Texts that are values, names, properties and notes draw no warning.
      {"texts that are values, names, properties and notes",
       "var(t); var(s); s = TRUE; \"a line of the log\";\n"
       "R_Date(if (s) {\"sa\"} else {\"sb\"}, 3000, 30);\n"
       "t = if (s) {\"tc\"} else {\"td\"};\n"
       "Plot(){ Comment(\"a note\"); label = \"shown\"; \"colour\": \"red\";\n"
       "  R_Date(t, 3000, 30){ note = \"x\" + \"y\"; }; Reference(\"sa\"); };\n",
       -1, "", "", "\",sa,a note,tc,sa\"", "", 0},
  };
  for (const Mistake& m : mistakes) {
    Case k = model_file_case(m.label, m.text, m.warning, m.absent, [m](const e2e::Sandbox& b) {
      if (m.warning >= 0) warned_once(m.warning, m.detail)(b);
      if (*m.also_said) warned_once(m.warning, m.also_said)(b);
      if (m.warnings >= 0) {
        EXPECT_EQ(log_lines_with(b, "Warning!"), m.warnings) << b.read_file("m.log");
      }
      if (*m.log_line) {
        EXPECT_EQ(log_lines_with(b, m.log_line), 1) << b.read_file("m.log");
      }
      EXPECT_EQ(item_names(b), m.names);
    });
    if (m.sampled) k.args = {"-f1", "m.quilm"};
    c.push_back(k);
  }
  // A statement left open in a long Plot() { ... }: the warning names also
  // the line where it went wrong.
  const char* const left_open[][3] = {
      {"comment left open in a plot",
       "Plot() {\n  R_Date(\"a\",3000,30);\n  /* seeds\n  R_Date(\"b\",3000,30);\n};\n",
       "line 3: /* seeds R_Date(\"b\",3000,30); };"},
      {"closing brace missing in a plot",
       "Plot() {\n  Phase(\"p\") {\n    R_Date(\"a\",3000,30);\n  Phase(\"q\") {\n"
       "    R_Date(\"b\",3000,30);\n  };\n};\n",
       "line 2: Phase(\"p\") { R_Date(\"a\",3000,30); Phase(..."}};
  for (const auto& m : left_open) {
    const std::string where = m[2];
    c.push_back(
        model_file_case(m[0], m[1], txt_eval_unfinished, "", [where](const e2e::Sandbox& b) {
          warned_once(txt_eval_unfinished, "line 1: Plot() {")(b);
          EXPECT_EQ(
              log_lines_with(b, std::string(" - ") + quilm_string(txt_left_open) + " " + where), 1)
              << b.read_file("m.log");
          EXPECT_EQ(item_names(b), "\"\"");
        }));
  }
  // Long lines arrive in pieces of 254 characters: a piece that ends just
  // after a ';' ends the buffered text, not the input.
  {
    auto pad = [](std::size_t n) { return std::string(n, ' '); };
    std::string text = pad(235) + "R_Date(\"p\",3000,30);\n" +  // just before the ';'
                       pad(220) + "Phase(\"q\"){ C_Date(\"r\",1000,5); };\n" +  // after a '}'
                       pad(236) + "R_Date(\"s\",3000,30);\n" +                  // before a ')'
                       pad(234) + "R_Date(\"x\",3000,30);R_Date(\"y\",3000,30);\n" +  // after
                       "R_Date(\"a\",3000,30);\n";
    std::string many;
    for (int i = 0; i < 100; i++) {
      const std::string n = std::to_string(i);
      many += "N(\"n" + n + "\"," + n + ",1);";
    }
    const std::pair<const char*, std::string> long_lines[] = {
        {"long lines broken into pieces at a semicolon or a bracket", text},
        {"one hundred statements on one line", many + "\n"}};
    for (const auto& l : long_lines) {
      // Every name written, in order.
      const std::string& t = l.second;
      std::string names;
      for (std::size_t at = t.find("(\""); at != std::string::npos; at = t.find("(\"", at + 1))
        names += "," + t.substr(at + 2, t.find('"', at + 2) - at - 2);
      c.push_back(model_file_case(l.first, l.second, -1, "", [names](const e2e::Sandbox& b) {
        EXPECT_EQ(log_lines_with(b, "Warning!"), 0) << b.read_file("m.log");
        EXPECT_EQ(item_names(b), "\"" + names + "\"");
      }));
    }
  }
  // An element made inside the last statement, which has neither its ';' nor
  // a line end, is freed with the statement's tree (the sanitizer build
  // fails the run on a leak).
  c.push_back(model_file_case("unknown command in a last group without its semicolon",
                              "Group(\"g\"){ Nope(); }", txt_unknown_command, "",
                              warned_once(txt_unknown_command, "Nope")));
  // Valid text draws none of these warnings (nor any other).
  Case valid = model_file_case(
      "valid statements and argument lists",
      "var(x); x = 3000; var y = 30;\n"
      "if (x > 0) { R_Date(\"i\", x, y); } else { R_Date(\"j\", x, y); };\n"
      "if (x < 0) R_Date(\"k\", x, y) else R_Date(\"l\", x + 10, y);\n"
      "while (FALSE) { R_Date(\"w\", x, y); };\n"
      "x = sqrt(4); // a comment after a value\n"
      "var v = (2); v = 2 * sqrt(v + 2); /* 5 * 3 / 2: a comment with / and * */\n"
      "R_Date (\"sp\", 3000, v * 15); C_Date(\"long\", 1000, 5); // " +
          std::string(250, '-') +
          "\n"
          "Plot(){ Outlier_Model(\"General\", T(5), U(0, 4), \"t\");\n"
          "  R_Date(\"m\", 3000 + x, 2 * 15) { Outlier(0.05); z = 5; };\n"
          "  N(\"n\", 1000, 50, 5); C_Date(\"c\", 1000, 5, 10); T(\"t\", 5); U(\"u\", 900, 1100);\n"
          "  P(\"p\", 0, 10, [1, 2, 3, 2, 1]); Date(\"d\", AD(1066)); Age(\"age\", 100 + 50);\n"
          "  Difference(\"diff\", \"c\", \"u\"); Exp(\"e\", 10, 0, 100);\n"
          "  Phase(\"ph\") /* a note */ { R_Date(\"q\", 2900, 30); }; };\n",
      -1, "", [](const e2e::Sandbox& b) {
        // No warning but the one a short run of an outlier model earns: it has
        // not converged.
        EXPECT_EQ(log_lines_with(b, "Warning!"),
                  log_lines_with(b, quilm_string(txt_poor_convergence)))
            << b.read_file("m.log");
        // The named items (lists, operands and references have no name of
        // their own, nor have the outlier model's shift and scale: the log
        // labels them, their stored names stay empty).
        EXPECT_EQ(js(b,
                     "qmd.map(function(q){return q.name;})"
                     ".filter(function(n){return n && n[0] != '=';}).join()"),
                  "\"i,l,sp,long,General,m,n,c,t,u,p,d,age,diff,e,ph,q\"");
      });
  valid.args = {"-f1", "m.quilm"};  // the outlier model is sampled
  c.push_back(valid);
}

// The first things a newcomer types on the command line.
void add_command_line_mistakes(std::vector<Case>& c) {
  // The listing ends with the curve switch's line.
  const char* const help[][2] = {{"help asked with --help", "--help"},
                                 {"help asked with -?", "-?"}};
  for (const auto& h : help) {
    Case k{h[0], {h[1]}, {}, {}, 0, txt_help_curve, ""};
    k.check = [](const e2e::Sandbox& b) {
      EXPECT_TRUE(b.new_files().empty()) << b.new_files().front();
    };
    c.push_back(k);
  }
  Case k{"start-up curve named without extension or letter case",
         {"-cSHCal20", "m.quilm"},
         {{"m.quilm", model}},
         {},
         0,
         -1,
         "m.js",
         {},
         "",
         "m.log"};
  k.absent = "File not found";
  k.check = [](const e2e::Sandbox& b) {
    EXPECT_EQ(js(b,
                 "qmd[0].likelihood.comment[1].indexOf('SHCal20') >= 0 && "
                 "qmd[1].likelihood.prob.length > 0"),
              "true");
  };
  c.push_back(k);
  c.push_back({"unknown switch letter",
               {"-x1", "m.quilm"},
               {{"m.quilm", model}},
               {},
               0,
               txt_unknown_switch,
               "m.js"});
  // Two model files (as *.quilm gives them): the first one's earlier results
  // stay as they were, and nothing is run; a number after a switch without
  // its value is shown as the switch it was meant to be.
  const std::string earlier = "earlier results\n";
  struct TwoModels {
    const char* label;
    std::vector<std::string> args;
    const char* detail;
  };
  const TwoModels two[] = {
      {"two model files on the command line", {"a.quilm", "m.quilm"}, "a.quilm, m.quilm"},
      {"switch value after a space", {"-s", "10", "m.quilm"}, "10, m.quilm: -s10"},
  };
  for (const TwoModels& t : two) {
    Case k{t.label,
           t.args,
           {{"a.quilm", model},
            {"m.quilm", model},
            {"a.js", earlier},
            {"a.log", earlier},
            {"a.csv", earlier},
            {"10.js", earlier}},
           {},
           1,
           txt_two_models,
           "",
           {"a.js", "a.log", "a.csv", "10.js"}};
    k.out_detail = t.detail;
    k.check = [](const e2e::Sandbox& b) {
      EXPECT_TRUE(b.new_files().empty()) << b.new_files().front();
    };
    c.push_back(k);
  }
}

// A name long enough to fill a report line: the line is cut, its line end
// kept, so the next line is neither joined to it nor lost.
void add_long_name_cases(std::vector<Case>& c) {
  const std::string long_name(245, 'L');
  {
    Case k{"name that fills a report line, model that finds no state",
           {"-f1", "m.quilm"},
           {{"m.quilm", "Sequence(\"" + long_name +
                            "\"){ Boundary(\"s\"); R_Date(\"b\",3000,30); Boundary(\"e\"); "
                            "R_Date(\"c\",3500,30); };\n"}},
           {},
           0,
           txt_sort_failed,
           "m.js",
           {},
           "",
           "m.log"};
    k.check = [](const e2e::Sandbox& b) {
      const std::string text =
          std::string(quilm_string(txt_prefix_warning)) + quilm_string(txt_sort_failed);
      EXPECT_EQ(log_lines_with(b, text), 1) << b.read_file("m.log");
      EXPECT_EQ(js(b, "qmd[0].likelihood.warning[0]"), "\"" + text + "\"");
    };
    c.push_back(k);
  }
  {
    Case k{"name that fills a report line, sampled model",
           {"-f1", "m.quilm"},
           {{"m.quilm", "Sequence(\"" + long_name +
                            "\"){ Boundary(\"s\"); R_Date(\"b\",3000,30); R_Date(\"c\",2900,30); "
                            "Boundary(\"e\"); };\n"}},
           {},
           0,
           -1,
           "m.js",
           {},
           "",
           "m.log"};
    k.check = [](const e2e::Sandbox& b) {
      const std::string target = std::string(quilm_string(txt_mcmc_target)) + "(";
      EXPECT_EQ(log_lines_with(b, target), 1) << b.read_file("m.log");
      EXPECT_EQ(js(b, "qmd[0].likelihood.comment.filter(function(l){return l.indexOf('" + target +
                          "') == 0;}).length"),
                "1");
    };
    c.push_back(k);
  }
}

// Differences that refer to each other, each twice: the run ends at once.
void add_loop_cases(std::vector<Case>& c) {
  {
    Case k{"differences that refer to each other",
           {"-f1", "m.quilm"},
           {{"m.quilm",
             "Group(\"g\"){ Difference(\"d1\",\"d2\",\"d2\"); "
             "Difference(\"d2\",\"d1\",\"d1\"); };\n"}},
           {},
           0,
           -1,
           "m.js",
           {},
           "",
           "m.log"};
    k.timeout_seconds = 10;
    c.push_back(k);
  }
  // In a sampled model the elements without a value are left out, named, and
  // the rest of the model is sampled: every other element has its posterior.
  // Constants that the calculation gave a value are sampled as constants.
  struct LeftOut {
    const char* label;
    const char* statements;  // after the sequence, inside the Plot
    int warning;             // -1: none
    const char* detail;
    const char* without_value;            // names, comma-separated
    const char* with_value = "s,a,b,e";   // names with a posterior
    const char* inside = "";              // in the sequence, after a
  };
  static const LeftOut left_out[] = {
      {"differences that refer to each other in a sampled model",
       "Difference(\"d1\",\"d2\",\"d2\"); Difference(\"d2\",\"d1\",\"d1\");",
       txt_value_loop, "d1, d2", "d1,d2"},
      {"differences in a loop through dated items",
       "Difference(\"d1\",\"d2\",\"a\"); Difference(\"d2\",\"d1\",\"b\"); "
       "Date(\"after\", d1 + a);",
       txt_value_loop, "d1, d2", "d1,d2,after"},
      {"a name not found in an expression", "Date(\"x\", a + y);", txt_value_missing, "x",
       "x"},
      {"a difference of a difference whose name is not found",
       "Difference(\"x2\",\"a\",\"zz\"); Difference(\"x3\",\"x2\",\"b\");",
       txt_value_missing, "x3", "x2,x3"},
      {"a prior of a posterior not made yet", "Prior(\"@a\");", txt_no_distribution, "@a", "@a"},
      {"a sample of an item", "Sample(\"x\", a);", -1, "", "", "s,a,b,e,x"},
      {"a density of an item", "Density_At(\"d\", -1200, a);", -1, "", "", "s,a,b,e,d"},
      {"a sample of a distribution", "Sample(\"x\", N(-1200,50));", -1, "", "", "s,a,b,e,x"},
      {"a sample of a name in quotes", "Sample(\"sm\", \"a\");", txt_value_none, "sm", "sm"},
      {"a sample of nothing", "Sample(\"sm\");", txt_value_none, "sm", "sm"},
      {"a date of a name in quotes", "Date(\"x\", \"a\");", txt_value_text, "x", "x"},
      {"a number of a number in quotes", "Number(\"x\", \"5\");", txt_value_text, "x", "x"},
      {"a span of named items", "Span(\"sp\"){ a; b; };", -1, "", "", "s,a,b,e,sp"},
      {"a span of named items in the sequence", "", -1, "", "", "s,a,sp,b,e",
       "Span(\"sp\"){ a; b; };"},
      {"a span of one named item", "Span(\"sp\"){ a; };", -1, "", "", "s,a,b,e,sp"},
      {"a span of its own dates",
       "Span(\"sp\"){ R_Date(\"c\",3000,30); R_Date(\"f\",2950,30); };", -1, "", "c,f",
       "s,a,b,e,sp"},
      {"a first of its own dates",
       "First(\"fi\"){ R_Date(\"c\",3000,30); R_Date(\"f\",2950,30); };", -1, "", "c,f",
       "s,a,b,e,fi"},
      // A kernel's width is the spread of its dates: with one date it has
      // none, and the model is left out with its kernel and scale.
      {"a kernel density plot of one date", "KDE_Plot(\"KP\"){ R_Date(\"k\",3000,30); };",
       txt_kernel_too_few, "KP", "KP,KP_Kernel,KP_Scale", "s,a,b,e,k"},
      {"a kernel density model of one date", "KDE_Model(\"KM\"){ R_Date(\"k\",3000,30); };",
       txt_kernel_too_few, "KM", "KM,KM_Kernel,KM_Scale", "s,a,b,e,k"},
      {"a kernel density plot of two dates, one refused",
       "KDE_Plot(\"KP\"){ R_Date(\"k\",3000,30); Prior(\"@a\"); };", txt_kernel_too_few, "KP",
       "KP,KP_Kernel,KP_Scale,@a", "s,a,b,e,k"},
      // Two dates are enough: such a kernel model is sampled, and so is one
      // with no dates of its own, which takes those of its group.
      {"a kernel density plot of two dates",
       "KDE_Plot(\"KP\"){ R_Date(\"k\",3000,30); R_Date(\"l\",2950,30); };", -1, "", "",
       "s,a,b,e,KP,KP_Kernel,KP_Scale,k,l"},
      {"a kernel density model of its group's dates", "", -1, "", "", "s,a,KM,KM_Kernel,KM_Scale,b,e",
       "KDE_Model(\"KM\");"},
      // The dates after it use the curve before it.
      {"a curve offset whose distribution was refused", "", txt_no_distribution, "L", "L",
       "s,a,b,e", "Delta_R(\"L\", T(-80,45,-3));"},
  };
  for (const LeftOut& l : left_out) {
    const std::string model = std::string("Plot(){ Sequence(\"S\"){ Boundary(\"s\"); "
                                          "R_Date(\"a\",3000,30); ") +
                              l.inside + " R_Date(\"b\",2900,30); Boundary(\"e\"); };\n" +
                              l.statements + " };\n";
    Case k{l.label, {"-f1", "m.quilm"}, {{"m.quilm", model}},
           {},      0,
           l.warning, "m.js",
           {},      "",
           "m.log"};
    const std::string detail = l.detail, without = l.without_value, with = l.with_value;
    const int warning = l.warning;
    k.check = [detail, without, with, warning](const e2e::Sandbox& b) {
      if (warning >= 0) {
        EXPECT_EQ(log_lines_with(b, std::string(quilm_string(warning)) + " - " + detail), 1)
            << b.read_file("m.log");
      }
      for (int text : {txt_value_undefined, txt_sort_failed, txt_nothing_recorded})
        EXPECT_EQ(log_lines_with(b, quilm_string(text)), 0) << b.read_file("m.log");
      auto named = [&b](const char* test) {
        return js(b, std::string("qmd.filter(function(q){return q && q.name && q.name[0] != '=' "
                                 "&& q.op != 'Sequence' && ") +
                         test + ";}).map(function(q){return q.name;}).join()");
      };
      EXPECT_EQ(named("q.posterior && q.posterior.prob"), "\"" + with + "\"");
      EXPECT_EQ(named("!(q.posterior && q.posterior.prob)"), "\"" + without + "\"");
    };
    c.push_back(k);
  }
  // Alone in its statement, a kernel density model of one date or a refused
  // curve offset leaves nothing to sample: no sampler run, and no warning but
  // the one that names it.
  struct Alone {
    const char* label;
    const char* model;
    int warning;
    const char* detail;
  };
  static const Alone alone[] = {
      {"a kernel density plot of one date alone", "KDE_Plot(\"KP\"){ R_Date(\"k\",3000,30); };\n",
       txt_kernel_too_few, "KP"},
      {"a curve offset whose distribution was refused alone", "Delta_R(\"L\", T(-80,45,-3));\n",
       txt_no_distribution, "L"}};
  for (const Alone& a : alone) {
    const int warning = a.warning;
    const std::string detail = a.detail;
    Case k{a.label, {"-f1", "m.quilm"}, {{"m.quilm", a.model}}, {}, 0, warning, "m.js", {}, "",
           "m.log"};
    k.check = [warning, detail](const e2e::Sandbox& b) {
      EXPECT_EQ(log_lines_with(b, std::string(quilm_string(warning)) + " - " + detail), 1)
          << b.read_file("m.log");
      EXPECT_EQ(log_lines_with(b, quilm_string(txt_prefix_warning)), 1) << b.read_file("m.log");
      EXPECT_EQ(log_lines_with(b, quilm_string(txt_mcmc_target)), 0) << b.read_file("m.log");
    };
    c.push_back(k);
  }
  // A chain of derived quantities, each using the one before it twice: each
  // is worked out once (not once per path to it), so the run ends at once.
  std::string chain = "Plot(){ Number(\"d0\", 5);\n";
  for (int i = 1; i <= 40; i++) {
    const std::string before = "d" + std::to_string(i - 1);
    chain += "Number(\"d" + std::to_string(i) + "\", (" + before + " + " + before + ") / 2);\n";
  }
  // A chain of differences, each of the one before it twice: the report kinds
  // reach each element once (not once per path to it), so the run ends. (Of
  // an event without a distribution: the walk is the same, and no difference
  // has a distribution to be worked out.)
  std::string differences = "Plot(){ Event(\"d0\");\n";
  for (int i = 1; i <= 40; i++) {
    const std::string before = "\"d" + std::to_string(i - 1) + "\"";
    differences += "Difference(\"d" + std::to_string(i) + "\", " + before + ", " + before + ");\n";
  }
  // Each chain's last element is written (the derived quantity with its value).
  struct Chain {
    const char* label;
    std::string text;
    const char* last_written;  // a test of the last element's item
  };
  const Chain chains[] = {
      {"a long chain of differences", differences, "true"},
      {"a long chain of derived quantities", chain, "q.likelihood.comment[1] == ' d40 = 5'"}};
  for (const Chain& l : chains) {
    Case k{l.label, {"m.quilm"}, {{"m.quilm", l.text + "};\n"}}, {}, 0, -1, "m.js", {}, "", "m.log"};
    k.timeout_seconds = 60;
    const std::string test = l.last_written;
    k.check = [test](const e2e::Sandbox& b) {
      EXPECT_EQ(js(b, "qmd.filter(function(q){return q && q.name == 'd40' && " + test +
                          ";}).length"),
                "1");
    };
    c.push_back(k);
  }
}

// Options keywords misspelt are warned about, by name; a declared variable
// assigned in the block is not.
void add_options_cases(std::vector<Case>& c) {
  const char* const options[][3] = {
      {"options keyword misspelt", "Resolutoin", "Options(){ Resolutoin = 1; };\n"},
      {"options keyword without its k", "Iterations", "Options(){ Iterations = 2; };\n"}};
  for (const auto& o : options) {
    Case k{o[0],   {"m.quilm"}, {{"m.quilm", std::string(o[2]) + "R_Date(\"a\", 3000, 30);\n"}},
           {},     0,           txt_unknown_option,
           "m.js", {},          "",
           "m.log"};
    const std::string word = o[1];
    k.check = [word](const e2e::Sandbox& b) {
      EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_unknown_option)) + " - " + word), 1)
          << b.read_file("m.log");
    };
    c.push_back(k);
  }
  Case k{"declared variable assigned in the options block",
         {"m.quilm"},
         {{"m.quilm", "Options(){ var(x); x = 3; Resolution = 10; };\nR_Date(\"a\", 3000, 30);\n"}},
         {},
         0,
         -1,
         "m.js",
         {},
         "",
         "m.log"};
  k.check = [](const e2e::Sandbox& b) {
    EXPECT_EQ(b.read_file("m.log").find("Warning!"), std::string::npos) << b.read_file("m.log");
    EXPECT_EQ(js(b, "qmd[0].ref.indexOf('r:10') > 0"), "true");
  };
  c.push_back(k);
}

// A calibration curve of comma rows (calendar age BP, radiocarbon age,
// error) whose radiocarbon age is the calendar age plus 500 years: a date of
// 3000 BP comes out near 2500 cal BP, a mean of about -550 where IntCal20 puts
// it near -1240. In F14C (a "# F14C" header and F14C columns) when f14c is set.
std::string offset_curve(bool f14c = false) {
  std::string text = f14c ? "# F14C\n" : "\"A curve of the user's own\n";
  char row[64];
  for (int cal = 0; cal <= 10000; cal += 50) {
    const double age = cal + 500;
    if (f14c)
      std::snprintf(row, sizeof row, "%d, %.6f, 0.0005\n", cal, std::exp(-age / 8033));
    else
      std::snprintf(row, sizeof row, "%d, %.0f, 20\n", cal, age);
    text += row;
  }
  return text;
}

// The likelihood mean of item `name` in a result file lies within 50 years of
// -550: the date was calibrated against offset_curve().
std::function<void(const e2e::Sandbox&)> calibrated_on_own_curve(const std::string& file,
                                                                 const std::string& name) {
  return [file, name](const e2e::Sandbox& b) {
    const std::string mean =
        js(b, "qmd.filter(function(q){return q && q.name == '" + name + "';})[0].likelihood.mean",
           file);
    ASSERT_FALSE(mean.empty()) << b.read_file(file);
    EXPECT_NEAR(std::stod(mean), -550, 50) << file;
  };
}

// A case of the model sub/m.quilm beside its own files, so that the program's
// directory and the model's differ.
Case sub_model_case(const char* label, std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> files, int warning,
                    std::function<void(const e2e::Sandbox&)> check) {
  Case k{label, std::move(args), std::move(files), {}, 0, warning, "sub/m.js", {}, "", "sub/m.log"};
  k.check = std::move(check);
  return k;
}

// A UTF-8 byte-order mark before the first line of a curve or data file.
void add_byte_order_mark_cases(std::vector<Case>& c) {
  const std::string mark = "\xef\xbb\xbf";
  c.push_back(sub_model_case(
      "curve file with a UTF-8 byte-order mark before its F14C header", {"sub/m.quilm"},
      {{"sub/m.quilm", "Plot(){ Curve(\"c\", \"marked\"); R_Date(\"a\", 3000, 30); };\n"},
       {"sub/marked.14c", mark + offset_curve(true)}},
      -1, calibrated_on_own_curve("sub/m.js", "a")));
  c.push_back(sub_model_case("data file with a UTF-8 byte-order mark before its first point",
                             {"sub/m.quilm"},
                             {{"sub/m.quilm", "Prior(\"p\", \"d.prior\");\n"},
                              {"sub/d.prior", mark + "0 1\n10 3\n20 1\n"}},
                             -1, [](const e2e::Sandbox& b) {
                               // The three points make a triangle about 10; without the first, the
                               // mean lies above 12.
                               EXPECT_EQ(js(b, "qmd[1].likelihood.mean", "sub/m.js"), "10");
                             }));
}

// A user's own curve named as a shipped one but for the letter case: the exact
// name beside the model goes before a letter-case match beside the program,
// whether named by Curve or by the c switch. Two letter-case matches are named.
void add_curve_name_cases(std::vector<Case>& c) {
  c.push_back(sub_model_case(
      "own curve beside the model named in another case than the shipped one", {"sub/m.quilm"},
      {{"sub/m.quilm", "Plot(){ Curve(\"c\", \"IntCal20.14c\"); R_Date(\"a\", 3000, 30); };\n"},
       {"sub/IntCal20.14c", offset_curve()}},
      -1, calibrated_on_own_curve("sub/m.js", "a")));
  c.push_back(sub_model_case(
      "own start-up curve beside the model named in another case than the shipped one",
      {"-cIntCal20.14c", "sub/m.quilm"},
      {{"sub/m.quilm", "R_Date(\"a\", 3000, 30);\n"}, {"sub/IntCal20.14c", offset_curve()}}, -1,
      calibrated_on_own_curve("sub/m.js", "a")));
  c.push_back(sub_model_case(
      "two curve files that match the name only in letter case", {"sub/m.quilm"},
      {{"sub/m.quilm", "Plot(){ Curve(\"c\", \"mine\"); R_Date(\"a\", 3000, 30); };\n"},
       {"sub/Mine.14c", offset_curve()},
       {"sub/MINE.14c", offset_curve()}},
      txt_curve_case_clash, [](const e2e::Sandbox& b) {
        EXPECT_EQ(log_lines_with(b,
                                 std::string(quilm_string(txt_curve_case_clash)) +
                                     " - sub/MINE.14c, sub/Mine.14c",
                                 "sub/m.log"),
                  1)
            << b.read_file("sub/m.log");
      }));
}

// The warnings of a run are counted on standard error, with where to read
// them: the log file, the log on standard output, or the result file when the
// log cannot be opened. Two warnings here: the option and the error.
void add_terminal_cases(std::vector<Case>& c) {
  const std::string two = "Options(){ Resolutoin = 1; };\nR_Date(\"a\", 3000, -30);\n";
  {
    Case k{"warnings counted on standard error",
           {"m.quilm"},
           {{"m.quilm", two}},
           {},
           0,
           txt_unknown_option,
           "m.js",
           {},
           "",
           "m.log"};
    k.err = "2 warnings: see m.log\n";
    c.push_back(k);
  }
  {
    Case k{"warning counted when the log is standard output",
           {},
           {},
           {},
           0,
           txt_negative_error,
           "quilm.js",
           {},
           "R_Date(\"a\", 3000, -30);\n"};
    k.err = "1 warning: see the log on standard output\n";
    c.push_back(k);
  }
  {
    Case k{"warnings counted when the log cannot be opened",
           {"m.quilm"},
           {{"m.quilm", two}},
           [](e2e::Sandbox& b) { ASSERT_EQ(::mkdir(b.path("m.log").c_str(), 0755), 0); },
           0,
           txt_cannot_write,
           "m.js"};
    k.err = "2 warnings: see m.js\n";
    k.check = [](const e2e::Sandbox& b) {
      EXPECT_EQ(js(b, "qmd[0].likelihood.warning.length"), "2");
    };
    c.push_back(k);
  }
}

// Every line of the log and every warning of the result file that holds a
// warning starts with it, and the log holds n of them.
std::function<void(const e2e::Sandbox&)> warnings_on_own_lines(int n) {
  return [n](const e2e::Sandbox& b) {
    const std::string prefix = quilm_string(txt_prefix_warning);
    int own = 0;
    for (const auto& line : b.read_lines("m.log")) {
      if (line.find(prefix) == std::string::npos) continue;
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      ++own;
    }
    EXPECT_EQ(own, n) << b.read_file("m.log");
    for (const auto& line : b.read_lines("m.js")) {
      if (line.find(".warning[") == std::string::npos) continue;
      EXPECT_NE(line.find("]=\"" + prefix), std::string::npos) << line;
    }
  };
}

// Names that find nothing, and warnings that arrive while an element's line
// is still open.
void add_name_and_line_cases(std::vector<Case>& c) {
  Case outlier =
      model_file_case("outlier model named but not there",
                      "Plot(){ Outlier_Model(\"General\", T(5), U(0,4), \"t\");\n"
                      "R_Date(\"a\", 3000, 30){ Outlier(\"Charcoal\", 0.1); }; };\n",
                      txt_outlier_name, "", warned_once(txt_outlier_name, "Charcoal inside a"));
  outlier.args = {"-f1", "m.quilm"};
  c.push_back(outlier);
  c.push_back(model_file_case("warning after an expression without a value",
                              "Date(\"x\", y); R_Date(\"b\",3000,30,5);\n", txt_extra_arguments, "",
                              warnings_on_own_lines(3)));
  c.push_back(model_file_case("expression without a value at the end of a group",
                              "Phase(\"P\"){ R_Date(\"a\",3000,30); Date(\"x\", y); };\n",
                              txt_unresolved_reference, "", [](const e2e::Sandbox& b) {
                                EXPECT_EQ(log_lines_with(b, " x = "), 0) << b.read_file("m.log");
                                EXPECT_EQ(log_lines_with(b, "( Phase P"), 1);
                              }));
  Case sampled = model_file_case(
      "warning of the sampler after an expression without a value",
      "Plot(){ Sequence(){ Boundary(\"s\"); C_Date(\"p\",1000,1); C_Date(\"q\",900,1);\n"
      "Boundary(\"e\"); }; Date(\"x\", y); };\n",
      txt_sort_failed, "", warnings_on_own_lines(6));
  sampled.args = {"-f1", "m.quilm"};
  c.push_back(sampled);
}

// What a warning says is true to what was done, and each fault is said in
// one line that names its item.
void add_true_message_cases(std::vector<Case>& c) {
  auto plain_case = [&c](const char* label, std::string text, int warning,
                         std::function<void(const e2e::Sandbox&)> check) {
    c.push_back(model_file_case(label, std::move(text), warning, "", std::move(check)));
  };
  auto sampled_case = [&c](const char* label, std::string text, int warning,
                           std::function<void(const e2e::Sandbox&)> check) {
    Case k = model_file_case(label, std::move(text), warning, "", std::move(check));
    k.args = {"-f1", "m.quilm"};
    c.push_back(k);
  };
  // A mixed diet whose marine curve carries a local offset: the mixture
  // reads the offset curve, so neither is unused.
  sampled_case("offset curve named by a mixture",
               "Plot(){ Curve(\"Marine20\", \"marine20.14c\"); Delta_R(\"Local\", -80, 45);\n"
               "Curve(\"IntCal20\", \"intcal20.14c\");\n"
               "Mix_Curves(\"Diet\", \"IntCal20\", \"Local\", 40, 10); R_Date(\"Bone\", 3000, 30); };\n",
               -1, [](const e2e::Sandbox& b) {
                 EXPECT_EQ(log_lines_with(b, quilm_string(txt_curve_setting_unused)), 0)
                     << b.read_file("m.log");
                 EXPECT_EQ(log_lines_with(b, quilm_string(txt_curve_setting_no_dates)), 0);
               });
  // An offset that follows its curve but that the mixture after it does not
  // name: the warning says what the dates used instead.
  sampled_case("offset curve passed over by a mixture",
               "Plot(){ Curve(\"Marine20\", \"marine20.14c\"); Delta_R(\"Local\", -80, 45);\n"
               "Curve(\"IntCal20\", \"intcal20.14c\");\n"
               "Mix_Curves(\"Diet\", \"IntCal20\", \"Marine20\", 40, 10);\n"
               "R_Date(\"Bone\", 3000, 30); };\n",
               txt_curve_setting_unused, warned_once(txt_curve_setting_unused, "Local: Diet"));
  sampled_case("offset with no date after it in its group",
               "Plot(){ Phase(\"p\"){ R_Date(\"a\", 3000, 30); Delta_R(\"d\", 100, 20); };\n"
               "R_Date(\"b\", 3000, 30); };\n",
               txt_curve_setting_no_dates, warned_once(txt_curve_setting_no_dates, "d"));
  // A reservoir time constant of 0 or below changes nothing (a user who
  // meant a reservoir offset hears of it); a positive one changes the curve.
  plain_case("reservoir time constant below 0",
                  "Plot(){ Curve(\"M\", \"marine20.14c\"){ Reservoir(-80, 45); };\n"
                  "R_Date(\"a\", 3000, 30); };\n"
                  "Plot(){ Curve(\"P\", \"marine20.14c\"){ Reservoir(80, 45); };\n"
                  "R_Date(\"b\", 3000, 30); };\n",
                  txt_reservoir_not_positive, [](const e2e::Sandbox& b) {
                    warned_once(txt_reservoir_not_positive, "M")(b);
                    EXPECT_EQ(log_lines_with(b, "Warning!"), 1) << b.read_file("m.log");
                    // The note of what was done to the curve follows its
                    // reference after a space, as the notes of the run's do.
                    EXPECT_EQ(log_lines_with(b, "2020 Reservoir 80+/-45;"), 1);
                  });
  // A Reservoir or a Delta_R inside a mix's braces would change no curve.
  sampled_case(
      "reservoir and offset inside the braces of Mix_Curves",
      "Plot(){ Curve(\"Marine20\", \"marine20.14c\"); Curve(\"IntCal20\", \"intcal20.14c\");\n"
      "Mix_Curves(\"M\", \"IntCal20\", \"Marine20\", 40, 10){ Reservoir(80, 45);\n"
      "Delta_R(500, 10); }; R_Date(\"b\", 2900, 30); };\n",
      txt_mix_curve_change, [](const e2e::Sandbox& b) {
        warned_once(txt_mix_curve_change, "Reservoir inside M")(b);
        warned_once(txt_mix_curve_change, "Delta_R inside M")(b);
        EXPECT_EQ(js(b, "qmd[3].name + ':' + qmd[3].gap"), "\"M:undefined\"");
      });
  // A parameter given as an element that makes no distribution: its reason
  // is said once, in the item it is the parameter of.
  sampled_case("offset given as a distribution that cannot be made",
               "Plot(){ Delta_R(\"L\", T(-80, 45, -3)); R_Date(\"a\", 3000, 30); };\n",
               txt_no_distribution, [](const e2e::Sandbox& b) {
                 EXPECT_EQ(log_lines_with(b, quilm_string(txt_no_distribution)), 1)
                     << b.read_file("m.log");
                 EXPECT_EQ(js(b, "qmd[1].name"), "\"L\"");
                 EXPECT_NE(js(b, "qmd[1].likelihood.warning[0]")
                               .find(std::string(quilm_string(txt_no_distribution)) + " - L: "),
                           std::string::npos);
               });
  // A uranium-series ratio with no likelihood at any age: one line, with its
  // reason.
  plain_case("uranium-series ratios with no likelihood at any age",
                  "Pa_Date(\"pa\", 0.5, 0.001, 1.1, 0.01);\n"
                  "Th_Date(\"th\", 1.5, 0.01, 1.1, 0.01);\n",
                  txt_u_zero_likelihood, [](const e2e::Sandbox& b) {
                    for (const char* item : {"pa", "th"})
                      warned_once(txt_no_distribution,
                                  std::string(item) + ": " + quilm_string(txt_u_zero_likelihood))(b);
                    EXPECT_EQ(log_lines_with(b, "Warning!"), 2) << b.read_file("m.log");
                    // Its grid is coarsened: said as a sentence that names the item.
                    EXPECT_EQ(log_lines_with(b, std::string(quilm_string(txt_resolution_reduced)) +
                                                    " 5 to 7.73438 - th"),
                              1);
                  });
  // A span whose members include a boundary in no group (so without
  // limits): its limits are a width, 0 and no upper one, and its histogram
  // lies on a grid of the run's cells, not one reduced to 1e93 years.
  plain_case("span of a phase with a boundary in no group",
             "Phase(\"Ph\"){ R_Date(\"a\", 3000, 30); Boundary(\"Bd\"); Span(\"sa\"); };\n", -1,
             [](const e2e::Sandbox& b) {
               EXPECT_EQ(log_lines_with(b, quilm_string(txt_resolution_reduced)), 0)
                   << b.read_file("m.log");
               EXPECT_EQ(js(b, "model.element[4].name + ':' + model.element[4].lower + ':' + "
                               "model.element[4].upper"),
                         "\"sa:0:NaN\"");
             });
  // A data file not found: the item's want of values is said once.
  plain_case("prior whose file is not found", "Plot(){ Prior(\"p\", \"@a\"); };\n",
                  txt_no_values, warned_once(txt_no_values, "p"));
  // Points that are not numbers are named by their line; a very large value
  // is read like any other (the values are relative).
  {
    Case k = model_file_case("data file with nan, inf and a very large value",
                             "Prior(\"d\");\n", txt_data_not_finite, "",
                             [](const e2e::Sandbox& b) {
                               warned_once(txt_data_not_finite, "d.prior: line 2")(b);
                               EXPECT_EQ(log_lines_with(b, "Warning!"), 1) << b.read_file("m.log");
                               // The largest value is the peak: -1050 lies in the 68% range.
                               EXPECT_EQ(js(b, "qmd[1].likelihood.range[1][0][0] <= -1050 && "
                                               "qmd[1].likelihood.range[1][0][1] >= -1050"),
                                         "true");
                             });
    k.files.push_back({"d.prior", "-1200 0\n-1150 nan\n-1100 2\n-1050 1e307\n-1000 0\ninf 1\n"});
    c.push_back(k);
  }
  // Outlier priors in a statement without an outlier model: each item is
  // named, and the default model it gets is said.
  sampled_case("outlier model in a statement of its own",
               "Outlier_Model(\"General\", T(5), 2, \"t\");\n"
               "Plot(){ Sequence(\"S\"){ Boundary(\"s\"); R_Date(\"A\",3000,30){ Outlier(0.05); };\n"
               "R_Date(\"B\",3500,30){ Outlier(0.05); }; R_Date(\"C\",2900,30){ Outlier(0.05); };\n"
               "Boundary(\"e\"); }; };\n",
               txt_no_outlier_model, [](const e2e::Sandbox& b) {
                 for (const char* item : {"A", "B", "C"})
                   warned_once(txt_no_outlier_model, item)(b);
               });
  // A measurement of a weighted mean under a model of calendar shifts: the
  // model is there, and the warning says what is made of it.
  sampled_case("outlier model of calendar shifts for a measurement of a weighted mean",
               "Plot(){ Outlier_Model(\"General\", T(5), 2, \"t\");\n"
               "R_Combine(\"c\"){ R_Date(\"a\", 3000, 30){ Outlier(0.05); };\n"
               "R_Date(\"b\", 3010, 30); }; };\n",
               txt_outlier_model_time_member, [](const e2e::Sandbox& b) {
                 warned_once(txt_outlier_model_time_member, "a")(b);
                 EXPECT_EQ(log_lines_with(b, quilm_string(txt_no_outlier_model)), 0);
               });
}

std::vector<Case> cases() {
  std::vector<Case> c;
  const auto m = std::make_pair(std::string("m.quilm"), std::string(model));
  // ----- The run's own files.
  c.push_back({"log switch before the input names the input",
               {"-wm.quilm", "m.quilm"},
               {m},
               {},
               1,
               txt_output_is_input,
               "",
               {"m.quilm"}});
  c.push_back({"log switch after the input names the input",
               {"m.quilm", "-wm.quilm"},
               {m},
               {},
               1,
               txt_output_is_input,
               "",
               {"m.quilm"}});
  c.push_back({"appending log names the input",
               {"-am.quilm", "m.quilm"},
               {m},
               {},
               1,
               txt_output_is_input,
               "",
               {"m.quilm"}});
  c.push_back({"log switch names the result file",
               {"m.quilm", "-wm.js"},
               {m},
               {},
               1,
               txt_output_is_input,
               "m.js",
               {"m.quilm"}});
  c.push_back({"log switch names the work file",
               {"-w./m.work", "m.quilm"},
               {m},
               {},
               1,
               txt_output_is_input,
               "",
               {"m.quilm"}});
  c.push_back({"log switch names the r file",
               {"-rin.txt", "-win.txt"},
               {{"in.txt", model}},
               {},
               1,
               txt_output_is_input,
               "",
               {"in.txt"}});
  c.push_back({"log switch of its own is fine",
               {"m.quilm", "-wside.txt"},
               {m},
               {},
               0,
               -1,
               "m.js",
               {"m.quilm"},
               "",
               "side.txt"});
  c.push_back({"result file is a link to the input",
               {"l.quilm"},
               {m},
               [](e2e::Sandbox& b) {
                 symlink_to(b, "m.quilm", "l.quilm");
                 symlink_to(b, "m.quilm", "l.js");
               },
               1,
               txt_output_is_input,
               "",
               {"m.quilm"}});
  c.push_back({"log is a hard link to the input",
               {"h.quilm"},
               {{"h.quilm", model}},
               [](e2e::Sandbox& b) {
                 ASSERT_EQ(::link(b.path("h.quilm").c_str(), b.path("h.log").c_str()), 0);
               },
               1,
               txt_output_is_input,
               "",
               {"h.quilm"}});
  c.push_back({"r file spelt with ./ is the result file",
               {"-r./quilm.js"},
               {{"quilm.js", model}},
               {},
               1,
               txt_output_is_input,
               "",
               {"quilm.js"}});
  c.push_back({"r file is a link to the result file",
               {"-rlink.txt"},
               {{"quilm.js", model}},
               [](e2e::Sandbox& b) { symlink_to(b, "quilm.js", "link.txt"); },
               1,
               txt_output_is_input,
               "",
               {"quilm.js"}});
  c.push_back({"input is a directory",
               {"d.quilm"},
               {},
               [](e2e::Sandbox& b) { ASSERT_EQ(::mkdir(b.path("d.quilm").c_str(), 0755), 0); },
               1,
               txt_input_unreadable,
               ""});
  c.push_back({"input is the null device",
               {"nul.quilm"},
               {},
               [](e2e::Sandbox& b) { symlink_to(b, "/dev/null", "nul.quilm"); },
               1,
               txt_input_unreadable,
               ""});
  c.push_back({"input is a pipe",
               {"p.quilm"},
               {},
               [](e2e::Sandbox& b) { ASSERT_EQ(::mkfifo(b.path("p.quilm").c_str(), 0644), 0); },
               1,
               txt_input_unreadable,
               ""});
  c.push_back({"r file is the zero device", {"-r/dev/zero"}, {}, {}, 1, txt_read_unreadable, ""});
  c.push_back({"r file is a pipe",
               {"-rp.txt"},
               {},
               [](e2e::Sandbox& b) { ASSERT_EQ(::mkfifo(b.path("p.txt").c_str(), 0644), 0); },
               1,
               txt_read_unreadable,
               ""});
  // A start-up curve that gives no curve (misspelt, say) stops the run before
  // any date is calibrated on nothing, and before any file is opened: the
  // model's earlier results stay as they were.
  struct StartupCurve {
    const char* label;
    const char* file;  // the switch's curve file
    std::function<void(e2e::Sandbox&)> prepare;
    int warning;
  };
  const auto fifo = [](e2e::Sandbox& b) { ASSERT_EQ(::mkfifo(b.path("p.14c").c_str(), 0644), 0); };
  const auto put = [](const char* name, std::string text) {
    return [name, text](e2e::Sandbox& b) { b.write_file(name, text); };
  };
  const StartupCurve startup_curves[] = {
      {"curve file is the zero device", "/dev/zero", {}, txt_not_regular_file},
      {"curve file is a pipe", "p.14c", fifo, txt_not_regular_file},
      {"curve file is empty", "empty.14c", put("empty.14c", ""), txt_curve_unusable},
      {"curve file holds only comments", "notes.14c", put("notes.14c", "# a curve\n! to come\n"),
       txt_curve_unusable},
      {"curve file is binary", "bin.14c",
       put("bin.14c", std::string("\x7f"
                                  "ELF\x02\x01\x01\0\0\0\xff\xfe",
                                  12)),
       txt_curve_unusable},
      {"start-up curve misspelt", "intcal2O", {}, txt_file_not_found}};
  const std::string earlier = "earlier results\n";
  for (const StartupCurve& u : startup_curves) {
    Case k{u.label,
           {std::string("-c") + u.file, "m.quilm"},
           {m, {"m.js", earlier}, {"m.log", earlier}, {"m.csv", earlier}},
           u.prepare,
           1,
           txt_startup_curve,
           "",
           {"m.js", "m.log", "m.csv"}};
    k.out_detail = std::string(u.file) + ": ";
    k.out_detail_text = u.warning;
    // Nothing made but the curve file the case lays (a pipe).
    k.check = [file = std::string(u.file)](const e2e::Sandbox& b) {
      for (const auto& name : b.new_files()) EXPECT_EQ(name, file);
    };
    c.push_back(k);
  }
  c.push_back({"data file is the zero device",
               {"m.quilm"},
               {{"m.quilm", "Prior(\"z\", \"/dev/zero\");\n"}},
               {},
               0,
               txt_not_regular_file,
               "m.js",
               {},
               "",
               "m.log"});
  c.push_back({"result file cannot be written (disk full)",
               {"m.quilm"},
               {m},
               [](e2e::Sandbox& b) { symlink_to(b, "/dev/full", "m.js"); },
               1,
               txt_write_failed,
               "",
               {"m.quilm"}});
  c.push_back({"result file cannot be opened (a directory)",
               {"m.quilm"},
               {m},
               [](e2e::Sandbox& b) { ASSERT_EQ(::mkdir(b.path("m.js").c_str(), 0755), 0); },
               1,
               txt_cannot_write,
               ""});
  c.push_back({"log cannot be written (disk full)",
               {"m.quilm", "-w/dev/full"},
               {m},
               {},
               0,
               txt_write_failed,
               "m.js"});
  c.push_back({"summary cannot be opened (a directory)",
               {"m.quilm"},
               {m},
               [](e2e::Sandbox& b) { ASSERT_EQ(::mkdir(b.path("m.csv").c_str(), 0755), 0); },
               0,
               txt_cannot_write,
               "m.js"});
  // ----- Numbers and sizes.
  c.push_back({"resolution switch gives no finite grid",
               {"-i1e308", "m.quilm"},
               {m},
               {},
               0,
               txt_bad_resolution,
               "m.js"});
  c.push_back({"resolution option gives no finite grid",
               {"m.quilm"},
               {{"m.quilm", "Options(){ Resolution = 1e308; };\nR_Date(\"a\", 3000, 30);\n"}},
               {},
               0,
               txt_bad_resolution,
               "m.js",
               {},
               "",
               "m.log"});
  c.push_back(
      {"negative iterations switch", {"-f-5", "m.quilm"}, {m}, {}, 0, txt_bad_iterations, "m.js"});
  auto one = [&c](const char* label, const char* text, int warning) {
    c.push_back({label, {"m.quilm"}, {{"m.quilm", text}}, {}, 0, warning, "m.js", {}, "", "m.log"});
  };
  one("difference of two very wide dates",
      "Plot(){ C_Date(\"x\", 1000, 1e5); C_Date(\"y\", 1000, 1e5);\n"
      "Difference(\"d\", \"x\", \"y\"); };\n",
      -1);
  one("span of very wide dates",
      "Span(\"s\"){ C_Date(\"x\", 1000, 1e5); C_Date(\"y\", 5000, 1e5); };\n", -1);
  one("F14C error whose age error overflows", "R_F14C(\"a\", 0.7, 1e308);\n", txt_bad_width);
  one("Student t of a denormal scale", "T(\"a\", 1000, 5e-324);\n", txt_bad_width);
  one("top hat of a denormal width", "Top_Hat(\"a\", 1000, 1e-320);\n", txt_bad_width);
  one("normal of a denormal error", "C_Date(\"a\", 1000, 1e-320);\n", txt_bad_width);
  one("test statistic that overflows",
      "C_Combine(\"c\"){ C_Date(\"x\", 1e300, 10); C_Date(\"y\", 1000, 10); };\n",
      txt_xtest_failed);
  one("weighted mean leaves out a member without error",
      "R_Combine(\"c\"){ R_Date(\"a\", 3000, 0); R_Date(\"b\", 3010, 30); };\n",
      txt_mean_member_left_out);
  one("weighted mean with nothing left",
      "C_Combine(\"c\"){ C_Date(\"a\", 1000, 0); C_Date(\"b\", 1010, 0); };\n",
      txt_mean_nothing_left);
  one("misspelt variable as a parameter", "var x = 5;\nR_Date(\"a\", xx, 30);\n",
      txt_param_not_number);
  one("quoted text as a numeric parameter", "R_Date(\"a\", \"3000\", 30);\n", txt_param_not_number);
  one("call missing its required values", "C_Date(\"a\");\n", txt_param_missing);
  one("reference that stays unresolved", "Plot(){ R_Date(\"d\", 3000, 30); x = d + zz; };\n",
      txt_unresolved_reference);
  one("pair naming its own element",
      "Plot(){ R_Date(\"d\", 3000, 30); Difference(\"f\", \"f\", \"d\"); };\n",
      txt_refers_to_itself);
  one("reference naming its own element", "Plot(){ R_Date(\"d\", 3000, 30); y = y + d; };\n",
      txt_refers_to_itself);
  {
    Case k{"over-long quoted name",
           {"m.quilm"},
           {{"m.quilm", "R_Date(\"" + std::string(6000, 'x') + "\", 3000, 30);\n"}},
           {},
           0,
           txt_call_not_made,
           "m.js",
           {},
           "",
           "m.log"};
    k.absent = "qmd[1]";
    c.push_back(k);
  }
  {
    std::string nested;
    for (int i = 0; i < 32; i++) nested += "Phase(\"p" + std::to_string(i) + "\"){ ";
    nested += "R_Date(\"inner\", 3000, 30);";
    for (int i = 0; i < 32; i++) nested += " }" + std::string(i < 31 ? ";" : "");
    Case k{"groups nested too deeply",
           {"m.quilm"},
           {{"m.quilm", nested + ";\n"}},
           {},
           0,
           txt_eval_too_deep,
           "m.js",
           {},
           "",
           "m.log"};
    k.absent = "qmd[1]";
    c.push_back(k);
  }
  {
    static const char nul_model[] =
        "R_Date(\"a\", 3000, 30);\nR_Date(\"b\", 3000\0, 30); R_Date(\"c\", 3000, 30);\n";
    Case k{"NUL byte in the model",
           {"m.quilm"},
           {{"m.quilm", std::string(nul_model, sizeof nul_model - 1)}},
           {},
           0,
           txt_model_nul_byte,
           "m.js",
           {},
           "",
           "m.log"};
    k.check = [](const e2e::Sandbox& b) {
      const std::string log = b.read_file("m.log");
      EXPECT_NE(log.find(std::string(quilm_string(txt_model_nul_byte)) + " - 2"), std::string::npos)
          << log;
      EXPECT_NE(b.read_file("m.js").find("qmd[3].name=\"c\""), std::string::npos);
    };
    c.push_back(k);
  }
  c.push_back({"model in UTF-16",
               {"u.quilm"},
               {{"u.quilm", std::string("\xff\xfeR\0_\0", 6)}},
               {},
               1,
               txt_model_utf16,
               "",
               {"u.quilm"}});
  c.push_back({"model in UTF-16 on standard input",
               {},
               {},
               {},
               0,
               txt_model_utf16,
               "quilm.js",
               {},
               std::string("\xfe\xff\0R\0_", 6)});
  {
    Case k{"item names holding the summary's separators",
           {"m.quilm"},
           {{"m.quilm",
             "R_Date(\"a,b\", 3000, 30);\nR_Date(\"c\\nd\", 3000, 30);\n"
             "R_Date(\"e\\\"f\", 3000, 30);\n"}},
           {},
           0,
           -1,
           "m.js"};
    k.check = [](const e2e::Sandbox& b) {
      std::vector<std::string> lines;
      for (const auto& line : b.read_lines("m.csv"))
        if (!line.empty()) lines.push_back(line);
      ASSERT_EQ(lines.size(), 3u) << b.read_file("m.csv");
      EXPECT_EQ(lines[0].rfind("\"a,b\",", 0), 0u) << lines[0];
      EXPECT_EQ(lines[1].rfind("\"c d\",", 0), 0u) << lines[1];
      EXPECT_EQ(lines[2].rfind("\"e\"\"f\",", 0), 0u) << lines[2];
    };
    c.push_back(k);
  }
  // Items closed whether or not they have a distribution: the group's own
  // lines go to item 0, not into the item before them.
  auto group_lines_in_item_0 = [](const e2e::Sandbox& b) {
    const e2e::JsCheck v = e2e::javascript_value(
        b.path("m.js"),
        "qmd[0].likelihood.comment.indexOf('( Phase p') >= 0 && "
        "qmd[0].likelihood.comment.indexOf(') Phase p') >= 0 && "
        "qmd.every(function(q, n) { return n == 0 || !q.likelihood || !q.likelihood.comment || "
        "q.likelihood.comment.every(function(l) { return l.indexOf('Phase p') < 0; }); })");
    EXPECT_TRUE(v.ok) << v.message;
    EXPECT_EQ(v.message, "true");
  };
  static const char* const unclosed[][2] = {
      {"difference with a name not found is closed",
       "R_Date(\"A\", 3000, 30); Difference(\"nf\", \"A\", \"Nope\");"},
      {"shift with a name not found is closed",
       "R_Date(\"A\", 3000, 30); Shift(\"nf\", \"A\", \"Nope\");"},
      {"refused item is closed", "R_F14C(\"F\", 0.7, 1e308); R_Date(\"A\", 3000, 30);"},
      {"weighted mean with nothing left is closed",
       "C_Combine(\"c\"){ C_Date(\"a\", 1000, 0); }; R_Date(\"A\", 3000, 30);"},
      {"span of nothing is closed", "Span(\"s\"); R_Date(\"A\", 3000, 30);"}};
  for (const auto& u : unclosed) {
    const char* inside = u[1];
    Case k{u[0],  {"m.quilm"}, {{"m.quilm", std::string("Phase(\"p\"){ ") + inside + " };\n"}},
           {},    0,           -1,
           "m.js"};
    k.check = group_lines_in_item_0;
    c.push_back(k);
  }
  // A driving program stops the sampler by deleting the work file as soon as
  // the sampling begins: the results stand, and the run says it was cut short.
  Case stop{"work file deleted while sampling",
            {"-f100", "m.quilm"},
            {{"m.quilm", general_outliers}},
            {},
            0,
            txt_sampling_interrupted,
            "m.js",
            {},
            "",
            "m.log"};
  stop.while_running = [](const e2e::Sandbox& b) {
    if (b.read_file("m.work").find(quilm_string(txt_work_mcmc)) != std::string::npos)
      b.remove_file("m.work");
  };
  c.push_back(stop);
  // A folder where the work file would be is not deleted (nor what it holds),
  // and the run says so: deleting it and running again would not help.
  Case folder{"work file name taken by a folder",
              {"m.quilm"},
              {m, {"m.work/notes.txt", "kept\n"}},
              {},
              1,
              txt_workfile_not_file,
              "",
              {"m.work/notes.txt"}};
  folder.out_detail = "m.work";
  folder.check = [](const e2e::Sandbox& b) { EXPECT_TRUE(b.new_files().empty()); };
  c.push_back(folder);
  // An offset with an error on a distribution whose grid had to be made
  // coarse: its value moves the distribution, and its error, narrower than a
  // cell, is taken on that grid (said), not summed cell by cell on the run's
  // own for minutes.
  one("offset with an error on a very wide normal", "N(\"c\", 0, 1e7){ Offset(10, 5); };\n",
      txt_offset_on_grid);
  one("offset with an error on a very wide calendar date",
      "C_Date(\"x\", 1000, 1e6){ Offset(10, 5); };\n", txt_offset_on_grid);
  add_model_file_mistakes(c);
  add_statement_text_mistakes(c);
  add_command_line_mistakes(c);
  add_long_name_cases(c);
  add_loop_cases(c);
  add_options_cases(c);
  add_byte_order_mark_cases(c);
  add_curve_name_cases(c);
  add_terminal_cases(c);
  add_name_and_line_cases(c);
  add_true_message_cases(c);
  return c;
}

bool said(const e2e::Sandbox& box, const e2e::RunResult& r, const Case& k,
          const std::string& text) {
  std::string all = r.out + r.err;
  if (*k.log) all += box.read_file(k.log);
  return all.find(text) != std::string::npos;
}

// The first word that stands for no number ("NaN" in any of its spellings,
// "inf", "Infinity") in the lines of text, those of the sampler's model
// description left out: it writes an undefined limit as "NaN" by design.
// "" when there is none.
std::string not_a_number(const std::string& text) {
  static const char* const words[] = {"NaN", "nan", "Nan", "naN", "inf", "Infinity"};
  const auto word_char = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 6, "model.") != 0) {
      for (std::size_t i = at; i < end;) {
        if (!word_char(text[i])) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < end && word_char(text[j])) ++j;
        for (const char* w : words)
          if (text.compare(i, j - i, w) == 0) return w;
        i = j;
      }
    }
    at = end + 1;
  }
  return "";
}

// The result file parses as JavaScript and holds numbers only; returns its text.
std::string expect_sound_result(const e2e::Sandbox& box, const char* file, const char* label) {
  const e2e::JsCheck js = e2e::check_javascript(box.path(file));
  EXPECT_TRUE(js.ok) << label << ": " << js.message;
  const std::string text = box.read_file(file);
  EXPECT_EQ(not_a_number(text), "") << label;
  return text;
}

// The scan finds a word standing for no number on its own, anywhere but in
// the model description's lines.
TEST(SoundResult, NotANumberIsFoundOutsideTheModelDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"qmd[1].mean=1066;\nqmd[1].sd=5.2e-3;\n", ""},
      {"qmd[1].mean=nan;\n", "nan"},
      {"qmd[1].range=[[NaN,1]];\n", "NaN"},
      {"x=-inf;\n", "inf"},
      {"x=Infinity", "Infinity"},
      {"model.element[2].lower=NaN;\nmodel.x=nan;\n", ""},
      {"model.element[2].lower=NaN;\nqmd[2].x=Nan;\n", "Nan"},
      {" model.x=NaN;\n", "NaN"},
      {"name=\"Nancy\";info=\"inflow\";x_nan=1;NaN1=2;\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(not_a_number(c.first), c.second) << c.first;
}

class BadInput : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  }
};

TEST_P(BadInput, RefusedClearlyNothingLost) {
  const Case& k = GetParam();
  e2e::Sandbox box;
  for (const auto& f : k.files) box.write_file(f.first, f.second);
  if (k.prepare) k.prepare(box);
  e2e::RunOptions options;
  options.stdin_text = k.stdin_text;
  options.timeout_seconds = k.timeout_seconds;  // a hang fails the case instead of the suite
  if (k.while_running) options.while_running = [&box, &k]() { k.while_running(box); };
  options.env.push_back({"QUILM_SEED", "7"});
  const e2e::RunResult r = box.run(k.args, options);
  ASSERT_FALSE(r.timed_out) << k.label;
  EXPECT_EQ(r.status, k.status) << k.label << "\n" << r.out << r.err;
  if (!k.err.empty()) {
    EXPECT_NE(r.err.find(k.err), std::string::npos)
        << k.label << ": expected on standard error \"" << k.err << "\"\n"
        << r.err;
  }
  if (!k.out_detail.empty()) {
    const std::string line = std::string(quilm_string(k.warning)) + " - " + k.out_detail +
                             (k.out_detail_text >= 0 ? quilm_string(k.out_detail_text) : "") + "\n";
    EXPECT_NE(r.out.find(line), std::string::npos)
        << k.label << ": expected on standard output \"" << line << "\"\n"
        << r.out;
  }
  if (k.warning >= 0) {
    const std::string text = quilm_string(k.warning);
    EXPECT_TRUE(said(box, r, k, text)) << k.label << ": expected \"" << text << "\"\n"
                                       << r.out << r.err;
  }
  for (const auto& name : k.unchanged) {
    for (const auto& f : k.files) {
      if (f.first == name) {
        EXPECT_EQ(box.read_file(name), f.second) << k.label << ": " << name;
      }
    }
  }
  if (*k.result) {
    ASSERT_TRUE(box.exists(k.result)) << k.label;
    const std::string text = expect_sound_result(box, k.result, k.label);
    if (*k.absent) {
      EXPECT_EQ(text.find(k.absent), std::string::npos) << k.label << ": " << k.absent;
    }
  }
  if (k.check) k.check(box);
}

// Test names made of a case's label.
template <class C>
std::string label_name(const ::testing::TestParamInfo<C>& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(cases()), label_name<Case>);

// ----- Sampled models under bad input ----------------------------------------
// Each model is sampled with a thousand iterations asked for (-f1), so a run
// takes a fraction of a second even when the sampler restarts with longer
// passes. Every run ends normally with a result file that runs as JavaScript
// (the sampler's posterior lines need the model description written before
// them), holds numbers only and says the warning named.

struct SampledCase {
  const char* label;
  const char* model;
  int warning;  // text number that must be in the log; -1 none
  // Expressions evaluated after running the result file, with the
  // JSON.stringify of the value each must give.
  std::vector<std::pair<std::string, std::string>> values = {};
  std::function<void(const e2e::Sandbox&, const e2e::RunResult&)> check = {};
};

void PrintTo(const SampledCase& k, std::ostream* os) { *os << k.label; }

// The figures of the sampler's status lines: thousands of accepted
// iterations, percentage done, percentage accepted, convergence.
std::vector<std::vector<double>> status_figures(const std::string& out) {
  std::vector<std::vector<double>> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::vector<std::string> fields;
    std::size_t f = at;
    for (;;) {
      const std::size_t tab = out.find('\t', f);
      if (tab == std::string::npos || tab > end) {
        fields.push_back(out.substr(f, end - f));
        break;
      }
      fields.push_back(out.substr(f, tab - f));
      f = tab + 1;
    }
    std::vector<double> figures;
    for (std::size_t i = fields.size() >= 4 ? fields.size() - 4 : fields.size(); i < fields.size();
         ++i) {
      char* stop = nullptr;
      const double v = std::strtod(fields[i].c_str(), &stop);
      if (fields[i].empty() || *stop) break;
      figures.push_back(v);
    }
    if (figures.size() == 4 && fields[0].rfind("[", 0) == 0) lines.push_back(figures);
    at = end + 1;
  }
  return lines;
}

// A check that the warning `text` names `detail` and stands in the log
// before anything the sampler says (a failed search for a first state, or
// its target iterations).
std::function<void(const e2e::Sandbox&, const e2e::RunResult&)> said_before_sampling(
    int text, std::string detail) {
  return [text, detail](const e2e::Sandbox& box, const e2e::RunResult&) {
    const std::string log = box.read_file("m.log");
    const std::size_t at = log.find(std::string(quilm_string(text)) + " - " + detail);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_LT(at, std::min(log.find(quilm_string(txt_sort_failed)),
                           log.find(quilm_string(txt_mcmc_target))))
        << log;
  };
}

std::vector<SampledCase> sampled_cases() {
  auto restarts_to_100 = [](const e2e::Sandbox&, const e2e::RunResult& r) {
    const auto lines = status_figures(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_GT(lines.back()[0], 1.0) << "no restart:\n" << r.out;
    EXPECT_EQ(lines.back()[1], 100.0) << r.out;
  };
  return {
      {"depth model whose one member becomes its start",
       "U_Sequence(){ Boundary(); R_Date(3000,30){ z = 10; }; Boundary(){ z = 0; }; };\n",
       txt_model_invalid},
      {"outlier model on its own", "Outlier_Model(\"om\", N(0,2), 0, \"s\");\n", -1},
      {"sample output on its own", "MCMC_Sample(\"ms\",1,5);\n", -1},
      {"sequence that records no state",
       "Options(){kIterations=1;}; Sequence(\"I\"){ Boundary(\"i0\"); C_Date(\"p\",1000,5);\n"
       "C_Date(\"q\",900,5); Boundary(\"i1\"); };\n",
       txt_nothing_recorded,
       {},
       [](const e2e::Sandbox& box, const e2e::RunResult&) {
         EXPECT_NE(
             box.read_file("m.log").find(std::string(quilm_string(txt_mcmc_accepted)) + "(0)"),
             std::string::npos);
       }},
      {"difference naming an element not found",
       "Plot(){ Sequence(){ Boundary(\"S\"); R_Date(\"a\",3000,30); R_Date(\"b\",2900,30);\n"
       "Boundary(\"E\"); }; Difference(\"d\",\"E\",\"Begin\"); };\n",
       txt_pair_name,
       // a and b have posteriors within their likelihoods' reach; d has none.
       {{"qmd.filter(function(q) { return q && q.posterior && q.posterior.prob && "
         "q.posterior.prob.length > 0 && Math.abs(q.posterior.mean + 1200) < 400; })"
         ".map(function(q) { return q.name; }).filter(function(n) { "
         "return n == 'a' || n == 'b'; }).sort()",
         "[\"a\",\"b\"]"},
        {"qmd.some(function(q) { return q && q.name == 'd' && q.posterior && q.posterior.prob; })",
         "false"}},
       [](const e2e::Sandbox& box, const e2e::RunResult&) {
         // Said once, with the name not found and the element that names it.
         int said = 0;
         for (const auto& line : box.read_lines("m.log"))
           if (line.rfind("Warning!", 0) == 0 && line.find("Begin") != std::string::npos) {
             ++said;
             EXPECT_EQ(line, std::string(quilm_string(txt_prefix_warning)) +
                                 quilm_string(txt_pair_name) + " - Begin " +
                                 quilm_string(txt_inside) + " d");
           }
         EXPECT_EQ(said, 1) << box.read_file("m.log");
       }},
      {"dates 1e15 years apart",
       "Sequence(){ Boundary(\"s\"); C_Date(\"a\",-1e15,10); C_Date(\"b\",1e15,10);\n"
       "Boundary(\"e\"); };\n",
       txt_grid_coarsened,
       {},
       [](const e2e::Sandbox& box, const e2e::RunResult&) {
         EXPECT_LT(box.read_file("m.js").size(), 2u * 1024 * 1024);
       }},
      {"outlier priors above 1 and below 0",
       "Plot(){ Outlier_Model(\"o\", N(0, 2), 0, \"s\"); Sequence(){ Boundary(\"s\");\n"
       "R_Date(\"a\",3000,30){ Outlier(\"o\", 1e300); }; R_Date(\"b\",2900,30){ Outlier(\"o\", "
       "-0.5); "
       "};\nBoundary(\"e\"); }; };\n",
       txt_out_of_range,
       // Both terms keep their outlier lines, with the priors clamped.
       {{"model.proportional.filter(function(p) { return p.outlier_possible; })"
         ".map(function(p) { return [p.outlier_prior, typeof p.outlier_post]; })",
         "[[1,\"number\"],[0,\"number\"]]"}}},
      {"negative k of a deposition model",
       "P_Sequence(\"p\",-1,1){ Boundary(\"s\"){ z=10; }; R_Date(\"a\",3000,30){ z=5; };\n"
       "Boundary(\"e\"){ z=0; }; };\n",
       txt_model_invalid,
       {},
       [](const e2e::Sandbox& box, const e2e::RunResult&) {
         // One warning for the one mistake.
         const std::string log = box.read_file("m.log");
         EXPECT_NE(log.find("k value not above 0"), std::string::npos) << log;
         EXPECT_EQ(log.find(quilm_string(txt_out_of_range)), std::string::npos) << log;
       }},
      {"negative interpolation rate",
       "P_Sequence(\"p\",1,-2){ Boundary(\"s\"){ z=10; }; R_Date(\"a\",3000,30){ z=5; };\n"
       "Boundary(\"e\"){ z=0; }; };\n",
       txt_out_of_range,
       {{"qmd.some(function(q) { return q && q.name == 'depthModel'; })", "false"}}},
      {"outlier model that converges too slowly for its run", general_outliers,
       txt_poor_convergence},
      {"sequence that restarts",
       "Sequence(){ Boundary(\"S\"); R_Date(\"a\",3000,30); R_Date(\"b\",2900,30);\n"
       "Boundary(\"E\"); };\n",
       -1,
       {},
       restarts_to_100},
      {"depth model member without a depth",
       "P_Sequence(\"core\",1,1){ Boundary(\"bottom\"){ z=10; }; R_Date(\"a\",3000,30){ z=8; };\n"
       "R_Date(\"b\",2900,30); R_Date(\"c\",2800,30){ z=2; }; Boundary(\"top\"){ z=0; }; };\n",
       txt_depth_missing,
       {},
       said_before_sampling(txt_depth_missing, "R_Date b [4] inside P_Sequence core")},
      {"depths against the order of the members",
       "P_Sequence(\"core\",1,1){ Boundary(\"bottom\"){ z=10; }; R_Date(\"a\",3000,30){ z=2; };\n"
       "R_Date(\"b\",2900,30){ z=5; }; Boundary(\"top\"){ z=0; }; };\n",
       txt_depth_against_order,
       {},
       said_before_sampling(txt_depth_against_order, "R_Date b [4] z=5")},
      // The items are unnamed: the warnings label them by their commands.
      {"sequence written youngest first",
       "Sequence(){ Boundary(); R_Date(2000,25); R_Date(2500,25); R_Date(3000,25); Boundary(); };\n",
       txt_sequence_oldest_first,
       {},
       [](const e2e::Sandbox& box, const e2e::RunResult&) {
         int named = 0;
         for (const auto& line : box.read_lines("m.log")) {
           if (line.find(quilm_string(txt_value_undefined)) == std::string::npos &&
               line.find(quilm_string(txt_constraint_failed)) == std::string::npos)
             continue;
           ++named;
           // An empty name would leave two blanks before the element's number.
           EXPECT_EQ(line.find("  ["), std::string::npos) << line;
         }
         EXPECT_GT(named, 0) << box.read_file("m.log");
       }},
      {"phase with no dates between two boundaries",
       "Sequence(\"s\"){ Boundary(\"start\"); Phase(\"p\"){ }; Boundary(\"end\");\n"
       "R_Date(\"x\",2000,25); Boundary(\"e2\"); };\n",
       txt_phase_empty,
       {},
       said_before_sampling(txt_phase_empty, "p")},
  };
}

class SampledBadInput : public ::testing::TestWithParam<SampledCase> {
 protected:
  static void SetUpTestSuite() {
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  }
};

TEST_P(SampledBadInput, EndsWithSoundResultAndWarning) {
  const SampledCase& k = GetParam();
  e2e::Sandbox box;
  box.write_file("m.quilm", k.model);
  e2e::RunOptions options;
  options.timeout_seconds = 120;
  options.env.push_back({"QUILM_SEED", "7"});
  const e2e::RunResult r = box.run({"-f1", "m.quilm"}, options);
  ASSERT_FALSE(r.timed_out) << k.label;
  EXPECT_EQ(r.status, 0) << k.label << "\n" << r.out << r.err;
  ASSERT_TRUE(box.exists("m.js")) << k.label;
  expect_sound_result(box, "m.js", k.label);
  // Every sampled statement wrote its model description before its results.
  std::vector<std::pair<std::string, std::string>> values = {{"model.element.length > 0", "true"}};
  values.insert(values.end(), k.values.begin(), k.values.end());
  std::vector<std::string> expressions;
  for (const auto& v : values) expressions.push_back(v.first);
  const e2e::JsValues got = e2e::javascript_values(box.path("m.js"), expressions);
  ASSERT_TRUE(got.ok) << k.label << ": " << got.message;
  ASSERT_EQ(got.values.size(), values.size()) << k.label;
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(got.values[i], values[i].second) << k.label << ": " << values[i].first;
  if (k.warning >= 0) {
    const std::string text = quilm_string(k.warning);
    EXPECT_NE(box.read_file("m.log").find(text), std::string::npos)
        << k.label << ": expected \"" << text << "\"\n"
        << box.read_file("m.log");
  }
  // "Done" never passes 100%.
  for (const auto& line : status_figures(r.out)) EXPECT_LE(line[1], 100.0) << r.out;
  if (k.check) k.check(box, r);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampledBadInput, ::testing::ValuesIn(sampled_cases()),
                         label_name<SampledCase>);

}  // namespace
