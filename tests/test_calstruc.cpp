// Element tree: classes, placing rules, numbering into the element tables,
// report kinds, parameter text and property look-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/quilm_state.h"

namespace {

class TreeTest : public QuilmTest {
 protected:
  int warnings(int text) {
    const std::string s = log_text();
    const std::string t = quilm_string(text);
    int c = 0;
    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) c++;
    return c;
  }
  static CDateGroup* item(int op, const char* name, double v = 100, double e = 20) {
    CDateGroup* g = new CDateGroup(op, name);
    g->fill_item(v, e, 0);
    return g;
  }
  // A sequence s of a boundary, a radiocarbon date and a boundary, placed in top.
  static CDateGroup* dated_sequence(CDateGroup* top) {
    CDateGroup* seq = new CDateGroup(op_ordered_group, "s");
    seq->add_group(new CDateGroup(op_boundary, "b1"));
    seq->add_group(item(op_c14_bp, "a"));
    seq->add_group(new CDateGroup(op_boundary, "b2"));
    top->add_group(seq);
    return seq;
  }
  static std::string params(CDateGroup* g) {
    char buf[512];
    g->report_parameters(buf, sizeof buf);
    return buf;
  }
};

TEST_F(TreeTest, ClassesAndEffectiveOps) {
  struct Case {
    int op, cls;
  } cases[] = {{op_year_minus, optype_none},
               {op_group_precedes_children, optype_group},
               {op_value_list, optype_setting},
               {op_boundary, optype_boundary},
               {op_expression, optype_derived},
               {op_calendar_date, optype_item},
               {op_correlation, optype_pair},
               {op_as_date, optype_none},
               {op_unknown, optype_none},
               {op_as_number, optype_none},
               {op_container, optype_group},
               {op_outlier_model, optype_setting},
               {op_c14_bp, optype_item},
               {op_posterior_report, optype_none},
               {op_plus, optype_pair},
               {op_boundary_gaussian, optype_boundary},
               {op_transition, optype_derived},
               {op_reference, optype_item},
               {op_boundary_ramp, optype_boundary},
               {107, optype_none},
               {-1, optype_none}};
  for (const Case& c : cases) EXPECT_EQ(op_type(c.op), c.cls) << c.op;
  CDateGroup a(op_group_precedes_children_alias, ""), b(op_group_follows_children_alias, ""),
      x(op_expression, "");
  EXPECT_EQ(a.effective_op(), op_group_precedes_children);
  EXPECT_EQ(b.effective_op(), op_group_follows_children);
  const char chars[] = {'&', '<', '|', '+'};
  const int ops[] = {op_likelihood_product, op_ordered_group, op_sum, op_expression};
  for (int i = 0; i < 4; i++) {
    x.operator_char = chars[i];
    EXPECT_EQ(x.effective_op(), ops[i]);
  }
  // Construction values.
  CDateGroup d(op_axis, nullptr);
  EXPECT_STREQ(d.name, "");
  EXPECT_EQ(d.z, undefined_value);
  EXPECT_EQ(d.multiplier, 1.0);
  EXPECT_EQ(d.axis_from, 30001);
  EXPECT_EQ(d.edge_shape, 't');
  EXPECT_EQ(d.type, report_type(op_axis));
}

TEST_F(TreeTest, FillItemReversesErrorsInBP) {
  CDateGroup c(op_calendar_date, "c");
  c.fill_item(1000, 10, 30);
  EXPECT_EQ(c.item_value, 1000);
  EXPECT_EQ(c.item_error, 10);
  EXPECT_EQ(c.item_res, 30);
  bcad = 0;
  c.fill_item(1000, 10, 30);
  EXPECT_EQ(c.item_value, present - 1000);
  EXPECT_EQ(c.item_error, 30);
  EXPECT_EQ(c.item_res, 10);
}

// A child that already has a parent, is the receiver or an ancestor of it is
// left alone: no second owner, no ring, nothing deleted.
TEST_F(TreeTest, AddGroupIgnoresPlacedSelfAndAncestors) {
  CDateGroup* top = new CDateGroup(op_container, "");
  CDateGroup* phase = new CDateGroup(op_group, "p");
  top->add_group(phase);
  EXPECT_EQ(add_success_level, 1);
  CDateGroup* a = item(op_c14_bp, "a");
  phase->add_group(a);
  EXPECT_EQ(add_success_level, 1);
  top->add_group(a);  // already placed
  EXPECT_EQ(add_success_level, 0);
  EXPECT_EQ(a->parent, phase);
  phase->add_group(phase);  // itself
  EXPECT_EQ(add_success_level, 0);
  phase->add_group(top);  // its own ancestor
  EXPECT_EQ(add_success_level, 0);
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(phase->child_count(), 1);
  EXPECT_EQ(top->child_count(), 1);
  EXPECT_TRUE(group_alive(a));
  delete top;
  EXPECT_FALSE(group_alive(a));
}

TEST_F(TreeTest, AddGroupAbsorbsAndRefuses) {
  CDateGroup* r = item(op_c14_bp, "r");
  r->add_group(item(op_gap, "", 40, 4));
  EXPECT_EQ(add_success_level, 2);
  EXPECT_EQ(r->gap, 40);
  r->add_group(item(op_offset, "", 3, 1));
  EXPECT_EQ(r->offset, 3);
  r->add_group(item(op_normal, "n"));  // an item takes no other child
  EXPECT_EQ(add_success_level, 0);
  EXPECT_EQ(r->first, nullptr);
  delete r;

  // Negative errors of an item are made positive with a warning.
  CDateGroup* p = new CDateGroup(op_group, "");
  CDateGroup* neg = item(op_normal, "n", 5, -2);
  neg->item_res = -1;
  p->add_group(neg);
  EXPECT_EQ(neg->item_error, 2);
  EXPECT_EQ(neg->item_res, 1);
  EXPECT_EQ(warnings(txt_negative_error), 1);
  // End outside a boundary is refused; inside one it is taken.
  p->add_group(new CDateGroup(op_end, "e"));
  EXPECT_EQ(add_success_level, 0);
  EXPECT_EQ(warnings(txt_not_accepted), 1);
  CDateGroup* b = new CDateGroup(op_boundary, "b");
  b->add_group(new CDateGroup(op_transition, "t"));
  EXPECT_EQ(add_success_level, 1);
  EXPECT_EQ(b->has_transition, 1);
  p->add_group(b);
  // A curve without a file name takes no offset.
  CDateGroup* c = new CDateGroup(op_curve, "c");
  c->add_group(new CDateGroup(op_curve_offset, ""));
  EXPECT_EQ(warnings(txt_curve_child), 1);
  delete c;
  // Gaps under a derived element lose their error.
  CDateGroup* f = new CDateGroup(op_first, "f");
  f->add_group(item(op_c14_bp, "a"));
  f->add_group(item(op_gap, "", 10, 3));
  EXPECT_EQ(f->first->gap, 10);
  EXPECT_EQ(f->first->gerror, 0);
  p->add_group(f);
  delete p;
}

// A derived element or boundary keeps its own multiplier: a second one
// replaces the first with a warning; groups other than Before and After are
// refused there.
TEST_F(TreeTest, MultipliersOfDerivedElementsAndBoundaries) {
  for (int op : {op_first, op_boundary}) {
    CDateGroup* r = new CDateGroup(op, "r");
    const int before = warnings(txt_second_multiplier);
    r->add_group(new CDateGroup(op_multiplier, "3"));
    EXPECT_EQ(r->multiplier, 3) << op;
    EXPECT_EQ(warnings(txt_second_multiplier), before) << op;
    r->add_group(new CDateGroup(op_multiplier, "4"));
    EXPECT_EQ(r->multiplier, 4) << op;
    r->add_group(new CDateGroup(op_multiplier_error, "50%"));
    EXPECT_EQ(r->merror, 2) << op;
    r->add_group(new CDateGroup(op_multiplier_error, "1"));
    EXPECT_EQ(r->merror, 1) << op;
    EXPECT_EQ(warnings(txt_second_multiplier), before + 2) << op;
    const int refused = warnings(txt_not_accepted);
    r->add_group(new CDateGroup(op_group, "g"));
    EXPECT_EQ(add_success_level, 0) << op;
    EXPECT_EQ(warnings(txt_not_accepted), refused + 1) << op;
    CDateGroup* taq = new CDateGroup(op_group_precedes_children_alias, "t");
    r->add_group(taq);
    EXPECT_EQ(add_success_level, 1) << op;
    EXPECT_EQ(r->last, taq) << op;
    EXPECT_EQ(taq->multiplier, 1) << op;  // only groups hand their multiplier on
    delete r;
  }
}

// Duplicate names: groups (other than P_Sequence) are not compared as the
// first of a pair; the warning names at most 100 characters of the name.
TEST_F(TreeTest, DuplicateNames) {
  struct Case {
    int group_op;
    int warnings;
  } cases[] = {{op_group, 0}, {op_ordered_group, 0}, {op_ordered_pressure, 1}};
  for (const Case& c : cases) {
    const int before = warnings(txt_duplicate_name);
    CDateGroup* top = new CDateGroup(op_container, "");
    CDateGroup* g = new CDateGroup(c.group_op, "p");
    g->add_group(item(op_c14_bp, "p"));
    top->add_group(g);
    ASSERT_EQ(top->number_group(), 1);
    EXPECT_EQ(warnings(txt_duplicate_name) - before, c.warnings) << c.group_op;
    delete top;
  }
  const std::string long_name(150, 'n');
  CDateGroup* top = new CDateGroup(op_container, "");
  top->add_group(item(op_c14_bp, long_name.c_str()));
  top->add_group(item(op_c14_bp, long_name.c_str()));
  ASSERT_EQ(top->number_group(), 1);
  const std::string log = log_text();
  EXPECT_NE(log.find(std::string(100, 'n')), std::string::npos);
  EXPECT_EQ(log.find(std::string(101, 'n')), std::string::npos);
  delete top;
}

TEST_F(TreeTest, ExtractValue) {
  EXPECT_EQ(extract_value("2", 1), 2);
  EXPECT_EQ(extract_value("50%", 2), 1);
}

TEST_F(TreeTest, NumberingAndTables) {
  initialise_memory();
  CDateGroup* top = new CDateGroup(op_container, "");
  CDateGroup* comb = new CDateGroup(op_calendar_weighted_mean, "w");
  comb->add_group(item(op_calendar_date, "m1"));
  comb->add_group(item(op_calendar_date, "m2"));
  top->add_group(item(op_c14_bp, "a"));
  top->add_group(comb);
  CDateGroup* diff = new CDateGroup(op_minus, "d");
  diff->fill_oper("a", "w");
  top->add_group(diff);
  CDateGroup* bad = new CDateGroup(op_minus, "bad");
  bad->fill_oper("a", "m1");  // below a weighted mean: not found by name
  top->add_group(bad);
  // A pair has no value, and no place in an order, until its names are found.
  EXPECT_TRUE(diff->left_out);
  ASSERT_EQ(top->number_group(), 1);
  EXPECT_FALSE(diff->left_out);
  EXPECT_TRUE(bad->left_out);
  EXPECT_EQ(top->own_number, 0);  // the container takes no number
  CDateGroup* a = top->first;
  EXPECT_EQ(a->number, 1);
  EXPECT_EQ(dg[1], a);
  EXPECT_EQ(comb->number, 2);
  // Members of the weighted mean: negative numbers, own slots.
  EXPECT_LT(comb->first->number, 0);
  EXPECT_EQ(dg[comb->first->own_number], comb->first);
  EXPECT_EQ(-comb->first->number, comb->first->own_number);
  EXPECT_EQ(diff->number1, 1);
  EXPECT_EQ(diff->number2, 2);
  EXPECT_EQ(bad->number2, 0);
  EXPECT_EQ(warnings(txt_pair_name), 1);
  const int next = dgmax;
  delete top;
  // Numbers are never reused; deleted elements leave no stale entries.
  EXPECT_EQ(dgmax, next);
  EXPECT_EQ(dg[1], nullptr);
}

// A statement that would number beyond the tables is refused with a warning
// and nothing is written out of bounds.
TEST_F(TreeTest, NumberingStopsAtTheTableLimit) {
  dgmax = max_elements - 2;
  CDateGroup* top = new CDateGroup(op_container, "");
  top->add_group(item(op_c14_bp, "a"));
  top->add_group(item(op_c14_bp, "b"));
  top->add_group(item(op_c14_bp, "c"));
  EXPECT_EQ(top->number_group(), 0);
  EXPECT_EQ(warnings(txt_element_table_full), 1);
  EXPECT_EQ(dgmax, max_elements - 2);
  EXPECT_EQ(top->first->number, 0);
  delete top;
  top = new CDateGroup(op_container, "");
  top->add_group(item(op_c14_bp, "a"));
  top->add_group(item(op_c14_bp, "b"));
  EXPECT_EQ(top->number_group(), 1);
  EXPECT_EQ(dgmax, max_elements);
  EXPECT_EQ(dg[max_elements - 1], top->last);
  delete top;
}

TEST_F(TreeTest, ReportKinds) {
  CDateGroup* top = new CDateGroup(op_container, "");
  CDateGroup* seq = dated_sequence(top);
  CDateGroup* span = new CDateGroup(op_span, "sp");
  seq->add_group(span);
  top->number_group();
  EXPECT_EQ(seq->type, time_model);
  EXPECT_EQ(seq->first->type, time_date);  // a boundary within dated material is a date
  EXPECT_EQ(seq->first->next->type, time_date);
  EXPECT_EQ(span->type, time_interval);  // a span of dates is an interval
  delete top;
}

TEST_F(TreeTest, ReportKindsWalkNoFurtherOnceTheRunIsToStop) {
  CDateGroup* top = new CDateGroup(op_container, "");
  CDateGroup* seq = dated_sequence(top);
  dowork = 0;  // the work file found missing, as a stop request leaves it too
  top->number_group();
  EXPECT_NE(seq->first->type, time_date);
  dowork = 1;
  for (int f : {1, 0, 1, 0}) top->check_type(f);
  EXPECT_EQ(seq->first->type, time_date);
  delete top;
}

TEST_F(TreeTest, SpanOrIntervalOfItsOwnDatesIsAnInterval) {
  // Given its own dated children at the top of a statement, a span or an
  // interval still measures a duration; a first of them is a date.
  struct Case {
    int op;
    int type;
  } cases[] = {{op_span, time_interval}, {op_interval, time_interval}, {op_first, time_date}};
  for (const auto& c : cases) {
    CDateGroup* top = new CDateGroup(op_container, "");
    CDateGroup* e = new CDateGroup(c.op, "e");
    e->add_group(item(op_c14_bp, "a"));
    e->add_group(item(op_c14_bp, "b"));
    top->add_group(e);
    top->number_group();
    EXPECT_EQ(e->type, c.type) << c.op;
    delete top;
  }
}

TEST_F(TreeTest, ParameterText) {
  struct Case {
    int op;
    double v, e, x, r;
    const char* text;
  } cases[] = {
      {op_c14_bp, 100, 20, 0, 20, "100,20"},
      {op_student_t, 5, 1, 0, 0, "5"},
      {op_student_t, 5, 2, 0, 0, "5,2"},
      {op_calendar_date, 1000, 10, 0, 30, "1000,10,30"},
      {op_c14_simulated, 1000, 10, 2, 10, "2:1000,10"},
      {op_exponential, 100, 5, 3, 5, "3,100,5"},
      {op_th230_u234, 1, 2, 3, 4, "1,2,3,4"},
      {op_normal, 7, 0, 0, 0, "7"},
  };
  for (const Case& c : cases) {
    CDateGroup g(c.op, "");
    g.item_value = c.v;
    g.item_error = c.e;
    g.item_extra = c.x;
    g.item_res = c.r;
    EXPECT_EQ(params(&g), c.text) << c.op;
  }
  // Expression text, nested elements by name.
  CDateGroup* plus = new CDateGroup(op_expression, "");
  plus->operator_char = '+';
  CDateGroup* ra = new CDateGroup(op_expression, "=a");
  ra->operator_char = '=';
  plus->append_child(ra);
  CDateGroup* k = new CDateGroup(op_expression, "");
  k->operator_char = '$';
  k->constant.type = result_real;
  k->constant.real = 1.0 / 0.0;  // not finite: never written as inf
  plus->append_child(k);
  CDateGroup* sq = new CDateGroup(op_expression, "");
  sq->operator_char = 'Q';
  sq->append_child(plus);
  EXPECT_EQ(params(plus), "(a+NaN)");
  EXPECT_EQ(params(sq), "sqrt((a+NaN))");
  char small[8];
  sq->report_parameters(small, sizeof small);
  EXPECT_STREQ(small, "sqrt((a");
  char all[64] = "x:";
  sq->report_all(all, sizeof all);
  EXPECT_STREQ(all, "x:sqrt((a+NaN))");
  CDateGroup pair(op_curve_mix, "m");
  pair.fill_oper("c1", "c2");
  pair.mix = 40;
  pair.mix_error = 5;
  EXPECT_EQ(params(&pair), "c1,c2,40,5");
  char either[64];
  pair.report_either(either, sizeof either);
  EXPECT_STREQ(either, "m");
  delete sq;
}

TEST_F(TreeTest, FindDataClimbsToYear) {
  CDateGroup* p = new CDateGroup(op_group, "p");
  ttdataholder* rec = new ttdataholder;
  std::strcpy(rec->name, "colour");
  clear_result(&rec->datum);
  rec->datum.type = result_real;
  rec->datum.real = 7;
  rec->next = nullptr;
  p->data = rec;
  CDateGroup* a = new CDateGroup(op_expression, "=colour");  // a reference node
  a->operator_char = '=';
  p->add_group(a);
  EXPECT_EQ(p->count_data(), 1);
  result* r = a->find_data("=colour");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->real, 7);
  EXPECT_EQ(a->data_cache, r);  // the own name's answer is kept
  year = 2001;
  r = a->find_data("=Year");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, result_real);
  EXPECT_EQ(r->real, 2001);
  EXPECT_EQ(a->find_data("=nothing"), nullptr);
  delete p;
}

TEST_F(TreeTest, PreOrderWalk) {
  CDateGroup* top = new CDateGroup(op_container, "");
  CDateGroup* seq = new CDateGroup(op_ordered_group, "s");
  CDateGroup* comb = new CDateGroup(op_c14_weighted_mean, "w");
  comb->add_group(item(op_c14_bp, "in"));
  seq->add_group(item(op_c14_bp, "a"));
  seq->add_group(comb);
  top->add_group(seq);
  top->add_group(item(op_c14_bp, "b"));
  std::vector<std::string> names;
  for (CDateGroup* e = top; e; e = e->check_forward(0)) names.push_back(e->name);
  const std::vector<std::string> want = {"", "s", "a", "w", "b"};
  EXPECT_EQ(names, want);
  delete top;
}

TEST_F(TreeTest, ClearMemoryFreesSharedSlotsOnce) {
  realarray* a = make(0, 10, 1);
  realarray* b = make(0, 10, 1);
  likelihood_memory[0] = a;
  likelihood_memory[5] = a;  // one array kept under two numbers
  posterior_memory[5] = b;
  clear_memory();
  EXPECT_EQ(likelihood_memory[5], nullptr);
  EXPECT_EQ(posterior_memory[5], nullptr);
}

}  // namespace
