// The example models say in their comments what they show; these tests run
// them as a user would and hold them to it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Runs examples/<name>.quilm in a fresh sandbox with a fixed seed; a short run
// samples a thousand passes (-f1), enough for what holds in every state.
struct ExampleModel {
  explicit ExampleModel(const std::string& name, bool full_length) : name(name) {
    box.write_file(name + ".quilm", e2e::source_file("examples/" + name + ".quilm"));
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "2029"});
    std::vector<std::string> args;
    if (!full_length) args.push_back("-f1");
    args.push_back(name + ".quilm");
    run = box.run(args, options);
    reader = std::make_unique<e2e::JsReader>(box.path(name + ".js"));
  }

  // A number read from the result file, evaluated with the helpers below.
  double number(const std::string& expression) {
    const e2e::JsCheck v =
        reader->value(std::string("(function(){") + helpers + "return " + expression + ";})()");
    EXPECT_TRUE(v.ok) << expression << ": " << v.message;
    char* end = nullptr;
    const double x = std::strtod(v.message.c_str(), &end);
    EXPECT_TRUE(end && end != v.message.c_str()) << expression << " gave " << v.message;
    return x;
  }

  // item(n): an item's number by name; post(n): its posterior section;
  // inside(n): the share of its posterior that lies within the ranges of its
  // likelihood's 95.4% level; outlierPost(n): the outlier probability of the
  // term whose first parameter is the item.
  static constexpr const char* helpers =
      "var item=function(n){return qmd.findIndex(function(q){return q&&q.name===n;});};"
      "var post=function(n){return qmd[item(n)].posterior;};"
      "var inside=function(n){var p=post(n),r=qmd[item(n)].likelihood.range[2],a=0,b=0;"
      "  p.prob.forEach(function(v,i){var t=p.start+i*p.resolution;a+=v;"
      "  if(r.some(function(x){return t>=x[0]&&t<=x[1];}))b+=v;});return b/a;};"
      "var outlierPost=function(n){return model.proportional.find(function(p){"
      "  return p.param[0]===item(n);}).outlier_post;};";

  std::string name;
  e2e::Sandbox box;
  e2e::RunResult run;
  std::unique_ptr<e2e::JsReader> reader;
};

// The names of the example models (examples/*.quilm without the extension).
std::vector<std::string> example_names() {
  e2e::Sandbox listing;
  std::vector<std::string> names;
  for (const std::string& file : listing.list(std::string(QUILM_SOURCE_DIR) + "/examples")) {
    const std::size_t dot = file.rfind(".quilm");
    if (dot != std::string::npos && dot + 6 == file.size()) names.push_back(file.substr(0, dot));
  }
  return names;
}

// Every example runs, writes a result file that runs as JavaScript, and warns
// of nothing but agreement (which an example of an outlier must show).
class EveryExample : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryExample, RunsWithoutWarnings) {
  ExampleModel m(GetParam(), false);
  EXPECT_EQ(m.run.status, 0) << m.run.err;
  EXPECT_TRUE(m.reader->loaded().ok) << m.reader->loaded().message;
  for (const std::string& line : m.box.read_lines(m.name + ".log")) {
    if (line.rfind("Warning!", 0) == 0) {
      EXPECT_NE(line.find("Poor agreement"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, EveryExample, ::testing::ValuesIn(example_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The claims of the sampled examples are posterior figures: full length.

// outliers.quilm: the residual charcoal is found an outlier, the dates around
// it keep their calibrated ranges, and the model agrees with them.
TEST(ExampleClaimsFullLength, OutlierIsSetAside) {
  ExampleModel m("outliers", true);
  ASSERT_EQ(m.run.status, 0) << m.run.err;
  ASSERT_TRUE(m.reader->loaded().ok) << m.reader->loaded().message;
  EXPECT_GT(m.number("outlierPost('Layer 2')"), 0.9);
  for (const char* name : {"Layer 4", "Layer 3", "Layer 1"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(m.number(std::string("outlierPost('") + name + "')"), 0.2);
    EXPECT_GT(m.number(std::string("inside('") + name + "')"), 0.85);
  }
  // The charcoal's modelled date is not its calibrated one: it lies with its
  // layer, after the seeds of layer 3.
  EXPECT_LT(m.number("inside('Layer 2')"), 0.05);
  EXPECT_GT(m.number("post('Layer 2').mean"), m.number("post('Layer 3').mean"));
  EXPECT_GT(m.number("model.overallAgreement"), 60);
  EXPECT_GT(m.number("model.modelAgreement"), 60);
}

// site_sequence.quilm: the early phase lies below the late one, and the two
// durations the model is built for are durations, reported in years.
TEST(ExampleClaimsFullLength, TwoPhasesAndTheirDurations) {
  ExampleModel m("site_sequence", true);
  ASSERT_EQ(m.run.status, 0) << m.run.err;
  ASSERT_TRUE(m.reader->loaded().ok) << m.reader->loaded().message;
  for (const char* early : {"Pit 1", "Hearth", "Post hole"}) {
    for (const char* late : {"Ditch", "Midden", "Grave"}) {
      SCOPED_TRACE(std::string(early) + " before " + late);
      EXPECT_LT(m.number(std::string("post('") + early + "').mean"),
                m.number(std::string("post('") + late + "').mean"));
    }
  }
  const double start = m.number("post('Start of early phase').mean");
  const double end = m.number("post('End of early phase').mean");
  const double next = m.number("post('Start of late phase').mean");
  // Each duration is the difference of its two boundaries, within a cell.
  const double cell = m.number("post('Early phase lasted').resolution");
  EXPECT_GT(m.number("post('Early phase lasted').mean"), 0);
  EXPECT_NEAR(m.number("post('Early phase lasted').mean"), end - start, 2 * cell);
  EXPECT_GE(m.number("post('Gap between phases').mean"), 0);
  EXPECT_NEAR(m.number("post('Gap between phases').mean"), next - end, 2 * cell);
  for (const char* duration : {"Early phase lasted", "Gap between phases"}) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(m.number(std::string("qmd[item('") + duration + "')].type==='interval'?1:0"), 1);
  }
  EXPECT_GT(m.number("model.overallAgreement"), 60);
}

}  // namespace
