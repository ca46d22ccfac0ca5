// End to end: the example models run with the built program, and their
// result files hold what each example is meant to show.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/examples.h"

namespace {

using ExampleRun = ExampleTest;

TEST_F(ExampleRun, SingleDate) {
  run_example("single_date");
  ASSERT_GT(number("item('Sample 1')"), 0);
  // The ranges of the three levels carry 68.268949, 95.449974 and 99.730020
  // percent between them (each range written with six decimals).
  EXPECT_NEAR(number("levelSum('Sample 1',1)"), 68.268949, 5e-6);
  EXPECT_NEAR(number("levelSum('Sample 1',2)"), 95.449974, 5e-6);
  EXPECT_NEAR(number("levelSum('Sample 1',3)"), 99.730020, 5e-6);
  // Mean, sigma and median are written, and lie where the distribution does.
  const double m = number("sect('Sample 1').mean");
  EXPECT_NEAR(m, number("mean('Sample 1')"), 1.0);
  EXPECT_GT(number("sect('Sample 1').sigma"), 10.0);
  EXPECT_NEAR(number("sect('Sample 1').median"), m, 50.0);
  // The peak lies where the curve's radiocarbon age is 3000 BP.
  EXPECT_NEAR(number("curveAge(peak('Sample 1'))"), 3000, 15);
  EXPECT_EQ(js("qmd[item('Sample 1')].op"), "\"R_Date\"");
}

TEST_F(ExampleRun, RCombineAndCombine) {
  run_example("r_combine");
  // R_Combine: the inverse-variance weighted mean in F14C, back as an age.
  const double ages[2] = {3000, 3040}, errs[2] = {30, 35};
  double sw = 0, swx = 0;
  for (int i = 0; i < 2; ++i) {
    const double x = std::exp(-ages[i] / 8033), e = x * errs[i] / 8033;
    sw += 1 / (e * e);
    swx += x / (e * e);
  }
  const double age = -8033 * std::log(swx / sw);
  EXPECT_DOUBLE_EQ(number("qmd[item('Sample 1')].date"), std::round(age));
  EXPECT_DOUBLE_EQ(number("qmd[item('Sample 1')].error"),
                   std::ceil(8033 * std::sqrt(1 / sw) / (swx / sw)));
  const std::string test = js("sect('Sample 1').testText");
  EXPECT_EQ(test.rfind("\"df=1 T=", 0), 0u) << test;
  EXPECT_NE(test.find("(5% 3.8)"), std::string::npos) << test;

  // Combine: each member's agreement index, the combined index and its text.
  const double a1 = number("qmd[item('Seed')].posterior.agreement");
  const double a2 = number("qmd[item('Twig')].posterior.agreement");
  EXPECT_GT(a1, 60);
  EXPECT_GT(a2, 60);
  EXPECT_GT(number("sect('Event').overallAgreement"), 60);
  EXPECT_EQ(js("sect('Event').overallAgreementText").rfind("\"n=2 Acomb=", 0), 0u);
  // The members' posteriors are the product.
  EXPECT_NEAR(number("mean('Seed','posterior')"), number("mean('Event')"), 5.0);
}

TEST_F(ExampleRun, Sum) {
  run_example("sum");
  const double expected =
      (number("mean('Pit 1')") + number("mean('Pit 2')") + number("mean('Hearth')")) / 3;
  EXPECT_NEAR(number("mean('Site occupation')"), expected,
              number("sect('Site occupation').resolution"));
}

TEST_F(ExampleRun, CalendarDate) {
  run_example("calendar_date");
  EXPECT_NEAR(number("mean('Historical event')"), 1066, 1.0);
  EXPECT_NEAR(number("sect('Historical event').sigma"), 5, 0.5);
  EXPECT_NEAR(number("levelSum('Historical event',2)"), 95.449974, 5e-6);
}

TEST_F(ExampleRun, DifferenceAndSpan) {
  run_example("difference_span");
  const double cell = number("sect('A - B').resolution");
  EXPECT_NEAR(number("mean('A - B')"), number("mean('A')") - number("mean('B')"), cell);
  // Span: the mean of |A - B| computed directly from the two members.
  const double direct = number(
      "(function(){var a=sect('A again'),b=sect('B again'),w=0,s=0;"
      "a.prob.forEach(function(p,i){b.prob.forEach(function(q,j){"
      "var t=Math.abs((a.start+i*a.resolution)-(b.start+j*b.resolution));w+=p*q;s+=p*q*t;});});"
      "return s/w;})()");
  EXPECT_NEAR(number("mean('Span of A and B')"), direct,
              number("sect('Span of A and B').resolution"));
  // A span is a duration: reported as an interval, its ranges not dates.
  EXPECT_EQ(js("qmd[item('Span of A and B')].type"), "\"interval\"");
  EXPECT_EQ(js("qmd[item('Span of A and B')].relative"), "true");
  EXPECT_EQ(js("sect('Span of A and B').comment.join('|').search(/ (AD|BC)\\b/)"), "-1");
}

TEST_F(ExampleRun, SiteSequenceInAPlot) {
  run_example("site_sequence");
  // The wrapper writes no item; the levels are those of the model inside it.
  EXPECT_EQ(number("qmd.filter(function(q){return q&&q.op==='Plot';}).length"), 0);
  EXPECT_EQ(number("qmd[item('Site')].level"), 0);
  EXPECT_EQ(number("qmd[item('Start of early phase')].level"), 1);
  EXPECT_EQ(number("qmd[item('Hearth')].level"), 2);
  EXPECT_EQ(number("qmd[item('Early phase lasted')].level"), 0);
  // Names are shared across the model: both Differences find their elements.
  EXPECT_EQ(number("qmd.filter(function(q){return q&&q.likelihood&&q.likelihood.warning;})"
                   ".length"),
            0);
  EXPECT_EQ(js("qmd[item('Early phase lasted')].type"), "\"interval\"");
  EXPECT_EQ(js("qmd[item('Gap between phases')].type"), "\"interval\"");
}

// The sampled models: posterior means are read from each item's posterior entry.
TEST_F(ExampleRun, SequenceBetweenBoundaries) {
  run_example("sequence");
  const char* order[] = {"Start", "Layer 4", "Layer 3", "Layer 2", "Layer 1", "End"};
  for (int k = 0; k + 1 < 6; ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_LT(number(std::string("sect('") + order[k] + "','posterior').mean"),
              number(std::string("sect('") + order[k + 1] + "','posterior').mean"));
  }
  EXPECT_EQ(js("JSON.stringify(qmd).indexOf('no prior on its span')"), "-1");
}

TEST_F(ExampleRun, PhaseWithItsSpan) {
  run_example("phase_span");
  const double start = number("sect('Start of phase','posterior').mean");
  const double end = number("sect('End of phase','posterior').mean");
  for (const char* member : {"House 1", "House 2", "House 3", "Pit 7", "Hearth"}) {
    SCOPED_TRACE(member);
    const double m = number(std::string("sect('") + member + "','posterior').mean");
    EXPECT_GT(m, start);
    EXPECT_LT(m, end);
  }
  const double span = number("sect('Span of occupation','posterior').mean");
  EXPECT_GT(span, 0);
  EXPECT_LT(span, end - start);
}

// The outlier probabilities are posterior figures, far from the bounds set
// here (see outlier_claims_run).
TEST_F(ExampleRun, SequenceWithOutliers) {
  run_example("outliers", outlier_claims_run);
  // The term of each date names the date's element in its first parameter.
  auto outlier_post = [this](const char* name) {
    return number(std::string("model.proportional.find(function(p){return p.param[0]===") +
                  "model.element.findIndex(function(e){return e&&e.name==='" + name +
                  "';});}).outlier_post");
  };
  EXPECT_GT(outlier_post("Layer 2"), 0.9);
  for (const char* name : {"Layer 4", "Layer 3", "Layer 1"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(outlier_post(name), 0.5);
  }
}

TEST_F(ExampleRun, AgeDepthModelOfACore) {
  run_example("core");
  const char* upwards[] = {"Bottom", "a", "b", "c", "d", "e", "Top"};
  for (int k = 0; k + 1 < 7; ++k) {
    SCOPED_TRACE(upwards[k]);
    EXPECT_LT(number(std::string("sect('") + upwards[k] + "','posterior').mean"),
              number(std::string("sect('") + upwards[k + 1] + "','posterior').mean"));
  }
  // Ages are interpolated between the dated depths, and ensembles written.
  EXPECT_GT(number("model.element.filter(function(e){return e&&e.age_depth_ensembles&&"
                   "e.age_depth_ensembles.length>0;}).length"),
            0);
}

}  // namespace
