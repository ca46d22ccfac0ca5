// The calculators of derived quantities: each gives an element's value from
// the current values of the elements in its parameter chain, and
// undefined_value when it cannot be formed. A result that is not finite
// (division by 0, an overflowing product or power) is undefined as well, so
// that no inf or NaN is ever taken for a value.
#include <cmath>
#include <initializer_list>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "model/evaluate.h"

namespace {

// First, Last and Span: smallest and largest value of the chain. 0 when a
// value is undefined (then *lo and *hi are meaningless); empty chain: both
// undefined, result 1.
int extremes(const CChain& param, double* lo, double* hi) {
  *lo = *hi = undefined_value;
  // Any undefined value ends the scan at once, so one undefined member makes First, Last and Span
  // all undefined. The first defined value seeds both lo and hi.
  for (int n : param) {
    const double x = value_at(n);
    if (x == undefined_value) return 0;
    if (*lo == undefined_value || x < *lo) *lo = x;
    if (*hi == undefined_value || x > *hi) *hi = x;
  }
  // An empty chain also gets here, with lo and hi still undefined. First and Last then give
  // undefined and Span gives 0.
  return 1;
}

// Minus, Plus, Times, Divide: the first value combined with each later one.
template <class Op>
double fold_values(const CChain& param, Op op) {
  const dchain* p = param.rewind();
  // An empty chain has no first value for the fold to start from.
  if (!p) return undefined_value;
  double r = value_at(p->value);
  if (r == undefined_value) return undefined_value;
  // This is a left fold in chain order. Minus over the values 10, 3, 2 gives (10 - 3) - 2 = 5, and
  // Divide over 12, 3, 2 gives (12 / 3) / 2 = 2. A single value comes back unchanged.
  for (p = p->next; p; p = p->next) {
    const double x = value_at(p->value);
    if (x == undefined_value) return undefined_value;
    r = op(r, x);
  }
  return finite_or_undefined(r);
}

// The boundary of a Start or End calculator, its value and its transition's
// width (0 without one, or while it is undefined). 0 when it has no value.
int edge_inputs(CChain& param, double* b, double* w) {
  int p;
  // quick writes 0 into p when the chain is empty.
  param.quick(p);
  const CTimeSample* e = element(p);
  if (!e) return 0;
  *b = value_at(p);
  *w = transition_width(*e, 0);
  // Success depends on the boundary value alone. The width was already set to 0 when it is missing
  // or undefined.
  return *b != undefined_value;
}

// Inputs of the three-point deposition forms: values of b and c and depths of
// a, b and c. 0 when an element is missing or either value is undefined.
int deposition_inputs(CChain& param, double* vb, double* vc, double* za, double* zb, double* zc) {
  int a, b, c;
  // a is the element being placed, and only its depth enters the forms. b and c are the points
  // whose values it lies between.
  param.quick3(a, b, c);
  const CTimeSample* ea = element(a);
  const CTimeSample* eb = element(b);
  const CTimeSample* ec = element(c);
  if (!ea || !eb || !ec) return 0;
  *vb = value_at(b);
  *vc = value_at(c);
  if (*vb == undefined_value || *vc == undefined_value) return 0;
  *za = ea->z;
  *zb = eb->z;
  *zc = ec->z;
  return 1;
}

// Inputs of the four-point deposition forms: values of b, c, d and depths of
// a, b, d. 0 when any is missing or undefined.
int deposition_inputs(CChain& param, double* vb, double* vc, double* vd, double* za, double* zb,
                      double* zd) {
  int a, b, c, d;
  // c enters by its value only, never by its depth. b and d give both value and depth, so a is
  // placed between the depths of b and d.
  param.quick4(a, b, c, d);
  const CTimeSample* ea = element(a);
  const CTimeSample* eb = element(b);
  const CTimeSample* ed = element(d);
  if (!ea || !eb || !ed || !element(c)) return 0;
  *vb = value_at(b);
  *vc = value_at(c);
  *vd = value_at(d);
  *za = ea->z;
  *zb = eb->z;
  *zd = ed->z;
  for (double x : {*vb, *vc, *vd, *za, *zb, *zd})
    if (x == undefined_value) return 0;
  return 1;
}
}  // namespace

double TimeFirst(CChain& param) {
  double lo, hi;
  return extremes(param, &lo, &hi) ? lo : undefined_value;
}

double TimeLast(CChain& param) {
  double lo, hi;
  return extremes(param, &lo, &hi) ? hi : undefined_value;
}

double TimeSpan(CChain& param) {
  double lo, hi;
  if (!extremes(param, &lo, &hi)) return undefined_value;
  // lo is undefined here only for an empty chain, whose span counts as 0.
  if (lo == undefined_value) return 0;
  return finite_or_undefined(hi - lo);
}

double TimeStart(CChain& param) {
  double b, w;
  return edge_inputs(param, &b, &w) ? lower_edge(b, w) : undefined_value;
}

double TimeEnd(CChain& param) {
  double b, w;
  return edge_inputs(param, &b, &w) ? upper_edge(b, w) : undefined_value;
}

double TimeInterval(CChain& param) {
  int second = 0;
  double first_max = undefined_value, second_min = undefined_value;
  for (int n : param) {
    // An index of 0, or one that t_l does not hold, separates the two groups. Everything after the
    // first separator belongs to the second group. For example, values 10, 12 | 20, 18 give a
    // first maximum of 12, a second minimum of 18, and a result of 6.
    if (n == 0 || !t_l.exists(n)) {
      second = 1;
      continue;
    }
    const double x = value_at(n);
    if (x == undefined_value) return undefined_value;
    if (!second) {
      if (first_max == undefined_value || x > first_max) first_max = x;
    } else if (second_min == undefined_value || x < second_min) {
      second_min = x;
    }
  }
  // If either group has no values, for instance when there is no separator at all, the result is 0
  // rather than undefined.
  if (first_max == undefined_value || second_min == undefined_value) return 0;
  return finite_or_undefined(second_min - first_max);
}

double TimeMinus(CChain& param) {
  return fold_values(param, [](double r, double x) { return r - x; });
}

double TimePlus(CChain& param) {
  return fold_values(param, [](double r, double x) { return r + x; });
}

double TimeTimes(CChain& param) {
  return fold_values(param, [](double r, double x) { return r * x; });
}

double TimeDivide(CChain& param) {
  // A division by 0 gives inf or NaN, which fold_values turns into undefined.
  return fold_values(param, [](double r, double x) { return r / x; });
}

double TimePower(CChain& param) {
  const dchain* p = param.rewind();
  if (!p) return undefined_value;
  double r = value_at(p->value);
  if (r == undefined_value) return undefined_value;
  if (r == 0) return 0;
  // Exponents apply left to right, so the values 2, 3, 2 give (2^3)^2 = 64.
  for (p = p->next; p; p = p->next) {
    const double e = value_at(p->value);
    if (e == undefined_value) return undefined_value;
    if (r < 0) {
      // A negative base accepts only whole exponents, because a fractional power of a negative
      // number is not real.
      if (e != std::trunc(e)) return undefined_value;
      // The power is formed as exp(e * log|r|), so the sign has to be restored separately. For
      // (-2)^3, this step gives 8, and since 3 / 2 is not whole, the next line turns it into -8.
      // For (-2)^2, 2 / 2 is whole, so the result stays 4.
      r = std::exp(e * std::log(-r));
      if (e / 2 != std::trunc(e / 2)) r = -r;
    } else if (r > 0) {
      r = std::exp(e * std::log(r));
    }
    if (!std::isfinite(r)) return undefined_value;
  }
  return r;
}

double TimeFunction(CChain& param) {
  int p, a;
  param.quick2(p, a);
  // quick2 writes 0 for entries the chain lacks, so a chain shorter than two entries gives
  // undefined here.
  if (p == 0 || a == 0) return undefined_value;
  const CTimeSample* self = element(p);
  if (!self) return undefined_value;
  const double x = value_at(a);
  if (x == undefined_value) return undefined_value;
  const char c = self->function_char;
  // The calculated element's own function letter chooses which function real_function applies to
  // the argument's value.
  if (!is_function_letter(c)) return undefined_value;
  return finite_or_undefined(real_function(c, x, 0));
}

double TimeUniformDeposition(CChain& param) {
  double vb, vc, za, zb, zc;
  if (!deposition_inputs(param, &vb, &vc, &za, &zb, &zc)) return undefined_value;
  // When b and c share a depth, the next line would divide by zero, so a takes b's value instead.
  if (zc == zb) return vb;
  // The interpolation is linear in depth. With zb = 0, zc = 10, za = 4, vb = 100 and vc = 200, f =
  // 0.4 and the result is 0.6 * 100 + 0.4 * 200 = 140.
  const double f = (za - zb) / (zc - zb);
  return finite_or_undefined((1 - f) * vb + f * vc);
}

double TimeRampDeposition(CChain& param) {
  double vb, vc, za, zb, zc;
  if (!deposition_inputs(param, &vb, &vc, &za, &zb, &zc)) return undefined_value;
  if (zc == zb) return vb;
  // With the same numbers, f = (4 - 10) / (0 - 10) = 0.6 and the result is -100 * sqrt(0.6) + 200,
  // which is about 122.5. A depth beyond c makes f negative, so sqrt gives NaN and the result is
  // undefined.
  const double f = (za - zc) / (zb - zc);
  return finite_or_undefined((vb - vc) * std::sqrt(f) + vc);
}

double TimeFreeRampDeposition(CChain& param) {
  double vb, vc, vd, za, zb, zd;
  if (!deposition_inputs(param, &vb, &vc, &vd, &za, &zb, &zd)) return undefined_value;
  // Equal depths of b and d would zero the divisor of f, and equal values of b and c would zero
  // the divisor of q.
  if (zd == zb || vb == vc) return vb;
  const double f = (za - zb) / (zd - zb);
  const double q = (vc - vd) / (vc - vb);
  // At f = 0 the result is vb. At f = 1 it is vd whenever vc - vd and vc - vb share a sign. For
  // example, vb = 100, vc = 300 and vd = 200 give q = 0.5, so 300 - 200 * sqrt(0.25) = 200.
  return finite_or_undefined(vc - (vc - vb) * std::sqrt(1 - f * (1 - q * q)));
}

double TimeExpDeposition(CChain& param) {
  double vb, vc, vd, za, zb, zd;
  if (!deposition_inputs(param, &vb, &vc, &vd, &za, &zb, &zd)) return undefined_value;
  if (zd == zb || vb == vc) return vb;
  const double f = (za - zb) / (zd - zb);
  // At f = 0 the logarithm is of 1, which gives vb. At f = 1 the logarithm undoes the exp, which
  // gives vb + (vd - vb) = vd.
  return finite_or_undefined(vb -
                             (vc - vb) * std::log(1 - f * (1 - std::exp(-(vd - vb) / (vc - vb)))));
}

double TimeInterpolate(CChain& param) {
  int p, b, c;
  param.quick3(p, b, c);
  const CTimeSample* e = element(p);
  if (!e) return undefined_value;
  // The fraction comes from the element's own record. With vb = 100, vc = 200 and f = 0.25, the
  // result is 125.
  const double vb = value_at(b), vc = value_at(c), f = e->fraction;
  if (vb == undefined_value || vc == undefined_value || f == undefined_value)
    return undefined_value;
  return finite_or_undefined((1 - f) * vb + f * vc);
}

double TimeEqualwithshift(CChain& param) {
  int p, q;
  param.quick2(p, q);
  const CTimeSample* e = element(p);
  const double x = value_at(q);
  if (!e || x == undefined_value) return undefined_value;
  // The value is the other element's value less the element's gap, so 500 with a gap of 20 gives
  // 480.
  return finite_or_undefined(x - e->gap);
}

double TimeEqual(CChain& param) {
  int p;
  param.quick(p);
  return value_at(p);
}

double TimeConstant(CChain& param) {
  int p;
  param.quick(p);
  const CTimeSample* e = element(p);
  // The constant is held through a pointer on the element. With no constant set, the result is
  // undefined.
  if (!e || !e->constant) return undefined_value;
  return finite_or_undefined(*e->constant);
}

double TimeCorrelation(CChain& param) {
  int x, y, p;
  // Unlike the other calculators, the element whose record is read comes last here, after the two
  // values.
  param.quick3(x, y, p);
  const CTimeSample* e = element(p);
  if (!e || !e->corr_x || !e->corr_y) return undefined_value;
  const double vx = value_at(x), vy = value_at(y);
  if (vx == undefined_value || vy == undefined_value) return undefined_value;
  const realarray* X = e->corr_x;
  const realarray* Y = e->corr_y;
  // The y value picks a whole row of the grid, where each of Y's correlation_divisions cells spans
  // Y->size / correlation_divisions. The row is truncated and then scaled by the row length.
  const double row =
      std::trunc((vy - Y->start) / (Y->size / correlation_divisions)) * correlation_divisions;
  // The x position is added without truncation, so the result keeps its fraction within the row.
  return finite_or_undefined((vx - X->start) / (X->size / correlation_divisions) + row);
}

// Markers: their elements' work is done when samples are recorded.
double TimeSum(CChain&) { return undefined_value; }
double TimeOrder(CChain&) { return undefined_value; }
double TimeMCMC(CChain&) { return undefined_value; }
double TimeCorrelationMatrix(CChain&) { return undefined_value; }
double TimeCovarianceMatrix(CChain&) { return undefined_value; }
double TimeQModel(CChain&) { return undefined_value; }

// There is one row per calculator code. The three lookups below scan these rows by function, op or
// operator character and take the first match. Times, Power and Divide carry op_none, so only
// their operator character leads to them.
constexpr CalculatorRow calculator_rows[calc_code_count] = {
    {calc_none, "", nullptr, op_none, 0, LimitsRule::none, ProxyRule::own, TrialRule::free},
    {calc_first, "First", TimeFirst, op_first, 0, LimitsRule::first, ProxyRule::none,
     TrialRule::free},
    {calc_last, "Last", TimeLast, op_last, 0, LimitsRule::last, ProxyRule::none, TrialRule::free},
    {calc_span, "Span", TimeSpan, op_span, 0, LimitsRule::width, ProxyRule::none, TrialRule::free},
    {calc_start, "Start", TimeStart, op_start, 0, LimitsRule::start_edge, ProxyRule::none,
     TrialRule::free},
    {calc_end, "End", TimeEnd, op_end, 0, LimitsRule::end_edge, ProxyRule::none, TrialRule::free},
    {calc_interval, "Interval", TimeInterval, op_interval, 0, LimitsRule::width, ProxyRule::none,
     TrialRule::free},
    {calc_minus, "Minus", TimeMinus, op_minus, '-', LimitsRule::minus, ProxyRule::ordered_param,
     TrialRule::difference},
    {calc_plus, "Plus", TimePlus, op_plus, '+', LimitsRule::plus, ProxyRule::any_param,
     TrialRule::sum},
    {calc_times, "Times", TimeTimes, op_none, '*', LimitsRule::product, ProxyRule::any_param,
     TrialRule::product},
    {calc_power, "Power", TimePower, op_none, '^', LimitsRule::product, ProxyRule::none,
     TrialRule::free},
    {calc_divide, "Divide", TimeDivide, op_none, '/', LimitsRule::divide, ProxyRule::ordered_param,
     TrialRule::quotient},
    {calc_function, "Function", TimeFunction, op_none, 0, LimitsRule::none, ProxyRule::second_param,
     TrialRule::function},
    {calc_uniform_deposition, "UniformDeposition", TimeUniformDeposition, op_none, 0,
     LimitsRule::deposition, ProxyRule::none, TrialRule::free},
    {calc_ramp_deposition, "RampDeposition", TimeRampDeposition, op_none, 0, LimitsRule::deposition,
     ProxyRule::none, TrialRule::free},
    {calc_free_ramp_deposition, "FreeRampDeposition", TimeFreeRampDeposition, op_none, 0,
     LimitsRule::deposition_free, ProxyRule::none, TrialRule::free},
    {calc_exp_deposition, "ExpDeposition", TimeExpDeposition, op_none, 0,
     LimitsRule::deposition_free, ProxyRule::none, TrialRule::free},
    {calc_interpolate, "Interpolate", TimeInterpolate, op_none, 0, LimitsRule::interpolate,
     ProxyRule::none, TrialRule::free},
    {calc_equal_with_shift, "EqualWithShift", TimeEqualwithshift, op_none, 0,
     LimitsRule::equal_with_shift, ProxyRule::second_param, TrialRule::shift},
    {calc_equal, "Equal", TimeEqual, op_none, 0, LimitsRule::equal, ProxyRule::first_param,
     TrialRule::equal},
    {calc_constant, "Constant", TimeConstant, op_none, 0, LimitsRule::constant, ProxyRule::none,
     TrialRule::fixed},
    {calc_sum, "Sum", TimeSum, op_sum, 0, LimitsRule::widen, ProxyRule::none, TrialRule::free},
    {calc_order, "Order", TimeOrder, op_order, 0, LimitsRule::none, ProxyRule::none,
     TrialRule::free},
    {calc_mcmc, "MCMC", TimeMCMC, op_mcmc_sample, 0, LimitsRule::none, ProxyRule::none,
     TrialRule::free},
    {calc_correlation, "Correlation", TimeCorrelation, op_correlation, 0, LimitsRule::none,
     ProxyRule::none, TrialRule::free},
    {calc_correlation_matrix, "CorrelationMatrix", TimeCorrelationMatrix, op_correlation_matrix, 0,
     LimitsRule::none, ProxyRule::none, TrialRule::free},
    {calc_covariance_matrix, "CovarianceMatrix", TimeCovarianceMatrix, op_covariance_matrix, 0,
     LimitsRule::none, ProxyRule::none, TrialRule::free},
    {calc_qmodel, "OutlierModel", TimeQModel, op_outlier_model, 0, LimitsRule::outlier_model,
     ProxyRule::none, TrialRule::free},
};

static_assert(rows_in_order(calculator_rows, &CalculatorRow::code),
              "row c of the calculator rows describes code c");

const CalculatorRow& calculator_row(Calculator f) {
  // A null or unknown function falls back to the calc_none row.
  if (f)
    for (const CalculatorRow& row : calculator_rows)
      if (row.function == f) return row;
  return calculator_rows[calc_none];
}

Calculator calculator_for_op(int op) {
  // op_none is shared by many rows, so it names no calculator.
  if (op == op_none) return nullptr;
  for (const CalculatorRow& row : calculator_rows)
    if (row.op == op) return row.function;
  return nullptr;
}

Calculator calculator_for_operator(char c) {
  // Most rows carry the character 0, so it names no calculator.
  if (c == 0) return nullptr;
  for (const CalculatorRow& row : calculator_rows)
    if (row.operator_char == c) return row.function;
  return nullptr;
}
