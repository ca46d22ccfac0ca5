// The main loop: set-up, one job per top-level statement, the end of input,
// interruption through the work file, and the run's opening and closing lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "model/mainloop.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/e2e.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

// ---------------------------------------------------------------------------
// In-process runs of mainloop on a model text.

class MainLoopTest : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
    prompt = 0;
    open_result_file();
  }
  void TearDown() override {
    if (input && input != stdin) std::fclose(input);
    input = stdin;
    if (workfilename[0]) std::remove(workfilename);
    set_working_clock(nullptr);
    QuilmTest::TearDown();
  }

  // A work file for the run, removed by TearDown.
  void use_work_file() {
    const std::string name = make_temp_file("quilm_mainloop");
    ASSERT_FALSE(name.empty());
    std::snprintf(workfilename, sizeof workfilename, "%s", name.c_str());
  }

  int run(const std::string& model) {
    FILE* f = std::tmpfile();
    std::fputs(model.c_str(), f);
    std::rewind(f);
    input = f;
    return mainloop();
  }

  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }
};

// The reference line is written escaped like every other text, so a quote or
// a backslash in it (from the text table) leaves the result file valid.
TEST_F(MainLoopTest, Item0ReferenceLineIsEscaped) {
  set_string(txt_ref_resolution, "r\"\\");
  EXPECT_EQ(run(""), 1);
  ASSERT_NE(std::string(calref).find('"'), std::string::npos) << calref;
  const std::string out = result_text();
  const std::string ref = std::string("qmd[0].ref=\"") + esc_str(calref) + "\";";
  EXPECT_EQ(count(out, ref), 2u) << out.substr(0, 400);
}

TEST_F(MainLoopTest, InputWithoutStatementsWritesOpeningAndClosingLines) {
  EXPECT_EQ(run(""), 1);
  const std::string out = result_text();
  const std::string ref = std::string("qmd[0].ref=\"") + calref + "\";";
  EXPECT_EQ(count(out, ref), 2u) << out.substr(0, 400);
  EXPECT_NE(out.find("calib[0].bp=["), std::string::npos);
  EXPECT_EQ(out.find("qmd[1]"), std::string::npos);
  // In order: the reference line as item 0's first comment, the start-up
  // curve, its reference as the second comment, the reference key; the
  // reference key again as the last line.
  const size_t first = out.find(std::string("qmd[0].likelihood.comment[0]=\"") + calref + "\";");
  const size_t curve = out.find("calib[0].bp=[");
  const size_t second =
      out.find(std::string("qmd[0].likelihood.comment[1]=\"") + calcurveref + "\";");
  const size_t key = out.find(ref);
  ASSERT_NE(first, std::string::npos) << out.substr(0, 400);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, curve);
  EXPECT_LT(curve, second);
  EXPECT_LT(second, key);
  EXPECT_EQ(out.rfind(ref), out.size() - ref.size() - 1);
}

// A clock for the work file that records the lines of the open progress
// levels once a statement's step is set (the calculation reads the clock).
std::vector<std::string> lines_seen;
long long recording_clock() {
  static long long now = 0;
  if (live_group && lines_seen.empty() && workdepth >= 1 && workingmessage[1][0])
    for (int i = 0; i <= workdepth && i < working_levels; ++i)
      lines_seen.push_back(workingmessage[i]);
  return now += 10;
}

TEST_F(MainLoopTest, StatementRunsInItsOwnProgressLevelAndItsSlotsAreFreedAtTheEnd) {
  use_work_file();
  lines_seen.clear();
  set_working_clock(recording_clock);
  EXPECT_EQ(run("R_Date(\"a\", 3000, 30);\n"), 1);
  set_working_clock(nullptr);
  // The header line, then the step of the statement.
  ASSERT_GE(lines_seen.size(), 2u);
  EXPECT_EQ(lines_seen[0], "work.program=\"Quilm v1.0.0\";");
  EXPECT_EQ(lines_seen[1], std::string(quilm_string(txt_work_done)) + "0.0;");
  // The level is closed once the statement is done.
  EXPECT_EQ(workdepth, 0);
  EXPECT_EQ(workingmessage[1][0], 0);
  EXPECT_NE(result_text().find("qmd[1].name=\"a\";"), std::string::npos);
  // Every distribution kept in the element tables is freed at the end.
  EXPECT_EQ(likelihood_memory[0], nullptr);
  EXPECT_EQ(likelihood_memory[1], nullptr);
}

TEST_F(MainLoopTest, ResolutionZeroBecomesOne) {
  resol = 0;
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(resol, 1.0);
}

TEST_F(MainLoopTest, VariablesHoldingElementsAreClearedWithTheirTree) {
  EXPECT_EQ(run("var(x);\nx = R_Date(\"a\", 3000, 30);\n"), 1);
  int found = -1;
  for (int i = 0; i < variable_no; ++i)
    if (std::strcmp(variable_name[i], "x") == 0) found = i;
  ASSERT_GE(found, 0);
  EXPECT_EQ(variable[found].type, result_none);
  EXPECT_NE(result_text().find("qmd[1].name=\"a\";"), std::string::npos);
}

// A clock for the work file that moves on 10 seconds per reading and, once
// the first statement has been worked through and its tree deleted, removes
// the work file as a driving program would.
long long fake_now = 0;
long long deleting_clock() {
  if (dgmax > 1 && live_group == nullptr) std::remove(workfilename);
  return fake_now += 10;
}

TEST_F(MainLoopTest, DeletedWorkFileEndsTheRunBetweenStatements) {
  use_work_file();
  fake_now = 0;
  set_working_clock(deleting_clock);
  // The second statement builds no tree, so the loop tests the work file
  // before reading the third.
  EXPECT_EQ(run("R_Date(\"first\", 3000, 30);\nvar(y);\nR_Date(\"second\", 3100, 30);\n"), 1);
  set_working_clock(nullptr);
  const std::string out = result_text();
  EXPECT_NE(out.find("name=\"first\""), std::string::npos);
  EXPECT_EQ(out.find("name=\"second\""), std::string::npos);
  // The run still ends with its closing line.
  const std::string ref = std::string("qmd[0].ref=\"") + calref + "\";";
  EXPECT_EQ(count(out, ref), 2u);
}

TEST_F(MainLoopTest, StatementBeyondTheElementTablesIsNotCalculated) {
  dgmax = max_elements - 2;  // room for one more element only
  EXPECT_EQ(run("Sum(\"s\") { N(\"a\", 100, 10); N(\"b\", 200, 10); };\n"), 1);
  const std::string out = result_text();
  EXPECT_EQ(out.find("name=\"s\""), std::string::npos);
  // Nothing was written as item 0's distribution, where the start-up curve is kept.
  EXPECT_EQ(out.find("qmd[0].likelihood.prob="), std::string::npos);
  EXPECT_NE(std::string(lasterror).find(quilm_string(txt_element_table_full)), std::string::npos)
      << lasterror;
}

TEST_F(MainLoopTest, UnknownWordIsOnlyDeleted) {
  EXPECT_EQ(run("Frobnicate(\"x\", 1, 2);\nR_Date(\"a\", 3000, 30);\n"), 1);
  const std::string out = result_text();
  EXPECT_EQ(out.find("name=\"x\""), std::string::npos);
  EXPECT_NE(out.find("name=\"a\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// End to end: the built program on model files.

struct Item {
  int number;
  std::string name;
};

// Item numbers and names in the order the result file names them.
std::vector<Item> named_items(const std::vector<std::string>& lines) {
  std::vector<Item> items;
  for (const std::string& l : lines) {
    int n = 0;
    char name[256];
    if (std::sscanf(l.c_str(), "qmd[%d].name=\"%255[^\"]\";", &n, name) == 2)
      items.push_back({n, name});
  }
  return items;
}

// Runs m.quilm; these checks are of the files' structure, so a sampled model
// makes a thousand passes (-f1) rather than its full length.
e2e::RunResult run_model(e2e::Sandbox& box, const std::string& text) {
  box.write_file("m.quilm", text);
  e2e::RunResult r = box.run({"-f1", "m.quilm"});
  EXPECT_EQ(r.status, 0) << r.err;
  const e2e::JsCheck js = e2e::check_javascript(box.path("m.js"));
  EXPECT_TRUE(js.ok) << js.message;
  EXPECT_FALSE(box.exists("m.work"));
  return r;
}

// The lines of a result file less those of item n (the lines that name qmd[n] first).
std::vector<std::string> without_item(const std::vector<std::string>& lines, int n) {
  const std::string key = "qmd[" + std::to_string(n) + "]";
  std::vector<std::string> kept;
  for (const std::string& l : lines) {
    const size_t at = l.find("qmd[");
    if (at == std::string::npos || l.compare(at, key.size(), key) != 0) kept.push_back(l);
  }
  return kept;
}

TEST(MainLoopRun, EveryStatementIsAJobAndNumberingRunsOn) {
  e2e::Sandbox box;
  run_model(box,
            "R_Date(\"a\", 3000, 30);\n"
            "var(z);\n"
            "Sum(\"s\") { R_Date(\"b\", 3100, 30); R_Date(\"c\", 3200, 30); };\n"
            "C_Date(\"d\", 1000, 10);\n");
  const std::vector<Item> items = named_items(box.read_lines("m.js"));
  ASSERT_EQ(items.size(), 5u);
  const char* order[] = {"a", "b", "c", "s", "d"};
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].name, order[i]);
  // Numbers are never reused: those of a later statement are above those of
  // an earlier one.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_LT(items[0].number, items[i].number);
    EXPECT_LT(items[i].number, items[4].number);
  }
}

TEST(MainLoopRun, ExitAndTopLevelBraceEndTheInput) {
  const char* enders[] = {"exit();\n", "}\n"};
  for (const char* ender : enders) {
    e2e::Sandbox box;
    run_model(box, std::string("R_Date(\"before\", 3000, 30);\n") + ender +
                       "R_Date(\"after\", 3100, 30);\n");
    const std::vector<Item> items = named_items(box.read_lines("m.js"));
    ASSERT_EQ(items.size(), 1u) << ender;
    EXPECT_EQ(items[0].name, "before");
  }
}

TEST(MainLoopRun, SingleDateIsNotSampled) {
  e2e::Sandbox box;
  run_model(box, "R_Date(\"a\", 3000, 30);\n");
  const std::string js = box.read_file("m.js");
  EXPECT_EQ(js.find("MCMC target iterations"), std::string::npos);
  EXPECT_EQ(js.find("qmd[1].posterior"), std::string::npos);
}

// A Difference or a Shift given a distribution as its third argument, in a
// statement that is not sampled, is that distribution, whatever the two items
// are: its one item (one record of the summary) has the distribution's mean
// and sigma, and nothing is warned about.
TEST(MainLoopRun, DifferenceOrShiftGivenADistributionIsThatDistribution) {
  for (const char* pair : {"Difference", "Shift"}) {
    SCOPED_TRACE(pair);
    e2e::Sandbox box;
    run_model(box, std::string("Plot(){ N(\"a\", 1000, 50); N(\"b\", 1100, 50); ") + pair +
                       "(\"d\", \"b\", \"a\", N(300, 20)); };\n");
    const std::vector<Item> items = named_items(box.read_lines("m.js"));
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(items.back().name, "d");
    const std::string js = box.read_file("m.js");
    const std::string d = "qmd[" + std::to_string(items.back().number) + "].likelihood.";
    EXPECT_NE(js.find(d + "mean=300;"), std::string::npos) << js;
    EXPECT_NE(js.find(d + "sigma=20;"), std::string::npos) << js;
    EXPECT_EQ(js.find("MCMC target iterations"), std::string::npos);
    int records = 0;
    for (const std::string& line : box.read_lines("m.csv")) records += line.rfind("d,", 0) == 0;
    EXPECT_EQ(records, 1);
    EXPECT_EQ(box.read_file("m.log").find("Warning!"), std::string::npos) << box.read_file("m.log");
  }
}

// An element given for a numeric parameter (the offset of a Delta_R, the
// proportion of a Mix_Curves, the scale of a P_Sequence) gives its item its
// distribution: the item is written once, under its own name, with the
// distribution's mean and sigma as its values where it has values; the
// parameter writes nothing of its own: no record in the summary or the result
// file, and no distribution in a slot.
TEST(MainLoopRun, ParameterGivenAsAnElementIsWrittenInItsItemOnce) {
  struct Case {
    const char* model;
    const char* item;
    const char* parameter;  // the parameter's text, which names no record
    double value, error;    // the item's values (none when error is 0)
  } cases[] = {
      {"Plot(){ Delta_R(\"L\", N(-80,45)); R_Date(\"a\",3000,30); };\n", "L", "N(-80,45)", -80, 45},
      // An expression: its operands are unnumbered, and wrote (as slot 0)
      // over the start-up curve.
      {"Plot(){ Delta_R(\"L\", N(-80,45)*2); R_Date(\"a\",3000,30); };\n", "L", "N(-80,45)*2", -160,
       90},
      {"Plot(){ Curve(\"Marine20\",\"marine20.14c\"); Curve(\"IntCal20\",\"intcal20.14c\");\n"
       "Mix_Curves(\"M\",\"IntCal20\",\"Marine20\", N(40,10)); R_Date(\"b\",2900,30); };\n",
       "M", "N(40,10)", 40, 10},
      {"P_Sequence(\"Core\", 1, 0.2, U(-2, 2)) { Boundary(\"Bottom\"){ z = 120; };\n"
       "R_Date(\"a\", 3410, 30){ z = 110; }; R_Date(\"b\", 3300, 30){ z = 95; };\n"
       "Boundary(\"Top\"){ z = 5; }; };\n",
       "Core", "U(-2,2)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    e2e::Sandbox box;
    run_model(box, c.model);
    const std::vector<std::string> lines = box.read_lines("m.js");
    int number = 0;
    for (const Item& i : named_items(lines))
      if (i.name == c.item) number = i.number;
    EXPECT_GT(number, 0);
    const std::string key = "qmd[" + std::to_string(number) + "].";
    int names = 0;
    for (const std::string& l : lines) names += l.rfind(key + "name=", 0) == 0;
    EXPECT_EQ(names, 1) << box.read_file("m.js");
    int records = 0, parameter_records = 0;
    for (const std::string& l : box.read_lines("m.csv")) {
      records += l.rfind(std::string(c.item) + ",", 0) == 0;
      parameter_records += l.find(c.parameter) != std::string::npos;
    }
    EXPECT_EQ(records, 1) << box.read_file("m.csv");
    EXPECT_EQ(parameter_records, 0);
    // Its one record is the item's own, with its distribution, and the item
    // is sampled.
    const e2e::JsValues v = e2e::javascript_values(
        box.path("m.js"),
        {key + "level", key + "likelihood.sigma > 0", key + "posterior.sigma > 0"});
    EXPECT_EQ(v.values, std::vector<std::string>({"0", "true", "true"})) << v.message;
    if (c.error == 0) continue;
    const e2e::JsValues given =
        e2e::javascript_values(box.path("m.js"), {key + "date", key + "error"});
    EXPECT_TRUE(given.ok) << given.message;
    if (!given.ok) continue;
    EXPECT_NEAR(std::stod(given.values[0]), c.value, 1e-3);
    EXPECT_NEAR(std::stod(given.values[1]), c.error, 1e-3);
  }
}

// The lines written before the sampler's model description (the calculation).
std::vector<std::string> before_model(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.rfind("model=", 0) == 0) break;
    kept.push_back(line);
  }
  return kept;
}

// A model in the field's customary form, wrapped in Plot() { ... };, gives the
// items of the same model without the wrapper line for line (numbers, levels,
// ranges, distributions), and its Difference, which now shares the statement
// with the boundaries, finds them both: no warning, and an interval.
TEST(MainLoopRun, PlotWrapperGivesTheItemsOfTheModelWithoutIt) {
  const std::string sequence =
      "Sequence(\"Site\")\n{\n  Boundary(\"Start\");\n"
      "  Phase(\"P\") { R_Date(\"a\", 3000, 30); R_Date(\"b\", 2950, 30); };\n"
      "  Boundary(\"End\");\n};\n";
  e2e::Sandbox box;
  run_model(box, sequence);
  const std::vector<std::string> bare = box.read_lines("m.js");
  ASSERT_EQ(named_items(bare).size(), 6u);
  for (const char* plot : {"Plot()", "Plot(\"Site model\")"}) {
    run_model(box, std::string(plot) + "\n{\n" + sequence +
                       "Difference(\"Duration\", \"End\", \"Start\");\n};\n");
    const std::vector<std::string> wrapped = box.read_lines("m.js");
    const std::vector<Item> items = named_items(wrapped);
    ASSERT_EQ(items.size(), 7u) << plot;
    ASSERT_EQ(items.back().name, "Duration");
    // The calculation is the same line for line; the sampled model that
    // follows it differs, since the Difference is now part of the model.
    EXPECT_EQ(before_model(without_item(wrapped, items.back().number)), before_model(bare))
        << plot;
    const std::string js = box.read_file("m.js");
    const std::string d = "qmd[" + std::to_string(items.back().number) + "].";
    // No warning but the short run's (-f1) on its convergence.
    for (const std::string& line : wrapped) {
      if (line.find(".warning[") != std::string::npos) {
        EXPECT_NE(line.find("Convergence below 95%"), std::string::npos) << plot << "\n" << line;
      }
    }
    EXPECT_NE(js.find(d + "param=\"End,Start\";"), std::string::npos) << plot;
    EXPECT_NE(js.find(d + "level=0;"), std::string::npos) << plot;
    EXPECT_NE(js.find(d + "type=\"interval\";"), std::string::npos) << plot;
  }
}

// A Plot inside a group writes nothing of its own: its elements are the
// group's items, at the group's level and with the numbers they have without
// it. A Plot without elements writes nothing at all.
TEST(MainLoopRun, NestedAndEmptyPlotsWriteNoItemOfTheirOwn) {
  struct Case {
    const char* with;
    const char* without;
  } cases[] = {
      {"Phase(\"P\")\n{\n  Plot(\"inner\") { R_Date(\"a\", 3000, 30); R_Date(\"c\", 2900, 30); };\n"
       "  R_Date(\"b\", 2950, 30);\n};\n",
       "Phase(\"P\")\n{\n  R_Date(\"a\", 3000, 30); R_Date(\"c\", 2900, 30);\n"
       "  R_Date(\"b\", 2950, 30);\n};\n"},
      {"Plot() { };\nPlot(\"empty\") { };\nPlot();\n", ""},
  };
  e2e::Sandbox box;
  for (const Case& c : cases) {
    run_model(box, c.without);
    const std::vector<std::string> expected = box.read_lines("m.js");
    run_model(box, c.with);
    EXPECT_EQ(box.read_lines("m.js"), expected) << c.with;
  }
}

}  // namespace
