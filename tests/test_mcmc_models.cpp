// Bayesian models end to end: model files run by the program with a fixed
// seed at the default 30000 iterations; posterior means and standard
// deviations compared with values derived independently (closed forms of
// order statistics and of products of normal densities), with tolerances of
// about five Monte Carlo standard errors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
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
    // One node process per run answers every expression.
    if (!session_) session_ = std::make_unique<e2e::JsSession>(path());
    e2e::JsCheck v = session_->value(expression);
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
  mutable std::unique_ptr<e2e::JsSession> session_;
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
// 1000 -+ 50/sqrt(pi), with sd 50 sqrt(1 - 1/pi).
TEST(McmcModels, SequenceOfTwoNormalsGivesTheirOrderStatistics) {
  ModelRun run("Sequence(){N(\"a\",1000,50);N(\"b\",1000,50);};");
  check(run, {{"a", "mean", 971.79, 2.5},
              {"b", "mean", 1028.21, 2.5},
              {"a", "sd", 41.28, 2},
              {"b", "sd", 41.28, 2}});
  EXPECT_TRUE(run.has("Ordering constraints but no boundaries"));
}

// Order statistics of three U(1000, 1100): 1025, 1050, 1075.
TEST(McmcModels, SequenceOfThreeUniformsGivesTheirOrderStatistics) {
  ModelRun run("Sequence(){U(\"a\",1000,1100);U(\"b\",1000,1100);U(\"c\",1000,1100);};");
  check(run, {{"a", "mean", 1025, 2}, {"b", "mean", 1050, 2}, {"c", "mean", 1075, 2}});
}

// The difference of two well separated normals: 300 and sqrt(30^2 + 40^2).
TEST(McmcModels, DifferenceOfTwoOrderedEvents) {
  ModelRun run("Sequence(){N(\"a\",1000,30);N(\"b\",1300,40);Difference(\"d\",\"b\",\"a\");};");
  check(run, {{"d", "mean", 300, 3}, {"d", "sd", 50, 2.5}});
}

// A phase of five dates between two boundaries: the boundaries stay close to
// the phase (the uniform prior of the phase's group); without the span prior
// they lie a little wider.
TEST(McmcModels, PhaseBetweenStartAndEndBoundaries) {
  const std::string model =
      "Sequence(){Boundary(\"S\");Phase(){N(\"a\",900,30);N(\"b\",950,30);N(\"c\",1000,30);"
      "N(\"d\",1050,30);N(\"e\",1100,30);};Boundary(\"E\");};";
  struct Case {
    std::vector<std::string> args;
    double start, end;
  };
  const Case cases[] = {{{}, 848, 1152}, {{"-u0"}, 830, 1170}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
    ModelRun run(model, c.args);
    check(run, {{"S", "mean", c.start, 30}, {"E", "mean", c.end, 30}});
  }
}

// A Gaussian or exponential edge between two plain boundaries keeps its place
// in the sequence: the dates before it precede it and it precedes the dates
// after it. Its only prior is that order, so given a and c it is uniform
// between them and its mean is the mean of (a + c) / 2 whatever a and c do.
TEST(McmcModels, SoftEdgeBetweenPlainBoundariesLiesBetweenItsPhases) {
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
    EXPECT_NEAR(run.element("M", "mean"), (a + c) / 2, 1.0);
    EXPECT_GT(run.element("M", "sd"), 10);
  }
}

// Two dates in the wrong order meet in the middle: each posterior is the
// product of the two normals cut at their crossing.
TEST(McmcModels, MisorderedDatesHaveLowAgreement) {
  ModelRun run("Sequence(){N(\"a\",1100,20);N(\"b\",1000,20);};");
  check(run, {{"a", "mean", 1046.4, 2}, {"b", "mean", 1053.6, 2}});
  EXPECT_NEAR(run.posterior("a", "agreement"), 10.9, 2);
  EXPECT_NEAR(run.posterior("b", "agreement"), 10.9, 2);
  EXPECT_NEAR(run.number("model.overallAgreement"), 4.4, 1);
  EXPECT_TRUE(run.has("Poor agreement - Overall agreement"));
}

// A date far out of sequence is found to be an outlier; a date that fits is not.
TEST(McmcModels, OutlierOutOfSequenceIsFound) {
  ModelRun run(
      "Sequence(){Boundary(\"S\");N(\"p\",1000,10);N(\"q\",1100,10);"
      "N(\"x\",900,10){Outlier(0.1);};N(\"c\",1200,10){Outlier(0.1);};N(\"r\",1300,10);"
      "Boundary(\"E\");};");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::string term = "model.proportional.find(p=>p.param[0]===";
  const double x = run.number("model.element.findIndex(e=>e&&e.name==='x')");
  const double c = run.number("model.element.findIndex(e=>e&&e.name==='c')");
  EXPECT_GE(run.number(term + std::to_string((int)x) + ").outlier_post"), 0.97);
  EXPECT_LT(run.number(term + std::to_string((int)c) + ").outlier_post"), 0.1);
  EXPECT_LE(run.posterior("x", "probability"), 3);
}

// Two dates tied by a fixed gap: every state keeps the gap, so the means
// differ by it and the spreads agree.
TEST(McmcModels, DSequenceKeepsItsGapInEveryState) {
  ModelRun run(
      "Sequence(){Boundary();D_Sequence(){N(\"a\",1000,10);Gap(100);N(\"b\",1100,10);};"
      "Boundary();};");
  check(run, {{"a", "mean", 1000, 1.5}, {"b", "mean", 1100, 1.5}});
  // Within the six figures of the printed means and sds.
  EXPECT_NEAR(run.element("b", "mean") - run.element("a", "mean"), 100, 0.02);
  EXPECT_NEAR(run.element("b", "sd"), run.element("a", "sd"), 1e-3);
}

// Uniform deposition: ages are linear in depth in every state, so a member
// at half the depth of its two neighbours lies midway between them.
TEST(McmcModels, USequenceMemberAtHalfDepthLiesMidway) {
  ModelRun run(
      "U_Sequence(\"u\",1){Boundary(\"B\"){z=10;};R_Date(\"p\",3000,30){z=8;};"
      "R_Date(\"m\",2950,30){z=6;};R_Date(\"q\",2900,30){z=4;};Boundary(\"T\"){z=0;};};");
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
  EXPECT_NEAR(run.element("c", "mean"), 971.79, 15);
  EXPECT_FALSE(run.has("nan"));
}

// The status table, the work file, and a result file that stays JavaScript.
TEST(McmcModels, StatusTableAndResultFile) {
  ModelRun run("Sequence(){Boundary(\"S\");N(\"a\",1000,50);N(\"b\",1100,50);Boundary(\"E\");};",
               {"-f10"});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::string& out = run.result().out;
  EXPECT_NE(
      out.find("MCMC analysis\nSort\tBurn\tTrial\tSave\tShrink\tkPasses\tDone\tOk\tConvergence\n"
               "[.]\t[.]\t[.]\t[.]\t\t1.0\t10.0\t100.0\t"),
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
        "=\"MCMC target iterations(10000)\";\n"})
    EXPECT_NE(js.find(line), std::string::npos) << line;
  EXPECT_NE(js.find("MCMC accepted iterations("), std::string::npos);
  EXPECT_NE(js.find(".posterior.mean="), std::string::npos);
  EXPECT_TRUE(e2e::check_javascript(run.path()).ok);
  for (const char* bad : {"nan", "inf;", "inf,", "inf "})
    EXPECT_EQ(js.find(bad), std::string::npos) << bad;
}

}  // namespace
