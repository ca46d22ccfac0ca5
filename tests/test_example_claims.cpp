// The example models say in their comments what they show; these tests run
// them as a user would and hold them to it.

#include <gtest/gtest.h>

#include <string>

#include "support/examples.h"

namespace {

// Every example runs, writes a result file that runs as JavaScript, and warns
// of nothing but agreement (which an example of an outlier must show) and,
// since these runs are short, convergence.
class EveryExample : public ExampleTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryExample, RunsWithoutWarnings) {
  run_example(GetParam());
  const std::string unconverged = "Convergence below 95%";
  for (const std::string& line : log_lines()) {
    if (line.rfind("Warning!", 0) == 0 && line.find(unconverged) == std::string::npos) {
      EXPECT_NE(line.find("Poor agreement"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, EveryExample, ::testing::ValuesIn(example_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The claims of the sampled examples are posterior figures.
using ExampleClaims = ExampleTest;
using ExampleClaimsFullLength = ExampleTest;

// outliers.quilm: the residual charcoal is found an outlier, the dates around
// it keep their calibrated ranges, and the model agrees with them (figures
// far from the bounds set here: see outlier_claims_run).
TEST_F(ExampleClaims, OutlierIsSetAside) {
  run_example("outliers", outlier_claims_run);
  EXPECT_GT(number("outlierPost('Layer 2')"), 0.9);
  for (const char* name : {"Layer 4", "Layer 3", "Layer 1"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(number(std::string("outlierPost('") + name + "')"), 0.2);
    EXPECT_GT(number(std::string("inside('") + name + "')"), 0.85);
  }
  // The charcoal's modelled date is not its calibrated one: it lies with its
  // layer, after the seeds of layer 3.
  EXPECT_LT(number("inside('Layer 2')"), 0.05);
  EXPECT_GT(number("post('Layer 2').mean"), number("post('Layer 3').mean"));
  EXPECT_GT(number("model.overallAgreement"), 60);
  EXPECT_GT(number("model.modelAgreement"), 60);
}

// site_sequence.quilm, at full length: the early phase lies below the late
// one, and the two durations the model is built for are durations, reported
// in years.
TEST_F(ExampleClaimsFullLength, TwoPhasesAndTheirDurations) {
  run_example("site_sequence", example_full_length);
  for (const char* early : {"Pit 1", "Hearth", "Post hole"}) {
    for (const char* late : {"Ditch", "Midden", "Grave"}) {
      SCOPED_TRACE(std::string(early) + " before " + late);
      EXPECT_LT(number(std::string("post('") + early + "').mean"),
                number(std::string("post('") + late + "').mean"));
    }
  }
  const double start = number("post('Start of early phase').mean");
  const double end = number("post('End of early phase').mean");
  const double next = number("post('Start of late phase').mean");
  // Each duration is the difference of its two boundaries, within a cell.
  const double cell = number("post('Early phase lasted').resolution");
  EXPECT_GT(number("post('Early phase lasted').mean"), 0);
  EXPECT_NEAR(number("post('Early phase lasted').mean"), end - start, 2 * cell);
  EXPECT_GE(number("post('Gap between phases').mean"), 0);
  EXPECT_NEAR(number("post('Gap between phases').mean"), next - end, 2 * cell);
  for (const char* duration : {"Early phase lasted", "Gap between phases"}) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(number(std::string("qmd[item('") + duration + "')].type==='interval'?1:0"), 1);
  }
  EXPECT_GT(number("model.overallAgreement"), 60);
}

}  // namespace
