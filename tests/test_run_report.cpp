// What a finished sampler run tells its user, run end to end: a run that
// ends with poor convergence says so and names the element, one that ends
// well says nothing; a run cut short by the deletion of its work file or by
// Ctrl-C says so in the log, the result file and on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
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

// Lines of a text.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The words of a line, white space runs made one blank.
std::string words_of(const std::string& line) {
  std::string words;
  for (std::size_t at = line.find_first_not_of(' '), end; at != std::string::npos;
       at = line.find_first_not_of(' ', end)) {
    end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words += (words.empty() ? "" : " ") + line.substr(at, end - at);
  }
  return words;
}

// Log lines that hold a text.
std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& text) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// The figures of the last line of the sampler's status table that has them
// (written when a pass ends): the accepted iterations in thousands, then
// done, ok and the convergence in percent. None before the first pass ends.
std::vector<double> last_status_figures(const std::string& out) {
  std::vector<double> last;
  for (const auto& line : split_lines(out)) {
    if (line.rfind("[", 0) != 0) continue;
    std::vector<double> figures;
    for (std::size_t at = 0, end; at <= line.size(); at = end + 1) {
      end = std::min(line.find('\t', at), line.size());
      const std::string field = line.substr(at, end - at);
      char* stop = nullptr;
      const double v = std::strtod(field.c_str(), &stop);
      if (!field.empty() && !*stop) figures.push_back(v);
    }
    if (figures.size() == 4) last = figures;
  }
  return last;
}

// The last figure of the sampler's status table: the convergence it ended at;
// -1 when it has none.
double final_status_convergence(const std::string& out) {
  const std::vector<double> figures = last_status_figures(out);
  return figures.empty() ? -1 : figures.back();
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
    // the outlier model's shift or scale, labelled by the model and its role,
    // with the number of its entry.
    const e2e::JsValues v = e2e::javascript_values(
        box.path("m.js"),
        {"(function(){var lo=null;qmd.forEach(function(q,n){if(q&&q.posterior&&"
         "q.posterior.convergence!==undefined&&(lo===null||q.posterior.convergence<"
         "lo.q.posterior.convergence))lo={q:q,n:n};});return (lo.n==2?'General: shift T(5)':"
         "'General: scale U(0,4)')+' ['+lo.n+'] ('+lo.q.posterior.convergence.toFixed(1)+'%)';})()",
         "qmd[0].posterior.warning[qmd[0].posterior.warning.length-1]"});
    ASSERT_TRUE(v.ok) << v.message;
    const std::string lowest = v.values[0].substr(1, v.values[0].size() - 2);
    EXPECT_EQ(warned.front(),
              std::string(quilm_string(txt_prefix_warning)) + text + " - " + lowest);
    char figure[32];
    std::snprintf(figure, sizeof figure, "(%.1f%%)", final_figure);
    EXPECT_NE(lowest.find(figure), std::string::npos) << lowest << " " << figure;
    EXPECT_EQ(v.values[1], "\"" + warned.front() + "\"");
  }
}

// The shift and scale of an outlier model have no names of their own: their
// names stay empty in the result and summary files, and the log's posterior
// lines label them by the model and their role.
TEST_F(RunReport, OutlierModelPartsAreLabelledByModelAndRoleInTheLogOnly) {
  e2e::Sandbox box;
  box.write_file("m.quilm", general_outliers);
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  const e2e::RunResult r = box.run({"-f1", "m.quilm"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const e2e::JsValues v = e2e::javascript_values(
      box.path("m.js"), {"[qmd[2].name, qmd[2].op, qmd[3].name, qmd[3].op]"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values[0], "[\"\",\"T\",\"\",\"U\"]");
  const auto summary = box.read_lines("m.csv");
  EXPECT_EQ(lines_with(summary, "General:").size(), 0u) << box.read_file("m.csv");
  EXPECT_EQ(lines_with(summary, "@,").size(), 2u) << box.read_file("m.csv");
  const auto log = box.read_lines("m.log");
  EXPECT_EQ(lines_with(log, "General: shift T(5) <Posterior>").size(), 1u);
  EXPECT_EQ(lines_with(log, "General: scale U(0,4) <Posterior>").size(), 1u);
  for (const auto& line : log) EXPECT_NE(line.rfind("<Posterior>", 0), 0u) << line;
}

// Any other element without a name keeps its empty name wherever a file
// stores names (its posterior entry, its summary record, the parameters of an
// order), and the log labels it by its command.
TEST_F(RunReport, UnnamedElementsAreLabelledByTheirCommandInTheLogOnly) {
  e2e::Sandbox box;
  box.write_file("m.quilm", "Order(\"o\"){ N(0, 10); N(100, 10); };\n");
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  ASSERT_EQ(box.run({"-f1", "m.quilm"}, options).status, 0);
  const e2e::JsValues v =
      e2e::javascript_values(box.path("m.js"), {"qmd[1].order.param", "[qmd[2].name, qmd[3].name]"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values[0], "[\"\",\"\"]");
  EXPECT_EQ(v.values[1], "[\"\",\"\"]");
  const auto log = box.read_lines("m.log");
  EXPECT_EQ(lines_with(log, "N(0,10) <Posterior>").size(), 1u) << box.read_file("m.log");
  const auto summary = box.read_lines("m.csv");
  EXPECT_EQ(lines_with(summary, "\"N(100,10)\",").size(), 1u) << box.read_file("m.csv");
  EXPECT_EQ(lines_with(summary, "@,").size(), 2u) << box.read_file("m.csv");
}

// Whether the result file ends with the footer: the run closed it whole.
bool closed_with_footer(const e2e::Sandbox& box, const std::string& name) {
  const std::string js = box.read_file(name);
  const std::string footer = box.read_file("footer.js");
  EXPECT_FALSE(footer.empty());
  return !footer.empty() && js.size() >= footer.size() &&
         js.compare(js.size() - footer.size(), footer.size(), footer) == 0 &&
         js.find(footer) == js.size() - footer.size();
}

// What a run stopped by a signal says of where the model was left (in its
// log or on standard error): the text (the statement at a line cut short, or
// nothing run from a line on), that line, and how many such lines there are.
struct StopSaid {
  int count = 0;
  int text = -1;
  long line = -1;
};

StopSaid stop_said(const std::string& text) {
  StopSaid said;
  for (const auto& line : split_lines(text)) {
    for (int t : {txt_run_stopped_in, txt_run_stopped_before}) {
      const std::string head = std::string(quilm_string(txt_prefix_warning)) + quilm_string(t) +
                               " - " + quilm_string(txt_line) + " ";
      if (line.rfind(head, 0) != 0) continue;
      ++said.count;
      said.text = t;
      said.line = std::strtol(line.c_str() + head.size(), nullptr, 10);
    }
  }
  return said;
}

// Whether a run holds the file locked: another descriptor cannot lock it.
bool held_by_a_run(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Waits, calling look() about every millisecond, until it holds or the
// process ends or seconds pass; whether it held.
bool wait_for(e2e::Process& p, const std::function<bool()>& look, int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (look()) return true;
    if (!p.running()) return look();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The warning of an interrupted sampler run as standard error shows it: one
// line, which gives the iterations done of those planned.
struct Interruption {
  bool found = false;
  std::string line;
  long long done = -1, planned = -1;
};

Interruption interruption_said(const std::string& err) {
  Interruption said;
  const std::string text = quilm_string(txt_sampling_interrupted);
  const std::string prefix = std::string(quilm_string(txt_prefix_warning)) + text + " - ";
  const auto lines = lines_with(split_lines(err), text);
  if (lines.size() != 1 || lines.front().rfind(prefix, 0) != 0) return said;
  said.line = lines.front();
  said.found = std::sscanf(said.line.c_str() + prefix.size(), "%lld of %lld", &said.done,
                           &said.planned) == 2;
  return said;
}

// A way to interrupt a sampler run, and what the run does after it.
struct InterruptionWay {
  const char* label;
  int signal;    // sent to the run; 0: a driving program deletes the work file
  int status;    // the run's exit status
  bool goes_on;  // the run goes on after the sampling, else nothing after it is run
};

void PrintTo(const InterruptionWay& way, std::ostream* os) { *os << way.label; }

class RunInterrupted : public RunReport, public ::testing::WithParamInterface<InterruptionWay> {};

// Either way the sampling stops with what it has: what was sampled is
// reported, the result file is closed with its footer, the work file is gone,
// and one warning, in the log, the result file and one line of standard
// error, says that the sampling was cut short, with the iterations made of
// those planned. The deletion of the work file ends the sampling only: the run
// goes on to its end. Ctrl-C ends the run by its signal once its files are
// written, as a shell loop over models needs to stop there: the statements
// after it are not run, one more warning says where the model was left, and
// the next run on the model starts at once.
TEST_P(RunInterrupted, SamplingSaysSoAndReportsWhatItHas) {
  const InterruptionWay& way = GetParam();
  e2e::Sandbox box;
  box.write_file("m.quilm", std::string(general_outliers) + "R_Date(\"later\", 3000, 30);\n");
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  options.timeout_seconds = 600;  // a run that was not interrupted takes many minutes
  auto run = box.start({"-f1000", "m.quilm"}, options);
  // Interrupted once the status table shows accepted iterations, so that
  // there are some to report.
  ASSERT_TRUE(wait_for(*run, [&] {
    const std::vector<double> figures = last_status_figures(run->output_so_far());
    return !figures.empty() && figures[0] > 0;
  }));
  if (way.signal)
    run->signal(way.signal);
  else
    box.remove_file("m.work");
  const e2e::RunResult r = run->wait();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, way.status) << r.err;
  EXPECT_FALSE(box.exists("m.work"));
  EXPECT_TRUE(closed_with_footer(box, "m.js"));
  EXPECT_EQ(box.read_file("m.js").find("later") != std::string::npos, way.goes_on);

  // Where the model was left, when the run stops there: the statement at
  // line 1 was cut short (in its sampling) and the one after it not run.
  const StopSaid stop = stop_said(box.read_file("m.log"));
  EXPECT_EQ(stop.count, way.goes_on ? 0 : 1) << box.read_file("m.log");
  EXPECT_EQ(stop_said(r.err).count, way.goes_on ? 0 : 1) << r.err;
  if (!way.goes_on) {
    EXPECT_EQ(stop.text, txt_run_stopped_in);
    EXPECT_EQ(stop.line, 1);
  }

  const Interruption said = interruption_said(r.err);
  ASSERT_TRUE(said.found) << r.err;
  EXPECT_GT(said.done, 0);
  EXPECT_LT(said.done, said.planned);
  EXPECT_LE(said.planned, 128LL * 1000000);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n') << r.out;  // the status line is ended

  const auto log = box.read_lines("m.log");
  const auto warned = lines_with(log, quilm_string(txt_sampling_interrupted));
  ASSERT_EQ(warned.size(), 1u) << box.read_file("m.log");
  EXPECT_EQ(warned.front(), said.line);
  const std::string accepted =
      std::string(quilm_string(txt_mcmc_accepted)) + "(" + std::to_string(said.done) + ")";
  EXPECT_EQ(lines_with(log, accepted).size(), 1u) << box.read_file("m.log");
  const e2e::JsValues v = e2e::javascript_values(
      box.path("m.js"), {"qmd[0].posterior.warning.indexOf(\"" + said.line + "\")>=0",
                         "qmd.filter(function(q){return q.posterior && q.posterior.prob;})"
                         ".length>0"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values, (std::vector<std::string>{"true", "true"}));

  if (!way.goes_on) {
    e2e::RunOptions again;
    again.env.push_back({"QUILM_SEED", "7"});
    const e2e::RunResult next = box.run({"-f1", "m.quilm"}, again);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(box.read_file("m.js").find("later"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, RunInterrupted,
                         ::testing::Values(InterruptionWay{"WorkFileDeleted", 0, 0, true},
                                           InterruptionWay{"CtrlC", SIGINT, 128 + SIGINT, false}),
                         [](const ::testing::TestParamInfo<InterruptionWay>& info) {
                           return std::string(info.param.label);
                         });

// A second run of a model whose first run is still going stops at once and
// leaves the first run's work file alone: deleting it, as is done with the
// work file of a run that ended without removing it, would interrupt the run.
TEST_F(RunReport, ASecondRunOfTheSameModelLeavesTheFirstAlone) {
  e2e::Sandbox box;
  box.write_file("m.quilm", general_outliers);
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  const std::string sampling = quilm_string(txt_work_mcmc);
  bool tried = false;
  e2e::RunResult second;
  options.while_running = [&]() {
    if (tried || box.read_file("m.work").find(sampling) == std::string::npos) return;
    tried = true;
    second = box.run({"-f1", "m.quilm"});
  };
  const e2e::RunResult first = box.run({"-f2", "m.quilm"}, options);
  ASSERT_TRUE(tried);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE((second.out + second.err).find(quilm_string(txt_workfile_in_use)), std::string::npos)
      << second.out << second.err;
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(interruption_said(first.err).found, false) << first.err;
  EXPECT_EQ(box.read_file("m.js").find(quilm_string(txt_sampling_interrupted)), std::string::npos);
  EXPECT_FALSE(box.exists("m.work"));
}

// A sequence of many dates in one phase, calculated at a resolution of one
// year: its calculation takes a second or more, so a signal sent when the
// statement begins stops it while it is being calculated.
std::string long_calculation() {
  std::string m =
      "// dated layers\nPlot()\n{\n  Sequence(\"S\")\n  {\n"
      "    Boundary(\"a\");\n    Phase(\"p\")\n    {\n";
  for (int i = 0; i < 2000; ++i)
    m += "      R_Date(\"d" + std::to_string(i) + "\", " + std::to_string(3000 + i % 50) +
         ", 30);\n";
  return m + "    };\n    Boundary(\"b\");\n  };\n};\nR_Date(\"later\", 2000, 30);\n";
}

// SIGTERM while a statement to be sampled is calculated: the statement is
// neither modelled nor sampled (no sampler, no "nothing recorded", no
// "sampling interrupted"), one warning names its line (2) as cut short, the
// statement after it is not run, and the run ends by the signal with its files
// whole.
TEST_F(RunReport, SignalWhileCalculatingStopsTheRunUnsampled) {
  e2e::Sandbox box;
  box.write_file("m.quilm", long_calculation());
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  auto run = box.start({"-i1", "-f1", "m.quilm"}, options);
  ASSERT_TRUE(wait_for(
      *run, [&] { return box.read_file("m.work").find("work.program") != std::string::npos; }));
  run->signal(SIGTERM);
  const e2e::RunResult r = run->wait();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(box.exists("m.work"));
  EXPECT_TRUE(closed_with_footer(box, "m.js"));
  const std::string log = box.read_file("m.log");
  const StopSaid stop = stop_said(log);
  EXPECT_EQ(stop.count, 1) << log;
  EXPECT_EQ(stop.text, txt_run_stopped_in);
  EXPECT_EQ(stop.line, 2);
  EXPECT_EQ(stop_said(r.err).count, 1) << r.err;
  EXPECT_EQ(r.out.find("MCMC analysis"), std::string::npos) << r.out;
  for (int text : {txt_sampling_interrupted, txt_nothing_recorded, txt_mcmc_accepted})
    EXPECT_EQ(log.find(quilm_string(text)), std::string::npos) << quilm_string(text);
  EXPECT_EQ(log.find("later"), std::string::npos);
  EXPECT_TRUE(e2e::check_javascript(box.path("m.js")).ok);
}

// A loop of the model stopped by Ctrl-C does not say that the work file is
// missing: the one warning names the loop's statement (line 2) as cut short.
TEST_F(RunReport, LoopStoppedByCtrlCIsToldOnce) {
  e2e::Sandbox box;
  box.write_file("m.quilm",
                 "var i = 0;\nwhile (i >= 0) { i = i + 1; };\nR_Date(\"later\", 3000, 30);\n");
  auto run = box.start({"m.quilm"});
  // The banner is written once the curve is loaded, just before reading.
  ASSERT_TRUE(wait_for(*run, [&] { return !run->output_so_far().empty(); }));
  run->signal(SIGINT);
  const e2e::RunResult r = run->wait();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  const std::string log = box.read_file("m.log");
  EXPECT_EQ(log.find(quilm_string(txt_eval_loop_stopped)), std::string::npos) << log;
  const StopSaid stop = stop_said(log);
  ASSERT_EQ(stop.count, 1) << log;
  // Should the signal have come before the loop began, nothing was run.
  if (stop.text == txt_run_stopped_before) {
    EXPECT_EQ(stop.line, 1);
  } else {
    EXPECT_EQ(stop.text, txt_run_stopped_in);
    EXPECT_EQ(stop.line, 2);
  }
  EXPECT_EQ(log.find("later"), std::string::npos);
  EXPECT_FALSE(box.exists("m.work"));
  EXPECT_TRUE(closed_with_footer(box, "m.js"));
}

// SIGTERM at any moment of a run (as it starts, once it reads, while it
// calculates, while it samples): the run ends by the signal, leaves no work
// file, a result file that it wrote is whole JavaScript with its footer, at
// most one line says where the model was left, and the next run on the model
// starts and finishes.
TEST_F(RunReport, SignalAtAnyMomentLeavesWholeFilesAndEndsTheRun) {
  struct Moment {
    const char* label;
    std::function<bool(const e2e::Sandbox&, e2e::Process&)> reached;
  };
  const std::string sampling = quilm_string(txt_work_mcmc);
  const Moment moments[] = {
      {"as it starts", [](const e2e::Sandbox&, e2e::Process&) { return true; }},
      {"once it reads",
       [](const e2e::Sandbox&, e2e::Process& p) { return !p.output_so_far().empty(); }},
      {"while it calculates",
       [](const e2e::Sandbox& b, e2e::Process&) {
         return b.read_file("m.work").find("work.program") != std::string::npos;
       }},
      {"while it samples",
       [&](const e2e::Sandbox& b, e2e::Process&) {
         return b.read_file("m.work").find(sampling) != std::string::npos;
       }},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.label);
    e2e::Sandbox box;
    box.write_file("m.quilm", std::string(general_outliers) + "R_Date(\"later\", 3000, 30);\n");
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "7"});
    auto run = box.start({"-f1000", "m.quilm"}, options);
    ASSERT_TRUE(wait_for(*run, [&] { return moment.reached(box, *run); }));
    run->signal(SIGTERM);
    const e2e::RunResult r = run->wait();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_FALSE(box.exists("m.work"));
    if (box.exists("m.js")) {
      EXPECT_TRUE(closed_with_footer(box, "m.js"));
      const e2e::JsCheck js = e2e::check_javascript(box.path("m.js"));
      EXPECT_TRUE(js.ok) << js.message;
      EXPECT_LE(stop_said(box.read_file("m.log")).count, 1) << box.read_file("m.log");
    }
    const e2e::RunResult next = box.run({"-f1", "m.quilm"}, options);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(box.read_file("m.js").find("later"), std::string::npos);
  }
}

// A run that loops until it is stopped, holding its work file meanwhile.
const char* const endless = "var i = 0;\nwhile (i >= 0) { i = i + 1; };\n";

// The work file is locked from the moment it exists: a run started just
// then finds it in use, never free to be taken for an abandoned one.
TEST_F(RunReport, WorkFileIsLockedFromItsCreation) {
  e2e::Sandbox box;
  box.write_file("m.quilm", endless);
  auto run = box.start({"m.quilm"});
  ASSERT_TRUE(wait_for(*run, [&] { return box.exists("m.work"); }));
  EXPECT_TRUE(held_by_a_run(box.path("m.work")));
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait().status, 128 + SIGTERM);
  EXPECT_FALSE(box.exists("m.work"));
}

// Of two runs started together on one work file: waits until one has ended,
// which must have stopped at once for the work file in use (text 315) while
// the other goes on holding it. The run that goes on; null (the test failed)
// when that is not so.
e2e::Process* the_run_that_goes_on(const e2e::Sandbox& box, e2e::Process& a, e2e::Process& b,
                                   const std::string& work) {
  const auto either_ended = [&] { return !a.running() || !b.running(); };
  if (!wait_for(a, either_ended) || !wait_for(b, either_ended)) {
    ADD_FAILURE() << "neither run ended";
    return nullptr;
  }
  e2e::Process& stopped = a.running() ? b : a;
  e2e::Process& going = a.running() ? a : b;
  if (!going.running()) {
    ADD_FAILURE() << "both runs ended";
    return nullptr;
  }
  const e2e::RunResult refused = stopped.wait();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE((refused.out + refused.err).find(quilm_string(txt_workfile_in_use)), std::string::npos)
      << refused.out << refused.err;
  EXPECT_TRUE(held_by_a_run(box.path(work)));
  return &going;
}

// Many pairs of runs of one model started at the same moment: in each, one
// run goes on holding its work file and the other stops at once (text 315)
// without touching the first one's files, which are whole at its end.
TEST_F(RunReport, RunsOfOneModelStartedTogetherNeverBothRun) {
  e2e::Sandbox box;
  box.write_file("m.quilm", endless);
  for (int pair = 0; pair < 12; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    auto a = box.start({"m.quilm"});
    auto b = box.start({"m.quilm"});
    e2e::Process* going = the_run_that_goes_on(box, *a, *b, "m.work");
    ASSERT_NE(going, nullptr);
    going->signal(SIGTERM);
    const e2e::RunResult ran = going->wait();
    EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
    EXPECT_FALSE(box.exists("m.work"));
    EXPECT_TRUE(closed_with_footer(box, "m.js"));
    EXPECT_EQ(stop_said(box.read_file("m.log")).count, 1) << box.read_file("m.log");
  }
}

// Two runs reading their models from standard input in one folder would
// share quilm.work and quilm.js: started together, one stops at once (text
// 315) and the other's result file is whole, with one footer.
TEST_F(RunReport, StandardInputRunsInOneFolderNeverBothRun) {
  e2e::Sandbox box;
  e2e::RunOptions options;
  options.stdin_open = true;
  auto a = box.start({}, options);
  auto b = box.start({}, options);
  e2e::Process* going = the_run_that_goes_on(box, *a, *b, "quilm.work");
  ASSERT_NE(going, nullptr);
  ASSERT_TRUE(going->write_stdin("R_Date(\"a\", 3000, 30);\n"));
  going->close_stdin();
  const e2e::RunResult ran = going->wait();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(box.exists("quilm.work"));
  EXPECT_TRUE(closed_with_footer(box, "quilm.js"));
  const e2e::JsValues v = e2e::javascript_values(box.path("quilm.js"), {"qmd[1].name"});
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.values[0], "\"a\"");
}

// Standard output whose reader has gone (quilm m.quilm | head -1): the run
// does not depend on it. It samples and finishes its files (the result file
// whole, no work file left, so the next run starts), for a model file and
// for a model read from standard input, whose log went there.
TEST_F(RunReport, ClosedStandardOutputLeavesTheRunWhole) {
  for (const bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "model from standard input" : "model file");
    e2e::Sandbox box;
    box.write_file("m.quilm", two_normals);
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "7"});
    options.stdout_closed = true;
    if (from_stdin) options.stdin_text = two_normals;
    const e2e::RunResult r = box.run(
        from_stdin ? std::vector<std::string>{"-f2"} : std::vector<std::string>{"-f2", "m.quilm"},
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string js = from_stdin ? "quilm.js" : "m.js";
    EXPECT_FALSE(box.exists(from_stdin ? "quilm.work" : "m.work"));
    EXPECT_TRUE(closed_with_footer(box, js));
    const e2e::JsValues v = e2e::javascript_values(
        box.path(js),
        {"qmd.filter(function(q){return q && q.posterior && q.posterior.prob;}).length"});
    ASSERT_TRUE(v.ok) << v.message;
    EXPECT_EQ(v.values[0], "3");  // the order and its two items
    if (!from_stdin) {
      EXPECT_NE(box.read_file("m.log").find(quilm_string(txt_mcmc_accepted)), std::string::npos);
    }
  }
}

// ----- tools/ranges -------------------------------------------------------------

e2e::RunResult run_ranges(const e2e::Sandbox& box, const std::string& name) {
  e2e::RunOptions options;
  options.cwd = box.dir();
  return e2e::run_process({std::string(QUILM_SOURCE_DIR) + "/tools/ranges", name}, options);
}

// The 95.4% ranges of an item as the log shows them, in the form tools/ranges
// prints them: "A to B", or "A to B (P%), C to D (Q%)" for several. The item's
// block begins with the line "name <Posterior>" (sampled) or "name " and its
// command; a level heading precedes each level's range lines when the log
// shows more than one level.
std::string log_ranges(const std::vector<std::string>& log, const std::string& name, bool sampled) {
  std::size_t i = 0;
  for (; i < log.size(); ++i) {
    if (log[i].rfind(name + " ", 0) != 0) continue;
    const bool posterior = log[i].find("<Posterior>") != std::string::npos;
    if (posterior == sampled) break;
  }
  if (i == log.size()) return "(not in the log)";
  std::vector<std::string> ranges;
  bool headings = false, in_level = true;
  for (++i; i < log.size(); ++i) {
    const std::string& line = log[i];
    if (line.rfind("    ", 0) == 0) {
      if (!in_level) continue;
      const std::size_t open = line.find(" (");
      const std::size_t close = line.find(") ", open);
      if (open == std::string::npos || close == std::string::npos) break;
      std::string percent = line.substr(open + 2, close - open - 2);
      percent.erase(0, percent.find_first_not_of(' '));
      ranges.push_back(line.substr(4, open - 4) + " to " + line.substr(close + 2) + " (" +
                       percent + ")");
    } else if (line.rfind("  ", 0) == 0 && line.find("% probability") != std::string::npos) {
      if (!headings) ranges.clear();
      headings = true;
      in_level = line.find("95.4%") != std::string::npos;
    } else {
      break;
    }
  }
  std::string text;
  for (std::string r : ranges) {
    if (ranges.size() == 1) r = r.substr(0, r.rfind(" ("));
    text += (text.empty() ? "" : ", ") + r;
  }
  return text;
}

struct RangesCase {
  const char* label;
  std::vector<std::string> switches;
  const char* model;
  bool sampled;
  std::vector<std::string> must_show;  // lines (without their indent) the output must hold
};

// A calibrated date with two ranges, a sampled sequence in BP (-b1), and the
// same with only the 95.4% level in the log and summary (-s10).
TEST_F(RunReport, ToolsRangesShowsEachRangeAsTheLogDoes) {
  const char* const sequence =
      "Sequence(\"S\"){ Boundary(\"Start\"); R_Date(\"Pit\", 3050, 30); "
      "R_Date(\"Hearth\", 3000, 25); Boundary(\"End\"); Span(\"Lasted\"); };\n";
  const RangesCase cases[] = {
      {"calibrated date with two ranges", {}, "R_Date(\"Hearth\", 3000, 25);\n", false,
       {"Calibrated 95.4% ranges (m.js):",
        "Hearth  1382 BC to 1342 BC (7.0%), 1312 BC to 1122 BC (88.4%)"}},
      {"sampled sequence in BP", {"-f1", "-b1"}, sequence, true,
       {"Modelled 95.4% ranges (m.js):"}},
      {"sampled sequence with one level", {"-f1", "-s10"}, sequence, true,
       {"Modelled 95.4% ranges (m.js):"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    e2e::Sandbox box;
    box.write_file("m.quilm", k.model);
    std::vector<std::string> args = k.switches;
    args.push_back("m.quilm");
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "7"});
    ASSERT_EQ(box.run(args, options).status, 0);
    const e2e::RunResult r = run_ranges(box, "m.quilm");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    for (const auto& line : k.must_show) {
      bool found = false;
      for (const auto& o : out) found = found || o.substr(o.find_first_not_of(' ')) == line;
      EXPECT_TRUE(found) << line << "\n" << r.out;
    }
    // Every item's row holds the ranges the log shows for it.
    const std::vector<std::string> log = box.read_lines("m.log");
    int rows = 0;
    for (const auto& o : out) {
      if (o.rfind("  ", 0) != 0 || o.find(" to ") == std::string::npos) continue;
      const std::size_t gap = o.find("  ", 2);
      const std::string name = o.substr(2, gap - 2);
      std::string ranges = o.substr(o.find_first_not_of(' ', gap));
      if (ranges.size() > 6 && ranges.compare(ranges.size() - 6, 6, " years") == 0)
        ranges.erase(ranges.size() - 6);
      EXPECT_EQ(ranges, log_ranges(log, name, k.sampled)) << name;
      ++rows;
    }
    EXPECT_EQ(rows, k.sampled ? 5 : 1) << r.out;
    if (k.switches.size() > 1 && k.switches[1] == "-b1") {
      EXPECT_NE(r.out.find(" BP to "), std::string::npos) << r.out;
    }
  }
}

// The prior and posterior outlier probability of every item given an
// outlier prior, as the result file holds them; the outlier model's parts by
// their model and role; the lowest convergence as the posterior entries show it.
TEST_F(RunReport, ToolsRangesShowsOutlierVerdictsAndConvergence) {
  e2e::Sandbox box;
  box.write_file("m.quilm", general_outliers);
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", "7"});
  ASSERT_EQ(box.run({"-f1", "m.quilm"}, options).status, 0);
  const e2e::RunResult r = run_ranges(box, "m");
  ASSERT_EQ(r.status, 0) << r.err;
  const e2e::JsValues v = e2e::javascript_values(
      box.path("m.js"),
      {"model.proportional.filter(function(p){return p.outlier_possible;}).map(function(p){"
       "return qmd[p.param[0]].name+' '+(100*p.outlier_prior)+'% '+(100*p.outlier_post)+'%';})",
       // The lowest is the model's unnamed shift or scale, labelled as the log does.
       "(function(){var lo=null,at=0;qmd.forEach(function(q,n){if(q&&q.posterior&&"
       "q.posterior.convergence!==undefined&&(lo===null||q.posterior.convergence<"
       "lo.posterior.convergence)){lo=q;at=n;}});return 'Lowest convergence '+"
       "lo.posterior.convergence.toFixed(1)+'% ('+(lo.name||((at==2?'General: shift T(5)':"
       "'General: scale U(0,4)')+' ['+at+']'))+')';})()"});
  ASSERT_TRUE(v.ok) << v.message;
  // ["A 5% 4%", ...] as the words of the tool's lines.
  std::vector<std::string> want;
  for (std::size_t at = 2, end; at < v.values[0].size(); at = end + 3) {
    end = v.values[0].find('"', at);
    want.push_back(v.values[0].substr(at, end - at));
  }
  ASSERT_EQ(want.size(), 5u) << v.values[0];
  std::string got_verdicts;
  bool in_verdicts = false;
  for (const auto& line : split_lines(r.out)) {
    if (line.rfind("Outlier probability", 0) == 0) {
      in_verdicts = true;
      continue;
    }
    if (in_verdicts && line.rfind("  ", 0) != 0) in_verdicts = false;
    if (!in_verdicts) continue;
    got_verdicts += words_of(line) + "\n";
  }
  std::string want_verdicts;
  for (const auto& w : want) want_verdicts += w + "\n";
  EXPECT_EQ(got_verdicts, want_verdicts) << r.out;
  EXPECT_NE(r.out.find("\n  General: scale U(0,4)  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(v.values[1].substr(1, v.values[1].size() - 2) + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("an unnamed item"), std::string::npos) << r.out;
}

// What tools/ranges says when it cannot do its work: a plain line naming the
// file, and no trace of the script.
TEST_F(RunReport, ToolsRangesRefusesPlainly) {
  e2e::Sandbox box;
  const e2e::RunResult missing = run_ranges(box, "site.quilm");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "tools/ranges: site.js not found: run the model first (build/bin/quilm site.quilm)\n");
  box.write_file("m.quilm", "R_Date(\"a\", 3000, 30);\n");
  ASSERT_EQ(box.run({"-s10", "-s20", "m.quilm"}).status, 0);
  const e2e::RunResult no_levels = run_ranges(box, "m.quilm");
  EXPECT_EQ(no_levels.status, 1);
  EXPECT_NE(no_levels.err.find("-s"), std::string::npos) << no_levels.err;
  EXPECT_EQ(split_lines(no_levels.err).size(), 1u) << no_levels.err;
  EXPECT_TRUE(no_levels.out.empty()) << no_levels.out;
}

// A model run with -f1 and a fixed seed, then tools/ranges on it.
struct RangesRun {
  e2e::Sandbox box;
  std::vector<std::string> out;  // tools/ranges' lines, as words
  std::string text;              // its output as printed
  explicit RangesRun(const std::string& model) {
    box.write_file("m.quilm", model);
    e2e::RunOptions options;
    options.env.push_back({"QUILM_SEED", "7"});
    EXPECT_EQ(box.run({"-f1", "m.quilm"}, options).status, 0);
  }
  void show() {
    const e2e::RunResult r = run_ranges(box, "m.quilm");
    EXPECT_EQ(r.status, 0) << r.err;
    text = r.out;
    out.clear();
    for (const auto& line : split_lines(r.out)) out.push_back(words_of(line));
  }
  bool shows(const std::string& words) const {
    for (const auto& o : out)
      if (o == words) return true;
    return false;
  }
};

// The label of each posterior entry as the log shows it, by item number: the
// log opens an entry with the line "label <Posterior>", in the order in
// which the result file opens the entries ("qmd[n].posterior={};", item 0's
// at the start, which the log does not show).
std::map<int, std::string> log_posterior_labels(const e2e::Sandbox& box) {
  std::vector<int> opened;
  const std::string opens = "].posterior={};";
  for (const auto& line : box.read_lines("m.js")) {
    const std::size_t at = line.find(opens);
    if (line.rfind("qmd[", 0) != 0 || at == std::string::npos || at + opens.size() != line.size())
      continue;
    const int n = std::atoi(line.c_str() + 4);
    if (n > 0) opened.push_back(n);
  }
  std::vector<std::string> labels;
  for (const auto& line : box.read_lines("m.log")) {
    const std::size_t at = line.find(" <Posterior>");
    if (at != std::string::npos) labels.push_back(line.substr(0, at));
  }
  std::map<int, std::string> by_item;
  EXPECT_EQ(opened.size(), labels.size());
  for (std::size_t k = 0; k < opened.size() && k < labels.size(); ++k)
    by_item[opened[k]] = labels[k];
  return by_item;
}

// The shift and scale of an outlier model have no names: tools/ranges labels
// them exactly as the log does (by the model, the role and the command, in
// the words of the program's text table), in the row of an item with ranges
// and in the line of the lowest convergence.
TEST_F(RunReport, ToolsRangesLabelsTheOutlierModelsPartsAsTheLogDoes) {
  RangesRun run(general_outliers);
  const e2e::JsValues v = e2e::javascript_values(
      run.box.path("m.js"),
      {"(function(){var m=model.element.filter(function(e){return e&&e.op==='Outlier_Model';})[0];"
       "var lowest=null;qmd.forEach(function(q,n){if(q&&q.posterior&&q.posterior.convergence!=="
       "undefined&&(lowest===null||q.posterior.convergence<qmd[lowest].posterior.convergence))"
       "lowest=n;});return m.param.slice(0,2).map(function(n){var r=qmd[n].posterior.range;"
       "return n+' '+(r&&r[2]&&r[2].length>0?1:0)+' '+(n===lowest?1:0);}).join(';');})()"});
  ASSERT_TRUE(v.ok) << v.message;
  const std::map<int, std::string> labels = log_posterior_labels(run.box);
  run.show();
  int parts_seen = 0;
  std::istringstream parts(v.values[0].substr(1, v.values[0].size() - 2));
  for (std::string part; std::getline(parts, part, ';');) {
    int n = 0, has_row = 0, is_lowest = 0;
    ASSERT_EQ(std::sscanf(part.c_str(), "%d %d %d", &n, &has_row, &is_lowest), 3) << part;
    ASSERT_EQ(labels.count(n), 1u) << n;
    const std::string& label = labels.at(n);
    SCOPED_TRACE(label);
    EXPECT_EQ(run.text.find("\n  " + label + "  ") != std::string::npos, has_row == 1) << run.text;
    EXPECT_EQ(run.text.find("(" + label + " [" + std::to_string(n) + "])") != std::string::npos,
              is_lowest == 1)
        << run.text;
    // Each is shown somewhere (here the shift, sampled poorly, as the
    // lowest, and the scale in its row).
    EXPECT_GE(has_row + is_lowest, 1);
    ++parts_seen;
  }
  EXPECT_EQ(parts_seen, 2) << v.values[0];
}

// A small core: one interpolated point between the dates at 110 and 95 cm;
// its log10 scale is a quantity a few units wide.
const char* const small_core =
    "P_Sequence(\"Core\", 1, 0.1, U(-2, 2))\n{\n  Boundary(\"Bottom\"){ z = 120; };\n"
    "  R_Date(\"a\", 3410, 30){ z = 110; };\n  R_Date(\"b\", 3300, 30){ z = 95; };\n"
    "  Boundary(\"Top\"){ z = 85; };\n};\n";

// Every interpolated point of a depth model is named "depthModel": its row
// names its depth as the result file holds it.
TEST_F(RunReport, ToolsRangesNamesDepthPointsByTheirDepth) {
  RangesRun run(small_core);
  const e2e::JsValues v = e2e::javascript_values(
      run.box.path("m.js"), {"qmd.filter(function(q){return q&&q.name==='depthModel';})"
                             ".map(function(q){return q.data.z;})"});
  ASSERT_TRUE(v.ok) << v.message;
  ASSERT_EQ(v.values[0], "[102.5]");
  run.show();
  bool found = false;
  for (const auto& o : run.out) found = found || o.rfind("depthModel z=102.5 ", 0) == 0;
  EXPECT_TRUE(found) << run.text;
}

// A quantity a few units wide (here the log10 scale of the core) is shown with
// the decimals of the result file, not rounded to whole numbers.
TEST_F(RunReport, ToolsRangesShowsNarrowQuantitiesWithTheirDecimals) {
  RangesRun run(small_core);
  const e2e::JsValues v =
      e2e::javascript_values(run.box.path("m.js"), {"qmd[1].posterior.range[2].length",
                                                    "qmd[1].posterior.range[2][0][0]",
                                                    "qmd[1].posterior.range[2][0][1]"});
  ASSERT_TRUE(v.ok) << v.message;
  ASSERT_EQ(v.values[0], "1");
  char want[96];
  std::snprintf(want, sizeof want, "Core %g to %g", std::stod(v.values[1]), std::stod(v.values[2]));
  run.show();
  EXPECT_TRUE(run.shows(want)) << want << "\n" << run.text;
}

// An order's rows are the probabilities that each of its items comes before
// each other, as its matrix in the result file holds them; it has no ranges.
TEST_F(RunReport, ToolsRangesShowsAnOrderAsItsMatrix) {
  RangesRun run("Order(\"o\"){ N(\"a\", 0, 10); N(\"b\", 100, 10); N(\"c\", 90, 30); };\n");
  const e2e::JsValues v = e2e::javascript_values(
      run.box.path("m.js"), {"qmd[1].order.param.join(' ')",
                             "qmd[1].order.matrix.map(function(r,i){return r.map(function(x,j){"
                             "return i===j?'-':(100*x).toFixed(1)+'%';}).join(' ');})"});
  ASSERT_TRUE(v.ok) << v.message;
  ASSERT_EQ(v.values[0], "\"a b c\"");
  run.show();
  EXPECT_TRUE(run.shows("a b c")) << run.text;
  const char* const names[] = {"a", "b", "c"};
  std::size_t at = 2;
  for (const char* name : names) {
    const std::size_t end = v.values[1].find('"', at);
    EXPECT_TRUE(run.shows(name + (" " + v.values[1].substr(at, end - at)))) << run.text;
    at = end + 3;
  }
  for (const auto& o : run.out) EXPECT_NE(o.rfind("o ", 0), 0u) << run.text;
}

// A model that could not be sampled says so, and why, before its calculated
// ranges; a run whose sampling was cut short says so, with the iterations made.
TEST_F(RunReport, ToolsRangesSaysWhatBecameOfTheSampling) {
  {
    RangesRun run("Sequence(\"S\"){ C_Date(\"x\", 1000, 5); C_Date(\"y\", 0, 5); };\n");
    run.show();
    ASSERT_GE(run.out.size(), 2u) << run.text;
    EXPECT_EQ(run.out[0], words_of(std::string("The model was not sampled: ") +
                                   quilm_string(txt_sort_failed) + " (see m.log)"))
        << run.text;
    EXPECT_EQ(run.out[1], "Calibrated 95.4% ranges, without the model (m.js):");
  }
  {
    RangesRun run(two_normals);
    run.box.write_file("m.js", run.box.read_file("m.js") +
                                   "qmd[0].posterior.warning=qmd[0].posterior.warning||[];\n"
                                   "qmd[0].posterior.warning.push(\"" +
                                   quilm_string(txt_prefix_warning) +
                                   quilm_string(txt_sampling_interrupted) + " - 700 of 1000\");\n");
    run.show();
    ASSERT_GE(run.out.size(), 2u) << run.text;
    // In the log's own words, which do not say how the run came to stop.
    EXPECT_EQ(run.out[0],
              words_of(std::string(quilm_string(txt_sampling_interrupted)) + " - 700 of 1000"))
        << run.text;
    EXPECT_EQ(run.out[1], "Modelled 95.4% ranges (m.js):");
  }
}

}  // namespace
