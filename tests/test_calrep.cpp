// The result file: the item protocol, curve records, single values, element
// properties and the summary file. Every result file written here must run as
// JavaScript.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "support/e2e.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

// Returns the lines without their newlines. A file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Reads the whole file. A missing file gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one range_d node, optionally chained to next. Callers free the chain with loserange.
range_d* range(double prob, double start, double length, range_d* next = nullptr) {
  return new range_d{prob, start, length, next};
}

class CalrepTest : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    reportbat = 1;  // these tests read the summary records
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    // The working directory is kept so that tests which chdir can return to it in TearDown.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    // Points sourcedir at the runfiles directory, where the header.js and footer.js used for
    // comparisons live. A fixed calref makes every ".ref" line predictable.
    check_source(QUILM_RUNFILES_DIR "/quilm");
    std::strcpy(calref, "Quilm test");
  }
  // Closes the report and the summary file before the base fixture tears down, then goes back to
  // the saved directory.
  void TearDown() override {
    close_report();
    if (tabbed) std::fclose(tabbed);
    tabbed = nullptr;
    QuilmTest::TearDown();
    if (chdir(cwd_) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens the result file "site.js" and the summary file "site.csv".
  void open_files() {
    // open_report gets the stem "site" and writes "site.js". The summary file is opened here by
    // hand.
    open_report(path("site").c_str());
    ASSERT_NE(reportfile, nullptr);
    tabbed = std::fopen(path("site.csv").c_str(), "w");
    ASSERT_NE(tabbed, nullptr);
  }
  void close_files() {
    close_report();
    std::fclose(tabbed);
    tabbed = nullptr;
  }
  // The result file's lines between the header and the footer, less item 0's three.
  std::vector<std::string> body() const {
    std::vector<std::string> all = lines_of(path("site.js"));
    std::vector<std::string> header = lines_of(QUILM_RUNFILES_DIR "/header.js");
    std::vector<std::string> footer = lines_of(QUILM_RUNFILES_DIR "/footer.js");
    size_t from = header.size() + 3;
    EXPECT_GE(all.size(), from + footer.size());
    if (all.size() < from + footer.size()) return {};
    return std::vector<std::string>(all.begin() + from, all.end() - footer.size());
  }
  void expect_runs_as_javascript(const std::string& name = "site.js") const {
    // The reader parses and runs the file, then reads a value of it.
    e2e::JsReader reader(path(name));
    EXPECT_TRUE(reader.loaded().ok) << reader.loaded().message;
    e2e::JsCheck run = reader.value("qmd.length");
    EXPECT_TRUE(run.ok) << run.message;
  }

  TempDir temp_{"quilm_calrep"};
  std::string dir_;
  char cwd_[4096];
};

// An empty report is exactly the header, item 0's likelihood and posterior objects, and the
// footer. A second close_report does nothing. A directory that does not exist leaves reportfile
// null. An empty name falls back to the default input name in the current directory.
TEST_F(CalrepTest, OpenAndCloseWrapTheHeaderAndFooter) {
  open_report(path("site.quilm").c_str());
  ASSERT_NE(reportfile, nullptr);
  close_report();
  EXPECT_EQ(reportfile, nullptr);
  std::string want = file_text(QUILM_RUNFILES_DIR "/header.js") +
                     "qmd[0]={};\nqmd[0].likelihood={};\nqmd[0].posterior={};\n" +
                     file_text(QUILM_RUNFILES_DIR "/footer.js");
  EXPECT_EQ(file_text(path("site.js")), want);
  expect_runs_as_javascript();
  close_report();  // nothing open: nothing happens
  open_report(path("no/such/dir/site").c_str());
  EXPECT_EQ(reportfile, nullptr);
  // Without a name: the default input name, in the current directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  open_report("");
  ASSERT_NE(reportfile, nullptr);
  close_report();
  std::string default_name =
      std::string(quilm_string(txt_default_input)) + quilm_string(txt_ext_result);
  EXPECT_EQ(file_text(path(default_name)), want);
  expect_runs_as_javascript(default_name);
}

// Writes one full item in protocol order: report_inf, extras, ranges, statistics, messages and the
// distribution. report_dist then closes it (infno back to 0).
TEST_F(CalrepTest, OneFullItemInOrderWithItsSummaryRecord) {
  open_files();
  CDateGroup element(op_c14_bp, "a");
  element.own_number = 5;
  element.type = time_date;
  element.calib = 0;
  element.deltaR = 3;

  report_inf(5, 0, op_c14_bp, "a", 3000, 30, 0, 30, nullptr);
  EXPECT_STREQ(oper_comment, "a");
  report_extras(&element);
  // Level 1 is certain. Level 2 splits 0.7 and 0.3, which become 66.814982 and 28.634992, since
  // 0.7 × 95.449974 = 66.814982. Level 3 has length 0 and is written as open with "...".
  range_d* level1 = range(1, 1000.5, 100);
  range_d* level2 = range(0.7, 900.5, 100, range(0.3, 1100.5, 50));
  range_d* level3 = range(0, 800.5, 0);
  report_range(1, 1, level1, time_date);
  report_range(2, 1, level2, time_date);
  report_range(3, 1, level3, time_date);
  EXPECT_EQ(level3->prob, 1);  // a first probability of 0 is shown as 1
  report_sumstat("mean", 1025.25);
  report_sumstat("sigma", 45.5);
  report_sumstat("median", 1020);
  error(level_comment, "a note", "");
  error(level_warning, "a warning", "a \"quoted\" detail");
  // probNorm is 1 / (sum × step) = 1 / ((0.5 + 1 + 0.25) × 5) = 1 / 8.75 = 0.114286.
  realarray* a = table(1000, 5, {0.5, 1, 0.25});
  report_dist(a, "a", 5, dist_likelihood);
  EXPECT_EQ(infno, 0);
  close_files();

  std::vector<std::string> want = {
      "if(!qmd[5]){qmd[5]={};};",
      "qmd[5].ref=\"Quilm test\";",
      "qmd[5].name=\"a\";",
      "qmd[5].op=\"R_Date\";",
      "qmd[5].level=0;",
      "qmd[5].date=3000;",
      "qmd[5].error=30;",
      "qmd[5].likelihood={};",
      "qmd[5].likelihood.comment=[];",
      "qmd[5].likelihood.comment[0]=\"a \";",
      "qmd[5].likelihood.range=[];",
      "qmd[5].type=\"date\";",
      "qmd[5].calib=0;",
      "qmd[5].deltaR=3;",
      "qmd[5].likelihood.range[1]=[];",
      "qmd[5].likelihood.range[1][0]=[1000.5, 1100.5, 68.268949];",
      "qmd[5].likelihood.comment[1]=\"  68.3% probability\";",
      "qmd[5].likelihood.comment[2]=\"    1000 AD (68.3%) 1100 AD\";",
      "qmd[5].likelihood.range[2]=[];",
      "qmd[5].likelihood.range[2][0]=[900.5, 1000.5, 66.814982];",
      "qmd[5].likelihood.range[2][1]=[1100.5, 1150.5, 28.634992];",
      "qmd[5].likelihood.comment[3]=\"  95.4% probability\";",
      "qmd[5].likelihood.comment[4]=\"    900 AD (66.8%) 1000 AD\";",
      "qmd[5].likelihood.comment[5]=\"    1100 AD (28.6%) 1150 AD\";",
      "qmd[5].likelihood.range[3]=[];",
      "qmd[5].likelihood.range[3][0]=[800.5, \"...\", 99.730020];",
      "qmd[5].likelihood.mean=1025.25;",
      "qmd[5].likelihood.sigma=45.5;",
      "qmd[5].likelihood.median=1020;",
      "qmd[5].likelihood.comment[6]=\"Note: a note\";",
      "qmd[5].likelihood.warning=[];",
      "qmd[5].likelihood.warning[0]=\"Warning! a warning - a \\\"quoted\\\" detail\";",
      "qmd[5].likelihood.probNorm=0.114286;",
      "qmd[5].likelihood.start=1000;",
      "qmd[5].likelihood.resolution=5;",
      "qmd[5].likelihood.prob=[0.500000, 1.000000, 0.250000];",
  };
  std::vector<std::string> got = body();
  // Lines are compared one by one, so a failure names the first line that differs rather than
  // dumping both files.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;

  // One record: separator, name, then the first merged range of levels 1 and 2.
  EXPECT_EQ(file_text(path("site.csv")), "\na,1000.5,1100.5,900.5,1150.5,");
  // The copy kept in the element's slot.
  ASSERT_NE(likelihood_memory[5], nullptr);
  // The slot holds its own copy: a different pointer, with the same three values.
  EXPECT_NE(likelihood_memory[5], a);
  EXPECT_EQ(likelihood_memory[5]->count, 3u);
  EXPECT_EQ(likelihood_memory[5]->values[1], 1);
  expect_runs_as_javascript();
  e2e::JsCheck v = e2e::javascript_value(path("site.js"), "qmd[5].likelihood.range[2][1][1]");
  EXPECT_EQ(v.message, "1150.5");
  // report_range leaves the ranges to the caller, who frees them here.
  loserange(level1);
  loserange(level2);
  loserange(level3);
}

// Covers the range forms. Length 0 is open at the end and length -1 at the start. percent 0 writes
// the fraction (0.500000, shown as "(0.50)") under a "1 sigma" heading. An interval gets no AD.
// With one level and whole ranges, the heading is dropped and the range runs on in the item's
// line.
TEST_F(CalrepTest, RangeFormsInTheFileAndTheTextLine) {
  open_files();
  struct Case {
    int k, percent, whole, single_level, type;
    double prob, start, length;
    const char* file_line;  // after "qmd[n].likelihood.range[k][0]="
    const char* log;        // the item's text line and the range lines
  } cases[] = {
      {2, 1, 0, 0, time_date, 1, 800.5, 0, "[800.5, \"...\", 95.449974];",
       "r \n  95.4% probability\n    800 AD (95.4%) ...\n"},
      {2, 1, 0, 0, time_date, 1, 500.5, -1, "[\"...\", 500.5, 95.449974];",
       "r \n  95.4% probability\n    ... (95.4%) 500 AD\n"},
      {1, 0, 0, 0, time_date, 0.5, 1000.5, 100, "[1000.5, 1100.5, 0.500000];",
       "r \n  1 sigma\n    1000 AD (0.50) 1100 AD\n"},
      {2, 1, 0, 0, time_interval, 1, 10, 5, "[10, 15, 95.449974];",
       "r \n  95.4% probability\n    10 (95.4%) 15\n"},
      // One level and whole ranges: no heading, and the item's text runs on.
      {1, 1, 1, 1, time_date, 1, 1000.5, 100, "[1000.5, 1100.5, 68.268949];",
       "r      1000 AD to 1100 AD\n"},
  };
  // Each case gets its own item number from 30 up, so its range line can be found in the file
  // afterwards.
  int no = 30;
  for (const Case& c : cases) {
    wholerange = c.whole;
    sd[2] = c.single_level ? 0 : 1;
    // Only the text the case adds to the log is compared.
    std::string before = log_text();
    report_inf(no, 0, op_c14_bp, "r", 0, 0, 0, 0, nullptr);
    range_d* r = range(c.prob, c.start, c.length);
    report_range(c.k, c.percent, r, c.type);
    std::string log = log_text().substr(before.size());
    EXPECT_EQ(log, c.log) << "item " << no;
    report_dist(nullptr, "", no, dist_likelihood);
    loserange(r);
    ++no;
  }
  close_files();
  std::string text = file_text(path("site.js"));
  no = 30;
  for (const Case& c : cases) {
    std::string line = "qmd[" + std::to_string(no++) + "].likelihood.range[" + std::to_string(c.k) +
                       "][0]=" + c.file_line + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  expect_runs_as_javascript();
}

// The operation comment keeps 79 of the 100 characters. The file's name field keeps all 100.
TEST_F(CalrepTest, LongNameIsCutOnlyInTheOperationComment) {
  open_files();
  std::string name(100, 'n');
  report_inf(3, 0, op_c14_bp, name.c_str(), 3000, 30, 0, 30, nullptr);
  EXPECT_EQ(std::string(oper_comment), name.substr(0, 79));
  report_dist(nullptr, "", 3, dist_likelihood);
  close_files();
  EXPECT_NE(file_text(path("site.js")).find("qmd[3].name=\"" + name + "\";"), std::string::npos);
  expect_runs_as_javascript();
}

// A second report_inf for an open item writes nothing new, and one for item 0 with no item open
// writes nothing at all. The posterior entry guards the name, so an earlier name is kept. A
// calendar date's likelihood has no date lines, and its posterior record in the summary file
// starts with '@'.
TEST_F(CalrepTest, PosteriorEntryCalendarDateAndRepeatedOpening) {
  open_files();
  report_inf(4, 1, op_calendar_date, "c", 1200, 20, 0, 20, nullptr);
  report_inf(4, 1, op_calendar_date, "c", 1200, 20, 0, 20, nullptr);  // already open
  report_dist(nullptr, "", 4, dist_likelihood);
  report_inf(0, 0, op_c14_bp, "", 0, 0, 0, 0, nullptr);  // item 0, no item open
  report_inf(4, 1, op_posterior_report, "c", 1200, 20, 0, 20, nullptr);
  EXPECT_EQ(rp_posterior, 1);
  report_dist(nullptr, "", 4, dist_posterior);
  EXPECT_EQ(rp_posterior, 1);  // closing leaves the section in force
  close_files();
  std::vector<std::string> want = {
      "if(!qmd[4]){qmd[4]={};};",
      "qmd[4].ref=\"Quilm test\";",
      "qmd[4].name=\"c\";",
      "qmd[4].op=\"C_Date\";",
      "qmd[4].level=1;",
      "qmd[4].likelihood={};",  // no date lines for a calendar date's likelihood
      "qmd[4].likelihood.comment=[];",
      "qmd[4].likelihood.comment[0]=\"c C_Date \";",
      "qmd[4].likelihood.range=[];",
      "if(!qmd[4]){qmd[4]={};};",
      "qmd[4].ref=\"Quilm test\";",
      "if(!qmd[4].name){qmd[4].name=\"c\";}",
      "qmd[4].level=1;",
      "qmd[4].date=1200;",
      "qmd[4].error=20;",
      "qmd[4].posterior={};",
      "qmd[4].posterior.comment=[];",
      "qmd[4].posterior.comment[0]=\"c <Posterior> \";",
      "qmd[4].posterior.range=[];",
  };
  EXPECT_EQ(body(), want);
  EXPECT_EQ(file_text(path("site.csv")), "\nc,\n@c,");
  expect_runs_as_javascript();
}

// A posterior record's '@' stands inside the quotes of a quoted name, so
// that a reader of the summary file finds the whole name in one field; an
// empty stored name with a label for the log keeps its record empty.
TEST_F(CalrepTest, PosteriorRecordMarkStaysInsideItsNameField) {
  // A name with a comma is quoted in the summary file.
  open_files();
  report_inf(4, 1, op_calendar_date, "a,b", 1200, 20, 0, 20, nullptr);
  report_dist(nullptr, "", 4, dist_likelihood);
  report_inf(4, 1, op_posterior_report, "a,b", 1200, 20, 0, 20, nullptr);
  report_dist(nullptr, "", 4, dist_posterior);
  // Item 5 has an empty stored name but a log label. The file keeps the empty name, the comment
  // uses the label, and the record is just "@,".
  report_inf(5, -1, op_posterior_report, "", 0, 0, 0, 0, nullptr, "Boundary()");
  report_dist(nullptr, "", 5, dist_posterior);
  close_files();
  EXPECT_EQ(file_text(path("site.csv")), "\n\"a,b\",\n\"@a,b\",\n@,");
  const std::string text = file_text(path("site.js"));
  EXPECT_NE(text.find("if(!qmd[5].name){qmd[5].name=\"\";}"), std::string::npos) << text;
  EXPECT_NE(text.find("qmd[5].posterior.comment[0]=\"Boundary() <Posterior> \";"),
            std::string::npos)
      << text;
  expect_runs_as_javascript();
}

// Item 6 is opened before silent is set, so its header is written. While silent, item 7, the
// extras and every single value write nothing. report_dist leaves item 6 open with no slot filled.
// Once silent is off, the same call closes it and fills the slot.
TEST_F(CalrepTest, SilentWritesNothingAndLeavesTheItemOpen) {
  open_files();
  report_inf(6, 0, op_c14_bp, "s", 3000, 30, 0, 30, nullptr);
  silent = 1;
  range_d* r = range(1, 10, 5);
  report_inf(7, 0, op_c14_bp, "t", 3000, 30, 0, 30, nullptr);
  CDateGroup element(op_c14_bp, "t");
  element.own_number = 7;
  report_extras(&element);
  report_range(1, 1, r, time_date);
  report_sumstat("mean", 1);
  report_axis(7, 0, 1);
  report_agreement(7, 50);
  report_calcagreement(7, 60, "n=2");
  report_XTest(7, "df=1 T=0.5");
  realarray* a = table(0, 1, {0.5, 1, 0.5});
  report_dist(a, "", 6, dist_likelihood);
  EXPECT_EQ(infno, 6);
  EXPECT_EQ(likelihood_memory[6], nullptr);
  silent = 0;
  std::vector<std::string> before = lines_of(path("site.js"));
  report_dist(a, "", 6, dist_likelihood);
  EXPECT_EQ(infno, 0);
  EXPECT_NE(likelihood_memory[6], nullptr);
  close_files();
  for (const std::string& l : body()) {
    EXPECT_EQ(l.find("qmd[7]"), std::string::npos) << l;
    EXPECT_EQ(l.find(".type="), std::string::npos) << l;  // no extras while silent
  }
  expect_runs_as_javascript();
  loserange(r);
}

// The distribution table is reused for every case, because report_dist keeps a copy of it rather
// than the table itself.
TEST_F(CalrepTest, ItemNumbersOutsideTheSlotTables) {
  open_files();
  realarray* a = table(0, 1, {0.5, 1, 0.5});
  // A negative item: nothing is written, no slot is touched, the item stays open.
  set_inf(-3, 0);
  infno = -3;
  report_dist(a, "", 0, dist_likelihood);
  EXPECT_EQ(infno, -3);
  // An item beyond the tables: a warning, the distribution is written, no slot.
  report_inf(max_elements, 0, op_c14_bp, "big", 3000, 30, 0, 30, nullptr);
  report_dist(a, "", 0, dist_likelihood);
  EXPECT_EQ(infno, 0);
  EXPECT_NE(std::string(lasterror).find(quilm_string(txt_slot_beyond)), std::string::npos)
      << lasterror;
  // An absent distribution empties the slot and closes the item.
  report_inf(9, 0, op_c14_bp, "x", 3000, 30, 0, 30, nullptr);
  report_dist(a, "", 9, dist_likelihood);
  ASSERT_NE(likelihood_memory[9], nullptr);
  report_inf(9, 0, op_c14_bp, "x", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 9, dist_likelihood);
  EXPECT_EQ(likelihood_memory[9], nullptr);
  EXPECT_EQ(infno, 0);
  // A posterior goes to the posterior slot.
  report_inf(9, 0, op_posterior_report, "x", 3000, 30, 0, 30, nullptr);
  report_dist(a, "", 9, dist_posterior);
  EXPECT_NE(posterior_memory[9], nullptr);
  close_files();
  std::string text = file_text(path("site.js"));
  // The check for qmd[8000] relies on max_elements being 8000.
  EXPECT_NE(text.find("qmd[8000].likelihood.prob=["), std::string::npos);
  expect_runs_as_javascript();
}

// Every non-finite figure becomes "NaN": statistics, range bounds, table values, axis limits and
// agreements. Neither "nan" nor "inf" appears anywhere. The item number -2 given to
// report_agreement is written as qmd[2].
TEST_F(CalrepTest, NonFiniteFiguresAreWrittenAsNaN) {
  open_files();
  report_inf(2, 0, op_c14_f14c, "f", 0, 0.01, 0, 0, nullptr);  // F14C of 0
  report_sumstat("mean", NAN);
  report_sumstat("sigma", INFINITY);
  range_d* r = range(NAN, INFINITY, 10);
  report_range(1, 0, r, time_date);
  realarray* a = table(0, 1, {0.5, NAN, 1, 0.5});
  report_dist(a, "", 2, dist_likelihood);
  report_inf(2, 0, op_posterior_report, "f", 0, 0.01, 0, 0, nullptr);
  report_dist(nullptr, "", 2, dist_posterior);
  report_axis(2, -INFINITY, 5);
  report_agreement(-2, NAN);
  close_files();
  std::string text = file_text(path("site.js"));
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_NE(text.find("qmd[2].likelihood.mean=NaN;"), std::string::npos);
  EXPECT_NE(text.find("qmd[2].posterior.agreement=NaN;"), std::string::npos);
  expect_runs_as_javascript();
  loserange(r);
}

// Single values use one decimal: 95.25 gives "95.2" and 99.96 gives "100.0". Agreement,
// probability, convergence and model values go to the posterior section even with rp_posterior at
// 0. The calculated agreement and the test text go to likelihood.
TEST_F(CalrepTest, SingleValuesAndLanguageValues) {
  open_files();
  // Both sections of the item exist before their single values are written.
  report_inf(3, 0, op_c14_bp, "v", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 3, dist_likelihood);
  report_inf(3, 0, op_posterior_report, "v", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 3, dist_posterior);
  rp_posterior = 0;
  report_axis(-3, -100, 200);
  report_agreement(3, 95.25);
  report_probability(3, 12.34);
  report_likelihood(3, 1);
  report_convergence(3, 99.96);
  report_overallagreement(3, 80, "Aovr=80.0%");
  report_dynamicagreement(3, 70, "Amod=70.0%");
  report_calcagreement(3, 60, "n=2 \"q\"");
  report_XTest(3, "df=1 T=0.5");
  // report_normal writes a value as a comment of item 0's likelihood. A real, a boolean shown as
  // FALSE and an escaped, quoted string each give one line. result_none gives none. The call
  // returns 1, or 0 when silent.
  result v;
  v.type = result_real;
  v.real = 2.5;
  EXPECT_EQ(report_normal(&v), 1);
  v.type = result_bool;
  v.boolean = 0;
  report_normal(&v);
  v.type = result_string;
  std::strcpy(v.text, "x\"y");
  report_normal(&v);
  v.type = result_none;
  report_normal(&v);
  silent = 1;
  EXPECT_EQ(report_normal(&v), 0);
  silent = 0;
  close_files();
  std::vector<std::string> got = body();
  std::vector<std::string> want = {
      "qmd[3].axis={min: -100, max: 200 };",
      "qmd[3].posterior.agreement=95.2;",
      "qmd[3].posterior.probability=12.3;",
      "qmd[3].posterior.likelihood=1.0;",
      "qmd[3].posterior.convergence=100.0;",
      "qmd[3].posterior.overallAgreementText=\"Aovr=80.0%\";",
      "qmd[3].posterior.overallAgreement=80.0;",
      "qmd[3].posterior.modelAgreementText=\"Amod=70.0%\";",
      "qmd[3].posterior.modelAgreement=70.0;",
      "qmd[3].likelihood.overallAgreementText=\"n=2 \\\"q\\\"\";",
      "qmd[3].likelihood.overallAgreement=60.0;",
      "qmd[3].likelihood.testText=\"df=1 T=0.5\";",
      "qmd[0].likelihood.comment=[];",
      "qmd[0].likelihood.comment[0]=\"2.5\";",
      "qmd[0].likelihood.comment[1]=\"FALSE\";",
      "qmd[0].likelihood.comment[2]=\"\\\"x\\\\\\\"y\\\"\";",
  };
  // Earlier lines for item 3 come first, so only the tail is compared.
  ASSERT_GE(got.size(), want.size());
  std::vector<std::string> tail(got.end() - want.size(), got.end());
  EXPECT_EQ(tail, want);
  expect_runs_as_javascript();
}

TEST_F(CalrepTest, PropertiesOfAnElement) {
  open_files();
  // Appends a property to the end of the element's data list and returns its value for the caller
  // to fill.
  auto add = [](CDateGroup& e, const char* name, int type) -> result& {
    ttdataholder* d = new ttdataholder();
    std::strcpy(d->name, name);
    d->datum.type = type;
    d->next = nullptr;
    ttdataholder** tail = &e.data;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    return d->datum;
  };
  CDateGroup block(op_value_block, "b");
  block.own_number = 11;
  block.type = time_model;
  add(block, "a", result_real).real = 1.5;
  add(block, "b", result_bool).boolean = 1;
  std::strcpy(add(block, "c", result_string).text, "text");
  CDateGroup list(op_value_list, "");
  list.own_number = 12;
  add(list, "", result_real).real = 1;
  add(list, "", result_real).real = 2;
  CDateGroup empty(op_value_block, "");
  CDateGroup item(op_c14_bp, "r");
  item.own_number = 13;
  item.type = time_date;
  item.gap = 10;
  item.question = 1;
  item.calib = 2;
  add(item, "k", result_real).real = 0.1;
  add(item, "n", result_none);
  std::strcpy(add(item, "code", result_code).text, "x=1;");
  add(item, "l", result_group).group = &list;
  add(item, "e", result_group).group = &empty;

  // A value block is written as one object literal. A dated element gets type, gap, gerror,
  // question and calib, then one line per property. Reals are written as numbers, none and code as
  // null, a value list as an array, and an empty group as null.
  report_inf(11, 0, op_value_block, "b", 0, 0, 0, 0, nullptr);
  report_extras(&block);
  report_dist(nullptr, "", 11, dist_likelihood);
  report_inf(13, 0, op_c14_bp, "r", 3000, 30, 0, 30, nullptr);
  report_extras(&item);
  report_dist(nullptr, "", 13, dist_likelihood);
  close_files();
  std::string text = file_text(path("site.js"));
  for (const char* line : {
           "qmd[11].type=\"model\";\n",
           "qmd[11].data={\"a\":1.5,\"b\":true,\"c\":\"text\"};\n",
           "qmd[13].type=\"date\";\nqmd[13].gap=10;\nqmd[13].gerror=0;\nqmd[13].question=true;\n"
           "qmd[13].calib=2;\nqmd[13].data={};\n",
           "qmd[13].data[\"k\"]=0.1;\n",
           "qmd[13].data[\"n\"]=null;\n",
           "qmd[13].data[\"code\"]=null;\n",
           "qmd[13].data[\"l\"]=[1,2];\n",
           "qmd[13].data[\"e\"]=null;\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  expect_runs_as_javascript();
  e2e::JsCheck v = e2e::javascript_value(path("site.js"), "qmd[13].data.l[1]");
  EXPECT_EQ(v.message, "2");
}

// The item header takes its param text from report_parameters and its comment from report_all. The
// summary record is report_either. Each is written escaped where it is quoted.
TEST_F(CalrepTest, ElementTextsInTheItemHeader) {
  open_files();
  CDateGroup e(op_c14_bp, "a");
  e.item_value = 3000;
  e.item_error = 30;
  e.own_number = e.number = 8;
  report_inf(8, 0, op_c14_bp, "a", 3000, 30, 0, 30, &e);
  report_dist(nullptr, "", 8, dist_likelihood);
  close_files();
  std::string text = file_text(path("site.js"));
  char param[group_text_size], all[group_text_size], either[group_text_size];
  param[0] = all[0] = either[0] = 0;
  e.report_parameters(param, sizeof param);
  e.report_all(all, sizeof all);
  e.report_either(either, sizeof either);
  EXPECT_NE(text.find(std::string("qmd[8].param=\"") + esc_str(param) + "\";"), std::string::npos);
  EXPECT_NE(text.find(std::string("qmd[8].likelihood.comment[0]=\"a ") + esc_str(all)),
            std::string::npos);
  EXPECT_EQ(file_text(path("site.csv")), std::string("\n") + either + ",");
  expect_runs_as_javascript();
}

// The resolution sets the decimals of the curve columns: one for 5, two for 0.1, and "%lg" for
// 0.001. The zero cells at both ends are dropped, so the start moves one step from 0 to the
// resolution. With 3.5 in the fourth raw column a rawcalsig line appears; with -999 it does not.
TEST_F(CalrepTest, CurveRecords) {
  struct Case {
    double resolution;
    int raw_rows;
    double extra;
    std::vector<std::string> want;
  } cases[] = {
      {5,
       0,
       -999,
       {"qmd[0].calib=0;", "calib[0]={};", "calib[0].ref=\"Curve \\\"20\\\"\";",
        "calib[0].start=5;", "calib[0].resolution=5;",
        "calib[0].bp=[101.0,102.0,103.0,104.0,105.0,106.0,107.0,108.0];",
        "calib[0].sigma=[1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5];"}},
      {0.1,
       2,
       -999,
       {"qmd[0].calib=0;", "calib[0]={};", "calib[0].ref=\"Curve \\\"20\\\"\";",
        "calib[0].start=0.1;", "calib[0].resolution=0.1;",
        "calib[0].bp=[101.00,102.00,103.00,104.00,105.00,106.00,107.00,108.00];",
        "calib[0].sigma=[1.50,2.50,3.50,4.50,5.50,6.50,7.50,8.50];",
        "calib[0].rawcal=[10.00,20.00];", "calib[0].rawbp=[100.00,200.00];",
        "calib[0].rawsigma=[1.00,2.00];"}},
      {0.001,
       2,
       3.5,
       {"qmd[0].calib=0;", "calib[0]={};", "calib[0].ref=\"Curve \\\"20\\\"\";",
        "calib[0].start=0.001;", "calib[0].resolution=0.001;",
        "calib[0].bp=[101,102,103,104,105,106,107,108];",
        "calib[0].sigma=[1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5];", "calib[0].rawcal=[10,20];",
        "calib[0].rawbp=[100,200];", "calib[0].rawsigma=[1,2];", "calib[0].rawcalsig=[3.5,3.5];"}},
  };
  double rows[2][4] = {{10, 100, 1, 0}, {20, 200, 2, 0}};
  for (const Case& c : cases) {
    open_files();
    resol = c.resolution;
    rawdata = c.raw_rows > 0;
    rows[0][3] = rows[1][3] = c.extra;
    raw = rows;
    rawlen = c.raw_rows;
    std::vector<double> ages, errors;
    for (int i = 0; i < 10; ++i) {
      ages.push_back(i == 0 || i == 9 ? 0 : 100 + i);
      errors.push_back(i == 0 || i == 9 ? 0 : 0.5 + i);
    }
    realarray* bp = table(0, c.resolution, ages);
    realarray* sg = table(0, c.resolution, errors);
    report_curve(0, bp, sg, "Curve \"20\"");
    // raw is reset so that no later code reads this loop's local array.
    raw = nullptr;
    rawlen = 0;
    close_files();
    std::vector<std::string> got = body();
    // The curve item of a run: qmd[0] exists already, so the guard line is the first.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "if(!qmd[0]){qmd[0]={};};");
    got.erase(got.begin());
    EXPECT_EQ(got, c.want) << "resolution " << c.resolution;
    expect_runs_as_javascript();
  }
}

// With no summary file open, the first record opens the fallback summary in the current directory.
// That file has no newline before its first record.
TEST_F(CalrepTest, SummaryFallsBackToTheCurrentDirectory) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  open_report(path("site").c_str());
  ASSERT_EQ(tabbed, nullptr);
  report_inf(1, 0, op_c14_bp, "first", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 1, dist_likelihood);
  report_inf(2, 0, op_c14_bp, "second", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 2, dist_likelihood);
  ASSERT_NE(tabbed, nullptr);
  std::fclose(tabbed);
  tabbed = nullptr;
  EXPECT_EQ(file_text(path(quilm_string(txt_fallback_summary))), "first,\nsecond,");
  EXPECT_EQ(reportbat, 1);
  // A fallback that cannot be opened stops the records for the rest of the run.
  ASSERT_EQ(chdir("/proc"), 0);
  report_inf(3, 0, op_c14_bp, "third", 3000, 30, 0, 30, nullptr);
  report_dist(nullptr, "", 3, dist_likelihood);
  EXPECT_EQ(reportbat, 0);
  EXPECT_EQ(tabbed, nullptr);
  EXPECT_EQ(checkbat(), 0);
}

// Each case writes one record of the first level's range. With bcad 0, the date range
// 1000.5–1100.5 is written as 950 and 850. Intervals keep their values. An open end leaves its
// column empty.
TEST_F(CalrepTest, SummaryColumnsOfEachRangeKind) {
  open_files();
  struct Case {
    int bcad, type;
    double start, length;
    const char* columns;
  } cases[] = {
      {1, time_date, 1000.5, 100, "1000.5,1100.5,"},
      {0, time_date, 1000.5, 100, "950,850,"},  // BP values
      {0, time_interval, 10, 5, "10,15,"},      // intervals are never BP
      {1, time_date, 700.5, 0, "700.5,,"},      // open towards the end
      {1, time_date, 500.5, -1, ",500.5,"},     // open towards the beginning
  };
  std::string want;
  int no = 20;
  realarray* a = table(0, 1, {0.25, 0.5, 1});
  for (const Case& c : cases) {
    bcad = c.bcad;
    range_d* r = range(1, c.start, c.length);
    report_inf(no, 0, op_c14_bp, "s", 0, 0, 0, 0, nullptr);
    report_range(1, 1, r, c.type);
    // Only the interval case (item 22) passes a table, and it is written with relative set to
    // true.
    report_dist(c.type == time_interval ? a : nullptr, "", no,
                dist_likelihood);  // written as relative
    want += std::string("\ns,") + c.columns;
    loserange(r);
    ++no;
  }
  // A cumulative distribution is written without its normalising factor.
  a->cumulative = 1;
  report_inf(no, 0, op_c14_bp, "s", 0, 0, 0, 0, nullptr);
  report_dist(a, "", no, dist_likelihood);
  want += "\ns,";
  close_files();
  EXPECT_EQ(file_text(path("site.csv")), want);
  std::string text = file_text(path("site.js"));
  EXPECT_NE(text.find("qmd[22].relative=true;"), std::string::npos);
  EXPECT_EQ(text.find("qmd[25].likelihood.probNorm"), std::string::npos);
  EXPECT_NE(text.find("qmd[25].likelihood.prob=[0.250000, 0.500000, 1.000000];"),
            std::string::npos);
  expect_runs_as_javascript();
}

// With rp_posterior set, text reported outside any item goes to item 0's posterior comments. The
// trailing newline is dropped, and numbering continues past an intervening item: 0, then 1.
TEST_F(CalrepTest, Item0KeepsItsPosteriorComments) {
  open_files();
  rp_posterior = 1;
  report_string("first\n");
  report_inf(3, 0, op_posterior_report, "p", 0, 0, 0, 0, nullptr);
  report_dist(nullptr, "", 3, dist_posterior);
  report_string("second\n");
  close_files();
  std::string text = file_text(path("site.js"));
  EXPECT_NE(text.find("qmd[0].posterior.comment[0]=\"first\";"), std::string::npos);
  EXPECT_NE(text.find("qmd[0].posterior.comment[1]=\"second\";"), std::string::npos);
  expect_runs_as_javascript();
  e2e::JsCheck v = e2e::javascript_value(path("site.js"), "qmd[0].posterior.comment.length");
  EXPECT_EQ(v.message, "2");
}

// report_out_array writes the named array, taking count values from the start index in steps of
// step: indices 1, 3, 5 and 7, all below 4 × 2 = 8. A count of 0 gives []. The caller writes the
// "model." prefix.
TEST_F(CalrepTest, OutArrayIndicesBelowCountTimesStep) {
  open_files();
  const double v[] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::fputs("model.a=1;\n", reportfile);
  std::fputs("model.", reportfile);
  report_out_array("x", v, 1, 4, 2);  // 1, 3, 5, 7
  std::fputs("model.", reportfile);
  report_out_array("y", v, 0, 0, 1);
  close_files();
  std::vector<std::string> want = {"model.a=1;", "model.x=[1.0,3.0,5.0,7.0];", "model.y=[];"};
  EXPECT_EQ(body(), want);
  expect_runs_as_javascript();
}

// The result file's own number formatters against printf (and "NaN" for what
// is not finite, as every other figure of the file).
std::string printf_text(const char* format, double v) {
  // Non-finite values give "NaN" here too, so the reference matches the file's own rule.
  if (!std::isfinite(v)) return "NaN";
  char buf[fixed_text_size];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}
// Indexed by the number of decimals. Index 0 is unused, because 0 selects "%lg".
const char* const fixed_formats[] = {"",      "%.1lf", "%.2lf", "%.3lf", "%.4lf",
                                     "%.5lf", "%.6lf", "%.7lf", "%.8lf", "%.9lf"};

std::string own_fixed(double v, int d) {
  char buf[fixed_text_size];
  int n = format_fixed(v, d, buf);
  // The returned length must match the text actually written.
  EXPECT_EQ(n, int(std::strlen(buf))) << buf;
  return buf;
}
std::string own_general(double v) {
  char buf[fixed_text_size];
  int n = format_general(v, buf);
  EXPECT_EQ(n, int(std::strlen(buf))) << buf;
  return buf;
}

// 0.0078125 is exactly 1/128, so six decimals land on a tie, which is rounded to the even digit:
// 0.007812. 99999.95 is stored just below 99999.95, so six significant digits give 99999.9.
// 999999.7 rounds to seven digits and switches to "1e+06".
TEST(NumberText, TiesCarriesAndEdges) {
  struct Case {
    double v;
    int decimals;  // 0: "%lg"
    std::string text;
  };
  const Case cases[] = {
      {0.0, 6, "0.000000"},
      {-0.0, 6, "-0.000000"},
      {0.0078125, 6, "0.007812"},    // 1/128: a tie, to the even digit
      {0.0234375, 6, "0.023438"},    // 3/128: a tie, up to the even digit
      {-0.0078125, 6, "-0.007812"},  // a negative tie
      {0.9999995, 6, "1.000000"},    // just above halfway: carries into the whole part
      {4e-7, 6, "0.000000"},
      {-4e-7, 6, "-0.000000"},
      {123456.7890125, 6, "123456.789012"},
      {4503599627370495.5, 6, "4503599627370495.500000"},  // the largest below 2^52
      {1e300, 6, printf_text("%.6lf", 1e300)},             // printf's own
      {5e-324, 6, "0.000000"},
      {0.25, 1, "0.2"},  // ties of the curve columns
      {0.75, 1, "0.8"},
      {2.125, 2, "2.12"},
      {NAN, 6, "NaN"},
      {-INFINITY, 1, "NaN"},
      {1950.5, 0, "1950.5"},
      {-1234.0, 0, "-1234"},
      {123456.5, 0, "123456"},  // a tie to the even digit
      {100001.5, 0, "100002"},
      {99999.95, 0, "99999.9"},  // 99999.949999... below the tie
      {99999.96, 0, "100000"},   // carries into a new digit
      {999999.7, 0, "1e+06"},    // carries into exponent notation
      {0.0213, 0, "0.0213"},     // below 1: printf's own
      {1e-5, 0, "1e-05"},
      {0.0, 0, "0"},
      {-0.0, 0, "-0"},
      {INFINITY, 0, "NaN"},
  };
  for (const Case& c : cases) {
    std::string got = c.decimals ? own_fixed(c.v, c.decimals) : own_general(c.v);
    EXPECT_EQ(got, c.text) << c.text;
  }
}

TEST(NumberText, SameAsPrintfOverAWideTable) {
  std::vector<double> values;
  // Every power of two, and its neighbours.
  for (int e = -1074; e <= 1023; ++e) {
    // Each exponent from the smallest subnormal up to the largest normal, together with its
    // neighbours and its negative.
    double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), -p});
  }
  // Powers of ten and the halfway points of each notation, with neighbours:
  // odd multiples of 1/128 (ties at six decimals), of 1/8 and 1/2, and the
  // points halfway between two six-digit values.
  for (int e = -12; e <= 20; ++e) values.push_back(std::pow(10.0, e));
  // Odd multiples of 1/128, 1/8 and 1/2 on several whole parts give exact ties at six, three and
  // one decimals.
  for (int k = 1; k < 4000; k += 2)
    for (double whole : {0.0, 1.0, 37.0, 1e5, 1e6, 123456789.0})
      for (double v : {whole + k / 128.0, whole + k / 8.0, whole + k / 2.0})
        values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY)});
  for (int k = 0; k < 100000; k += 37)
    for (double v : {(k + 0.5) / 1e6, (k + 0.5) / 1e1, k + 0.5, 999999.5, 99999.95})
      values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY)});
  // Random cells, dates and magnitudes, and random bit patterns (seeded).
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Each step adds a value in [0, 1), a one-decimal date within about ±5000, and a magnitude
  // scaled by 2^-60 to 2^59. Every fourth step also adds a raw bit pattern, which may be NaN or
  // infinite.
  for (int i = 0; i < 40000; ++i) {
    values.push_back(unit(gen));
    values.push_back(std::round(unit(gen) * 1e5) / 10 - 5000);
    values.push_back(std::ldexp(unit(gen) - 0.5, int(gen() % 120) - 60));
    if (i % 4) continue;
    uint64_t bits = gen();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  int wrong = 0;
  // Only the first ten mismatches are reported. The total count is still checked against 0.
  auto expect = [&wrong](const std::string& got, const std::string& want, const char* format) {
    if (got != want && ++wrong <= 10)
      ADD_FAILURE() << format << ": " << want << " written as " << got;
  };
  for (double v : values) {
    for (int d : {1, 2, 6, 9}) expect(own_fixed(v, d), printf_text(fixed_formats[d], v), "fixed");
    expect(own_general(v), printf_text("%lg", v), "%lg");
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
