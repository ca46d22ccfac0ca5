// Calculation of element trees without sampling: items, combinations of
// children, functions of distributions, grid distributions and the guards
// against values that no grid can hold.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "model/calcalc.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/e2e.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

class CalcTest : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    open_result_file();
    init_caloper();
  }
  void TearDown() override {
    delete tree;
    tree = nullptr;
    QuilmTest::TearDown();
  }

  void load_curve() {
    std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
    ASSERT_EQ(initcalcurv(), 1);
    ASSERT_NE(bp, nullptr);
    ASSERT_GT(bp->count, 100u);
  }

  // A tree under a container (op_container), numbered as the main loop numbers it.
  CDateGroup* top(std::vector<CDateGroup*> children) {
    tree = new CDateGroup(op_container, "");
    for (CDateGroup* c : children) tree->append_child(c);
    tree->number_group();
    return tree;
  }

  static CDateGroup* item(int op, const char* name, double v, double e, double res = 0) {
    CDateGroup* g = new CDateGroup(op, name);
    g->item_value = v;
    g->item_error = e;
    g->item_res = res != 0 ? res : e;
    return g;
  }

  static CDateGroup* group(int op, const char* name, std::vector<CDateGroup*> children) {
    CDateGroup* g = new CDateGroup(op, name);
    for (CDateGroup* c : children) g->append_child(c);
    return g;
  }

  static CDateGroup* constant(double v) {
    CDateGroup* g = new CDateGroup(op_expression, "");
    g->operator_char = '$';
    g->constant.type = result_real;
    g->constant.real = v;
    return g;
  }

  static CDateGroup* expression(char op, std::vector<CDateGroup*> operands) {
    CDateGroup* g = group(op_expression, "", operands);
    g->operator_char = op;
    return g;
  }

  // A value list (op_value_list) of records: numbers, and a text where `texts` names
  // its position, as the reader builds them from "[...]".
  static CDateGroup* value_list(const std::vector<double>& numbers,
                                const std::vector<size_t>& texts = {}) {
    CDateGroup* list = new CDateGroup(op_value_list, "");
    ttdataholder** tail = &list->data;
    for (size_t i = 0; i < numbers.size(); ++i) {
      ttdataholder* d = new ttdataholder{};
      if (std::find(texts.begin(), texts.end(), i) != texts.end()) {
        d->datum.type = result_string;
        std::strcpy(d->datum.text, "x");
      } else {
        d->datum.type = result_real;
        d->datum.real = numbers[i];
      }
      *tail = d;
      tail = &d->next;
    }
    return list;
  }

  static realarray* normal(double mean, double sd, double res) {
    realarray* a = makenormal(mean, sd, res);
    var_prob(a);
    return a;
  }

  // Between the cases of a table: the tree deleted, the result file emptied.
  void next_case() {
    delete tree;
    tree = nullptr;
    clear_result_file();
  }

  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }

  // The result file's lines.
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    const std::string s = result_text();
    size_t from = 0;
    for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', from)) {
      v.push_back(s.substr(from, at - from));
      from = at + 1;
    }
    return v;
  }

  // Index of the first line from `from` on that starts with prefix; -1 when none.
  static int find_line(const std::vector<std::string>& v, const std::string& prefix, int from = 0) {
    for (int i = from; i < int(v.size()); ++i)
      if (v[i].compare(0, prefix.size(), prefix) == 0) return i;
    return -1;
  }

  // A statistic ("mean", "sigma") that the result file reports for an item;
  // NaN when it is not there.
  double reported(const CDateGroup* d, const char* what) const {
    const std::string key = "qmd[" + std::to_string(d->own_number) + "].likelihood." + what + "=";
    const std::string out = result_text();
    const size_t at = out.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(out.c_str() + at + key.size(), nullptr);
  }

  // Whether the last warning carries text n.
  static bool last_warning_is(int n) { return std::strstr(lasterror, quilm_string(n)) != nullptr; }

  CDateGroup* tree = nullptr;
};

// Mean of a distribution computed directly from its cells.
double direct_mean(const realarray* a) {
  double s = 0, st = 0;
  for (unsigned i = 0; i < a->count; ++i) {
    s += a->values[i];
    st += a->values[i] * (a->start + i * a->resolution);
  }
  return st / s;
}

// ---------------------------------------------------------------------------
// Functions of a distribution.

TEST_F(CalcTest, FunctionsThatAreNotMonotonicGatherEveryPreimage) {
  struct Case {
    char code;
    double centre, halfwidth, res;
    double expected_mean, tolerance;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      // |X| for X uniform on [-10, 10]: uniform on [0, 10].
      {'M', 0, 10, 0.05, 5.0, 0.15},
      // |X| for X uniform on [-2, 6]: mean (2*1 + 6*3)/8 = 2.5.
      {'M', 2, 4, 0.05, 2.5, 0.1},
      // sin X for X uniform on [0, pi]: mean 2/pi.
      {'S', pi / 2, pi / 2, 0.005, 2 / pi, 0.02},
      // cos X for X uniform on [-pi/2, pi/2]: mean 2/pi.
      {'C', 0, pi / 2, 0.005, 2 / pi, 0.02},
      // exp X is monotonic: X uniform on [0, 1] gives mean e - 1.
      {'E', 0.5, 0.5, 0.002, std::exp(1.0) - 1, 0.02},
  };
  for (const Case& c : cases) {
    realarray* x = maketophat(c.centre, c.halfwidth, c.res);
    ASSERT_NE(x, nullptr);
    realarray* y = calc_func(c.code, x);
    ASSERT_NE(y, nullptr) << c.code;
    EXPECT_NEAR(direct_mean(y), c.expected_mean, c.tolerance) << "function " << c.code;
    // The probability lies only where f takes values.
    EXPECT_DOUBLE_EQ(y->values[0], 0.0);
    EXPECT_DOUBLE_EQ(y->values[y->count - 1], 0.0);
    lose(x);
    lose(y);
  }
}

TEST_F(CalcTest, FunctionOfAConstantDistributionUsesCellWidthOne) {
  // sqrt gives 0 for every negative argument, so all images are equal.
  realarray* z = make(-10, 5, 1);
  ASSERT_NE(z, nullptr);
  for (unsigned i = 0; i < z->count; ++i) z->values[i] = 1;
  realarray* y = calc_func('Q', z);
  ASSERT_NE(y, nullptr);
  EXPECT_DOUBLE_EQ(y->resolution, 1.0);
  EXPECT_NEAR(direct_mean(y), 0.0, 1e-9);
  lose(y);
  lose(z);
}

// ---------------------------------------------------------------------------
// Guards: grid sizes, densities and non-finite values.

TEST_F(CalcTest, GridDistributionRefusesCellWidthOfZeroOrBelow) {
  for (double w : {0.0, -1.0, std::nan("")}) {
    CDateGroup* list = new CDateGroup(op_value_list, "");
    CDateGroup* g = item(op_grid_distribution, "grid", 0, 10, 0);
    g->item_res = w;
    g->append_child(list);
    top({g});
    lasterror[0] = 0;
    realarray* r = calc_group(tree, nullptr, 0);
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(last_warning_is(txt_no_distribution)) << "width " << w << ": " << lasterror;
    EXPECT_EQ(likelihood_memory[g->own_number], nullptr);
    // One warning, in the grid's own item.
    const std::string out = result_text();
    const std::string own = "qmd[" + std::to_string(g->own_number) + "].likelihood.warning[";
    EXPECT_EQ(count(out, ".warning["), 1u) << "width " << w << ":\n" << out;
    EXPECT_EQ(count(out, own), 1u) << "width " << w << ":\n" << out;
    next_case();
  }
}

TEST_F(CalcTest, GridDistributionFromAListNeverWritesPastItsCells) {
  std::vector<double> values(50);  // far more values than the grid has cells
  for (int i = 0; i < 50; ++i) values[i] = 1 + i;
  CDateGroup* list = value_list(values);
  CDateGroup* g = item(op_grid_distribution, "grid", 10, 12, 1);
  g->item_res = 1;
  g->append_child(list);
  top({g});
  lose(calc_group(tree, nullptr, 0));
  realarray* kept = likelihood_memory[g->own_number];
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->count, 3u);
  // 1, 2, 3 normalised to a maximum of 1.
  EXPECT_NEAR(kept->values[0], 1.0 / 3, 1e-9);
  EXPECT_NEAR(kept->values[2], 1.0, 1e-9);
}

TEST_F(CalcTest, GridDistributionFromAListTakesNegativeValuesAsZero) {
  CDateGroup* g = group(op_grid_distribution, "g", {value_list({1, -2, -1, 1})});
  g->item_value = 0;
  g->item_error = 30;
  g->item_res = 10;
  top({g});
  lose(calc_group(tree, nullptr, 0));
  const realarray* a = likelihood_memory[g->own_number];
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 4u);
  EXPECT_EQ(std::vector<double>(a->values, a->values + 4), (std::vector<double>{1, 0, 0, 1}));
  const std::string said = std::string(quilm_string(txt_list_negative)) + " - g: 2";
  EXPECT_EQ(count(log_text(), said), 1u) << log_text();
}

TEST_F(CalcTest, GridDistributionFromAListDownwardsStopsAtANonNumber) {
  CDateGroup* list = value_list({2, 0, 4}, {1});  // 2, "x", 4
  // From 14 down to 10: the first value fills the top cell.
  CDateGroup* g = item(op_grid_distribution, "grid", 14, 10, 1);
  g->item_res = 1;
  g->append_child(list);
  top({g});
  lose(calc_group(tree, nullptr, 0));
  realarray* kept = likelihood_memory[g->own_number];
  ASSERT_NE(kept, nullptr);
  EXPECT_NEAR(value(kept, 14), 1.0, 1e-9);
  EXPECT_NEAR(value(kept, 13), 0.0, 1e-9);
}

TEST_F(CalcTest, DensityAtWithoutADistributionGivesNoneAndWarns) {
  CDateGroup* d = new CDateGroup(op_density_at, "density");
  d->item_value = 5;
  d->append_child(item(op_item_no_distribution, "nothing", 0, 0));
  top({d});
  lasterror[0] = 0;
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(d->constant.type, result_none);
  EXPECT_TRUE(last_warning_is(txt_no_distribution)) << lasterror;
}

TEST_F(CalcTest, DensityAtGivesTheDensityOfTheCombination) {
  CDateGroup* d = new CDateGroup(op_density_at, "density");
  d->item_value = 100;
  d->append_child(item(op_normal, "n", 100, 10, 0.1));
  top({d});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_EQ(d->constant.type, result_real);
  EXPECT_NEAR(d->constant.real, 1 / (10 * std::sqrt(2 * std::acos(-1.0))), 2e-3);
}

// A distribution named rather than written inline: the reference takes the
// named item's distribution, though it stands below an element whose
// children are not modelled.
TEST_F(CalcTest, DensityAtAndSampleOfANamedItem) {
  auto reference = [](const char* name) {
    CDateGroup* r = new CDateGroup(op_expression, name);
    r->operator_char = '=';
    return r;
  };
  CDateGroup* n = item(op_normal, "n", 100, 10, 0.1);
  CDateGroup* d = group(op_density_at, "density", {reference("=n")});
  d->item_value = 100;
  CDateGroup* s = group(op_random_sample, "sample", {reference("=n")});
  top({n, d, s});
  lasterror[0] = 0;
  lose(calc_group(tree, nullptr, 0));
  ASSERT_EQ(d->constant.type, result_real) << lasterror;
  EXPECT_NEAR(d->constant.real, 1 / (10 * std::sqrt(2 * std::acos(-1.0))), 2e-3);
  ASSERT_EQ(s->constant.type, result_real) << lasterror;
  EXPECT_NEAR(s->constant.real, 100, 60);
  EXPECT_STREQ(lasterror, "");
}

// The earliest and the latest of dates that do not overlap are found without
// a word; a product of such dates has no values, and the warning names it.
TEST_F(CalcTest, FirstAndLastOfSeparateDatesAndAnEmptyProductNamed) {
  const std::string no_values = quilm_string(txt_no_values);
  CDateGroup* f =
      group(op_first, "f", {item(op_normal, "a", 1000, 10), item(op_normal, "b", 3000, 10)});
  CDateGroup* l =
      group(op_last, "l", {item(op_normal, "c", 1000, 10), item(op_normal, "d", 3000, 10)});
  CDateGroup* p =
      group(op_boundary, "p", {item(op_normal, "e", 1000, 10), item(op_normal, "g", 3000, 10)});
  top({f, l, p});
  lose(calc_group(tree, nullptr, 0));
  const std::string log = log_text();
  EXPECT_EQ(count(log, no_values), 1u) << log;
  EXPECT_EQ(count(log, no_values + " - p\n"), 1u) << log;
  EXPECT_NEAR(reported(f, "mean"), 1000, 1);
  EXPECT_NEAR(reported(l, "mean"), 3000, 1);
}

TEST_F(CalcTest, NonFiniteValuesMakeNoDistribution) {
  // An item whose parameter is not a finite number.
  CDateGroup* n = item(op_normal, "bad item", std::numeric_limits<double>::infinity(), 10, 1);
  // An expression multiplying a distribution by an infinite constant.
  CDateGroup* e = expression(
      '*', {item(op_normal, "x", 100, 10, 1), constant(std::numeric_limits<double>::infinity())});
  // A grid whose limit is not finite.
  CDateGroup* g = item(op_grid_distribution, "bad grid", 0, std::nan(""), 1);
  g->item_res = 1;
  g->append_child(new CDateGroup(op_value_list, ""));
  top({n, e, g});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(likelihood_memory[n->own_number], nullptr);
  EXPECT_EQ(likelihood_memory[e->own_number], nullptr);
  EXPECT_EQ(likelihood_memory[g->own_number], nullptr);
  const std::string out = result_text();
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("inf"), std::string::npos);
}

TEST_F(CalcTest, NonFiniteCurveOffsetIsRefusedAndLeavesTheCurveUsable) {
  load_curve();
  CDateGroup* offset = new CDateGroup(op_curve_offset, "dR");
  offset->item_value = std::numeric_limits<double>::infinity();
  offset->item_error = 10;
  CDateGroup* date = item(op_c14_bp, "after", 3000, 30);
  top({offset, date});
  lasterror[0] = 0;
  lose(calc_group(tree, nullptr, 0));
  EXPECT_TRUE(last_warning_is(txt_no_distribution)) << lasterror;
  const realarray* d = likelihood_memory[date->own_number];
  ASSERT_NE(d, nullptr);
  for (unsigned i = 0; i < d->count; ++i) ASSERT_TRUE(std::isfinite(d->values[i])) << i;
  const std::string out = result_text();
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("inf"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Combinations.

TEST_F(CalcTest, SumDifferenceAndSpanMeansMatchDirectComputation) {
  const double res = 1;
  CDateGroup* s = group(
      op_sum, "sum", {item(op_normal, "s1", 1000, 20, res), item(op_normal, "s2", 1200, 30, res)});
  CDateGroup* a = item(op_normal, "a", 1000, 20, res);
  CDateGroup* b = item(op_normal, "b", 700, 15, res);
  CDateGroup* diff = new CDateGroup(op_minus, "a - b");
  diff->fill_oper("a", "b");
  CDateGroup* span =
      group(op_span, "span",
            {item(op_normal, "p1", 1000, 20, res), item(op_normal, "p2", 1060, 20, res)});
  top({s, a, b, diff, span});
  diff->number1 = a->own_number;
  diff->number2 = b->own_number;
  lose(calc_group(tree, nullptr, 0));

  // Sum: the mean of the unit-area members.
  ASSERT_NE(likelihood_memory[s->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[s->own_number]), 1100, res);

  // Difference: mean(a) - mean(b) from the members' written distributions.
  ASSERT_NE(likelihood_memory[diff->own_number], nullptr);
  const double expected_diff =
      direct_mean(likelihood_memory[a->own_number]) - direct_mean(likelihood_memory[b->own_number]);
  EXPECT_NEAR(direct_mean(likelihood_memory[diff->own_number]), expected_diff, res);

  // Span: E|max - min| computed directly from the two members' distributions.
  const realarray* p1 = likelihood_memory[span->first->own_number];
  const realarray* p2 = likelihood_memory[span->first->next->own_number];
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  double w = 0, wt = 0;
  for (unsigned i = 0; i < p1->count; ++i)
    for (unsigned j = 0; j < p2->count; ++j) {
      const double t1 = p1->start + i * p1->resolution, t2 = p2->start + j * p2->resolution;
      const double p = p1->values[i] * p2->values[j];
      w += p;
      wt += p * std::fabs(t1 - t2);
    }
  ASSERT_NE(likelihood_memory[span->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[span->own_number]), wt / w, res);
}

TEST_F(CalcTest, CombineWritesProductAgreementAndPosteriors) {
  CDateGroup* m1 = item(op_normal, "m1", 1000, 20, 1);
  CDateGroup* m2 = item(op_normal, "m2", 1010, 20, 1);
  CDateGroup* c = group(op_likelihood_product, "combined", {m1, m2});
  top({c});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_NE(likelihood_memory[c->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[c->own_number]), 1005, 1);
  // Each member's posterior is the product.
  ASSERT_NE(posterior_memory[m1->own_number], nullptr);
  ASSERT_NE(posterior_memory[m2->own_number], nullptr);
  EXPECT_NEAR(direct_mean(posterior_memory[m1->own_number]), 1005, 1);
  const std::string out = result_text();
  char key[64];
  std::snprintf(key, sizeof key, "qmd[%d].posterior.agreement=", m1->own_number);
  EXPECT_NE(out.find(key), std::string::npos);
  std::snprintf(key, sizeof key, "qmd[%d].likelihood.overallAgreement=", c->own_number);
  const size_t at = out.find(key);
  ASSERT_NE(at, std::string::npos);
  // Two close dates agree well: the combined index is near 100%.
  EXPECT_GT(std::atof(out.c_str() + at + std::strlen(key)), 90.0);
  std::snprintf(key, sizeof key,
                "qmd[%d].likelihood.overallAgreementText=\"n=2 Acomb=", c->own_number);
  EXPECT_NE(out.find(key), std::string::npos);
}

// The text of a comment or warning line `qmd[n].<section>.<key>[i]="text";`.
std::string line_text(const std::string& line) {
  const size_t from = line.find("=\"");
  const size_t to = line.rfind("\";");
  if (from == std::string::npos || to == std::string::npos || to < from + 2) return "";
  return line.substr(from + 2, to - from - 2);
}

std::string format(const char* f, double a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a);
  return buf;
}

TEST_F(CalcTest, CombineWritesItsGroupTestAndAgreementLinesInOrder) {
  // Three members (one far from the others) and a questioned fourth.
  CDateGroup* m1 = item(op_normal, "m1", 1000, 20, 1);
  CDateGroup* m2 = item(op_normal, "m2", 1010, 20, 1);
  CDateGroup* m3 = item(op_normal, "m3", 1100, 20, 1);
  CDateGroup* q = item(op_normal, "q", 1005, 20, 1);
  q->question = 1;
  CDateGroup* c = group(op_likelihood_product, "combined", {m1, m2, m3, q});
  top({c});
  lose(calc_group(tree, nullptr, 0));
  const std::vector<std::string> v = lines();
  char opname[256];
  op_name(opname, op_likelihood_product);
  const std::string open = std::string("( ") + opname + " combined";
  const std::string close = std::string(") ") + opname + " combined";
  const auto key = [](int n, const char* rest) { return "qmd[" + std::to_string(n) + "]." + rest; };

  // The opening group line goes to item 0, before the members' posterior entries.
  int at = find_line(v, "qmd[0].likelihood.comment[");
  ASSERT_GE(at, 0);
  EXPECT_EQ(line_text(v[at]), open);

  // Each unquestioned member: its agreement line, then its index.
  double product = 1;
  for (CDateGroup* m : {m1, m2, m3}) {
    at = find_line(v, key(m->own_number, "posterior.comment[0]="), at);
    ASSERT_GE(at, 0) << m->name;
    const int index = find_line(v, key(m->own_number, "posterior.agreement="), at);
    ASSERT_GE(index, 0) << m->name;
    const double A = std::atof(v[index].c_str() + v[index].find('=') + 1);
    product *= A / 100;
    const int text = A >= 60 ? 59 : 416;
    EXPECT_EQ(line_text(v[index - 1]),
              std::string(" ") + quilm_string(text) + " " + format("%5.1lf%%", A))
        << m->name;
    at = index;
  }
  // The third lies far from the product: poor agreement.
  EXPECT_NE(line_text(v[at - 1]).find(quilm_string(txt_poor_agreement)), std::string::npos)
      << v[at - 1];
  // The questioned member: its likelihood index instead, and no agreement.
  at = find_line(v, key(q->own_number, "posterior.comment[0]="), at);
  ASSERT_GE(at, 0);
  const int lik = find_line(v, key(q->own_number, "posterior.likelihood="), at);
  ASSERT_GE(lik, 0);
  EXPECT_EQ(line_text(v[lik - 1]),
            std::string(" ") + quilm_string(txt_likelihood) + " " +
                format("%5.1lf%%", std::atof(v[lik].c_str() + v[lik].find('=') + 1)));
  EXPECT_EQ(find_line(v, key(q->own_number, "posterior.agreement=")), -1);

  // The product's own item: the chi-square line first, then the ranges, then
  // the combined index; T is the chi-square of the three unquestioned members.
  at = find_line(v, key(c->own_number, "likelihood.comment[1]="), at);
  ASSERT_GE(at, 0);
  double T = 0, level = 0;
  int df = 0;
  const std::string test_head =
      std::string(" ") + quilm_string(txt_xtest) + " df=%d T=%lf(5%% %lf)";
  ASSERT_EQ(std::sscanf(line_text(v[at]).c_str(), test_head.c_str(), &df, &T, &level), 3) << v[at];
  EXPECT_EQ(df, 2);
  const double mean = (1000 + 1010 + 1100) / 3.0;
  const double chi2 =
      (std::pow(1000 - mean, 2) + std::pow(1010 - mean, 2) + std::pow(1100 - mean, 2)) / 400;
  EXPECT_NEAR(T, chi2, 0.01);
  char expected[128];
  std::snprintf(expected, sizeof expected, " %s df=2 T=%3.3lf(5%% %3.3lf)", quilm_string(txt_xtest),
                T, t_level(2));
  EXPECT_EQ(line_text(v[at]), expected);
  EXPECT_GT(find_line(v, key(c->own_number, "likelihood.range[1]="), at), at);

  const double acomb = 100 * std::pow(product, 1 / std::sqrt(3.0));
  const int text_at = find_line(v, key(c->own_number, "likelihood.overallAgreementText="), at);
  ASSERT_GT(text_at, find_line(v, key(c->own_number, "likelihood.median="), at));
  const std::string acomb_text = line_text(v[text_at]);
  double written_acomb = 0, an = 0;
  int n = 0;
  ASSERT_EQ(std::sscanf(acomb_text.c_str(), "n=%d Acomb=%lf%%(An=%lf%%)", &n, &written_acomb, &an),
            3)
      << acomb_text;
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(written_acomb, acomb, 0.2);
  EXPECT_EQ(acomb_text, "n=3 Acomb=" + format("%5.1lf%%", written_acomb) +
                            "(An=" + format("%5.1lf%%)", a_level(3)));
  const int pass = written_acomb >= a_level(3) ? 59 : 416;
  EXPECT_EQ(line_text(v[text_at - 1]), std::string(" ") + quilm_string(pass) + " " + acomb_text);
  EXPECT_NE(find_line(v, key(c->own_number, "likelihood.overallAgreement="), text_at), -1);

  // The closing group line follows the product's distribution, in item 0.
  const int dist = find_line(v, key(c->own_number, "likelihood.prob="), text_at);
  ASSERT_GT(dist, 0);
  const int closing = find_line(v, "qmd[0].likelihood.comment[", dist);
  ASSERT_GT(closing, dist);
  EXPECT_EQ(line_text(v[closing]), close);
}

TEST_F(CalcTest, SumWritesItsCountAfterItsRangelessItem) {
  CDateGroup* q = item(op_normal, "q", 1100, 20, 1);
  q->question = 1;
  CDateGroup* s = group(op_sum, "sum",
                        {item(op_normal, "a", 1000, 20, 1), item(op_normal, "b", 1200, 20, 1), q});
  top({s});
  lose(calc_group(tree, nullptr, 0));
  const std::vector<std::string> v = lines();
  const std::string own = "qmd[" + std::to_string(s->own_number) + "].likelihood.";
  const int head = find_line(v, own + "comment[0]=");
  ASSERT_GE(head, 0);
  // The questioned member is not summed; no ranges or statistics for a sum.
  const int n = find_line(v, own + "comment[1]=", head);
  ASSERT_GT(n, head);
  EXPECT_EQ(line_text(v[n]), "n=2") << v[n];
  EXPECT_EQ(find_line(v, own + "range["), -1);
  EXPECT_EQ(find_line(v, own + "mean="), -1);
  const int dist = find_line(v, own + "prob=", head);
  ASSERT_GT(dist, head);
  const int norm = find_line(v, own + "probNorm*=", dist);
  ASSERT_GT(norm, dist);
  EXPECT_EQ(v[norm], own + "probNorm*=2;");
}

TEST_F(CalcTest, ModelChoicesInsideAGroupApplyInsideItOnly) {
  load_curve();
  for (int wrapper : {op_group, op_likelihood_product, op_sum, op_first}) {
    CDateGroup* curve_offset = new CDateGroup(op_curve_offset, "dR");
    curve_offset->item_value = 100;
    curve_offset->item_error = 20;
    CDateGroup* outliers = new CDateGroup(op_outlier_model, "General");
    CDateGroup* saps = new CDateGroup(op_sap_model, "Saps");
    saps->sap_const = sap_default_const;
    saps->sap_coef_b = sap_default_coef_b;
    saps->sap_coef_d = sap_default_coef_d;
    saps->sap_sigma = sap_default_sigma;
    const auto c14 = [](const char* name) {
      CDateGroup* d = item(op_c14_bp, name, 3000, 30);
      d->outlier_prior = 0.05;
      return d;
    };
    const auto sap = [](const char* name) {
      CDateGroup* d = item(op_sap, name, 100, 20, 30);
      d->item_extra = 5;
      return d;
    };
    CDateGroup* inside = c14("inside");
    CDateGroup* sap_inside = sap("sap inside");
    CDateGroup* g = group(wrapper, "g", {curve_offset, outliers, saps, inside, sap_inside});
    CDateGroup* after = c14("after");
    CDateGroup* sap_after = sap("sap after");
    top({g, after, sap_after});
    lose(calc_group(tree, nullptr, 0));
    EXPECT_EQ(inside->deltaR, curve_offset->own_number) << wrapper;
    EXPECT_EQ(inside->outlier_model, outliers->number) << wrapper;
    EXPECT_EQ(sap_inside->calib, saps->number) << wrapper;
    EXPECT_EQ(after->deltaR, 0) << wrapper;
    EXPECT_EQ(after->outlier_model, 0) << wrapper;
    EXPECT_EQ(sap_after->calib, 0) << wrapper;
    // The statement's container restores them too.
    EXPECT_EQ(calno, 0);
    EXPECT_EQ(qmodelno, 0);
    EXPECT_EQ(sapmodelno, 0);
    delete tree;
    tree = nullptr;
  }
  // Chosen directly in the statement, they hold to its end and not beyond.
  CDateGroup* outliers = new CDateGroup(op_outlier_model, "General");
  CDateGroup* later = item(op_normal, "later", 100, 10, 1);
  later->outlier_prior = 0.05;
  top({outliers, later});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(later->outlier_model, outliers->number);
  EXPECT_EQ(qmodelno, 0);
}

TEST_F(CalcTest, SimulatedItemsAreRoundedOnlyAboveAnErrorOfFive) {
  load_curve();
  struct Case {
    int op;
    double value, error;
    bool whole;
  };
  const Case cases[] = {
      {op_calendar_date_simulated, 1000.25, 5, false},
      {op_calendar_date_simulated, 1000.25, 6, true},
      {op_c14_simulated, -1000.25, 5, false},
      {op_c14_simulated, -1000.25, 30, true},
  };
  for (const Case& c : cases) {
    CDateGroup* d = item(c.op, "sim", c.value, c.error);
    top({d});
    lose(calc_group(tree, nullptr, 0));
    EXPECT_DOUBLE_EQ(d->item_extra, c.value) << c.op << " " << c.error;
    EXPECT_NE(d->item_value, c.value) << c.op << " " << c.error;
    EXPECT_EQ(d->item_value == std::round(d->item_value), c.whole)
        << c.op << " " << c.error << ": " << d->item_value;
    ASSERT_NE(likelihood_memory[d->own_number], nullptr);
    delete tree;
    tree = nullptr;
  }
}

TEST_F(CalcTest, MeasurementRangesFollowTheRangeSettingAndTheOffsetError) {
  struct Case {
    int probrange;
    double oerror;
    bool chi_square_ranges;
  };
  const Case cases[] = {{1, 0, false}, {0, 0, true}, {0, 10, false}};
  for (const Case& c : cases) {
    probrange = c.probrange;
    CDateGroup* d = item(op_normal, "n", 1000, 20, 1);
    d->oerror = c.oerror;
    top({d});
    lose(calc_group(tree, nullptr, 0));
    const std::string out = result_text();
    const std::string own = "qmd[" + std::to_string(d->own_number) + "].likelihood.";
    // Chi-square ranges are levels of sigma and come without statistics.
    EXPECT_EQ(out.find(own + "mean=") == std::string::npos, c.chi_square_ranges) << c.probrange;
    EXPECT_NE(out.find(c.chi_square_ranges ? "  1 sigma" : "  68.3% probability"),
              std::string::npos)
        << c.probrange << " " << c.oerror;
    // The distribution kept is the calibrated one in every case.
    const realarray* kept = likelihood_memory[d->own_number];
    ASSERT_NE(kept, nullptr);
    EXPECT_NEAR(arp_max(const_cast<realarray*>(kept)), 1.0, 1e-9);
    EXPECT_NEAR(value(const_cast<realarray*>(kept), 1000), 1.0, 0.01);
    next_case();
  }
}

TEST_F(CalcTest, DataFileNameTooLongForItsBufferIsNotRead) {
  // A readable file whose name is the first 103 characters of a longer one.
  TempDir temp("qd");
  const std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  if (dir.size() > 90) GTEST_SKIP() << "temporary folder name too long for this case: " << dir;
  const std::string cut = dir + "/" + std::string(103 - dir.size() - 1, 'd');
  ASSERT_EQ(cut.size(), 103u);
  FILE* f = std::fopen(cut.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0 1\n10 2\n20 1\n", f);
  std::fclose(f);
  struct Case {
    std::string file;
    bool read;
  };
  const Case cases[] = {{cut, true}, {cut + "-longer", false}};
  for (const Case& c : cases) {
    CDateGroup* d = new CDateGroup(op_file_distribution, "from file");
    d->ren_filename(c.file.c_str());
    top({d});
    lasterror[0] = 0;
    lose(calc_group(tree, nullptr, 0));
    const std::string out = result_text();
    const std::string own = "qmd[" + std::to_string(d->own_number) + "].likelihood.";
    EXPECT_EQ(out.find(own + "range[") != std::string::npos, c.read) << c.file.size();
    // Refused with its own warning, in the item; no warning 403 follows.
    EXPECT_EQ(out.find(own + "warning[0]=\"" + quilm_string(txt_prefix_warning) +
                       quilm_string(txt_data_name_too_long)) != std::string::npos,
              !c.read)
        << out;
    EXPECT_EQ(out.find(quilm_string(txt_no_distribution)), std::string::npos);
    delete tree;
    tree = nullptr;
  }
}

TEST_F(CalcTest, CombineOfASingleMemberWritesNoTestAndAcombEqualsA) {
  CDateGroup* m1 = item(op_normal, "m1", 1000, 20, 1);
  CDateGroup* c = group(op_likelihood_product, "single", {m1});
  top({c});
  lose(calc_group(tree, nullptr, 0));
  const std::string out = result_text();
  EXPECT_EQ(out.find(quilm_string(txt_xtest)), std::string::npos);
  char key[64];
  std::snprintf(key, sizeof key, "qmd[%d].posterior.agreement=", m1->own_number);
  const size_t a = out.find(key);
  std::snprintf(key, sizeof key, "qmd[%d].likelihood.overallAgreement=", c->own_number);
  const size_t ac = out.find(key);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(ac, std::string::npos);
  const double A = std::atof(out.c_str() + a + std::strlen("qmd[].posterior.agreement=") +
                             std::to_string(m1->own_number).size());
  EXPECT_NEAR(A, std::atof(out.c_str() + ac + std::strlen(key)), 0.05);
}

TEST_F(CalcTest, RadiocarbonWeightedMeanIsFormedInF14C) {
  load_curve();
  CDateGroup* a = item(op_c14_bp, "Lab A", 3000, 30);
  CDateGroup* b = item(op_c14_bp, "Lab B", 3040, 35);
  CDateGroup* m = group(op_c14_weighted_mean, "mean", {a, b});
  top({m});
  lose(calc_group(tree, nullptr, 0));

  double sw = 0, swx = 0, J = 0;
  const double ages[2] = {3000, 3040}, errs[2] = {30, 35};
  double x[2], e[2];
  for (int i = 0; i < 2; ++i) {
    x[i] = std::exp(-ages[i] / 8033);
    e[i] = x[i] * errs[i] / 8033;
    sw += 1 / (e[i] * e[i]);
    swx += x[i] / (e[i] * e[i]);
  }
  const double mean = swx / sw;
  for (int i = 0; i < 2; ++i) J += (x[i] - mean) * (x[i] - mean) / (e[i] * e[i]);
  const double age = -8033 * std::log(mean);
  const double err = 8033 * std::sqrt(1 / sw) / mean;
  EXPECT_DOUBLE_EQ(m->item_value, std::round(age));
  EXPECT_DOUBLE_EQ(m->item_error, std::ceil(err));
  ASSERT_NE(likelihood_memory[m->own_number], nullptr);

  char text[128];
  std::snprintf(text, sizeof text, "qmd[%d].likelihood.testText=\"df=1 T=%3.1lf(5%% %3.1lf)\";",
                m->own_number, J, t_level(1));
  EXPECT_NE(result_text().find(text), std::string::npos) << text;
  // The same test as a comment of the mean's item, after its statistics and
  // before its distribution; no group lines.
  const std::vector<std::string> v = lines();
  const std::string own = "qmd[" + std::to_string(m->own_number) + "].likelihood.";
  const int median = find_line(v, own + "median=");
  ASSERT_GE(median, 0);
  char comment[128];
  std::snprintf(comment, sizeof comment, " %s df=1 T=%3.1lf(5%% %3.1lf)", quilm_string(txt_xtest),
                J, t_level(1));
  const int line = find_line(v, own + "comment[", median);
  ASSERT_GT(line, median);
  EXPECT_EQ(line_text(v[line]), comment);
  EXPECT_GT(find_line(v, own + "prob=", line), line);
  EXPECT_EQ(find_line(v, "qmd[0].likelihood.comment["), -1);
}

TEST_F(CalcTest, QuestionedMembersCountNeitherInTheMeanNorInItsTest) {
  CDateGroup* a = item(op_calendar_date, "a", 1000, 10);
  CDateGroup* q = item(op_calendar_date, "q", 2000, 10);
  q->question = 1;
  CDateGroup* m = group(op_calendar_weighted_mean, "mean", {a, q});
  top({m});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_DOUBLE_EQ(m->item_value, 1000);
  EXPECT_DOUBLE_EQ(m->item_error, 10);
  // A mean of one member writes no test line.
  EXPECT_EQ(result_text().find("testText"), std::string::npos);
}

TEST_F(CalcTest, CurveChosenInsideAGroupIsRestoredAfterIt) {
  load_curve();
  CDateGroup* offset = new CDateGroup(op_curve_offset, "dR");
  offset->item_value = 100;
  offset->item_error = 20;
  CDateGroup* inside = item(op_c14_bp, "inside", 3000, 30);
  CDateGroup* g = group(op_group, "phase", {offset, inside});
  CDateGroup* after = item(op_c14_bp, "after", 3000, 30);
  top({g, after});
  lose(calc_group(tree, nullptr, 0));
  EXPECT_EQ(inside->deltaR, offset->own_number);
  EXPECT_EQ(after->deltaR, 0);
  EXPECT_EQ(calno, 0);
  // The offset shifts the calibrated distribution to later (younger) dates.
  ASSERT_NE(likelihood_memory[inside->own_number], nullptr);
  ASSERT_NE(likelihood_memory[after->own_number], nullptr);
  EXPECT_GT(direct_mean(likelihood_memory[inside->own_number]),
            direct_mean(likelihood_memory[after->own_number]));
}

// ---------------------------------------------------------------------------
// Calibration against chosen curves, at their edges. The expected values come
// from a direct numeric integration of the likelihood over the curve files
// (rows interpolated linearly to single years, misfits in F14C).

// A curve element that loads a file of the run-time folder.
CDateGroup* curve_element(const char* name, const char* file) {
  CDateGroup* c = new CDateGroup(op_curve, name);
  c->ren_filename((std::string(QUILM_RUNFILES_DIR "/") + file).c_str());
  return c;
}

// Calendar value (BC/AD axis) of an age in cal BP.
double cal_bp(double age) { return present - age; }

TEST_F(CalcTest, ExactCurveMixOfNoneOrAllIsTheFirstOrSecondCurve) {
  struct Case {
    double mix;
    bool second;  // which curve the mix must be
    double mean_cal_bp;
  };
  // IntCal20 alone gives 5741.5 cal BP for 5000 +- 40 BP, Marine20 alone 5124.1.
  const Case cases[] = {{0, false, 5741.5}, {100, true, 5124.1}};
  for (const Case& c : cases) {
    CDateGroup* intcal = curve_element("IntCal20", "intcal20.14c");
    CDateGroup* marine = curve_element("Marine20", "marine20.14c");
    CDateGroup* mix = new CDateGroup(op_curve_mix, "M");
    mix->fill_oper("IntCal20", "Marine20");
    mix->mix = c.mix;
    CDateGroup* date = item(op_c14_bp, "x", 5000, 40);
    // Marine20 is current before the mix, so a 0% mix must not keep it.
    top({group(op_group, "g", {intcal, marine, mix, date})});
    lose(calc_group(tree, nullptr, 0));
    EXPECT_EQ(date->calib, (c.second ? marine : intcal)->own_number) << c.mix;
    EXPECT_NEAR(reported(date, "mean"), cal_bp(c.mean_cal_bp), 0.1) << c.mix;
    next_case();
  }
}

TEST_F(CalcTest, LikelihoodWindowCoversOffsetAndReservoirErrorsOfTheCurve) {
  struct Case {
    double gap, gerror, oerror;
    double mean_cal_bp, sigma;  // of the full likelihood
  };
  const Case cases[] = {
      {0, 0, 0, 5741.5, 80.0},       // the curve as its file gives it
      {0, 0, 600, 5631.6, 739.6},    // Offset(0, 600)
      {500, 600, 0, 5143.2, 632.7},  // Reservoir(500, 600)
  };
  for (const Case& c : cases) {
    CDateGroup* curve = curve_element("O", "intcal20.14c");
    curve->gap = c.gap;
    curve->gerror = c.gerror;
    curve->oerror = c.oerror;
    CDateGroup* date = item(op_c14_bp, "x", 5000, 40);
    top({group(op_group, "g", {curve, date})});
    lose(calc_group(tree, nullptr, 0));
    EXPECT_NEAR(reported(date, "sigma"), c.sigma, 0.01 * c.sigma) << c.gap << " " << c.oerror;
    // The reservoir's grid of five years lags the response by half a cell.
    EXPECT_NEAR(reported(date, "mean"), cal_bp(c.mean_cal_bp), 3) << c.gap << " " << c.oerror;
    next_case();
  }
}

TEST_F(CalcTest, OnlyMeasurementsBeyondTheCurveAndItsErrorFallBack) {
  load_curve();
  struct Case {
    double age, error;
    bool outside;
    double mean_cal_bp, sigma;
  };
  // IntCal20's oldest age is 50193 +- 568 BP. Within the curve's error of it,
  // 51020 +- 35 calibrates (over the curve's range, which ends near the
  // likelihood's peak); 52000 +- 200 lies more than two combined errors
  // beyond and falls back on its radiocarbon age read as a calendar age (a
  // normal in F14C, whose mean lies 7.5 years above the age).
  const Case cases[] = {{51020, 35, false, 53821.6, 759.3}, {52000, 200, true, 52007.5, 0}};
  for (const Case& c : cases) {
    CDateGroup* date = item(op_c14_bp, "x", c.age, c.error);
    top({date});
    lose(calc_group(tree, nullptr, 0));
    const std::string out = result_text();
    EXPECT_EQ(out.find(quilm_string(txt_outside_curve)) != std::string::npos, c.outside) << c.age;
    EXPECT_NEAR(reported(date, "mean"), cal_bp(c.mean_cal_bp), 2) << c.age;
    if (!c.outside) {
      EXPECT_NEAR(reported(date, "sigma"), c.sigma, 0.01 * c.sigma) << c.age;
    }
    next_case();
  }
}

TEST_F(CalcTest, UraniumRatioThatNoAgeReachesIsWarnedOf) {
  struct Case {
    int op;
    double ratio, ratio_error, u234_u238;
    bool reachable;
  };
  const Case cases[] = {
      // 230Th/234U with 234U/238U of 1 is 1 - exp(-lambda230 t): below 1 at every age.
      {op_th230_u234, 1.2, 0.01, 1.0, false},
      {op_th230_u234, 0.5, 0.005, 1.0, true},
      // 231Pa/230Th with 234U/238U of 1 falls from 0.101 towards 1/21.7.
      {op_pa231_th230, 0.01, 0.001, 1.0, false},
      {op_pa231_th230, 0.07, 0.001, 1.0, true},
  };
  // Coarse cells: the span of a ratio without a root is 5 million years long.
  resol = 1000;
  for (const Case& c : cases) {
    CDateGroup* u = item(c.op, "u", c.ratio, c.ratio_error);
    u->item_extra = c.u234_u238;
    u->item_res = 0.002;
    top({u});
    lasterror[0] = 0;
    lose(calc_group(tree, nullptr, 0));
    EXPECT_EQ(last_warning_is(txt_u_no_root), !c.reachable) << c.op << " " << c.ratio;
    EXPECT_NE(likelihood_memory[u->own_number], nullptr) << c.op << " " << c.ratio;
    next_case();
  }
}

TEST_F(CalcTest, ExpressionsOfConstantsAndDistributions) {
  // 2000 - X for X ~ N(100, 10): mirrored and moved.
  CDateGroup* e = expression('-', {constant(2000), item(op_normal, "X", 100, 10, 0.5)});
  // X / 2: stretched by one half.
  CDateGroup* h = expression('/', {item(op_normal, "Y", 100, 10, 0.5), constant(2)});
  // 3 * 4 of two constants is a constant.
  CDateGroup* k = expression('*', {constant(3), constant(4)});
  // X ^ 2 for X uniform on [1, 2]: mean 7/3; 2 ^ Y for Y uniform on [0, 1]: mean 1/ln 2.
  CDateGroup* sq = expression('^', {item(op_tophat, "U1", 1.5, 0.5, 0.001), constant(2)});
  CDateGroup* pw = expression('^', {constant(2), item(op_tophat, "U2", 0.5, 0.5, 0.001)});
  top({e, h, k, sq, pw});
  lose(calc_group(tree, nullptr, 0));
  ASSERT_NE(likelihood_memory[sq->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[sq->own_number]), 7.0 / 3, 0.02);
  ASSERT_NE(likelihood_memory[pw->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[pw->own_number]), 1 / std::log(2.0), 0.02);
  ASSERT_NE(likelihood_memory[e->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[e->own_number]), 1900, 0.5);
  ASSERT_NE(likelihood_memory[h->own_number], nullptr);
  EXPECT_NEAR(direct_mean(likelihood_memory[h->own_number]), 50, 0.5);
  ASSERT_EQ(k->constant.type, result_real);
  EXPECT_DOUBLE_EQ(k->constant.real, 12);
}

TEST_F(CalcTest, SapEstimateNeedsBothCoefficients) {
  EXPECT_EQ(make_sap(100, 0, 10, 5), nullptr);
  EXPECT_EQ(make_sap(100, 10, 10, 0), nullptr);
  realarray* a = make_sap(100, 20, 5, 30);
  ASSERT_NE(a, nullptr);
  // Nothing below the minimum number of rings.
  EXPECT_DOUBLE_EQ(value(a, 102), 0.0);
  EXPECT_GT(arp_max(a), 0.99);
  lose(a);
}

TEST_F(CalcTest, OffsetWithErrorConvolvesAndWithoutMoves) {
  realarray* a = normal(100, 10, 0.5);
  a = do_offs(a, 50, 0, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(direct_mean(a), 150, 0.1);
  a = do_offs(a, 0, 20, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NEAR(direct_mean(a), 150, 0.5);
  double s = 0, s2 = 0, m = direct_mean(a);
  for (unsigned i = 0; i < a->count; ++i) {
    const double t = a->start + i * a->resolution;
    s += a->values[i];
    s2 += a->values[i] * (t - m) * (t - m);
  }
  EXPECT_NEAR(std::sqrt(s2 / s), std::sqrt(10.0 * 10 + 20 * 20), 1.0);
  lose(a);
}

}  // namespace

// ---------------------------------------------------------------------------
// An offset with an error: N(mu, sigma) moved by an offset of value v and
// normal error e is N(mu + v, sqrt(sigma^2 + e^2)).

// Mean, sigma and the 95.4% range (its first run) of a distribution as the
// result file gives them, the range ends not rounded.
struct Summary {
  double mean, sigma, lo, hi;
};
Summary summary(realarray* a) {
  owned_array sorted(makecopy(a));
  sort_dist(sorted.get(), -1);
  owned_ranges r(prob_range(a, find_level(sorted.get(), 2)));
  Summary s{find_mean(a), find_sigma(a), std::nan(""), std::nan("")};
  if (r) {
    s.lo = r->start;
    s.hi = r->start + r->length;
  }
  return s;
}

// The old sum of a and the offset's error made on the run's grid, cell by
// cell, as an offset on a distribution of ordinary width takes it.
realarray* summed_cell_by_cell(realarray* a, double v, double e) {
  owned_array c(makecal(v, e));
  var_prob(c.get());
  return find_shift(a, c.get(), +1);
}

TEST_F(CalcTest, OffsetWithAnErrorMovesANormalByItsValue) {
  struct Case {
    const char* name;
    double mu, sigma, v, e;
    double lo, hi;  // the 95.4% range, rounded as a run rounds it
    bool warned;    // the error taken on the distribution's own cells
  };
  // Means mu + v; sigmas sqrt(sigma^2 + e^2). The ranges mu + v -+ 2 sigma
  // rounded outwards to a tenth of their length (500, 1000 and 5000 years):
  // -3950 .. 4050, -15900 .. -3900 and -19999990 .. 20000010. The first two
  // are summed cell by cell (cells of 200 and 300 years); the widest (cells of
  // a million years) moves its grid by 10 exactly, so its upper end passes
  // 20000000.
  const Case cases[] = {
      {"n", 0, 2000, 50, 10, -4000, 4500, false},
      {"m", -10000, 3000, 100, 20, -16000, -3000, false},
      {"c", 0, 1e7, 10, 5, -20000000, 20005000, true},
  };
  for (const Case& c : cases) {
    CDateGroup* n = item(op_normal, c.name, c.mu, c.sigma);
    n->item_res = 0;  // as read: a tenth of the sigma
    n->offset = c.v;
    n->oerror = c.e;
    top({n});
    lasterror[0] = 0;
    lose(calc_group(tree, nullptr, 0));
    const double sigma = std::sqrt(c.sigma * c.sigma + c.e * c.e);
    // The mean and sigma of the cells: the grid of a normal is symmetric
    // about its mean, so only rounding (six digits in the result file) and,
    // for the sum cell by cell, its grid's half-cell placement stay.
    EXPECT_NEAR(reported(n, "mean"), c.mu + c.v, 1e-6 * c.sigma + 0.01) << c.name;
    // A cell's share of an error narrower than it may add nothing: e^2 / 2 sigma.
    EXPECT_NEAR(reported(n, "sigma"), sigma, c.e * c.e / c.sigma + 1e-6 * c.sigma) << c.name;
    const std::string out = result_text();
    const std::string key = "qmd[" + std::to_string(n->own_number) + "].likelihood.range[2][0]=[";
    const size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << c.name;
    char* end = nullptr;
    const double lo = std::strtod(out.c_str() + at + key.size(), &end);
    const double hi = std::strtod(end + 1, nullptr);
    EXPECT_EQ(lo, c.lo) << c.name;
    EXPECT_EQ(hi, c.hi) << c.name;
    EXPECT_EQ(last_warning_is(txt_offset_on_grid), c.warned) << c.name << ": " << lasterror;
    next_case();
  }
}

TEST_F(CalcTest, OffsetOnAWideDistributionsCellsMovesItExactlyAndAgreesWithTheSumCellByCell) {
  struct Case {
    char kind;  // 'N' normal (cells a tenth of its sigma), 'C' a date on the
                // run's grid, 'U' uniform
    double centre, width, res;
    double v, e;
  };
  // Cells of 2000 years, of 5 and of 2400 (a uniform, whose edges the error
  // spreads over cells); errors far below a cell, about half a cell and
  // beyond one; values that are no multiple of a cell, negative, or below a
  // cell.
  const Case cases[] = {
      {'N', 0, 20000, 0, 50, 10},     {'N', 0, 20000, 0, 2500, 1000},
      {'N', 0, 20000, 0, -7777, 5000}, {'N', 0, 20000, 0, 0.3, 8000},
      {'C', 1000, 500, 0, 12, 3},      {'U', 120000, 120000, 2400, 333, 100},
  };
  round_it = 0;  // range ends as found, not rounded
  for (const Case& c : cases) {
    const std::string what = std::string(1, c.kind) + "(" + std::to_string(c.centre) + ", " +
                             std::to_string(c.width) + ") + " + std::to_string(c.v) + " +- " +
                             std::to_string(c.e);
    owned_array a(c.kind == 'N'   ? makenormal(c.centre, c.width, c.res)
                  : c.kind == 'C' ? makecal(c.centre, c.width)
                                  : maketophat(c.centre, c.width, c.res));
    ASSERT_NE(a, nullptr) << what;
    if (a->form == form_chi_square_normal) var_prob(a.get());
    owned_array error(makecal(c.v, c.e));
    var_prob(error.get());
    lasterror[0] = 0;
    owned_array cells(offset_on_grid(a.get(), error.get(), c.v, c.e));
    ASSERT_NE(cells, nullptr) << what;
    const double res = a->resolution;
    EXPECT_EQ(last_warning_is(txt_offset_on_grid), c.e < res) << what;
    // The grid stays the distribution's own, moved by the value.
    EXPECT_EQ(cells->resolution, res) << what;
    const double cellsteps = (cells->start - c.v - a->start) / res;
    EXPECT_NEAR(cellsteps, std::round(cellsteps), 1e-9) << what;
    // Its mean is that of the distribution's cells moved by the value (the
    // error's cells are symmetric about 0; the sum drops tails below a
    // millionth of the peak, a few millionths of the variance), and its
    // variance grows by the error's give or take res^2 / 12 (by nothing for
    // an error far narrower than a cell).
    owned_array own(makecopy(a.get()));
    own->form = form_table;
    const Summary w = summary(cells.get()), o = summary(own.get());
    const double var = o.sigma * o.sigma;
    EXPECT_NEAR(w.mean, o.mean + c.v, 1e-6 * o.sigma) << what;
    EXPECT_GE(w.sigma * w.sigma, var - 1e-5 * var) << what;
    EXPECT_LE(w.sigma * w.sigma, var + c.e * c.e + res * res / 12) << what;
    // The sum cell by cell reads a uniform's cells through its shape and so
    // is compared only for the others.
    if (c.kind == 'U') continue;
    owned_array summed(summed_cell_by_cell(a.get(), c.v, c.e));
    ASSERT_NE(summed, nullptr) << what;
    const Summary s = summary(summed.get());
    // Its cells lie where its own grid puts them, a millionth of a sigma off.
    EXPECT_NEAR(w.mean, s.mean, 1e-6 * s.sigma) << what;
    EXPECT_NEAR(w.sigma, s.sigma, (c.e * c.e + res * res / 12) / (2 * s.sigma) + 1e-6 * s.sigma)
        << what;
    // Range ends are read at tenths of a cell of each grid.
    const double ends = 0.1 * res + 0.1 * summed->resolution + 2 * std::fabs(w.sigma - s.sigma);
    EXPECT_NEAR(w.lo, s.lo, ends) << what;
    EXPECT_NEAR(w.hi, s.hi, ends) << what;
  }
}

TEST_F(CalcTest, OnlyAnOffsetWhoseSumCostsSecondsIsTakenOnTheDistributionsCells) {
  // An offset of 50 +- 10 on N(0, sigma), cells sigma / 10: the sum on the
  // run's grid of 5 years visits (122 + 1200 / sigma)(2.4 sigma + 24) cells,
  // max_offset_visits at sigma 170745. At 170000 it is still summed cell by
  // cell; at 171000 it is taken on the normal's cells, and agrees.
  ASSERT_EQ(resol, 5.0);
  ASSERT_EQ(max_offset_visits, 5e7);
  round_it = 0;  // range ends as found, not rounded
  struct Case {
    double sigma;
    bool own_cells;
  };
  for (const Case& c : {Case{170000, false}, Case{171000, true}}) {
    realarray* a = normal(0, c.sigma, 0);
    ASSERT_NE(a, nullptr);
    owned_array kept(makecopy(a));
    lasterror[0] = 0;
    owned_array moved(do_offs(a, 50, 10, 1, 0));
    ASSERT_NE(moved, nullptr) << c.sigma;
    EXPECT_EQ(last_warning_is(txt_offset_on_grid), c.own_cells) << c.sigma;
    // The other way of forming it, for comparison.
    owned_array error(makecal(50, 10));
    var_prob(error.get());
    owned_array other(c.own_cells ? summed_cell_by_cell(kept.get(), 50, 10)
                                  : offset_on_grid(kept.get(), error.get(), 50, 10));
    ASSERT_NE(other, nullptr) << c.sigma;
    const Summary m = summary(moved.get()), o = summary(other.get());
    const double sigma = std::sqrt(c.sigma * c.sigma + 100);
    for (const Summary& s : {m, o}) {
      EXPECT_NEAR(s.mean, 50, 1e-5 * c.sigma) << c.sigma;
      EXPECT_NEAR(s.sigma, sigma, 1e-5 * c.sigma) << c.sigma;
    }
    EXPECT_NEAR(m.lo, o.lo, 0.2 * c.sigma / 10) << c.sigma;
    EXPECT_NEAR(m.hi, o.hi, 0.2 * c.sigma / 10) << c.sigma;
    EXPECT_NEAR(m.hi - m.lo, 4 * sigma, 0.2 * c.sigma / 10) << c.sigma;
  }
}
