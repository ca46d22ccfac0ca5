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

TEST(McmcHeader, ListCapacityIsTheRunsElementLimit) {
  EXPECT_EQ(max_model_entries, 8000);
  EXPECT_EQ(max_model_entries, max_elements);
  EXPECT_EQ(correlation_cells, 1600);
  EXPECT_EQ(max_matrix_params * max_matrix_params, static_cast<int>(max_cells));
  EXPECT_EQ(term_param_count, 10);
  EXPECT_EQ(term_entry_self, 7);
  EXPECT_EQ(term_entry_n, 8);
  EXPECT_EQ(term_entry_c, 9);
}

TEST(McmcHeader, CalculatorCodesAndPrintedNames) {
  struct Case {
    int code;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {calc_none, 0, ""},
      {calc_first, 1, "First"},
      {calc_span, 3, "Span"},
      {calc_interval, 6, "Interval"},
      {calc_divide, 11, "Divide"},
      {calc_free_ramp_deposition, 15, "FreeRampDeposition"},
      {calc_interpolate, 17, "Interpolate"},
      {calc_equal_with_shift, 18, "EqualWithShift"},
      {calc_equal, 19, "Equal"},
      {calc_sum, 21, "Sum"},
      {calc_correlation, 24, "Correlation"},
      {calc_covariance_matrix, 26, "CovarianceMatrix"},
      {calc_qmodel, 27, "OutlierModel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, c.number) << c.name;
    EXPECT_STREQ(calculator_rows[c.code].name, c.name);
  }
  EXPECT_EQ(calc_code_count, 28);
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
  for (const Case& c : cases) EXPECT_STREQ(term_rows[c.kind].keyword, c.keyword);
  EXPECT_EQ(term_lin_balance + 1, static_cast<int>(term_kind_count));
}

TEST(McmcHeader, ModesAndDirections) {
  EXPECT_EQ(prob_linear, 0);
  EXPECT_EQ(prob_log, 1);
  EXPECT_EQ(lnprob_sum, 0);
  EXPECT_EQ(lnprob_zero_count, 1);
  EXPECT_EQ(lnprob_sum_defined, 2);
  EXPECT_EQ(limits_tighten, 0);
  EXPECT_EQ(limits_widen, 1);
  EXPECT_EQ(depth_falling + depth_rising, depth_unknown);
  EXPECT_DOUBLE_EQ(ln10, std::log(10.0));
}

class McmcTexts : public QuilmTest {};

// Every text the sampler reports by number is present in the shipped table.
TEST_F(McmcTexts, SamplerTextsAreInTheTable) {
  const int texts[] = {txt_overall_agreement, txt_model_agreement,     txt_work_mcmc,
                       txt_work_convergence,  txt_context_overall,     txt_probability,
                       txt_context_model,     txt_work_status,         txt_work_accepted,
                       txt_matrix_too_large,  txt_model_list_full,     txt_sort_failed,
                       txt_model_invalid,     txt_parameters_replaced, txt_no_outlier_model,
                       txt_value_undefined,   txt_constraint_failed,   txt_ext_samples};
  for (int n : texts) EXPECT_STRNE(quilm_string(n), "(...)") << "text " << n;
}

}  // namespace
