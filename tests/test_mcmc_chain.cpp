// Index lists: changes, queries, sort and report; the age-depth callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"
#include "support/quilm_state.h"

namespace {

// Values are copied in list order, so comparisons check order as well as content.
std::vector<int> values_of(const CChain& c) {
  std::vector<int> v;
  for (int x : c) v.push_back(x);
  return v;
}

// add keeps duplicates, so start lists are built exactly as written.
void fill(CChain& c, const std::vector<int>& v) {
  for (int x : v) c.add(x);
}

// The tail pointer is right: it names the last node (null when empty).
bool tail_ok(const CChain& c) {
  // With an empty list head is null, so last stays null and must match a null tail.
  const dchain* last = nullptr;
  for (const dchain* p = c.head; p; p = p->next) last = p;
  return last == c.tail;
}

// Returns nonzero when a's value exceeds b's; with it, sort is expected to give ascending order.
int rising(dchain* a, dchain* b) { return a->value > b->value; }

TEST(CChain, ChangesAndQueries) {
  struct Case {
    const char* what;
    std::vector<int> start;
    std::function<int(CChain&)> op;  // its result
    int result;
    std::vector<int> after;
  };
  // Per these cases: remove drops every copy and returns 1; merge_chain appends only values not
  // already present; add_chain appends all; replace_unique also drops the duplicate it would
  // create; index_value counts from 0 and gives 0 past the end; sort returns 0 for a single node.
  const Case cases[] = {
      {"add duplicate",
       {1, 3},
       [](CChain& c) {
         c.add(3);
         return 1;
       },
       1,
       {1, 3, 3}},
      {"add_unique present",
       {1, 3},
       [](CChain& c) {
         c.add_unique(3);
         return 1;
       },
       1,
       {1, 3}},
      {"add_unique new",
       {1, 3},
       [](CChain& c) {
         c.add_unique(4);
         return 1;
       },
       1,
       {1, 3, 4}},
      {"add to empty",
       {},
       [](CChain& c) {
         c.add(9);
         return 1;
       },
       1,
       {9}},
      {"remove all copies", {1, 3, 3}, [](CChain& c) { return c.remove(3); }, 1, {1}},
      {"remove head and tail", {3, 1, 3}, [](CChain& c) { return c.remove(3); }, 1, {1}},
      {"remove everything", {3, 3}, [](CChain& c) { return c.remove(3); }, 1, {}},
      {"merge",
       {5},
       [](CChain& c) {
         CChain o;
         fill(o, {2, 5, 2});
         c.merge_chain(o);
         return 1;
       },
       1,
       {5, 2}},
      {"add_chain",
       {5},
       [](CChain& c) {
         CChain o;
         fill(o, {2, 5});
         c.add_chain(o);
         return 1;
       },
       1,
       {5, 2, 5}},
      {"merge with itself",
       {1, 2},
       [](CChain& c) {
         // Merging a chain with itself must leave it unchanged.
         c.merge_chain(c);
         return 1;
       },
       1,
       {1, 2}},
      {"replace", {1, 2, 1}, [](CChain& c) { return c.replace(1, 7); }, 1, {7, 2, 7}},
      {"replace_unique", {1, 2, 7, 1}, [](CChain& c) { return c.replace_unique(1, 7); }, 1, {7, 2}},
      {"index_value inside", {4, 5, 6}, [](CChain& c) { return c.index_value(2); }, 6, {4, 5, 6}},
      {"index_value beyond", {4, 5, 6}, [](CChain& c) { return c.index_value(5); }, 0, {4, 5, 6}},
      {"contains",
       {4, 5},
       [](CChain& c) { return c.contains(5) * 10 + c.contains(6); },
       10,
       {4, 5}},
      {"count", {4, 5, 5}, [](CChain& c) { return c.count(); }, 3, {4, 5, 5}},
      {"sort", {5, 1, 4, 2}, [](CChain& c) { return c.sort(rising); }, 1, {1, 2, 4, 5}},
      {"sort one node", {7}, [](CChain& c) { return c.sort(rising); }, 0, {7}},
      {"sort moves tail", {2, 1}, [](CChain& c) { return c.sort(rising); }, 1, {1, 2}},
      {"clear",
       {1, 2},
       [](CChain& c) {
         c.clear();
         return c.empty();
       },
       1,
       {}},
  };
  // After each change the tail must still name the last node; otherwise the following add would
  // not land at the end.
  for (const Case& k : cases) {
    CChain c;
    fill(c, k.start);
    EXPECT_EQ(k.op(c), k.result) << k.what;
    EXPECT_EQ(values_of(c), k.after) << k.what;
    EXPECT_TRUE(tail_ok(c)) << k.what;
    c.add(99);  // appending after the change reaches the end
    EXPECT_EQ(values_of(c).back(), 99) << k.what;
  }
}

// quickN copies the first N values into its outputs and returns 1 when the list has at least N
// values; with fewer, it returns 0 and fills the missing slots with 0. Extra values are ignored.
TEST(CChain, QuickFillsAndReportsCompleteness) {
  struct Case {
    std::vector<int> start;
    int k;
    int result;
    std::vector<int> got;
  };
  const Case cases[] = {
      {{7, 9}, 3, 0, {7, 9, 0}},
      {{7, 9, 4, 5}, 3, 1, {7, 9, 4}},
      {{}, 1, 0, {0}},
      {{1, 2}, 2, 1, {1, 2}},
      {{1, 2, 3, 4}, 4, 1, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, 5, 0, {1, 2, 3, 4, 0}},
      {{1, 2, 3, 4, 5, 6, 7}, 6, 1, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& k : cases) {
    CChain c;
    fill(c, k.start);
    // Slots start at -1, so any slot left unwritten shows up.
    int r[6] = {-1, -1, -1, -1, -1, -1};
    int result = -1;
    switch (k.k) {
      case 1:
        result = c.quick(r[0]);
        break;
      case 2:
        result = c.quick2(r[0], r[1]);
        break;
      case 3:
        result = c.quick3(r[0], r[1], r[2]);
        break;
      case 4:
        result = c.quick4(r[0], r[1], r[2], r[3]);
        break;
      case 5:
        result = c.quick5(r[0], r[1], r[2], r[3], r[4]);
        break;
      case 6:
        result = c.quick6(r[0], r[1], r[2], r[3], r[4], r[5]);
        break;
    }
    EXPECT_EQ(result, k.result) << k.k;
    // Only the first k slots are compared.
    EXPECT_EQ(std::vector<int>(r, r + k.k), k.got) << k.k;
  }
}

// do_action takes a plain function pointer, so the count has to live in a file-level variable.
int calls = 0;
int count_call(dchain*) { return ++calls; }

TEST(CChain, DoActionVisitsEveryNode) {
  CChain c;
  // An empty chain gives 0, while a filled one gives 1 even though the callback returned 1, 2 and
  // 3.
  EXPECT_EQ(c.do_action(count_call), 0);
  fill(c, {1, 2, 3});
  // The counter is file-global, so it is reset before counting.
  calls = 0;
  EXPECT_EQ(c.do_action(count_call), 1);
  EXPECT_EQ(calls, 3);
}

class ChainReport : public QuilmTest {};

// report writes only "=[...];\n"; the name in front comes from the caller.
TEST_F(ChainReport, WritesTheValuesBetweenBrackets) {
  open_result_file();
  struct Case {
    std::vector<int> values;
    const char* text;
  };
  const Case cases[] = {{{}, "=[];\n"}, {{4, 8}, "=[4,8];\n"}, {{-3}, "=[-3];\n"}};
  for (const Case& k : cases) {
    // The result file is cleared for each case so its text holds just that case's output.
    clear_result_file();
    CChain c;
    fill(c, k.values);
    c.report();
    EXPECT_EQ(result_text(), k.text);
  }
  // A whole line stays JavaScript for the closing check.
  clear_result_file();
  std::fputs("var x", reportfile);
  CChain c;
  fill(c, {1});
  c.report();
}

TEST_F(ChainReport, AgeDepthCallbacks) {
  open_result_file();
  // Three points at depths 10, 20, 20 with recorded means 100, 150, 170.
  const double z[] = {10, 20, 20};
  const double m[] = {100, 150, 170};
  CChain c;
  for (int i = 0; i < 3; ++i) {
    // addat returns 1 on success; asserting it keeps t() from being used on an element that was
    // not added.
    ASSERT_EQ(t_l.addat(i + 1), 1);
    CTimeSample* e = t_l.t(i + 1);
    e->z = z[i];
    e->mean_sum = m[i];
    // One observation each (sum, sum of squares, count 1), so each recorded mean is m and its
    // variance is 0.
    e->mean_sumsq = m[i] * m[i];
    e->mean_n = 1;
    c.add(i + 1);
  }
  std::fputs("var r=[", reportfile);
  // Between neighbours: (150 - 100) / (20 - 10) = 5; the last pair has equal depths and writes
  // NaN; the last node writes nothing.
  c.do_action(report_rate);
  std::fputs("];\n", reportfile);
  EXPECT_EQ(result_text(), "var r=[5,NaN];\n");
  clear_result_file();
  std::fputs("var z=[", reportfile);
  c.do_action(report_z);
  std::fputs("];\n", reportfile);
  EXPECT_EQ(result_text(), "var z=[10,20,20];\n");

  clear_result_file();
  CChain one;
  one.add(1);
  std::fputs("var s=[", reportfile);
  // A node with no successor writes nothing and returns 0.
  EXPECT_EQ(report_rate(one.head), 0);
  EXPECT_EQ(report_ratesd(one.head), 0);
  std::fputs("];\n", reportfile);
  EXPECT_EQ(result_text(), "var s=[];\n");

  // check_rate adds the squared step to the next point's value.
  t_l.t(1)->type = time_date;
  t_l.t(2)->type = time_date;
  t_l.t(1)->current_value = 100;
  t_l.t(2)->current_value = 130;
  // Step 130 - 100 = 30 is stored as 900 on element 1 with a count of 1; the tail has no next
  // point and returns 0.
  EXPECT_EQ(check_rate(c.head), 1);
  EXPECT_DOUBLE_EQ(t_l.t(1)->rate_sumsq, 900);
  EXPECT_DOUBLE_EQ(t_l.t(1)->rate_n, 1);
  EXPECT_EQ(check_rate(c.tail), 0);
  // The rate sd: sqrt(900/1 - 50^2) clamps its negative variance at 0.
  clear_result_file();
  std::fputs("var d=[", reportfile);
  c.do_action(report_ratesd);
  std::fputs("];\n", reportfile);
  // The second entry is NaN because points 2 and 3 share depth 20.
  EXPECT_EQ(result_text(), "var d=[0,NaN];\n");
}

// Undefined, NaN and both infinities must all print as NaN; other values print in short exponent
// form, as -2e-07 shows.
TEST(WriteLg, UndefinedAndNonFiniteAreNaN) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {{1.5, "1.5"},      {undefined_value, "NaN"}, {std::nan(""), "NaN"},
                        {HUGE_VAL, "NaN"}, {-HUGE_VAL, "NaN"},       {-2e-7, "-2e-07"}};
  for (const Case& k : cases) {
    // A temporary file keeps this output apart from the report file.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    write_lg(f, k.x);
    std::rewind(f);
    // The zeroed buffer holds the single line that fgets reads back.
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, k.text);
    std::fclose(f);
  }
}

}  // namespace
