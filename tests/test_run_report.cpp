// What a finished sampler run tells its user, run end to end: a run that
// ends with poor convergence says so and names the element, one that ends
// well says nothing; a run cut short by the deletion of its work file says
// so in the log, the result file and on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/stringma.h"
#include "support/e2e.h"

namespace {

// The general outlier model over a five-date sequence with one intrusive
// date: its shift and scale mix slowly, so a short run ends far below 95%.
const char* const general_outliers =
    "Plot()\n{\n  Outlier_Model(\"General\", T(5), U(0,4), \"t\");\n  Sequence(\"S\")\n  {\n"
    "    Boundary(\"Start\");\n"
    "    R_Date(\"A\", 3450, 30){ Outlier(\"General\", 0.05); };\n"
    "    R_Date(\"B\", 3400, 30){ Outlier(\"General\", 0.05); };\n"
    "    R_Date(\"C\", 3800, 30){ Outlier(\"General\", 0.05); };\n"
    "    R_Date(\"D\", 3300, 30){ Outlier(\"General\", 0.05); };\n"
    "    R_Date(\"E\", 3250, 30){ Outlier(\"General\", 0.05); };\n"
    "    Boundary(\"End\");\n  };\n};\n";

// Two ordered normals: the sampler reaches 95% after a restart or two (-f2).
const char* const two_normals = "Order(\"o\"){ N(\"a\", 0, 10); N(\"b\", 100, 10); };\n";

class RunReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  }
};

// Log lines that hold a text.
std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& text) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// The last figure of the sampler's status table: the convergence it ended at.
double final_status_convergence(const std::string& out) {
  double last = -1;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const std::size_t tab = line.rfind('\t');
    if (line.rfind("[", 0) == 0 && tab != std::string::npos) {
      char* stop = nullptr;
      const double v = std::strtod(line.c_str() + tab + 1, &stop);
      if (stop && !*stop && stop != line.c_str() + tab + 1) last = v;
    }
    at = end + 1;
  }
  return last;
}

struct ConvergenceCase {
  const char* label;
  const char* model;
  const char* iterations;  // the -f switch
  bool warned;
};

TEST_F(RunReport, ConvergenceBelow95IsWarnedWithTheLowestElement) {
  const ConvergenceCase cases[] = {{"general outlier model", general_outliers, "-f1", true},
                                   {"two ordered normals", two_normals, "-f2", false}};
  const std::string text = quilm_string(txt_poor_convergence);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    e2e::Sandbox box;
    box.write_file("m.quilm", k.model);
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "7"});
    const e2e::RunResult r = box.run({k.iterations, "m.quilm"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const double final_figure = final_status_convergence(r.out);
    ASSERT_GE(final_figure, 0) << r.out;
    EXPECT_EQ(final_figure < 95, k.warned) << r.out;
    const auto log = box.read_lines("m.log");
    const auto warned = lines_with(log, text);
    if (!k.warned) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      continue;
    }
    ASSERT_EQ(warned.size(), 1u) << box.read_file("m.log");
    // Written at the end of the statement, after the accepted iterations.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), warned.front());
    EXPECT_NE(log[log.size() - 2].find(quilm_string(txt_mcmc_accepted)), std::string::npos);
    // It names the element whose posterior entry shows the lowest convergence,
    // with that figure, which is where the status table ended; the element is
    // the outlier model's shift or scale, named by the model and its role.
    const e2e::JsValues v = e2e::javascript_values(
        box.path("m.js"),
        {"(function(){var lo=null;qmd.forEach(function(q){if(q&&q.posterior&&"
         "q.posterior.convergence!==undefined&&(lo===null||q.posterior.convergence<"
         "lo.posterior.convergence))lo=q;});return lo.name+' ('+"
         "lo.posterior.convergence.toFixed(1)+'%)';})()",
         "qmd[0].posterior.warning[qmd[0].posterior.warning.length-1]"});
    ASSERT_TRUE(v.ok) << v.message;
    const std::string lowest = v.values[0].substr(1, v.values[0].size() - 2);
    EXPECT_EQ(warned.front(),
              std::string(quilm_string(txt_prefix_warning)) + text + " - " + lowest);
    EXPECT_TRUE(lowest.rfind("General: shift T(5) (", 0) == 0 ||
                lowest.rfind("General: scale U(0,4) (", 0) == 0)
        << lowest;
    char figure[32];
    std::snprintf(figure, sizeof figure, "(%.1f%%)", final_figure);
    EXPECT_NE(lowest.find(figure), std::string::npos) << lowest << " " << figure;
    EXPECT_EQ(v.values[1], "\"" + warned.front() + "\"");
  }
}

// The shift and scale of an outlier model have no names of their own: their
// posterior entries, log lines and summary records name them by the model
// and their role.
TEST_F(RunReport, OutlierModelPartsAreNamedByModelAndRole) {
  e2e::Sandbox box;
  box.write_file("m.quilm", general_outliers);
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  const e2e::RunResult r = box.run({"-f1", "m.quilm"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const e2e::JsValues v = e2e::javascript_values(
      box.path("m.js"), {"[qmd[2].name, qmd[2].op, qmd[3].name, qmd[3].op]"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values[0], "[\"General: shift T(5)\",\"T\",\"General: scale U(0,4)\",\"U\"]");
  const auto summary = box.read_lines("m.csv");
  EXPECT_EQ(lines_with(summary, "@General: shift T(5),").size(), 1u) << box.read_file("m.csv");
  EXPECT_EQ(lines_with(summary, "@\"General: scale U(0,4)\",").size(), 1u);
  EXPECT_TRUE(lines_with(summary, "@,").empty()) << box.read_file("m.csv");
  const auto log = box.read_lines("m.log");
  EXPECT_EQ(lines_with(log, "General: scale U(0,4) <Posterior>").size(), 1u);
  for (const auto& line : log) EXPECT_NE(line.rfind("<Posterior>", 0), 0u) << line;
}

// A driving program deletes the work file while the sampler runs: the run
// goes on with what it has, and says that it was cut short, with the
// iterations made of those planned, in the log and the result file, and in
// one line on standard error.
TEST_F(RunReport, InterruptedSamplingIsWarnedWithItsIterations) {
  e2e::Sandbox box;
  box.write_file("m.quilm", general_outliers);
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  options.timeout_seconds = 600;  // a run that was not interrupted takes about a minute
  const std::string sampling = quilm_string(txt_work_mcmc);
  bool deleted = false;
  options.while_running = [&]() {
    if (deleted) return;
    // The sampler's progress level is written when the sampling begins.
    if (box.read_file("m.work").find(sampling) == std::string::npos) return;
    box.remove_file("m.work");
    deleted = true;
  };
  const e2e::RunResult r = box.run({"-f100", "m.quilm"}, options);
  ASSERT_TRUE(deleted);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(box.exists("m.work"));

  const std::string text = quilm_string(txt_sampling_interrupted);
  const std::string prefix = std::string(quilm_string(txt_prefix_warning)) + text + " - ";
  std::vector<std::string> err_lines;
  for (std::size_t at = 0, end; at < r.err.size(); at = end + 1) {
    end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    err_lines.push_back(r.err.substr(at, end - at));
  }
  const auto said = lines_with(err_lines, text);
  ASSERT_EQ(said.size(), 1u) << r.err;
  ASSERT_EQ(said.front().rfind(prefix, 0), 0u) << r.err;
  long long done = -1, planned = -1;
  ASSERT_EQ(std::sscanf(said.front().c_str() + prefix.size(), "%lld of %lld", &done, &planned), 2)
      << r.err;
  EXPECT_GE(done, 0);
  EXPECT_LT(done, planned);
  EXPECT_LE(planned, 128LL * 100000);

  const auto log = box.read_lines("m.log");
  const auto warned = lines_with(log, text);
  ASSERT_EQ(warned.size(), 1u) << box.read_file("m.log");
  EXPECT_EQ(warned.front(), said.front());
  const std::string accepted =
      std::string(quilm_string(txt_mcmc_accepted)) + "(" + std::to_string(done) + ")";
  EXPECT_EQ(lines_with(log, accepted).size(), 1u) << box.read_file("m.log");

  const e2e::JsValues v =
      e2e::javascript_values(box.path("m.js"), {"qmd[0].posterior.warning.indexOf(" +
                                                std::string("\"") + warned.front() + "\")>=0"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values[0], "true");
}

}  // namespace
