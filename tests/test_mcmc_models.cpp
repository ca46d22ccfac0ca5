// Bayesian models end to end: model files run by the program with a fixed
// seed; posterior means and standard deviations compared with values derived
// independently (closed forms of order statistics and of products of normal
// densities, direct integration over a grid). Each tolerance is about five
// seed-to-seed standard deviations of the figure it bounds, measured over
// seeds 1 to 30 and stated beside it (sd in brackets), so that a bias of a
// year or less is not passed over. Those figures are taken at the default
// 30000 iterations (McmcModelsFullLength); what holds in every state, and
// the files' structure, with a thousand (-f1).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"

namespace {

const char* const seed = "QUILM_SEED";

class ModelRun {
 public:
  // Runs model text (file "m.quilm") with the given extra arguments.
  explicit ModelRun(const std::string& model, std::vector<std::string> args = {},
                    const char* seed_value = "7") {
    box_.write_file("m.quilm", model);
    e2e::RunOptions options;
    options.env.push_back({seed, seed_value});
    args.push_back("m.quilm");
    result_ = box_.run(args, options);
  }

  const e2e::RunResult& result() const { return result_; }
  std::string js() const { return box_.read_file("m.js"); }
  std::string path() const { return box_.path("m.js"); }

  // A JavaScript expression of the result file as a number (NaN when not one).
  double number(const std::string& expression) const {
    // One reader per run answers every expression.
    if (!reader_) reader_ = std::make_unique<e2e::JsReader>(path());
    e2e::JsCheck v = reader_->value(expression);
    if (!v.ok) return std::nan("");
    char* end = nullptr;
    const double x = std::strtod(v.message.c_str(), &end);
    return end && *end == 0 && end != v.message.c_str() ? x : std::nan("");
  }
  // Field of the model element called name.
  double element(const std::string& name, const std::string& field) const {
    return number("model.element.find(e=>e&&e.name==='" + name + "')." + field);
  }
  // Field of the posterior entry of the item called name.
  double posterior(const std::string& name, const std::string& field) const {
    return number("qmd.find(q=>q&&q.name==='" + name + "'&&q.posterior&&q.posterior." + field +
                  "!==undefined).posterior." + field);
  }
  bool has(const std::string& text) const { return js().find(text) != std::string::npos; }

 private:
  e2e::Sandbox box_;
  e2e::RunResult result_;
  mutable std::unique_ptr<e2e::JsReader> reader_;
};

struct Expect {
  const char* name;
  const char* field;
  double value;
  double tolerance;
};

void check(const ModelRun& run, const std::vector<Expect>& expected) {
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  for (const Expect& e : expected) {
    SCOPED_TRACE(std::string(e.name) + "." + e.field);
    EXPECT_NEAR(run.element(e.name, e.field), e.value, e.tolerance);
  }
}

// Two N(1000, 50) in order: the expected minimum and maximum of two normals,
// 1000 -+ 50/sqrt(pi), with sd 50 sqrt(1 - 1/pi). Seed sd: means 0.31, sds 0.21.
TEST(McmcModelsFullLength, SequenceOfTwoNormalsGivesTheirOrderStatistics) {
  ModelRun run("Sequence(){N(\"a\",1000,50);N(\"b\",1000,50);};");
  check(run, {{"a", "mean", 971.79, 1.55},
              {"b", "mean", 1028.21, 1.55},
              {"a", "sd", 41.28, 1.05},
              {"b", "sd", 41.28, 1.05}});
  EXPECT_TRUE(run.has("Ordering constraints but no boundaries"));
}

// Order statistics of three U(1000, 1100): 1025, 1050, 1075.
// Seed sd (over 48 seeds): 0.11, 0.15, 0.12.
TEST(McmcModelsFullLength, SequenceOfThreeUniformsGivesTheirOrderStatistics) {
  ModelRun run("Sequence(){U(\"a\",1000,1100);U(\"b\",1000,1100);U(\"c\",1000,1100);};");
  check(run, {{"a", "mean", 1025, 0.55}, {"b", "mean", 1050, 0.75}, {"c", "mean", 1075, 0.6}});
}

// The difference of two well separated normals: 300 and sqrt(30^2 + 40^2).
// Seed sd: mean 0.37, sd 0.25.
TEST(McmcModelsFullLength, DifferenceOfTwoOrderedEvents) {
  ModelRun run("Sequence(){N(\"a\",1000,30);N(\"b\",1300,40);Difference(\"d\",\"b\",\"a\");};");
  check(run, {{"d", "mean", 300, 1.85}, {"d", "sd", 50, 1.25}});
}

struct Range {
  double lower, upper;
};

// The prior of the boundaries S < E of a phase of n events, at a span E - S:
//   (E - S)^-n  x  W(E - S)
// with, when span_correction is set, W the reciprocal of the density of the
// span of two boundaries uniform within their limits: that density is a
// trapezium that rises from (E.lower - S.upper) over m = min(S.upper -
// S.lower, E.upper - E.lower), stays flat and falls to (E.upper - S.lower).
double boundary_prior(double span, int n, Range s, Range e, bool span_correction) {
  double p = std::pow(span, -n);
  if (span_correction) {
    const double span_min = e.lower - s.upper, span_max = e.upper - s.lower;
    const double m = std::min(s.upper - s.lower, e.upper - e.lower);
    p /= std::min({span - span_min, m, span_max - span});
  }
  return p;
}

// Posterior means of the boundaries S < E of a phase of dates N(centre_i, sd)
// that lie between them, each within its own limits, integrated directly
// over a grid of S and E in steps of one year:
//   p(S, E) = boundary_prior(E - S)  x  prod_i P_i(S, E)
// with P_i the normal probability of date i between max(S, lower_i) and
// min(E, upper_i) (the date integrated out).
// Halving the step changes neither mean by more than 0.01.
std::pair<double, double> phase_boundary_means(const std::vector<double>& centres, double sd,
                                               const std::vector<Range>& dates, Range s, Range e,
                                               bool span_correction) {
  const double step = 1;
  std::vector<double> t;  // the grid, shared by S and E
  for (double v = std::min(s.lower, e.lower) + step / 2; v < std::max(s.upper, e.upper); v += step)
    t.push_back(v);
  // cdf[i][k]: the probability of date i below t[k], within its limits.
  std::vector<std::vector<double>> cdf(centres.size(), std::vector<double>(t.size()));
  for (size_t i = 0; i < centres.size(); ++i)
    for (size_t k = 0; k < t.size(); ++k) {
      const double v = std::min(std::max(t[k], dates[i].lower), dates[i].upper);
      cdf[i][k] = 0.5 * std::erfc(-(v - centres[i]) / (sd * std::sqrt(2.0)));
    }
  double z = 0, sum_s = 0, sum_e = 0;
  for (size_t a = 0; a < t.size(); ++a) {
    if (!(t[a] > s.lower && t[a] < s.upper)) continue;
    for (size_t b = a + 1; b < t.size(); ++b) {
      if (!(t[b] > e.lower && t[b] < e.upper)) continue;
      double p = boundary_prior(t[b] - t[a], int(centres.size()), s, e, span_correction);
      for (size_t i = 0; i < centres.size(); ++i) p *= std::max(cdf[i][b] - cdf[i][a], 0.0);
      z += p;
      sum_s += p * t[a];
      sum_e += p * t[b];
    }
  }
  return {sum_s / z, sum_e / z};
}

// A phase of five dates between two boundaries, against the integration
// above with the limits that the model description reports. The span
// correction keeps the boundaries close to the phase (about 849 and 1151);
// without it (-u0) they lie wider (about 831 and 1169). Seed sd: 0.81 and 0.75
// with the correction, 1.14 and 0.98 without.
TEST(McmcModelsFullLength, PhaseBetweenStartAndEndBoundaries) {
  const std::string model =
      "Sequence(){Boundary(\"S\");Phase(){N(\"a\",900,30);N(\"b\",950,30);N(\"c\",1000,30);"
      "N(\"d\",1050,30);N(\"e\",1100,30);};Boundary(\"E\");};";
  const std::vector<double> centres = {900, 950, 1000, 1050, 1100};
  struct Case {
    std::vector<std::string> args;
    bool span_correction;
    double tolerance;
  };
  const Case cases[] = {{{}, true, 4}, {{"-u0"}, false, 5.7}};
  double start_mean[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
    ModelRun run(model, c.args);
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    auto limits = [&](const char* name) {
      return Range{run.element(name, "lower"), run.element(name, "upper")};
    };
    std::vector<Range> dates;
    for (const char* name : {"a", "b", "c", "d", "e"}) dates.push_back(limits(name));
    const auto expected =
        phase_boundary_means(centres, 30, dates, limits("S"), limits("E"), c.span_correction);
    start_mean[k] = run.element("S", "mean");
    EXPECT_NEAR(start_mean[k], expected.first, c.tolerance);
    EXPECT_NEAR(run.element("E", "mean"), expected.second, c.tolerance);
  }
  EXPECT_LT(start_mean[1], start_mean[0] - cases[0].tolerance);
}

struct MeanSd {
  double mean, sd;
};

// Posterior mean and sd of b - a for two dates a ~ N(centre_a, sd) and
// b ~ N(centre_b, sd) of a phase between boundaries S and E (each of the four
// within its own limits; with the span correction), with a prior N(mu, sigma)
// on b - a (none when sigma is 0): the joint density
//   boundary_prior(E - S)  x  N(a) N(b) N(b - a; mu, sigma)
// on S < a, b < E, integrated directly over a grid of one-year steps shared
// by the four. For each (a, b), S and E are summed out through running sums
// over S below min(a, b) and E above max(a, b); S or E in the cell of a date
// counts half. Halving the step changes the mean and the sd by less than
// 0.005 with the prior and by less than 0.015 without it.
MeanSd phase_difference(double centre_a, double centre_b, double sd, Range a, Range b, Range s,
                        Range e, double mu, double sigma) {
  const double step = 1;
  std::vector<double> t;
  const double from = std::min({s.lower, e.lower, a.lower, b.lower});
  const double to = std::max({s.upper, e.upper, a.upper, b.upper});
  for (double v = from + step / 2; v < to; v += step) t.push_back(v);
  const size_t n = t.size();
  auto within = [](double v, Range r) { return v > r.lower && v < r.upper; };
  // below[k * n + j]: the boundary prior summed over S = t[0..k-1] and E above t[j].
  std::vector<double> below((n + 1) * n, 0.0), above(n);
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    for (size_t l = n; l-- > 0;) {
      const double p = within(t[k], s) && within(t[l], e) && l > k
                           ? boundary_prior(t[l] - t[k], 2, s, e, true)
                           : 0;
      above[l] = sum + p / 2;
      sum += p;
    }
    for (size_t j = 0; j < n; ++j) below[(k + 1) * n + j] = below[k * n + j] + above[j];
  }
  auto normal = [](double x, double centre, double width) {
    return std::exp(-0.5 * std::pow((x - centre) / width, 2));
  };
  double z = 0, sum = 0, sum_sq = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!within(t[i], a)) continue;
    for (size_t j = 0; j < n; ++j) {
      if (!within(t[j], b)) continue;
      const double d = t[j] - t[i];
      const size_t lo = std::min(i, j), hi = std::max(i, j);
      double p = normal(t[i], centre_a, sd) * normal(t[j], centre_b, sd) *
                 (below[lo * n + hi] + below[(lo + 1) * n + hi]) / 2;
      if (sigma > 0) p *= normal(d, mu, sigma);
      z += p;
      sum += p * d;
      sum_sq += p * d * d;
    }
  }
  const double mean = sum / z;
  return {mean, std::sqrt(sum_sq / z - mean * mean)};
}

// A prior on the difference of two dates of a phase (the third argument of
// Difference) against the integration above, with the limits that the model
// description reports: N(40, 15) pulls b - a to 43.69 (sd 14.61) from the
// 82.26 (sd 45.20) that it is without the prior. Seed sd, over seeds 1 to 30
// (independent chains, so the autocorrelation within each is counted): mean
// 0.068, sd 0.048; the 30 means average 43.708.
TEST(McmcModelsFullLength, PriorOnTheDifferenceOfTwoDatesOfAPhase) {
  ModelRun run(
      "Plot(){Sequence(){Boundary(\"S\");Phase(){N(\"a\",1000,30);N(\"b\",1100,30);};"
      "Boundary(\"E\");};Difference(\"d\",\"b\",\"a\",N(40,15));};");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  auto limits = [&](const char* name) {
    return Range{run.element(name, "lower"), run.element(name, "upper")};
  };
  auto expected = [&](double sigma) {
    return phase_difference(1000, 1100, 30, limits("a"), limits("b"), limits("S"), limits("E"), 40,
                            sigma);
  };
  const MeanSd with_prior = expected(15), without_prior = expected(0);
  const double tolerance = 0.35;
  EXPECT_NEAR(run.element("d", "mean"), with_prior.mean, tolerance);
  EXPECT_NEAR(run.element("d", "sd"), with_prior.sd, 0.25);
  // The difference that the model gives without its prior lies far outside.
  EXPECT_GT(without_prior.mean - with_prior.mean, 100 * tolerance);
}

// A Gaussian or exponential edge between two plain boundaries keeps its place
// in the sequence: the dates before it precede it and it precedes the dates
// after it. Its only prior is that order, so given a and c it is uniform
// between them and its mean is the mean of (a + c) / 2 whatever a and c do.
TEST(McmcModelsFullLength, SoftEdgeBetweenPlainBoundariesLiesBetweenItsPhases) {
  for (const char* edge : {"Sigma_Boundary", "Tau_Boundary"}) {
    SCOPED_TRACE(edge);
    ModelRun run(std::string("Sequence(){Boundary(\"S\");Phase(){N(\"a\",1000,20);};") + edge +
                 "(\"M\");Phase(){N(\"c\",1060,20);};Boundary(\"E\");};");
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    EXPECT_FALSE(run.has("Cannot find a state"));
    // Element numbers: the sequence 1, S 2, a 4, M 5, c 7, E 8.
    EXPECT_TRUE(run.has("]=[4,5,0,];")) << run.js();
    EXPECT_TRUE(run.has("]=[5,7,0,];")) << run.js();
    const double a = run.element("a", "mean");
    const double c = run.element("c", "mean");
    EXPECT_NEAR(run.element("M", "mean"), (a + c) / 2, 0.32);  // seed sd 0.063
    EXPECT_GT(run.element("M", "sd"), 10);
  }
}

// Two dates in the wrong order meet in the middle: the joint posterior is the
// product of the two normals on a < b. By integration over a grid of (a, b)
// in steps of 0.05: means 1046.49 and 1053.51; each date's agreement, the
// posterior mean of its likelihood (peak 1) over the mean of the likelihood
// under itself (1/sqrt 2), 10.96%; the overall agreement, their product to the
// power 1/sqrt 2, 4.39%. Seed sd: means 0.26, agreements 0.30, overall 0.08.
TEST(McmcModelsFullLength, MisorderedDatesHaveLowAgreement) {
  ModelRun run("Sequence(){N(\"a\",1100,20);N(\"b\",1000,20);};");
  check(run, {{"a", "mean", 1046.49, 1.3}, {"b", "mean", 1053.51, 1.3}});
  EXPECT_NEAR(run.posterior("a", "agreement"), 10.96, 1.5);
  EXPECT_NEAR(run.posterior("b", "agreement"), 10.96, 1.5);
  EXPECT_NEAR(run.number("model.overallAgreement"), 4.39, 0.4);
  EXPECT_TRUE(run.has("Poor agreement - Overall agreement"));
}

// A date far out of sequence is found to be an outlier; a date that fits is not.
// x cannot lie where its likelihood is more than 1e-20 of its peak, so it is
// an outlier in every state (printed 1.00; inlier probability 0.0%). For c the
// reference integrates the whole model over a grid of quarter years (S, E and
// the five dates; the shift of an outlier 100 s years with s of density
// exp(-s^2/2) on [-6, 6], integrated out; the uniform-span correction with the
// reported limits): c is an outlier with probability 0.0627, so its inlier
// probability is 93.73%. Seed sd: c's outlier_post 0.006 (printed to two
// places), its inlier probability 0.50.
TEST(McmcModelsFullLength, OutlierOutOfSequenceIsFound) {
  ModelRun run(
      "Sequence(){Boundary(\"S\");N(\"p\",1000,10);N(\"q\",1100,10);"
      "N(\"x\",900,10){Outlier(0.1);};N(\"c\",1200,10){Outlier(0.1);};N(\"r\",1300,10);"
      "Boundary(\"E\");};");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::string term = "model.proportional.find(p=>p.param[0]===";
  const double x = run.number("model.element.findIndex(e=>e&&e.name==='x')");
  const double c = run.number("model.element.findIndex(e=>e&&e.name==='c')");
  EXPECT_NEAR(run.number(term + std::to_string((int)x) + ").outlier_post"), 1, 0.005);
  EXPECT_NEAR(run.number(term + std::to_string((int)c) + ").outlier_post"), 0.0627, 0.03);
  EXPECT_NEAR(run.posterior("x", "probability"), 0, 0.05);
  EXPECT_NEAR(run.posterior("c", "probability"), 93.73, 2.5);
}

// Two dates tied by a fixed gap: every state keeps the gap, so the means
// differ by it and the spreads agree. The two likelihoods of a (its own and
// b's shifted by the gap) are both centred on 1000. Seed sd: 0.066.
TEST(McmcModelsFullLength, DSequenceKeepsItsGapInEveryState) {
  ModelRun run(
      "Sequence(){Boundary();D_Sequence(){N(\"a\",1000,10);Gap(100);N(\"b\",1100,10);};"
      "Boundary();};");
  check(run, {{"a", "mean", 1000, 0.33}, {"b", "mean", 1100, 0.33}});
  // Within the six figures of the printed means and sds.
  EXPECT_NEAR(run.element("b", "mean") - run.element("a", "mean"), 100, 0.02);
  EXPECT_NEAR(run.element("b", "sd"), run.element("a", "sd"), 1e-3);
}

// Uniform deposition: ages are linear in depth in every state, so a member
// at half the depth of its two neighbours lies midway between them (what
// holds in every state: a thousand passes, -f1).
TEST(McmcModels, USequenceMemberAtHalfDepthLiesMidway) {
  ModelRun run(
      "U_Sequence(\"u\",1){Boundary(\"B\"){z=10;};R_Date(\"p\",3000,30){z=8;};"
      "R_Date(\"m\",2950,30){z=6;};R_Date(\"q\",2900,30){z=4;};Boundary(\"T\"){z=0;};};",
      {"-f1"});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const double p = run.element("p", "mean"), m = run.element("m", "mean");
  const double q = run.element("q", "mean");
  ASSERT_LT(p, q);
  // Within the six figures of the printed means.
  EXPECT_NEAR(m, (p + q) / 2, 0.02);
}

// Constraints that cannot hold end with the sort-failure warnings and no
// statistics; the next statement is still sampled.
TEST(McmcModels, ImpossibleModelEndsWithWarningsAndTheNextStatementRuns) {
  ModelRun run(
      "Sequence(){U(\"a\",1000,1010);U(\"b\",900,910);};"
      "Sequence(){N(\"c\",1000,50);N(\"d\",1000,50);};",
      {"-f1"});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(run.has("Cannot find a state that satisfies the model"));
  EXPECT_TRUE(run.has("No defined value - U a"));
  EXPECT_TRUE(std::isnan(run.element("a", "mean")));
  EXPECT_FALSE(run.has("Model agreement A=  0.0%"));
  EXPECT_NEAR(run.element("c", "mean"), 971.79, 2);  // the minimum of two normals; seed sd 0.41
  EXPECT_FALSE(run.has("nan"));
}

// Date("d", a) in a sequence is another name for a: the model samples as
// without it (a and b within Monte Carlo error of the run without d: the
// difference of the means has a seed sd of 0.42 over seeds 1 to 12), d is a
// in every state, and the sum with 0 that carries the name has no entries of
// its own (neither the 0 nor the reference to a).
TEST(McmcModels, DateOfAnItemInASequenceIsThatItem) {
  const std::string start = "Plot(){ Sequence(\"S\"){ Boundary(\"s\"); R_Date(\"a\",3000,30); ";
  const std::string end = "R_Date(\"b\",2900,30); Boundary(\"e\"); }; };";
  ModelRun with(start + "Date(\"d\", a); " + end, {"-f1"});
  ModelRun without(start + end, {"-f1"});
  ASSERT_EQ(with.result().status, 0) << with.result().err;
  EXPECT_FALSE(with.has("Cannot find a state")) << with.js();
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    EXPECT_NEAR(with.element(name, "mean"), without.element(name, "mean"), 2.1);
    EXPECT_NEAR(with.element(name, "sd"), without.element(name, "sd"), 2.5);
  }
  EXPECT_EQ(with.element("d", "mean"), with.element("a", "mean"));
  EXPECT_EQ(with.element("d", "sd"), with.element("a", "sd"));
  EXPECT_EQ(with.number("model.constr.length"), 3);
  const std::string summary = e2e::file_text(with.path().substr(0, with.path().size() - 2) + "csv");
  // The reference and the 0 that d is made of are no items of the model:
  // neither has a record, of the calculation or of the sampler.
  for (const char* hidden : {"\n@,", "\n@=a,", "\n@0,", "\n0,", "\n=a,"})
    EXPECT_EQ(summary.find(hidden), std::string::npos) << hidden << "\n" << summary;
  EXPECT_NE(summary.find("\n@d,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nd,"), std::string::npos) << summary;
  const std::string a_record = "\na,";
  const std::size_t first_a = summary.find(a_record);
  ASSERT_NE(first_a, std::string::npos) << summary;
  EXPECT_EQ(summary.find(a_record, first_a + 1), std::string::npos) << summary;
}

// The status table, the work file, and a result file that stays JavaScript:
// the file's structure, so a thousand passes (-f1).
TEST(McmcModels, StatusTableAndResultFile) {
  ModelRun run("Sequence(){Boundary(\"S\");N(\"a\",1000,50);N(\"b\",1100,50);Boundary(\"E\");};",
               {"-f1"});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::string& out = run.result().out;
  EXPECT_NE(
      out.find("MCMC analysis\nSort\tBurn\tTrial\tSave\tShrink\tkPasses\tDone\tOk\tConvergence\n"
               "[.]\t[.]\t[.]\t[.]\t\t0.1\t10.0\t100.0\t"),
      std::string::npos)
      << out;
  const std::string js = run.js();
  // Element numbers: the sequence 1, S 2, a 3, b 4, E 5.
  for (const char* line :
       {"model={};\nmodel.element=[];\n",
        "model.constr[0]=[2,3,0,];\nmodel.constr[1]=[3,4,0,];\nmodel.constr[2]=[4,5,0,];\n",
        "model.group[0]= { start:2, start_op:\"Boundary\", end:5, end_op:\"Boundary\", parent:1, "
        "type:\"Sequence\" };\nmodel.group[0].contents=[3,4];\n",
        "func:\"Withinlimits\", param:[0, 2, 5, 0, 0, 0, 0, 2]",
        "=\"MCMC target iterations(1000)\";\n"})
    EXPECT_NE(js.find(line), std::string::npos) << line;
  EXPECT_NE(js.find("MCMC accepted iterations("), std::string::npos);
  EXPECT_NE(js.find(".posterior.mean="), std::string::npos);
  EXPECT_TRUE(e2e::check_javascript(run.path()).ok);
  for (const char* bad : {"nan", "inf;", "inf,", "inf "})
    EXPECT_EQ(js.find(bad), std::string::npos) << bad;
}

}  // namespace
