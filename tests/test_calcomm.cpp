// Model reader: statements of the command language and the trees they build,
// the options block and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dist/calcurve.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "model/reader.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

class ReaderTest : public QuilmTest {
 protected:
  FILE* in_ = nullptr;
  FILE* res_ = nullptr;
  std::vector<CDateGroup*> trees_;

  void SetUp() override {
    QuilmTest::SetUp();
    prompt = 0;
  }
  void TearDown() override {
    for (CDateGroup* t : trees_) delete t;
    trees_.clear();
    QuilmTest::TearDown();
    if (res_) std::fclose(res_);
    if (in_) std::fclose(in_);
  }
  void feed(const std::string& text) {
    if (in_) std::fclose(in_);
    in_ = std::tmpfile();
    std::fputs(text.c_str(), in_);
    std::rewind(in_);
    input = in_;
    reset_evaluate_state();
    reset_reader_state();
  }
  // The next statement's tree (kept until the end of the test).
  CDateGroup* next() {
    CDateGroup* t = read_group();
    if (t) trees_.push_back(t);
    return t;
  }
  CDateGroup* one(const std::string& text) {
    feed(text);
    return next();
  }
  // Reads every statement, deleting each tree as the main loop does.
  void run_all(const std::string& text) {
    feed(text);
    for (int i = 0; i < 1000; i++) {
      CDateGroup* t = read_group();
      if (t) {
        if (t->number_group()) {
          char buf[256];
          t->report_parameters(buf, sizeof buf);
        }
        delete t;
        clear_element_variables();
      } else if (reader.quitcommandline) {
        break;
      }
    }
  }
  static std::string file_text(FILE* f) {
    std::fflush(f);
    std::string s;
    std::rewind(f);
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fseek(f, 0, SEEK_END);
    return s;
  }
  int count_in_log(int text) { return count_of(log_text(), quilm_string(text)); }
  static int count_of(const std::string& s, const std::string& t) {
    int n = 0;
    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) n++;
    return n;
  }
  static std::vector<CDateGroup*> children(CDateGroup* e) {
    std::vector<CDateGroup*> v;
    for (CDateGroup* c = e->first; c && c != e; c = c->next) v.push_back(c);
    return v;
  }
};

// Every typeable keyword of the table makes an element of its op.
TEST_F(ReaderTest, EachKeywordCreatesItsOp) {
  // Left out: ops with their own handling, children that a top-level
  // container absorbs or refuses, and the container itself (PlotWrapper below).
  const std::vector<int> special = {op_year_minus,    op_as_date,   op_end,     op_gap,
                                    op_as_number,     op_offset,    op_options, op_container,
                                    op_outlier_prior, op_curve_gap, op_start,   op_transition};
  int checked = 0;
  for (int op = op_first_code; op <= op_last_code; op++) {
    const std::string kw = quilm_string(op + txt_op_name_base);
    if (kw.find('<') != std::string::npos) continue;
    bool skip = false;
    for (int s : special) skip = skip || s == op;
    if (skip) continue;
    CDateGroup* t = one(kw + "(\"x\");");
    ASSERT_NE(t, nullptr) << kw;
    EXPECT_EQ(t->op, op_container) << kw;
    ASSERT_NE(t->first, nullptr) << kw;
    EXPECT_EQ(t->first->op, op) << kw;
    EXPECT_STREQ(t->first->name, "x") << kw;
    EXPECT_EQ(t->first->next, t) << kw;
    checked++;
  }
  EXPECT_GT(checked, 60);
  // End, Start and Transition are taken only by a boundary.
  for (int op : {op_end, op_start, op_transition}) {
    const std::string kw = quilm_string(op + txt_op_name_base);
    CDateGroup* t = one("Boundary(\"b\"){ " + kw + "(\"x\"); };");
    ASSERT_NE(t, nullptr) << kw;
    ASSERT_NE(t->first, nullptr) << kw;
    ASSERT_NE(t->first->first, nullptr) << kw;
    EXPECT_EQ(t->first->first->op, op) << kw;
    EXPECT_STREQ(t->first->first->name, "x") << kw;
  }
}

// Parameters after the twelfth are not evaluated.
TEST_F(ReaderTest, AtMostTwelveParameters) {
  CDateGroup* t = one("N(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, Frob(1));");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(count_in_log(txt_unknown_command), 1);  // the twelfth is evaluated
  t = one("N(\"n\", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, Frob(1));");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->first->name, "n");
  EXPECT_EQ(count_in_log(txt_unknown_command), 1);  // the thirteenth is not
}

TEST_F(ReaderTest, PrefixesCaseAndUnknownWords) {
  struct Case {
    const char* word;
    int op;
  } cases[] = {{"r_date", op_c14_bp},
               {"SEQ", op_ordered_group},
               {"r_d", op_c14_bp},
               {"PHASE", op_group},
               {"c14_date", op_c14_bp}};
  for (const Case& c : cases) {
    CDateGroup* t = one(std::string(c.word) + "(\"a\", 100, 20);");
    ASSERT_NE(t, nullptr) << c.word;
    ASSERT_NE(t->first, nullptr) << c.word;
    EXPECT_EQ(t->first->op, c.op) << c.word;
  }
  // Two letters that only begin a keyword, and a word of no keyword.
  CDateGroup* t = one("Ph(\"a\");");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->op, op_unknown);
  EXPECT_STREQ(t->name, "Ph");
  t = one("Frobnicate(1, 2);");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->op, op_unknown);
  EXPECT_EQ(count_in_log(txt_unknown_command), 2);
  // Inside a group the unknown element is not placed; the rest is.
  t = one("Phase(\"p\"){ Frob(1); R_Date(\"a\", 100, 20); };");
  ASSERT_NE(t, nullptr);
  CDateGroup* p = t->first;
  ASSERT_EQ(children(p).size(), 1u);
  EXPECT_EQ(p->first->op, op_c14_bp);
  EXPECT_EQ(count_in_log(txt_unknown_command), 3);
}

TEST_F(ReaderTest, ValueFunctionsAndNoTree) {
  feed("x = calBP(100); AD(100); BC(100); 5;");
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);
  std::string s = file_text(log_);
  EXPECT_NE(s.find("1850.5"), std::string::npos);
  EXPECT_NE(s.find("100.5"), std::string::npos);
  EXPECT_NE(s.find("-98.5"), std::string::npos);
  // The evaluator's own function "exp" comes before the command word Exp.
  feed("exp(0);");
  EXPECT_EQ(next(), nullptr);
  feed("exit(); N(\"a\", 1, 2);");
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(reader.quitcommandline, 1);
}

TEST_F(ReaderTest, ItemParametersAndDefaults) {
  struct Case {
    const char* text;
    int op;
    double value, error, res, extra;
  } cases[] = {
      {"N(\"n\", 100, 20);", op_normal, 100, 20, 2, 0},
      {"T(\"t\", 0, 20);", op_student_t, 0, 20, 1, 0},
      {"Top_Hat(\"h\", 1000, 50);", op_tophat, 1000, 50, 0.5, 0},
      {"U(\"u\", 1000, 2000);", op_uniform, 1000, 2000, 10, 0},
      {"Poisson(\"p\", 5);", op_poisson, 5, 0, 0, 0},
      {"LnN(\"l\", 2, 1);", op_lognormal, 2, 1, 0.07, 0},
      {"Exp(\"e\", 1, 100, 200);", op_exponential, 100, 200, 1, 1},
      {"N(\"n\", 1, 2, 3, 4);", op_normal, 1, 2, 4, 3},
      {"C_Date(\"c\", 1000, 10);", op_calendar_date, 1000, 10, 10, 0},
      {"R_Date(\"r\", 3000, 30);", op_c14_bp, 3000, 30, 30, 0},
  };
  for (const Case& c : cases) {
    CDateGroup* t = one(c.text);
    ASSERT_NE(t, nullptr) << c.text;
    CDateGroup* e = t->first;
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(e->op, c.op) << c.text;
    EXPECT_NEAR(e->item_value, c.value, 1e-9) << c.text;
    EXPECT_NEAR(e->item_error, c.error, 1e-9) << c.text;
    EXPECT_NEAR(e->item_res, c.res, 1e-9) << c.text;
    EXPECT_NEAR(e->item_extra, c.extra, 1e-9) << c.text;
  }
  // A Student t's scale has its default (1), so T(5) of an outlier model
  // lacks nothing; without its degrees of freedom it does.
  one("T(5);");
  EXPECT_EQ(count_in_log(txt_param_missing), 0);
  one("T();");
  EXPECT_EQ(count_in_log(txt_param_missing), 1);
  // A bare undeclared name names the element; for Date it is the value.
  CDateGroup* t = one("R_Date(abc, 100, 20);");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->first->name, "abc");
  t = one("Date(abc);");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->first, nullptr);
  EXPECT_EQ(t->first->op, op_expression);
  EXPECT_EQ(t->first->operator_char, '=');
  EXPECT_STREQ(t->first->name, "=abc");
  EXPECT_EQ(t->first->type, time_date);
}

TEST_F(ReaderTest, NestingGapsAndOffsets) {
  CDateGroup* t =
      one("Sequence(\"s\"){ Boundary(\"b1\"); Phase(\"p\"){ R_Date(\"a\", 100, 20); "
          "R_Date(\"b\", 120, 20); }; Gap(50, 10); Boundary(\"b2\"); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->op, op_container);
  CDateGroup* s = t->first;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->op, op_ordered_group);
  EXPECT_EQ(s->parent, t);
  auto kids = children(s);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->op, op_boundary);
  EXPECT_EQ(kids[1]->op, op_group);
  EXPECT_EQ(kids[2]->op, op_boundary);
  EXPECT_EQ(kids[0]->previous, s);
  EXPECT_EQ(kids[2]->next, s);
  // The gap went to the last suitable child before it: the phase.
  EXPECT_EQ(kids[1]->gap, 50);
  EXPECT_EQ(kids[1]->gerror, 10);
  auto inner = children(kids[1]);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_STREQ(inner[0]->name, "a");
  EXPECT_STREQ(inner[1]->name, "b");
  EXPECT_EQ(inner[1]->parent, kids[1]);

  // Offsets: on an item directly, in a group to its last item.
  t = one(
      "Phase(){ R_Date(\"a\", 100, 20){ Offset(5, 1); }; R_Date(\"b\", 1, 1); Offset(7, 2); };");
  ASSERT_NE(t, nullptr);
  kids = children(t->first);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->offset, 5);
  EXPECT_EQ(kids[0]->oerror, 1);
  EXPECT_EQ(kids[1]->offset, 7);
  EXPECT_EQ(kids[1]->oerror, 2);

  // A gap after the last element of an ordered group is cleared when the
  // group is placed.
  t = one("Phase(){ Sequence(){ R_Date(\"a\", 1, 1); Gap(10); }; };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->first->gap, 0);

  // Under V_Sequence an item without gap error gets the resolution.
  const int before = count_in_log(txt_gap_error);
  t = one("V_Sequence(){ R_Date(\"a\", 100, 20); R_Date(\"b\", 100, 20); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->gerror, resol);
  EXPECT_EQ(count_in_log(txt_gap_error), before + 1);
  // A gap of error 0 there is raised to the resolution too.
  t = one("V_Sequence(){ R_Date(\"a\", 100, 20); Gap(10); R_Date(\"b\", 100, 20); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->gap, 10);
  EXPECT_EQ(t->first->first->gerror, resol);
  EXPECT_EQ(count_in_log(txt_gap_error), before + 2);
}

TEST_F(ReaderTest, MultipliersOutliersAndRefusedChildren) {
  // The group's factor and its error reach the children placed after them.
  CDateGroup* t =
      one("Phase(){ R_Date(\"a\", 1, 1); Factor(\"2\"); Error(\"50%\"); R_Date(\"b\", 1, 1); };");
  ASSERT_NE(t, nullptr);
  auto placed = children(t->first);
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0]->multiplier, 1);
  EXPECT_EQ(placed[3]->multiplier, 2);
  EXPECT_EQ(placed[3]->merror, 1);

  t = one("Phase(){ R_Date(\"a\", 1, 1); R_Date(\"b\", 1, 1); Outlier(0.05); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(children(t->first)[1]->outlier_prior, 0.05);
  EXPECT_EQ(children(t->first)[0]->outlier_prior, 0);

  t = one("R_Date(\"a\", 1, 1){ Outlier(\"General\", 0.05); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->outlier_prior, 0.05);
  ASSERT_NE(t->first->outlier_name, nullptr);
  EXPECT_STREQ(t->first->outlier_name, "General");

  // A weighted mean takes the outlier prior itself, with its model.
  t = one("R_Combine(\"c\"){ R_Date(\"a\", 1, 1); Outlier(\"G\", 0.2); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->outlier_prior, 0.2);
  ASSERT_NE(t->first->outlier_name, nullptr);
  EXPECT_STREQ(t->first->outlier_name, "G");
  EXPECT_EQ(t->first->first->outlier_prior, 0);

  // An outlier command without a probability questions the last element;
  // a second one takes the question back.
  t = one("Phase(){ R_Date(\"a\", 1, 1); R_Date(\"b\", 1, 1); Outlier(); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->last->question, 1);
  EXPECT_EQ(t->first->first->question, 0);
  t = one("Phase(){ R_Date(\"a\", 1, 1); Outlier(); Outlier(); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->last->question, 0);

  const int refused = count_in_log(txt_not_accepted);
  t = one("R_Combine(\"c\"){ R_Date(\"a\", 100, 20); N(\"x\", 1, 2); End(\"e\"); };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(children(t->first).size(), 1u);
  EXPECT_EQ(count_in_log(txt_not_accepted), refused + 2);
  // A reservoir offset after an element that is no curve: refused by that
  // element; in a group without children, by the group.
  t = one("Phase(){ R_Date(\"a\", 1, 1); Reservoir(3, 4); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->gap, 0);
  ASSERT_EQ(children(t->first).size(), 1u);
  const std::string by_item = std::string(p_op_name(op_curve_gap)) + " " +
                              quilm_string(txt_inside) + " " + p_op_name(op_c14_bp);
  EXPECT_EQ(count_of(log_text(), by_item), 1);
  t = one("Phase(){ Reservoir(3, 4); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first, nullptr);
  EXPECT_EQ(count_in_log(txt_not_accepted), refused + 4);
}

// A multiplier's value is its name in quotes. Written as a number, or
// inside an item's own braces, it changes nothing, and the warning names the
// receiver and the form that is read.
TEST_F(ReaderTest, MultiplierNotReadIsSaidAndChangesNothing) {
  CDateGroup* t = one("Group(\"g\"){ Factor(2); Error(0.1); N(\"n\", 100, 10); };");
  ASSERT_NE(t, nullptr);
  auto placed = children(t->first);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[2]->multiplier, 1);
  EXPECT_EQ(placed[2]->merror, 0);
  const std::string said = quilm_string(txt_multiplier_not_read);
  EXPECT_EQ(count_of(log_text(), said + " - g: Factor(\"2\")"), 1) << log_text();
  EXPECT_EQ(count_of(log_text(), said + " - g: Error(\"0.1\")"), 1) << log_text();

  t = one("R_Date(\"r\", 2500, 30){ Factor(\"2\"); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->multiplier, 1);
  EXPECT_EQ(count_of(log_text(), std::string(quilm_string(txt_multiplier_in_item)) + " - r"), 1)
      << log_text();
}

TEST_F(ReaderTest, CurveReservoirAndMix) {
  CDateGroup* t = one("Curve(\"c\", \"x.14c\"){ Reservoir(100, 20); Delta_R(\"d\", 5, 2); };");
  ASSERT_NE(t, nullptr);
  CDateGroup* c = t->first;
  EXPECT_EQ(c->op, op_curve);
  EXPECT_STREQ(c->filename, "x.14c");
  EXPECT_EQ(c->gap, 100);
  EXPECT_EQ(c->gerror, 20);
  EXPECT_EQ(c->offset, 5);
  EXPECT_EQ(c->oerror, 2);
  // A reservoir command after the curve in a group reaches the curve with its values.
  t = one("Phase(){ Curve(\"c\", \"x.14c\"); Reservoir(30, 3); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->gap, 30);
  EXPECT_EQ(t->first->first->gerror, 3);
  t = one("Mix_Curves(\"m\", \"a\", \"b\", 40, 10);");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->first->name1, "a");
  EXPECT_STREQ(t->first->name2, "b");
  EXPECT_EQ(t->first->mix, 40);
  EXPECT_EQ(t->first->mix_error, 10);
}

TEST_F(ReaderTest, PropertiesListsAndBlocks) {
  CDateGroup* t = one("R_Date(\"a\", 100, 20){ z = 12; colour = \"red\"; flag = TRUE; };");
  ASSERT_NE(t, nullptr);
  CDateGroup* a = t->first;
  EXPECT_EQ(a->z, 12);
  ASSERT_EQ(a->count_data(), 3);
  EXPECT_STREQ(a->data->name, "z");
  result* r = a->find_data("=colour");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, result_string);
  EXPECT_STREQ(r->text, "red");
  r = a->find_data("=Year");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->real, 1950.5);
  // Property names and the names of a block's records keep 39 characters.
  const std::string long_name(50, 'q');
  t = one("Phase(){ " + long_name + " = 1; };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->first->count_data(), 1);
  EXPECT_EQ(std::string(t->first->data->name), long_name.substr(0, 39));
  t = one("P(\"g\", 0, 10, {N(\"" + long_name + "\", 1, 2)});");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->first->first, nullptr);
  EXPECT_EQ(t->first->first->op, op_value_block);
  ASSERT_EQ(t->first->first->count_data(), 1);
  EXPECT_EQ(std::string(t->first->first->data->name), long_name.substr(0, 39));

  // A call with a block of two calls: two children in order.
  t = one("Phase(\"p\"){ N(\"x\", 1, 2); N(\"y\", 3, 4); };");
  auto kids = children(t->first);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_STREQ(kids[0]->name, "x");
  EXPECT_STREQ(kids[1]->name, "y");

  // A list as a grid distribution's values.
  t = one("P(\"g\", 0, 10, [1, 2, q]);");
  ASSERT_NE(t, nullptr);
  CDateGroup* g = t->first;
  EXPECT_EQ(g->op, op_grid_distribution);
  ASSERT_NE(g->first, nullptr);
  EXPECT_EQ(g->first->op, op_value_list);
  ASSERT_EQ(g->first->count_data(), 3);
  ttdataholder* third = g->first->data->next->next;
  EXPECT_STREQ(third->name, "");
  ASSERT_EQ(third->datum.type, result_group);
  EXPECT_EQ(third->datum.group->operator_char, '=');
  EXPECT_NEAR(g->item_res, 5, 1e-12);
  t = one("P(\"g\", 0, 10, [1, , 3]);");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->first->first->count_data(), 1);
  EXPECT_NEAR(t->first->item_res, 0.1, 1e-12);
  // Statements after these still read cleanly (the list's reference is freed).
  EXPECT_EQ(one("5;"), nullptr);
}

TEST_F(ReaderTest, ExpressionElements) {
  CDateGroup* t = one("First(a + b + c);");
  ASSERT_NE(t, nullptr);
  CDateGroup* plus = t->first->first;
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->op, op_expression);
  EXPECT_EQ(plus->operator_char, '+');
  auto kids = children(plus);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_STREQ(kids[0]->name, "=a");
  EXPECT_STREQ(kids[2]->name, "=c");

  t = one("First(a > b);");
  ASSERT_NE(t, nullptr);
  CDateGroup* lt = t->first->first;
  EXPECT_EQ(lt->operator_char, '<');
  EXPECT_EQ(lt->effective_op(), op_ordered_group);
  EXPECT_STREQ(lt->first->name, "=b");

  t = one("First(sqrt(a) * 2);");
  ASSERT_NE(t, nullptr);
  CDateGroup* times = t->first->first;
  EXPECT_EQ(times->operator_char, '*');
  EXPECT_EQ(times->first->operator_char, 'Q');
  EXPECT_EQ(times->last->operator_char, '$');
  EXPECT_EQ(times->last->constant.real, 2);

  // Age: Year minus the parameter, as a date.
  t = one("Age(\"g\", 10);");
  ASSERT_NE(t, nullptr);
  CDateGroup* age = t->first;
  EXPECT_EQ(age->operator_char, '-');
  EXPECT_STREQ(age->name, "g");
  EXPECT_EQ(age->type, time_date);
  EXPECT_STREQ(age->first->name, "=Year");

  // The same element twice: the second use is a reference, not a second owner.
  feed("{ var(x); x = R_Date(\"r\", 100, 20); Sum(x + x); };");
  CDateGroup* u = next();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->number_group(), 1);
}

TEST_F(ReaderTest, ReferencesResolveByName) {
  CDateGroup* t = one("Phase(){ R_Date(\"a\", 100, 20); Date(a + 10); Boundary(\"=a\"); };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->number_group(), 1);
  auto kids = children(t->first);
  ASSERT_EQ(kids.size(), 3u);
  const int a = kids[0]->number;
  EXPECT_GT(a, 0);
  EXPECT_EQ(kids[1]->first->number, a);  // the "=a" node of the expression
  EXPECT_EQ(kids[2]->number, a);
  EXPECT_NE(kids[2]->own_number, a);
  EXPECT_EQ(count_in_log(txt_duplicate_name), 0);
  EXPECT_EQ(count_xrefboundaries, 0);
  // A date or number named after a bare reference keeps what it refers to.
  for (const char* text : {"Phase(){ R_Date(\"a\", 100, 20); Date(\"d\", a); };",
                           "Phase(){ R_Date(\"a\", 100, 20); Number(\"d\", a); };"}) {
    t = one(text);
    ASSERT_NE(t, nullptr) << text;
    ASSERT_EQ(t->number_group(), 1) << text;
    kids = children(t->first);
    ASSERT_EQ(kids.size(), 2u) << text;
    EXPECT_STREQ(kids[1]->name, "d") << text;
    ASSERT_NE(kids[1]->first, nullptr) << text;
    EXPECT_EQ(kids[1]->first->number, kids[0]->number) << text;
  }
  // References to a boundary are counted.
  t = one("Sequence(){ Boundary(\"b\"); R_Date(\"a\", 100, 20); Boundary(\"=b\"); };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(t->first->last->number, t->first->first->number);
  EXPECT_EQ(count_xrefboundaries, 1);
  // "@a": the posterior of a as the prior of a file distribution.
  t = one("Phase(){ R_Date(\"a\", 100, 20); Prior(\"@a\", \"f.prior\"); };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->number_group(), 1);
  kids = children(t->first);
  EXPECT_EQ(kids[1]->prior_number, kids[0]->number);
  EXPECT_EQ(kids[1]->prior_posterior, 1);
  EXPECT_STREQ(kids[1]->filename, "f.prior");
  // Two unrelated elements of one name: one warning; at most three per statement.
  t = one("Phase(){ N(\"d\", 1, 1); N(\"d\", 1, 1); };");
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(count_in_log(txt_duplicate_name), 1);
  t =
      one("Phase(){ N(\"e\", 1, 1); N(\"e\", 1, 1); N(\"e\", 1, 1); N(\"e\", 1, 1); N(\"e\", 1, "
          "1); };");
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(count_in_log(txt_duplicate_name), 4);
}

// Plot typed at the top of a statement is that statement's container: the
// tree is the Plot itself, it takes no number, and names resolve across all of
// the statement's elements.
TEST_F(ReaderTest, PlotWrapperIsTheStatementsContainer) {
  const std::string sequence =
      "Sequence(\"Site\"){ Boundary(\"Start\"); Phase(\"P\"){ R_Date(\"a\", 3000, 30); "
      "R_Date(\"b\", 2950, 30); }; Boundary(\"End\"); };";
  const std::string difference = "Difference(\"Duration\", \"End\", \"Start\");";
  struct Case {
    const char* call;
    const char* name;
  } cases[] = {{"Plot()", ""}, {"Plot(\"Site model\")", "Site model"}, {"PLOT()", ""}};
  for (const Case& c : cases) {
    const int first = dgmax;
    CDateGroup* t = one(std::string(c.call) + "{ " + sequence + difference + " };");
    ASSERT_NE(t, nullptr) << c.call;
    EXPECT_EQ(t->op, op_container) << c.call;
    EXPECT_STREQ(t->name, c.name);
    EXPECT_EQ(t->parent, nullptr);
    auto kids = children(t);
    ASSERT_EQ(kids.size(), 2u) << c.call;
    EXPECT_EQ(kids[0]->op, op_ordered_group);
    EXPECT_EQ(kids[1]->op, op_minus);
    ASSERT_EQ(t->number_group(), 1);
    EXPECT_EQ(t->number, 0);
    auto seq = children(kids[0]);
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(kids[0]->number, first);
    EXPECT_EQ(seq[0]->number, first + 1);   // Start
    EXPECT_EQ(seq[2]->number, first + 5);   // End, after P, a and b
    EXPECT_EQ(kids[1]->number, first + 6);  // Duration
    EXPECT_EQ(kids[1]->number1, seq[2]->number);
    EXPECT_EQ(kids[1]->number2, seq[0]->number);
    EXPECT_EQ(kids[1]->type, time_interval) << c.call;
  }
  EXPECT_EQ(count_in_log(txt_pair_name), 0);
  EXPECT_EQ(count_in_log(txt_duplicate_name), 0);
  // Without the wrapper the Difference is a statement of its own and finds neither.
  feed(sequence + difference);
  ASSERT_NE(next(), nullptr);
  CDateGroup* t = next();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(t->first->number1, 0);
  EXPECT_EQ(t->first->number2, 0);
  EXPECT_EQ(count_in_log(txt_pair_name), 1);
  // The wrapper alone is an empty container.
  t = one("Plot() { };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->op, op_container);
  EXPECT_EQ(t->first, nullptr);
}

// Inside a group a Plot is a container like any other: its elements are
// numbered in the group's walk and found by name, the Plot itself takes no
// number; a derived element refuses it, and it refuses a gap or an outlier
// probability.
TEST_F(ReaderTest, PlotNestedInAGroup) {
  CDateGroup* t =
      one("Phase(\"P\"){ Plot(\"inner\"){ R_Date(\"a\", 3000, 30); R_Date(\"c\", 2900, 30); }; "
          "R_Date(\"b\", 2950, 30); Difference(\"d\", \"a\", \"b\"); };");
  ASSERT_NE(t, nullptr);
  CDateGroup* phase = t->first;
  auto kids = children(phase);
  ASSERT_EQ(kids.size(), 3u);
  CDateGroup* plot = kids[0];
  EXPECT_EQ(plot->op, op_container);
  EXPECT_STREQ(plot->name, "inner");
  EXPECT_EQ(plot->parent, phase);
  auto inner = children(plot);
  ASSERT_EQ(inner.size(), 2u);
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(plot->number, 0);
  EXPECT_EQ(inner[0]->number, phase->number + 1);
  EXPECT_EQ(inner[1]->number, phase->number + 2);
  EXPECT_EQ(kids[1]->number, phase->number + 3);
  EXPECT_EQ(kids[2]->number1, inner[0]->number);
  EXPECT_EQ(kids[2]->number2, kids[1]->number);
  EXPECT_EQ(count_in_log(txt_pair_name), 0);

  const int refused = count_in_log(txt_not_accepted);
  t = one("Combine(\"C\"){ Plot(){ R_Date(\"d\", 3000, 30); }; R_Date(\"e\", 2950, 30); };");
  ASSERT_NE(t, nullptr);
  kids = children(t->first);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_STREQ(kids[0]->name, "e");
  EXPECT_EQ(count_in_log(txt_not_accepted), refused + 1);
  t = one("Plot(){ Gap(10); R_Date(\"f\", 3000, 30); Outlier(0.05); };");
  ASSERT_NE(t, nullptr);
  kids = children(t);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->gap, 0);
  EXPECT_EQ(kids[0]->outlier_prior, 0);
  EXPECT_EQ(count_in_log(txt_not_accepted), refused + 3);
}

TEST_F(ReaderTest, KernelDefaultsAreBuiltDirectly) {
  CDateGroup* t = one("KDE_Model(\"k\\\"); Foo(\"){ R_Date(\"a\", 100, 20); };");
  ASSERT_NE(t, nullptr);
  CDateGroup* k = t->first;
  EXPECT_EQ(k->op, op_kde_model);
  ASSERT_NE(k->first, nullptr);
  CDateGroup* pairing = k->first;
  EXPECT_EQ(pairing->op, op_container);
  auto two = children(pairing);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->op, op_normal);
  EXPECT_EQ(std::string(two[0]->name), std::string(k->name) + "_Kernel");
  EXPECT_EQ(two[0]->item_value, 0);
  EXPECT_EQ(two[0]->item_error, 1);
  EXPECT_EQ(two[1]->op, op_uniform);
  EXPECT_EQ(two[1]->item_value, 0);
  EXPECT_EQ(two[1]->item_error, 1);
  // The quote in the name made no command: no unknown-word warning.
  EXPECT_EQ(count_in_log(txt_unknown_command), 0);
  auto kids = children(k);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[1]->op, op_c14_bp);
  // Given kernel and scale elements are used as they are.
  t = one("KDE_Plot(\"p\", T(0, 1), U(0, 4));");
  ASSERT_NE(t, nullptr);
  two = children(t->first->first);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->op, op_student_t);
  EXPECT_EQ(two[1]->op, op_uniform);
  EXPECT_EQ(two[1]->item_error, 4);
}

TEST_F(ReaderTest, OutlierModel) {
  CDateGroup* t = one("Outlier_Model(\"General\", T(5), U(0, 4), \"T\");");
  ASSERT_NE(t, nullptr);
  CDateGroup* m = t->first;
  EXPECT_EQ(m->op, op_outlier_model);
  EXPECT_EQ(m->outlier_type, 't');
  auto kids = children(m);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->op, op_student_t);
  EXPECT_EQ(kids[1]->op, op_uniform);
  t = one("Outlier_Model(\"S\", N(0, 2), 0, \"s\");");
  ASSERT_NE(t, nullptr);
  kids = children(t->first);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(t->first->first, t->first->last);
  EXPECT_EQ(t->first->outlier_type, 's');
  // The outlier model is found by name from the elements that use it.
  t =
      one("Phase(){ Outlier_Model(\"G\", T(5), U(0, 4), \"t\"); "
          "R_Date(\"a\", 1, 1){ Outlier(\"G\", 0.05); }; };");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->number_group(), 1);
  EXPECT_EQ(t->first->last->outlier_model, t->first->first->number);
}

class OptionsTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    res_ = std::tmpfile();
    reportfile = res_;
    std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
  }
  int reloads() { return count_of(file_text(res_), "calib[0]={};"); }
};

TEST_F(OptionsTest, EverySettingOfTheBlock) {
  struct Case {
    const char* assignment;
    std::function<bool()> check;
    int reload;
  } cases[] = {
      {"Cubic = FALSE", [] { return cubic == 0; }, 1},
      {"BCAD = FALSE", [] { return bcad == 0; }, 0},
      {"PlusMinus = TRUE", [] { return sign == 1; }, 0},
      {"UniformSpanPrior = FALSE",
       [] { return uniform_span == 0 && uniform_span_limits == 0 && uniform_span_groups == 0; }, 0},
      {"UniformSpanLimits = 3", [] { return uniform_span_limits == 3; }, 0},
      {"UniformSpanGroups = 4", [] { return uniform_span_groups == 4; }, 0},
      {"kIterations = 12.7", [] { return default_iterations == 12; }, 0},
      {"SD1 = FALSE", [] { return sd[1] == 0; }, 0},
      {"SD2 = FALSE", [] { return sd[2] == 0; }, 0},
      {"SD3 = TRUE", [] { return sd[3] == 1; }, 0},
      {"Round = FALSE", [] { return round_it == 0; }, 0},
      {"RoundBy = 10", [] { return round_by == 10; }, 0},
      {"WholeRange = TRUE", [] { return wholerange == 1; }, 0},
      {"Resolution = 10", [] { return resol == 10; }, 1},
      {"ConvergenceData = TRUE", [] { return include_conv == 1; }, 0},
      {"Year = 2000", [] { return year == 2000; }, 0},
      {"RawData = TRUE", [] { return rawdata == 1; }, 1},
      {"UseF14C = FALSE", [] { return use_fm == 0; }, 0},
      {"Intercept = TRUE", [] { return probrange == 0; }, 0},
      {"Ensembles = 7", [] { return ensembles == 7; }, 0},
      {"Timescale = \"x\"", [] { return true; }, 0},
      {"Curve = \"" QUILM_RUNFILES_DIR "/marine20.14c\"",
       [] { return std::strstr(calfilename, "marine20") != nullptr; }, 1},
  };
  for (const Case& c : cases) {
    const int before = reloads();
    const std::string text = std::string("Options(){ ") + c.assignment + "; };";
    EXPECT_EQ(one(text), nullptr) << c.assignment;
    EXPECT_TRUE(c.check()) << c.assignment;
    EXPECT_EQ(reloads() - before, c.reload) << c.assignment;
    EXPECT_EQ(defining_options, 0);
  }
  // Each block rebuilt the reference line and wrote it.
  EXPECT_EQ(count_of(file_text(res_), "qmd[0].ref="), int(sizeof cases / sizeof cases[0]));
}

TEST_F(OptionsTest, SeveralCurveOptionsReloadOnce) {
  EXPECT_EQ(one("Options(){ Resolution = 10; Cubic = FALSE; BCAD = FALSE; };"), nullptr);
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(resol, 10);
  EXPECT_EQ(bcad, 0);
  // The reference line was rebuilt with the new resolution.
  EXPECT_NE(std::string(calref).find(std::string(quilm_string(txt_ref_resolution)) + ":10"),
            std::string::npos);
  EXPECT_NE(file_text(res_).find(std::string("qmd[0].ref=\"") + esc_str(calref)),
            std::string::npos);
}

TEST_F(OptionsTest, RefusedValuesKeepTheOldSetting) {
  const double r0 = resol;
  const int64_t i0 = default_iterations;
  EXPECT_EQ(one("Options(){ Resolution = 0; Resolution = -5; };"), nullptr);
  EXPECT_EQ(resol, r0);
  EXPECT_EQ(count_in_log(txt_bad_resolution), 2);
  EXPECT_EQ(reloads(), 0);
  EXPECT_EQ(one("Options(){ kIterations = 0; kIterations = -3; kIterations = 1e17; };"), nullptr);
  EXPECT_EQ(default_iterations, i0);
  EXPECT_EQ(count_in_log(txt_bad_iterations), 3);
  EXPECT_EQ(one("Options(){ RoundBy = 1e30; BCAD = \"no\"; };"), nullptr);
  EXPECT_EQ(round_by, 0);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(count_in_log(txt_option_kind), 2);
}

TEST_F(OptionsTest, InsideAnElementOrHiddenByAVariable) {
  CDateGroup* t = one("Phase(){ Options(){ BCAD = FALSE; }; R_Date(\"a\", 1, 1); };");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(count_in_log(txt_options_inside), 1);
  feed("var(Resolution); Options(){ Resolution = 10; };");
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(resol, 5);
  EXPECT_EQ(reloads(), 0);
}

// No statement sequence, however malformed, crashes or leaks.
TEST_F(ReaderTest, MalformedSequences) {
  const char* texts[] = {
      "Sequence({;",
      "N(,,,);",
      "[,];",
      "{,};",
      "{ N(1, 2), R_Date(\"a\", 1, 2) };",
      "Sum(Sum(Sum()));",
      "x &= y;",
      "R_Date(\"a\", 1, 2) &= N(1, 2);",
      "Options(){ Options(){ Year = 1; }; };",
      "var(a); a = N(1, 2); Sum(a, a); a + a; Phase(a){ a; };",
      "{ var(b); b = Phase(); b{ b; }; Phase(b); Sum(b); };",
      "if (q > 1) { N(1, 2); } else { U(1, 2); };",
      "while (N(1, 2)) { break; };",
      "Outlier_Model(\"m\", 5, N(1, 2), 3);",
      "KDE_Model(N(1, 2), U(3, 4), T(1));",
      "Difference(\"d\", \"d\", \"d\"); Shift(\"s\", \"t\", \"u\"); Shift(\"t\", \"s\", \"s\");",
      "Gap(); Offset(); Outlier(); Reservoir(); Delta_R(); Factor(\"x\"); Error(\"%\");",
      "R_Combine(){ Gap(5); Phase(); };",
      "Boundary(Boundary(Boundary()));",
      "Date(N(1,2)); Number(R_Date(\"x\", 1, 2)); Age(U(1, 2));",
      "A(1)(2)(3);",
      "P(\"g\", 0, 0, [N(1, 2), [3], {4}]);",
      ")))); N(1, 2);",
      "Sequence(){ Sequence(){ Sequence(){ Gap(-5, -1); }; }; };",
      "V_Sequence(){ Gap(1, -2); R_Date(\"a\", 1, -2); };",
      ("Phase(\"p\"){ R_Date(\"p\", 1, 2); R_Date(\"p\", 1, 2); R_Date(\"p\", 1, 2); "
       "R_Date(\"p\", 1, 2); R_Date(\"p\", 1, 2); };"),
  };
  // Whatever a malformed statement made is freed: no element outlives it.
  ASSERT_EQ(live_group_count(), 0u);
  for (const char* t : texts) {
    run_all(t);
    EXPECT_EQ(live_group_count(), 0u) << t;
  }
}

}  // namespace
