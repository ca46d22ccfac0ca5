// The sampler's shared declarations: the header stands on its own, and its
// named codes, printed names and limits are the ones the model lines and the
// text table use.
#include <gtest/gtest.h>

#include <cmath>

#include "mcmc/calMCMC.h"
#include "runtime/calname.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

// Modes and directions.
static_assert(prob_linear == 0 && prob_log == 1);
// The lnprob codes are pinned to 0, 1 and 2 in order, so any code that stores or compares these
// numbers keeps its meaning if the declarations are reordered.
static_assert(lnprob_sum == 0 && lnprob_zero_count == 1 && lnprob_sum_defined == 2);
static_assert(limits_tighten == 0 && limits_widen == 1);
// Only the sum is checked: depth_unknown must equal depth_falling plus depth_rising, whatever
// their single values are.
static_assert(depth_falling + depth_rising == depth_unknown);

TEST(McmcHeader, CalculatorCodesAndPrintedNames) {
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {
      {calc_none, ""},
      {calc_first, "First"},
      {calc_span, "Span"},
      {calc_interval, "Interval"},
      {calc_divide, "Divide"},
      {calc_free_ramp_deposition, "FreeRampDeposition"},
      {calc_interpolate, "Interpolate"},
      {calc_equal_with_shift, "EqualWithShift"},
      {calc_equal, "Equal"},
      {calc_sum, "Sum"},
      {calc_correlation, "Correlation"},
      {calc_covariance_matrix, "CovarianceMatrix"},
      {calc_qmodel, "OutlierModel"},
  };
  // calculator_rows is indexed directly by code, so each code must be a valid row index and that
  // row's printed name must match; calc_none's row has an empty name.
  for (const Case& c : cases) EXPECT_STREQ(calculator_rows[c.code].name, c.name);
}

TEST(McmcHeader, TermKeywords) {
  struct Case {
    TermKind kind;
    const char* keyword;
  };
  const Case cases[] = {
      {term_other, ""},
      {term_likelihood, "Likelihood"},
      {term_rc_likelihood, "R_Date"},
      {term_rc_holder, "R_DateCombined"},
      {term_uniform_n, "UniformN"},
      {term_trapezium_balance, "TrapeziumBalance"},
      {term_withinlimits, "Withinlimits"},
      {term_kde_plot, "KDEPlot"},
      {term_kde_model, "KDEModel"},
      {term_exp_pressure, "ExpPressure"},
      {term_lin_balance, "LinBalance"},
  };
  // term_rows is indexed by TermKind in the same way, pairing each kind with the keyword written
  // in model lines; term_other has none.
  for (const Case& c : cases) EXPECT_STREQ(term_rows[c.kind].keyword, c.keyword);
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, so ln10 need not be bit-identical to
// std::log(10.0).
TEST(McmcHeader, Ln10IsTheLogarithmOfTen) { EXPECT_DOUBLE_EQ(ln10, std::log(10.0)); }

// The QuilmTest fixture prepares the runtime state that quilm_string reads.
class McmcTexts : public QuilmTest {};

// Every text the sampler reports by number is present in the shipped table.
TEST_F(McmcTexts, SamplerTextsAreInTheTable) {
  const int texts[] = {txt_overall_agreement, txt_model_agreement,     txt_work_mcmc,
                       txt_work_convergence,  txt_context_overall,     txt_probability,
                       txt_context_model,     txt_work_status,         txt_work_accepted,
                       txt_matrix_too_large,  txt_model_list_full,     txt_sort_failed,
                       txt_model_invalid,     txt_parameters_replaced, txt_no_outlier_model,
                       txt_value_undefined,   txt_constraint_failed,   txt_ext_samples};
  // A number missing from the table reads back as "(...)"; the streamed number names which text
  // failed.
  for (int n : texts) EXPECT_STRNE(quilm_string(n), "(...)") << "text " << n;
}

}  // namespace
