// Calibration curves: loader line forms, binning and gridding, the 2020
// curves, curve selection, offsets, reservoir and mixing, and the
// radiocarbon likelihood.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

struct Row {
  double age, err;
};

// Published rows of a comma curve file, by calendar age BP.
std::map<int, Row> published_rows(const std::string& path) {
  std::map<int, Row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int cal;
    double age, err;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf", &cal, &age, &err) == 3) rows[cal] = {age, err};
  }
  return rows;
}

// Age of the oldest row of a shipped curve file.
double rows_first_age(const std::string& file) {
  const auto rows = published_rows(std::string(QUILM_RUNFILES_DIR) + "/" + file);
  return rows.rbegin()->second.age;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class CurveTest : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }
  void TearDown() override {
    for (CDateGroup*& e : made_) delete e;
    for (int n = 0; n < max_elements; ++n) dg[n] = nullptr;
    QuilmTest::TearDown();
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Loads a hand-made curve file as curve 0.
  void load_text(const std::string& text) { readcalcurve(0, write("c.14c", text).c_str()); }
  void load_runfile(int n, const char* name) {
    std::snprintf(sourcedir, sizeof sourcedir, "%s/", QUILM_RUNFILES_DIR);
    readcalcurve(n, name);
  }
  CDateGroup* element(int n, int op) {
    CDateGroup* e = new CDateGroup(op, "");
    e->own_number = e->number = n;
    made_.push_back(e);
    dg[n] = e;
    return e;
  }
  double cell_time(unsigned i) const { return bp->start + i * bp->resolution; }
  int cell_at(double t) const { return int(std::lround((t - bp->start) / bp->resolution)); }

  TempDir temp_{"quilm_curve"};
  std::string dir_;
  std::vector<CDateGroup*> made_;
};

// ---------------------------------------------------------------------------
// Conversions.
// ---------------------------------------------------------------------------
TEST_F(CurveTest, ConversionsBetweenAgeAndF14C) {
  EXPECT_DOUBLE_EQ(Date_F14C(0), 1.0);
  EXPECT_NEAR(F14C_Date(std::exp(-1.0)), 8033.0, 1e-9);
  EXPECT_EQ(F14C_Date(0), 100000.0);
  EXPECT_EQ(F14C_Date(-0.5), 100000.0);
  EXPECT_NEAR(DateErr_F14CErr(3000, 30), std::exp(-3000 / 8033.0) * 30 / 8033, 1e-15);
  const double F = Date_F14C(3000);
  EXPECT_NEAR(F14CErr_DateErr(F, DateErr_F14CErr(3000, 30)), 30.0, 1e-9);
  EXPECT_DOUBLE_EQ(F14CErr_DateErr(0, 0.01), 8033 * 0.01 / Date_F14C(100000));
}

// ---------------------------------------------------------------------------
// Loader line forms.
// ---------------------------------------------------------------------------
struct LineCase {
  const char* what;
  std::string text;
  std::vector<std::vector<double>> rows;  // ascending: date, age, error, calendar error
};

TEST_F(CurveTest, EachLineFormGivesItsRows) {
  const double f05age = -8033 * std::log(0.5);
  const std::vector<LineCase> cases = {
      {"comma row in cal BP", "100, 1000, 20\n", {{1850.5, 1000, 20, -999}}},
      {"three numbers", "1000 950 20\n", {{1000, 950, 20, -999}}},
      {"four numbers carry a calendar error", "1000 5 950 20\n", {{1000, 950, 20, 5}}},
      {"five numbers", "1000 1 2 950 20\n", {{1000, 950, 20, -999}}},
      {"tabs and leading blank", " 1000\t950\t20\n", {{1000, 950, 20, -999}}},
      {"BC state: no year 0, middle of year",
       "# dates BC/AD\n-1 3000 20\n1 2900 20\n",
       {{0.5, 3000, 20, -999}, {1.5, 2900, 20, -999}}},
      {"BC state in four- and five-number rows",
       "# BC\n-5 3 3000 20\n-2 1 2 2900 20\n",
       {{-3.5, 3000, 20, 3}, {-0.5, 2900, 20, -999}}},
      {"comma row ends the BC state",
       "# BC\n-1 3000 20\n100,1000,20\n-2 3100 20\n",
       {{-2, 3100, 20, -999}, {0.5, 3000, 20, -999}, {1850.5, 1000, 20, -999}}},
      {"F14C state converts age and error",
       "! values as F14C\n100,0.5,0.01\n",
       {{1850.5, f05age, 8033 * 0.01 / 0.5, -999}}},
      {"F14C of 0 is age 100000",
       "# F14C\n100,0,0.01\n",
       {{1850.5, 100000, 8033 * 0.01 / Date_F14C(100000), -999}}},
      {"short, text and empty lines are skipped",
       "1000 950\nabc 1 2 3\n\n+5 6 7\n1000 950 20\n",
       {{1000, 950, 20, -999}}},
      // A stray NUL byte ends nothing: the next line stays a line of its own.
      {"NUL byte inside a line",
       std::string("1000 950 20") + '\0' + "x\n2000 900 20\n",
       {{1000, 950, 20, -999}, {2000, 900, 20, -999}}},
      // The tail of a long comment line is never a data row.
      {"long comment line",
       std::string("#") + std::string(98, 'x') + " 1000 950 20\n5 6 7\n",
       {{5, 6, 7, -999}}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    load_text(c.text);
    ASSERT_EQ(rawlen, int(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(raw[i][k], c.rows[i][k], 1e-9) << i << "," << k;
    EXPECT_EQ(curve_rows_dropped, 0);
  }
}

TEST_F(CurveTest, ReferenceFromQuoteAndDoubleHashLines) {
  load_text("##First part\n# not this\n\"second part\r\n! nor this\n1000 950 20\n");
  EXPECT_STREQ(calcurveref, "First partsecond part");
  std::string longref = "##" + std::string(300, 'r') + "\n1000 950 20\n";
  load_text(longref);
  EXPECT_EQ(std::strlen(calcurveref), 255u);
  const std::string path = write("plain.14c", "1000 950 20\n");
  readcalcurve(0, path.c_str());
  EXPECT_EQ(calcurveref, path);  // no reference: the file's name
}

TEST_F(CurveTest, RowsOnGridEndsAreDroppedAndCountedInOneWarning) {
  // The grid is (startdate - maxpoints x resol, startdate), both ends excluded.
  // Ages and errors whose F14C squares would overflow are no usable numbers.
  load_text(
      "2100.5 100 10\n-317899.5 100 10\n2100.4 100 10\n-317899.4 200 10\n3000 1 1\n"
      "1000 -2e6 10\n1000 950 1e101\n1000 nan 10\n");
  EXPECT_EQ(rawlen, 2);
  EXPECT_EQ(curve_rows_dropped, 6);
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, quilm_string(txt_curve_rows_dropped)), 1) << log;
  EXPECT_NE(log.find("6 - "), std::string::npos) << log;
}

TEST_F(CurveTest, RowsBeyondTheRowLimitAreCounted) {
  std::string text;
  char line[64];
  for (int k = 0; k < max_curve_rows + 3; ++k) {
    std::snprintf(line, sizeof line, "%d %d 10\n", -100000 + k, 100000 - k);
    text += line;
  }
  load_text(text);
  EXPECT_EQ(rawlen, max_curve_rows);
  EXPECT_EQ(curve_rows_dropped, 3);
  EXPECT_EQ(count_of(log_text(), quilm_string(txt_curve_rows_dropped)), 1);
  EXPECT_EQ(raw[rawlen - 1][0], -100000 + max_curve_rows - 1);  // the first rows are kept
}

TEST_F(CurveTest, BinJustBelowStartdateMapsToLastGridCell) {
  // The two upper bins both map to the last cell (startdate - resol); the
  // last segment is then the line through them, evaluated at that cell.
  load_text("2090.5 100 10\n2096.5 110 10\n2100.4 120 10\n");
  ASSERT_GT(bp->count, 0u);
  const double end = bp->start + bp->size;
  EXPECT_NEAR(end, startdate, 1e-6);  // the run reaches the grid's own end: no zero cell beyond
  EXPECT_NEAR(bp->values[bp->count - 1], 110 - 10 / 3.9, 1e-9);
  EXPECT_NEAR(bp->values[cell_at(2090.5)], 100, 1e-9);
  EXPECT_EQ(bp->values[0], 0.0);
}

// ---------------------------------------------------------------------------
// Binning and gridding.
// ---------------------------------------------------------------------------
TEST_F(CurveTest, SingleRowOrSingleBinGivesEmptyCurve) {
  for (const char* text : {"1000.5 950 20\n", "1000.1 950 20\n1000.9 960 20\n"}) {
    SCOPED_TRACE(text);
    load_text(text);
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(bp->count, sigma->count);
    for (unsigned i = 0; i < bp->count; ++i) {
      EXPECT_EQ(bp->values[i], 0.0);
      EXPECT_EQ(sigma->values[i], 0.0);
    }
  }
}

TEST_F(CurveTest, TwoBinsWriteUpToTheSecondBinsCell) {
  load_text("1000.5 1000 10\n1020.5 980 30\n");
  ASSERT_EQ(bp->count, 6u);  // zero cell, four written cells, the second bin's cell
  EXPECT_NEAR(bp->start, 995.5, 1e-9);
  const double ages[] = {0, 1000, 995, 990, 985, 0};
  const double errs[] = {0, 10, 15, 20, 25, 0};
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_NEAR(bp->values[i], ages[i], 1e-9) << i;
    EXPECT_NEAR(sigma->values[i], errs[i], 1e-9) << i;
  }
  EXPECT_EQ(sigma->start, bp->start);
  EXPECT_EQ(likelihood_memory[0], bp);
  EXPECT_EQ(posterior_memory[0], sigma);
}

TEST_F(CurveTest, CubicSegmentsFollowCurvatureLinearOnesDoNot) {
  // Nine bins on a quadratic: a cubic segment is exact there, a linear one
  // gives the chord. Bins two cells apart are joined linearly even with
  // cubic on; three or more cells apart the middle segments are cubic.
  const auto q = [](double t) { return 5000 - 0.01 * (t - 1000.5) * (t - 1000.5); };
  struct Case {
    int step;  // years between bins
    int cubic_on;
    bool exact;
  };
  for (const Case& c :
       {Case{10, 1, false}, Case{15, 1, true}, Case{20, 1, true}, Case{20, 0, false}}) {
    SCOPED_TRACE(c.step);
    std::ostringstream text;
    for (int k = 0; k <= 8; ++k)
      text << 1000.5 + c.step * k << " " << q(1000.5 + c.step * k) << " 20\n";
    cubic = c.cubic_on;
    load_text(text.str());
    // One cell after bin 3, inside the middle segment to bin 4.
    const double t0 = 1000.5 + 3 * c.step, t1 = t0 + c.step, t = t0 + 5;
    const double chord = q(t0) + (q(t1) - q(t0)) * (t - t0) / c.step;
    EXPECT_GT(std::fabs(chord - q(t)), 0.1);
    EXPECT_NEAR(bp->values[cell_at(t)], c.exact ? q(t) : chord, 1e-6);
  }
}

TEST_F(CurveTest, ErrorFreeRowsAndNegativeAgesSurvive) {
  // Post-bomb style curve: ages of -100 BP, some rows without error, several
  // rows per bin.
  std::ostringstream text;
  for (int k = 0; k < 40; ++k)
    text << (1900.5 + k) << " " << -100 << " " << (k % 3 ? 5 : 0) << "\n";
  load_text(text.str());
  ASSERT_GT(bp->count, 4u);
  int written = 0;
  for (unsigned i = 0; i < bp->count; ++i) {
    ASSERT_TRUE(std::isfinite(bp->values[i])) << i;
    ASSERT_TRUE(std::isfinite(sigma->values[i])) << i;
    EXPECT_GE(sigma->values[i], 0.0);
    if (bp->values[i] != 0) {
      EXPECT_NEAR(bp->values[i], -100, 1e-6);
      ++written;
    }
  }
  EXPECT_GE(written, 6);
  EXPECT_EQ(bp->values[0], 0.0);
  EXPECT_EQ(bp->values[bp->count - 1], 0.0);
}

TEST_F(CurveTest, BincurveWeightsInF14C) {
  double rows[2][4] = {{100, 1000, 10, -999}, {102, 1000, 20, -999}};
  double out[4] = {0, 0, 0, 0};
  EXPECT_EQ(bincurve(out, rows, 2), 2);
  EXPECT_NEAR(out[0], (100 * 4 + 102 * 1) / 5.0, 1e-6);  // weights 1/sF^2
  EXPECT_NEAR(out[1], 1000, 1e-9);
  EXPECT_NEAR(out[2], 10, 1e-9);  // the smallest error when rows agree
  double none[4] = {7, 7, 7, 7};
  EXPECT_EQ(bincurve(none, rows, 0), 0);
  EXPECT_EQ(none[0], 7);
  double zero[2][4] = {{100, 1000, 0, -999}, {102, 1010, 20, -999}};
  bincurve(out, zero, 2);
  EXPECT_NEAR(out[0], 100, 1e-9);  // the exact row decides
  EXPECT_NEAR(out[1], 1000, 1e-9);
  EXPECT_EQ(out[2], 0.0);
  // Errors so small or so large that 1/sF^2 or its sums leave the range of
  // numbers still give a finite bin.
  for (double e : {1e-150, 1e90}) {
    SCOPED_TRACE(e);
    double extreme[3][4] = {{100, 1000, e, -999}, {101, 1000, e, -999}, {102, 1000, e, -999}};
    bincurve(out, extreme, 3);
    EXPECT_NEAR(out[0], 101, 1e-9);
    EXPECT_NEAR(out[1], 1000, 1e-6);
    EXPECT_NEAR(out[2], e, 1e-6 * e);
  }
}

TEST_F(CurveTest, MissingFileWarnsAndGivesEmptyCurve) {
  readcalcurve(0, (dir_ + "/nowhere/nocurve").c_str());
  const std::string log = log_text();
  EXPECT_NE(log.find(quilm_string(txt_file_not_found)), std::string::npos) << log;
  EXPECT_NE(log.find("nocurve.14c"), std::string::npos) << log;
  EXPECT_STREQ(calcurveref, "");
  ASSERT_NE(bp, nullptr);
  for (unsigned i = 0; i < bp->count; ++i) EXPECT_EQ(bp->values[i], 0.0);
  // A directory of the curve's name is no curve file either.
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/folder.14c'").c_str()), 0);
  readcalcurve(0, (dir_ + "/folder.14c").c_str());
  EXPECT_EQ(count_of(log_text(), quilm_string(txt_file_not_found)), 1);
  EXPECT_EQ(count_of(log_text(), quilm_string(txt_not_regular_file)), 1);
  // A measurement against it is taken without a curve, with a warning.
  realarray* r = makevar(3000, 30);
  EXPECT_NE(log_text().find(quilm_string(txt_outside_curve)), std::string::npos);
  lose(r);
}

TEST_F(CurveTest, DotInDirectoryDoesNotCountAsExtension) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/curves.v2'").c_str()), 0);
  write("curves.v2/mine.14c", "1000.5 1000 10\n1020.5 980 30\n1040.5 960 30\n");
  const std::string name = dir_ + "/curves.v2/mine";
  readcalcurve(0, name.c_str());
  EXPECT_EQ(rawlen, 3);
  EXPECT_EQ(std::string(calfilename), name);
  EXPECT_EQ(std::string(defaultcalfilename), name);
  // Given calfilename itself, the name keeps its extension.
  std::snprintf(calfilename, sizeof calfilename, "%s", name.c_str());
  readcalcurve(0, calfilename);
  EXPECT_EQ(std::string(calfilename), name + ".14c");
}

// ---------------------------------------------------------------------------
// The 2020 curves.
// ---------------------------------------------------------------------------
TEST_F(CurveTest, IntCal20GridMatchesPublishedRows) {
  load_runfile(0, "intcal20.14c");
  EXPECT_STREQ(calcurveref, "IntCal20 Northern Hemisphere atmospheric curve, Reimer et al. 2020");
  EXPECT_STREQ(defaultcalfilename, "intcal20");
  EXPECT_EQ(rawlen, 9501);
  EXPECT_EQ(curve_rows_dropped, 0);
  ASSERT_EQ(bp->count, sigma->count);
  EXPECT_EQ(bp->start, sigma->start);
  const auto rows = published_rows(QUILM_RUNFILES_DIR "/intcal20.14c");
  // Rows that fall on grid points with one row per bin are reproduced exactly.
  for (int cal : {55000, 40000, 30000, 20000, 12345 - 345, 10000, 5005}) {
    SCOPED_TRACE(cal);
    const int i = cell_at(present - cal);
    EXPECT_NEAR(cell_time(unsigned(i)), present - cal, 1e-9);
    EXPECT_NEAR(bp->values[i], rows.at(cal).age, 1e-9);
    EXPECT_NEAR(sigma->values[i], rows.at(cal).err, 1e-9);
  }
  // Between rows the grid is interpolated smoothly.
  for (int cal : {30010, 20005, 14995}) {
    SCOPED_TRACE(cal);
    const int i = cell_at(present - cal);
    const int step = cal > 25000 ? 20 : (cal > 15000 ? 10 : 10);
    const Row& older = rows.at(cal + step / 2);
    const Row& younger = rows.at(cal - step / 2);
    EXPECT_NEAR(bp->values[i], (older.age + younger.age) / 2,
                0.02 * std::fabs(older.age - younger.age) + 5);
    EXPECT_NEAR(sigma->values[i], (older.err + younger.err) / 2, 5);
  }
  // Annual rows are merged five to a cell.
  {
    const int i = cell_at(present - 2000);
    double mean = 0;
    for (int c = 1998; c <= 2002; ++c) mean += rows.at(c).age / 5;
    EXPECT_NEAR(bp->values[i], mean, 3);
  }
  // One zero cell beyond each end of the written run.
  EXPECT_EQ(bp->values[0], 0.0);
  EXPECT_EQ(sigma->values[0], 0.0);
  EXPECT_NEAR(bp->values[1], 50100, 1e-9);
  EXPECT_EQ(bp->values[bp->count - 1], 0.0);
  EXPECT_GT(bp->values[bp->count - 2], 150);
  EXPECT_NEAR(cell_time(1), present - 55000, 1e-9);
}

TEST_F(CurveTest, EveryShippedCurveLoadsWhole) {
  struct Shipped {
    const char* file;
    const char* ref;
    int rows;
  };
  for (const Shipped& c :
       {Shipped{"intcal20.14c",
                "IntCal20 Northern Hemisphere atmospheric curve, Reimer et al. 2020", 9501},
        Shipped{"shcal20.14c", "SHCal20", 9501},
        Shipped{"marine20.14c", "Marine20 marine curve, Heaton et al. 2020", 5501}}) {
    SCOPED_TRACE(c.file);
    load_runfile(0, c.file);
    EXPECT_EQ(rawlen, c.rows);
    EXPECT_EQ(curve_rows_dropped, 0);
    EXPECT_EQ(std::string(calcurveref).rfind(c.ref, 0), 0u) << calcurveref;
    EXPECT_NEAR(bp->values[1], rows_first_age(c.file), 1e-9);
  }
}

TEST_F(CurveTest, LikelihoodOf3000BPPeaksWhereCurveIs3000) {
  load_runfile(0, "intcal20.14c");
  realarray* r = makevar(3000, 30);
  ASSERT_NE(r, nullptr);
  var_prob_c14(r, 3000, 30);
  unsigned peak = 0;
  for (unsigned i = 0; i < r->count; ++i)
    if (r->values[i] > r->values[peak]) peak = i;
  const double tpeak = r->start + peak * r->resolution;
  EXPECT_DOUBLE_EQ(r->values[peak], 1.0);
  EXPECT_NEAR(bp_calc(0, tpeak), 3000, 20);
  EXPECT_GT(tpeak, present - 3300);
  EXPECT_LT(tpeak, present - 3000);
  EXPECT_LT(r->values[0], 1e-4);
  EXPECT_LT(r->values[r->count - 1], 1e-4);
  // Far from it the likelihood is zero.
  EXPECT_EQ(likelihood_c14(0, 3000, 30, tpeak - 1500), 0.0);
  EXPECT_EQ(likelihood_c14(0, 3000, 30, tpeak + 1500), 0.0);
  // The sampler's single-time form has the same shape.
  const double top = likelihood_c14(0, 3000, 30, tpeak);
  for (unsigned i = 0; i < r->count; i += 7) {
    const double t = r->start + i * r->resolution;
    const double l = likelihood_c14(0, 3000, 30, t) / top;
    if (l > 0) {
      EXPECT_NEAR(l, r->values[i], 1e-6) << t;
    }
  }
  // The same measurement as F14C gives the same likelihood.
  const double F = std::exp(-3000 / 8033.0);
  const double Ferr = DateErr_F14CErr(3000, 30);
  realarray* q = makevar(F14C_Date(F), F14CErr_DateErr(F, Ferr));
  ASSERT_NE(q, nullptr);
  var_prob_c14(q, F14C_Date(F), F14CErr_DateErr(F, Ferr));
  ASSERT_EQ(q->count, r->count);
  EXPECT_DOUBLE_EQ(q->start, r->start);
  for (unsigned i = 0; i < r->count; ++i) EXPECT_NEAR(q->values[i], r->values[i], 1e-9);
  lose(q);
  lose(r);
  // In BP too the peak is where the curve is 3000.
  use_fm = 0;
  r = makevar(3000, 30);
  var_prob_c14(r, 3000, 30);
  peak = 0;
  for (unsigned i = 0; i < r->count; ++i)
    if (r->values[i] > r->values[peak]) peak = i;
  EXPECT_NEAR(bp_calc(0, r->start + peak * r->resolution), 3000, 20);
  lose(r);
}

TEST_F(CurveTest, MakevarEdgesAndOutOfRangeMeasurements) {
  load_runfile(0, "intcal20.14c");
  realarray* r = makevar(3000, 30);
  ASSERT_GT(r->count, 2u);
  EXPECT_GT(r->values[r->count - 1],
            r->values[r->count - 2]);  // the chi-square table rises at its end
  lose(r);
  EXPECT_EQ(log_text().find(quilm_string(txt_prefix_warning)), std::string::npos)
      << log_text();  // no warning
  // Near the young end the window meets the curve's edge while still plausible.
  r = makevar(250, 30);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(log_text().find(quilm_string(txt_curve_edge)), std::string::npos);
  lose(r);
  EXPECT_EQ(log_text().find(quilm_string(txt_outside_curve)), std::string::npos);
  // Far older than the curve: uncalibrated normal on calendar time, warning.
  r = makevar(70000, 100);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(log_text().find(quilm_string(txt_outside_curve)), std::string::npos);
  lose(r);
  // A negative age walks the whole curve; the curve never reaches it.
  r = makevar(-30, 20);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(log_text().find(quilm_string(txt_curve_not_spanned)), std::string::npos);
  EXPECT_NEAR(r->start, bp->start + bp->resolution, 1e-9);
  for (unsigned i = 0; i < r->count; ++i) EXPECT_TRUE(std::isfinite(r->values[i]));
  lose(r);
  // No curve at all.
  bp = sigma = nullptr;
  EXPECT_EQ(makevar(3000, 30), nullptr);
  EXPECT_NE(log_text().find(quilm_string(txt_no_distribution)), std::string::npos);
}

// The sampler's likelihood reads a loaded curve straight from its arrays: it
// must give exactly what the curve functions give, on and between grid
// points, beyond both ends, in F14C and in BP, and with an error array on a
// grid of its own.
TEST_F(CurveTest, LikelihoodC14ReadsTheCurveAsTheCurveFunctionsDo) {
  load_runfile(0, "intcal20.14c");
  const double first = bp->start, r = bp->resolution, last = first + (bp->count - 1) * r;
  const double times[] = {first - 100,   first,          first + 3 * r, findcal(3000) + 0.37 * r,
                          findcal(3000), last - 0.5 * r, last,          last + 100};
  auto expected = [](double age, double err, double t) {
    double m = bp_calc_samp(0, t), s = sigma_calc_samp(0, t);
    if (use_fm) {
      m = Date_F14C(m);
      s = m * s / f14c_mean_life;
      age = Date_F14C(age);
      err = age * err / f14c_mean_life;
    }
    const double v = std::max(s * s + err * err, 1e-300);  // the curve module's least variance
    const double p = std::exp(-(age - m) * (age - m) / (2 * v));
    return p < c14_cut ? 0.0 : p / std::sqrt(v);
  };
  realarray* own_errors = make(first - 7, last - first, 2 * r);
  ASSERT_NE(own_errors, nullptr);
  for (uint32_t i = 0; i < own_errors->count; ++i) own_errors->values[i] = 10 + i % 17;
  realarray* const curve_errors = posterior_memory[0];
  for (realarray* errors : {curve_errors, own_errors}) {
    posterior_memory[0] = errors;
    for (int fm : {1, 0}) {
      use_fm = fm;
      for (double t : times) {
        const double age = bp_calc(0, t) + 20;
        SCOPED_TRACE(::testing::Message()
                     << "t " << t << " fm " << fm << " own grid " << (errors == own_errors));
        EXPECT_EQ(likelihood_c14(0, age, 30, t), expected(age, 30, t));
        EXPECT_EQ(likelihood_c14_read(0, c14_reading(age, 30), t), expected(age, 30, t));
        EXPECT_EQ(likelihood_c14_fixed(curve_reading(0), c14_reading(age, 30), t),
                  expected(age, 30, t));
      }
    }
  }
  posterior_memory[0] = curve_errors;
  lose(own_errors);
}

TEST_F(CurveTest, LikelihoodC14CutAndEmptySlots) {
  load_runfile(0, "intcal20.14c");
  const double t = findcal(3000);
  const double m = bp_calc(0, t), s = sigma_calc(0, t);
  use_fm = 0;
  // exp(-z^2/2) < 1e-6 beyond z = 5.2565; just inside it the value is positive.
  const double v = std::sqrt(s * s + 30 * 30);
  EXPECT_GT(likelihood_c14(0, m + 5.25 * v, 30, t), 0.0);
  EXPECT_EQ(likelihood_c14(0, m + 5.26 * v, 30, t), 0.0);
  EXPECT_NEAR(likelihood_c14(0, m, 30, t), 1 / v, 1e-12);
  EXPECT_EQ(likelihood_c14(7, m, 30, t), undefined_value);
  EXPECT_EQ(bp_calc(7, t), undefined_value);
  EXPECT_EQ(sigma_calc(7, t), undefined_value);
}

// ---------------------------------------------------------------------------
// Selection, offsets, reservoir and mixing.
// ---------------------------------------------------------------------------
TEST_F(CurveTest, OffsetCurveShiftsAgesAndCombinesErrors) {
  load_runfile(0, "intcal20.14c");
  CDateGroup* off = element(5, op_curve_offset);
  off->calib = 0;
  off->item_value = 100;
  off->item_error = 20;
  off->item_extra = 90;  // drawn for the run
  const double t = present - 4000;
  const double m = bp_calc(0, t), s = sigma_calc(0, t);
  EXPECT_NEAR(bp_calc(5, t), m + 100, 1e-9);
  EXPECT_NEAR(sigma_calc(5, t), std::sqrt(s * s + 400), 1e-9);
  EXPECT_NEAR(bp_calc_samp(5, t), m + 90, 1e-9);
  EXPECT_NEAR(sigma_calc_samp(5, t), s, 1e-9);
  sampled_parameter_hook = [](int n, double* v) {
    if (n != 5) return 0;
    *v = 150;
    return 1;
  };
  EXPECT_NEAR(bp_calc_samp(5, t), m + 150, 1e-9);
  sampled_parameter_hook = nullptr;
  EXPECT_EQ(getcalcurve(5), 0);
  EXPECT_EQ(getcaldelta(5), 5);
  EXPECT_EQ(getcaldelta(0), 0);
  setcalcurve(-5);
  EXPECT_EQ(calno, 5);
  EXPECT_EQ(bp, likelihood_memory[0]);
  EXPECT_NEAR(effective_bperror(30), std::sqrt(900 + 400), 1e-12);
  EXPECT_NEAR(bp_calc_ind(5, 100), bp->values[100] + 100, 1e-6);
  setcalcurve(0);
  EXPECT_EQ(effective_bperror(30), 30);

  // The fixed form rewrites the arrays in place, end cells kept.
  realarray* ages = makecopy(bp);
  realarray* errs = makecopy(sigma);
  EXPECT_EQ(offset_curve(ages, errs, 100, 20), 1);
  EXPECT_EQ(ages->values[0], 0.0);
  EXPECT_NEAR(ages->values[100], bp->values[100] + 100, 1e-9);
  EXPECT_NEAR(errs->values[100], std::hypot(sigma->values[100], 20.0), 1e-9);
  const std::string ref = calcurveref;
  EXPECT_NE(ref.find(std::string(quilm_string(op_curve_offset + txt_op_name_base)) + " 100"),
            std::string::npos)
      << ref;
  realarray* other = make(0, 10, 1);
  EXPECT_EQ(offset_curve(ages, other, 1, 1), 0);
  lose(other);
  lose(ages);
  lose(errs);
}

TEST_F(CurveTest, ReservoirOnALinearCurveLagsByItsExactFigure) {
  // age = calendar age BP: a constant slope of one year per year.
  std::ostringstream text;
  for (int cal = 0; cal <= 20000; cal += 5) text << cal << "," << cal << ",10\n";
  load_text(text.str());
  realarray* ages = makecopy(bp);
  realarray* errs = makecopy(sigma);
  const double r = resol, tau = 100;
  const double e = std::exp(-r / tau);
  EXPECT_EQ(reservoir_curve(ages, errs, tau, 0), 1);
  const unsigned mid = bp->count / 2;
  EXPECT_NEAR(ages->values[mid] - bp->values[mid], r * e / (1 - e), 1e-6);
  EXPECT_NEAR(errs->values[mid], 10, 1e-6);
  EXPECT_NE(std::string(calcurveref)
                .find(std::string(quilm_string(op_curve_gap + txt_op_name_base)) + " 100;"),
            std::string::npos);
  // An uncertain time constant widens the error.
  realarray* ages2 = makecopy(bp);
  realarray* errs2 = makecopy(sigma);
  EXPECT_EQ(reservoir_curve(ages2, errs2, tau, 20), 1);
  EXPECT_GT(errs2->values[mid], 10.5);
  // No time constant: nothing changes, no note.
  const std::string ref = calcurveref;
  EXPECT_EQ(reservoir_curve(ages2, errs2, 0, 5), 1);
  EXPECT_EQ(std::string(calcurveref), ref);
  // Time constants and errors far beyond any reservoir still give numbers.
  for (double huge : {1e17, 1e300}) {
    SCOPED_TRACE(huge);
    realarray* ages3 = makecopy(bp);
    realarray* errs3 = makecopy(sigma);
    EXPECT_EQ(reservoir_curve(ages3, errs3, huge, huge / 2), 1);
    EXPECT_EQ(offset_curve(ages3, errs3, 0, huge), 1);
    for (unsigned i = 0; i < ages3->count; ++i) {
      ASSERT_TRUE(std::isfinite(ages3->values[i])) << i;
      ASSERT_TRUE(std::isfinite(errs3->values[i])) << i;
    }
    lose(ages3);
    lose(errs3);
  }
  realarray* small_a = make(0, 9, 1);
  realarray* small_b = make(0, 9, 1);
  EXPECT_EQ(reservoir_curve(small_a, small_b, 100, 0), 0);
  for (realarray* p : {ages, errs, ages2, errs2, small_a, small_b}) lose(p);
}

TEST_F(CurveTest, MixOfTwoCurvesLiesBetweenThem) {
  dg[3] = element(3, op_curve);
  dg[4] = element(4, op_curve);
  load_runfile(3, "intcal20");
  load_runfile(4, "marine20");
  EXPECT_EQ(calno, 4);
  CDateGroup* mix = element(6, op_curve_mix);
  mix->number1 = 3;
  mix->number2 = 4;
  mix->mix = 50;
  mix->mix_sample = 50;
  EXPECT_EQ(getcalcurve(6), 6);
  for (double cal : {1000.0, 5000.0, 12000.0, 30000.0}) {
    const double t = present - cal;
    const double c1 = bp_calc(3, t), c2 = bp_calc(4, t), m = bp_calc(6, t);
    EXPECT_GT(m, std::min(c1, c2)) << cal;
    EXPECT_LT(m, std::max(c1, c2)) << cal;
    EXPECT_TRUE(std::isfinite(sigma_calc(6, t)));
    mix->mix = 0;
    EXPECT_NEAR(bp_calc(6, t), c1, 1e-6);
    mix->mix = 100;
    EXPECT_NEAR(bp_calc(6, t), c2, 1e-6);
    mix->mix = 50;
  }
  setcalcurve(6);
  EXPECT_EQ(bp, likelihood_memory[3]);
  EXPECT_EQ(calno, 6);
  // The likelihood against the mixture peaks where the mixture's age is the
  // measured one.
  realarray* r = makevar(3000, 30);
  ASSERT_NE(r, nullptr);
  var_prob_c14(r, 3000, 30);
  unsigned peak = 0;
  for (unsigned i = 0; i < r->count; ++i) {
    ASSERT_TRUE(std::isfinite(r->values[i])) << i;
    if (r->values[i] > r->values[peak]) peak = i;
  }
  EXPECT_DOUBLE_EQ(r->values[peak], 1.0);
  EXPECT_NEAR(bp_calc(6, r->start + peak * r->resolution), 3000, 20);
  lose(r);
  EXPECT_GT(likelihood_c14(6, bp_calc_samp(6, present - 3000), 30, present - 3000), 0.0);
}

TEST_F(CurveTest, MixcalcurvesBuildsCurrentMixture) {
  std::snprintf(sourcedir, sizeof sourcedir, "%s/", QUILM_RUNFILES_DIR);
  EXPECT_EQ(mixcalcurves(9, "half", "intcal20", "marine20", 50, 10), 1);
  EXPECT_EQ(calno, 9);
  EXPECT_EQ(likelihood_memory[9], bp);
  EXPECT_NE(std::string(calcurveref).find("half"), std::string::npos);
  const unsigned i = bp->count / 2;
  EXPECT_TRUE(std::isfinite(bp->values[i]));
  EXPECT_GT(bp->values[i], 0);
  EXPECT_EQ(bp->values[0], 0.0);
  EXPECT_EQ(bp->values[bp->count - 1], 0.0);
  // A file that gives no curve makes no mixture: the current curve stays.
  realarray* current = bp;
  realarray* current_errors = sigma;
  const std::string ref = calcurveref;
  EXPECT_EQ(mixcalcurves(9, "none", "intcal20", (dir_ + "/nothing").c_str(), 50, 10), 0);
  EXPECT_EQ(bp, current);
  EXPECT_EQ(sigma, current_errors);
  EXPECT_EQ(calno, 9);
  EXPECT_EQ(calcurveref, ref);
  EXPECT_NE(log_text().find(quilm_string(txt_file_not_found)), std::string::npos);
}

TEST_F(CurveTest, RandomdateSimulatesAnAgeNearTheCurve) {
  load_runfile(0, "intcal20.14c");
  for (double t : {present - 3000, present - 10000}) {
    double v = t, err = 30;
    randomdate(&v, &err);
    EXPECT_EQ(err, 30);
    const double m = bp_calc(0, t), s = sigma_calc(0, t);
    EXPECT_LE(std::fabs(v - m), 3 * s + 3.5 * 30);
  }
}

TEST_F(CurveTest, SetcalcurveAndCurveNumbersOfOtherElements) {
  load_runfile(0, "intcal20.14c");
  realarray* start = bp;
  element(8, op_c14_bp);
  setcalcurve(8);
  EXPECT_EQ(bp, start);  // arrays stay for an element that is not a curve
  EXPECT_EQ(calno, 8);
  EXPECT_EQ(getcalcurve(8), 0);
  EXPECT_EQ(bp_calc_ind(8, 10), undefined_value);
  setcalcurve(0);
  EXPECT_EQ(checkind(-3), 0);
  EXPECT_EQ(checkind(1e9), int(bp->count) - 1);
  EXPECT_EQ(checkind(4.2), 5);
  EXPECT_EQ(checkind(4.0), 4);
}

}  // namespace
