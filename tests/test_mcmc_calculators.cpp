// Calculators of derived quantities: values from chosen parameter values,
// undefined results, and the codes of the calculators.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "runtime/calname.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

// U is the library's undefined marker; cases that expect it are compared exactly, never with a
// tolerance.
constexpr double U = undefined_value;

// Every test here starts from the shared QuilmTest state; SetUp then samples elements 1 to 10 at
// the values the case tables index into.
class Calculators : public QuilmTest {
 protected:
  // Element n, sampled, at value x.
  CTimeSample* at(int n, double x) { return sampled_at(n, x); }
  void SetUp() override {
    // The base SetUp runs first so the elements below go into freshly reset lists.
    QuilmTest::SetUp();
    at(1, -8);
    at(2, 3);
    at(3, 1.0 / 3);
    at(4, -2);
    at(5, 100);  // a boundary with a transition of 20 (element 6)
    at(6, 20);
    // Element 5 names element 6 as its transition, so TimeStart and TimeEnd give 100 - 20/2 = 90
    // and 100 + 20/2 = 110.
    t_l.t(5)->transition = 6;
    at(7, U);  // no value yet
    at(8, 0);
    at(9, 2);
    // 1e200 squared overflows a double, which is why Times {10, 10} and Power {10, 9} expect U.
    at(10, 1e200);
  }
};

// Each case lists element numbers for the parameter chain and the value the calculator must return
// for the SetUp values.
TEST_F(Calculators, ValuesFromTheParameterChain) {
  struct Case {
    const char* what;
    Calculator f;
    std::vector<int> param;
    double expected;
  };
  // Worked values: Span {2,1,5} is 100 - (-8) = 108. Interval {1,2,0,5,6} splits at 0 into {1,2}
  // and {5,6}, giving 20 - 3 = 17. Minus 100 - 3 - 2 = 95. Divide 100 / 2 / (-2) = -25. Power
  // {4,2,9} works left to right: ((-2)^3)^2 = 64. Span of nothing is 0, while First and Last of
  // nothing are U.
  const Case cases[] = {
      {"First", TimeFirst, {2, 1, 5}, -8},
      {"Last", TimeLast, {2, 1, 5}, 100},
      {"Span", TimeSpan, {2, 1, 5}, 108},
      {"First of nothing", TimeFirst, {}, U},
      {"Last of nothing", TimeLast, {}, U},
      {"Span of nothing", TimeSpan, {}, 0},
      {"Span with an undefined value", TimeSpan, {2, 7}, U},
      {"Start with a transition", TimeStart, {5}, 90},
      {"End with a transition", TimeEnd, {5}, 110},
      {"Start without a transition", TimeStart, {2}, 3},
      {"Start of nothing", TimeStart, {}, U},
      {"Interval with a separator", TimeInterval, {1, 2, 0, 5, 6}, 20 - 3},
      {"Interval, separator naming no element", TimeInterval, {1, 2, 77, 5, 6}, 17},
      {"Interval, second separator counts nothing", TimeInterval, {2, 0, 5, 0, 6}, 20 - 3},
      {"Interval without a separator", TimeInterval, {1, 2, 5}, 0},
      {"Interval with an empty group", TimeInterval, {0, 5, 6}, 0},
      {"Minus", TimeMinus, {5, 2, 9}, 95},
      {"Plus", TimePlus, {5, 2, 9}, 105},
      {"Times", TimeTimes, {4, 2, 9}, -12},
      {"Times overflowing", TimeTimes, {10, 10}, U},
      {"Divide", TimeDivide, {5, 9, 4}, -25},
      {"Divide by 0", TimeDivide, {5, 8}, U},
      {"0 / 0", TimeDivide, {8, 8}, U},
      {"Minus of nothing", TimeMinus, {}, U},
      {"Power (-8)^(1/3)", TimePower, {1, 3}, U},
      {"Power (-2)^3", TimePower, {4, 2}, -8},
      {"Power (-2)^2", TimePower, {4, 9}, 4},
      {"Power 0^x", TimePower, {8, 3}, 0},
      {"Power (-2)^3^2 in turn", TimePower, {4, 2, 9}, 64},
      {"Power overflowing", TimePower, {10, 9}, U},
      {"Equal", TimeEqual, {5}, 100},
      {"Equal of an empty slot", TimeEqual, {70}, U},
      {"Sum marker", TimeSum, {2, 5}, U},
      {"Order marker", TimeOrder, {2}, U},
      {"Outlier-model marker", TimeQModel, {2}, U},
  };
  for (const Case& k : cases) {
    // A fresh chain per case, so no case sees another's parameters.
    CChain param;
    for (int n : k.param) param.add(n);
    const double r = k.f(param);
    // Expected values of 0 (Interval, Power 0^x) still get the 1e-12 absolute tolerance, since the
    // relative part alone would be 0.
    if (k.expected == U)
      EXPECT_EQ(r, U) << k.what;
    else
      EXPECT_NEAR(r, k.expected, 1e-9 * std::fabs(k.expected) + 1e-12) << k.what;
  }
}

// These calculators take their first parameter as an element carrying its own settings (fraction,
// gap, constant, function letter, depth).
TEST_F(Calculators, CalculatorsReadingTheirOwnElement) {
  // Interpolate: fraction 0.25 between 3 and 100.
  CTimeSample* p = at(20, U);
  // Fraction 0.25 between element 2 (3) and element 5 (100) gives 0.75 * 3 + 0.25 * 100 = 27.25.
  p->fraction = 0.25;
  // EqualWithShift: 100 - gap 7.
  CTimeSample* q = at(21, U);
  // With element 5 at 100, the shift gives 100 - 7 = 93.
  q->gap = 7;
  // Constant.
  static const double c = 42;
  CTimeSample* k = at(22, U);
  k->constant = &c;
  // Element 23 gets no constant pointer, the case in which TimeConstant is expected to return U.
  at(23, U);
  // Function: square root of 9 (element 24), unknown letter.
  CTimeSample* fq = at(25, U);
  // With element 24 at 9, the letter 'Q' is expected to give 3; 'x' is expected to give U.
  fq->function_char = 'Q';
  at(24, 9);
  CTimeSample* fx = at(26, U);
  fx->function_char = 'x';
  // Deposition points: depths 5 between 0 (value 3) and 10 (value 100).
  CTimeSample* d = at(27, U);
  // Depth 5 lies halfway between depth 0 (element 2, value 3) and depth 10 (element 5, value 100):
  // uniform deposition gives 0.5 * 3 + 0.5 * 100 = 51.5.
  d->z = 5;
  t_l.t(2)->z = 0;
  t_l.t(5)->z = 10;
  at(28, 200)->z = 10;  // d of the four-point forms (vd)
  // Element 30 shares element 2's depth, so the equal-depths case expects element 2's value 3
  // instead of a division by a zero depth difference.
  at(30, 50)->z = 0;    // depth equal to b's
  struct Case {
    const char* what;
    Calculator f;
    std::vector<int> param;
    double expected;
  };
  const Case cases[] = {
      {"Interpolate", TimeInterpolate, {20, 2, 5}, 0.75 * 3 + 0.25 * 100},
      {"Interpolate, undefined end", TimeInterpolate, {20, 2, 7}, U},
      {"EqualWithShift", TimeEqualwithshift, {21, 5}, 93},
      {"Constant", TimeConstant, {22}, 42},
      {"Constant without its number", TimeConstant, {23}, U},
      {"Function", TimeFunction, {25, 24}, 3},
      {"Function with an unknown letter", TimeFunction, {26, 24}, U},
      {"Function without argument", TimeFunction, {25}, U},
      {"UniformDeposition", TimeUniformDeposition, {27, 2, 5}, 0.5 * 3 + 0.5 * 100},
      {"UniformDeposition at equal depths", TimeUniformDeposition, {27, 2, 30}, 3},
      {"RampDeposition", TimeRampDeposition, {27, 2, 5}, (3 - 100) * std::sqrt(0.5) + 100},
      {"FreeRampDeposition",
       TimeFreeRampDeposition,
       {27, 2, 5, 28},
       100 - 97 * std::sqrt(1 - 0.5 * (1 - (100.0 - 200) * (100 - 200) / (97.0 * 97)))},
      {"FreeRampDeposition, vb = vc", TimeFreeRampDeposition, {27, 2, 2, 28}, 3},
      {"ExpDeposition",
       TimeExpDeposition,
       {27, 2, 5, 28},
       3 - 97 * std::log(1 - 0.5 * (1 - std::exp(-(200.0 - 3) / 97)))},
      {"ExpDeposition, undefined point", TimeExpDeposition, {27, 2, 7, 28}, U},
  };
  // Every expected value in this table is nonzero, so a purely relative tolerance is enough.
  for (const Case& k : cases) {
    CChain param;
    for (int n : k.param) param.add(n);
    const double r = k.f(param);
    if (k.expected == U)
      EXPECT_EQ(r, U) << k.what;
    else
      EXPECT_NEAR(r, k.expected, 1e-9 * std::fabs(k.expected)) << k.what;
  }
}

// Element 40 holds an x and a y axis built by make(start, end, step); the other two chain entries
// give the x and y values whose cell is computed.
TEST_F(Calculators, CorrelationCell) {
  CTimeSample* p = at(40, U);
  p->corr_x = make(0, 400, 10);  // 40 cells of 10
  p->corr_y = make(-200, 40, 1);
  at(41, 0);       // x at the low end
  at(42, -200);    // y at the low end
  at(43, 15);      // 1.5 cells of x
  at(44, -197.5);  // row trunc(2.5) = 2
  CChain low, mid;
  for (int n : {41, 42, 40}) low.add(n);
  for (int n : {43, 44, 40}) mid.add(n);
  // Both values at the low ends of their axes give cell 0.
  EXPECT_DOUBLE_EQ(TimeCorrelation(low), 0);
  // x = 15 over steps of 10 gives column 1.5, kept fractional; y = -197.5 gives (−197.5 + 200) / 1
  // = 2.5, truncated to row 2; 1.5 + 2 * 40 = 81.5.
  EXPECT_DOUBLE_EQ(TimeCorrelation(mid), 1.5 + 2 * 40);
}

// Each row holds its own code, a name, function, op and operator of its own,
// and the lookups find the row again from each of them.
TEST(CalculatorRows, EachCodeNameFunctionOpAndOperatorOnce) {
  // The row index must equal the row's code, so calculator_rows can be indexed by code directly.
  for (int c = 0; c < calc_code_count; ++c) {
    const CalculatorRow& row = calculator_rows[c];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.code, c);
    // Addresses are compared, so the lookup must return the table row itself and not a copy.
    EXPECT_EQ(&calculator_row(row.function), &row);
    EXPECT_EQ(calculator_code(row.function), c);
    // calc_none is the only row with a null function and an empty name.
    EXPECT_EQ(c == calc_none, row.function == nullptr);
    EXPECT_EQ(c == calc_none, row.name[0] == 0);
    // Only an element without a calculator moves by its own update.
    EXPECT_EQ(c == calc_none, row.proxy == ProxyRule::own);
    // Rows without an op or operator character are not looked up that way.
    if (row.op != op_none) {
      EXPECT_EQ(calculator_for_op(row.op), row.function);
    }
    if (row.operator_char) {
      EXPECT_EQ(calculator_for_operator(row.operator_char), row.function);
    }
    // Each row is compared only with earlier rows, so every pair is checked once.
    for (int d = 0; d < c; ++d) {
      const CalculatorRow& other = calculator_rows[d];
      EXPECT_STRNE(other.name, row.name);
      EXPECT_NE(other.function, row.function);
      if (row.op != op_none) {
        EXPECT_NE(other.op, row.op);
      }
      if (row.operator_char) {
        EXPECT_NE(other.operator_char, row.operator_char);
      }
    }
  }
  // A function absent from the table maps to calc_none.
  const Calculator other = [](CChain&) { return 0.0; };
  EXPECT_EQ(calculator_code(other), calc_none);
  EXPECT_EQ(calculator_for_op(op_none), nullptr);
  EXPECT_EQ(calculator_for_op(op_boundary), nullptr);
  // '\0' stands for no operator character; the other characters have no calculator.
  for (char c : {'\0', 'C', '$', '='}) EXPECT_EQ(calculator_for_operator(c), nullptr) << c;
}

}  // namespace
