// Distributions read from data files: markers, both passes, the grid, the
// places where a file is looked for, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

class DataFileTest : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    lose(d_);
    QuilmTest::TearDown();
    if (chdir(cwd_) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
  }
  // Reads the file through get_file with the name given; keeps the result.
  realarray* read(const std::string& name) {
    std::snprintf(name_, sizeof name_, "%s", name.c_str());
    lose(d_);
    d_ = get_file(name_, &pos_, &err_);
    return d_;
  }
  // Number of log lines that hold text n.
  int messages(int n) const {
    std::istringstream log(log_text());
    std::string line;
    int count = 0;
    while (std::getline(log, line))
      if (line.find(quilm_string(n)) != std::string::npos) ++count;
    return count;
  }
  std::vector<double> cells() const {
    return d_ ? std::vector<double>(d_->values, d_->values + d_->count) : std::vector<double>();
  }

  TempDir temp_{"quilm_datafile"};
  std::string dir_;
  char cwd_[4096];
  realarray* d_ = nullptr;
  char name_[data_name_size + 300];
  double pos_ = 99, err_ = 99;
};

TEST_F(DataFileTest, PointsJoinedOnTheirSmallestSpacing) {
  struct Case {
    const char* text;
    double start, resolution;
    std::vector<double> want;
  } cases[] = {
      {"0 1\n10 3\n20 1\n", 0, 10, {1.0 / 3, 1, 1.0 / 3}},
      {"20 1\n10 3\n0 1\n", 0, 10, {1.0 / 3, 1, 1.0 / 3}},  // descending order
      {"0 1\n10 2\n5 4\n", 0, 5, {0.25, 1, 0.5}},           // the walk back from 10 rewrites 5
      {"0 0\n4 4\n5 2\n", 0, 1, {0, 0.25, 0.5, 0.75, 1, 0.5}},
      {"0 1\n0 1\n10 2\n", 0, 10, {0.5, 1}},  // a repeated point adds no zero spacing
      {"+5 9\n.5 9\n0 1\nx 7 7\n\t3 3\n10 2\n", 0, 10, {0.5, 1}},  // not points
  };
  for (const Case& c : cases) {
    write("d.prior", c.text);
    ASSERT_NE(read(path("d.prior")), nullptr) << c.text;
    EXPECT_DOUBLE_EQ(d_->start, c.start) << c.text;
    EXPECT_DOUBLE_EQ(d_->resolution, c.resolution) << c.text;
    ASSERT_EQ(cells().size(), c.want.size()) << c.text;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(cells()[i], c.want[i], 1e-12) << c.text;
    EXPECT_EQ(pos_, 0);
    EXPECT_EQ(err_, -1);
    EXPECT_EQ(rp_type, time_date);
  }
}

TEST_F(DataFileTest, Markers) {
  // '#' gives position and error; '$' renames, and makes an error of -1 zero.
  write("m.prior", "$Renamed item\n0 1\n10 2\n");
  ASSERT_NE(read(path("m.prior")), nullptr);
  EXPECT_STREQ(name_, "Renamed item");
  EXPECT_EQ(err_, 0);
  EXPECT_EQ(pos_, 0);
  write("m.prior", "$r\n#3000 30\n0 1\n10 2\n");
  ASSERT_NE(read(path("m.prior")), nullptr);
  EXPECT_EQ(pos_, 3000);
  EXPECT_EQ(err_, 30);
  write("m.prior", "#3000 30\n$r\n0 1\n10 2\n");
  ASSERT_NE(read(path("m.prior")), nullptr);
  EXPECT_EQ(err_, 30);  // an error already set stays
  // A long name is cut to its limit.
  write("m.prior", "$" + std::string(200, 'n') + "\n0 1\n10 2\n");
  ASSERT_NE(read(path("m.prior")), nullptr);
  EXPECT_EQ(std::strlen(name_), static_cast<size_t>(data_name_size - 1));
  // '@': an interval, read like any other file; the kind is back to a date after.
  write("m.prior", "@\n0 1\n10 2\n");
  ASSERT_NE(read(path("m.prior")), nullptr);
  EXPECT_EQ(rp_type, time_date);
  write("m.prior", "@\n");
  EXPECT_EQ(read(path("m.prior")), nullptr);
  EXPECT_EQ(rp_type, time_interval);
  EXPECT_EQ(messages(txt_no_data_points), 1);
}

TEST_F(DataFileTest, FileOnTheRunGridKeepsItsLastPoint) {
  resol = 5;
  write("g.prior", ":5\n0 1\n5 2\n10 4\n15 2\n20 1\n");
  ASSERT_NE(read(path("g.prior")), nullptr);
  EXPECT_EQ(messages(txt_data_grid_mismatch), 0);
  EXPECT_EQ(d_->start, 0);
  EXPECT_EQ(d_->resolution, 5);
  std::vector<double> want = {0.25, 0.5, 1, 0.5, 0.25};
  ASSERT_EQ(cells().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(cells()[i], want[i], 1e-12);
  // A declared grid that is not the run's: warned once in each pass.
  write("g.prior", ":10\n0 1\n5 2\n10 1\n");
  ASSERT_NE(read(path("g.prior")), nullptr);
  EXPECT_EQ(messages(txt_data_grid_mismatch), 2);
  EXPECT_EQ(d_->resolution, 5);
  // A marked file that fails leaves its mark, but the next file is read on
  // its own spacing, not on the run's grid.
  write("g.prior", ":5\n");
  EXPECT_EQ(read(path("g.prior")), nullptr);
  EXPECT_EQ(rp_type, time_data_grid);
  write("n.prior", "0 1\n10 2\n");
  ASSERT_NE(read(path("n.prior")), nullptr);
  EXPECT_EQ(d_->resolution, 10);
  EXPECT_EQ(d_->count, 2u);
  EXPECT_EQ(rp_type, time_date);
}

TEST_F(DataFileTest, FailuresWarnAndGiveNothing) {
  struct Case {
    const char* text;
    int message;
  } cases[] = {
      {"", txt_no_data_points},
      {"just words\n", txt_no_data_points},
      {"5 1\n", txt_no_data_grid},             // one point: no spacing
      {"5 1\n5 2\n", txt_no_data_grid},        // repeated points only
      {"5 nan\n6 inf\n", txt_no_data_points},  // figures that are not finite are not points
  };
  for (const Case& c : cases) {
    write("f.prior", c.text);
    int before = messages(c.message);
    EXPECT_EQ(read(path("f.prior")), nullptr) << c.text;
    EXPECT_EQ(messages(c.message), before + 1) << c.text;
  }
  int before = messages(txt_file_not_found);
  EXPECT_EQ(read(path("missing")), nullptr);
  EXPECT_EQ(messages(txt_file_not_found), before + 1);
}

// A negative value is taken as 0, and its first line is named once.
TEST_F(DataFileTest, NegativeValuesAreNamedByLineAndTakenAsZero) {
  write("n.prior", "# 5 1\n0 1\n10 -2\n20 -1\n30 1\n");
  ASSERT_NE(read(path("n.prior")), nullptr);
  EXPECT_EQ(cells(), (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(messages(txt_data_negative), 1);
  const std::string said = std::string(quilm_string(txt_data_negative)) + " - " + path("n.prior") +
                           ": " + quilm_string(txt_line) + " 3";
  EXPECT_NE(log_text().find(said), std::string::npos) << log_text();
}

TEST_F(DataFileTest, LongLinesAreReadWhole) {
  // Read in pieces, the tail "50 7" of the first line would become a point.
  write("l.prior", "x" + std::string(78, 'a') + "50 7\n0 1\n10 2\n");
  ASSERT_NE(read(path("l.prior")), nullptr);
  EXPECT_EQ(d_->start, 0);
  EXPECT_EQ(d_->count, 2u);
  std::string digits = " " + std::string(150, ' ') + "20 4\n";
  write("l.prior", "0 1\n" + digits + "10 2\n");
  ASSERT_NE(read(path("l.prior")), nullptr);
  EXPECT_EQ(d_->count, 3u);  // the long line is one point, at 20
}

TEST_F(DataFileTest, CoarsenedGridIsWalkedCellByCell) {
  // Spacing 1 over 1e6 years needs more cells than a grid may have: the grid
  // is coarsened and the line between the points still fills every cell.
  write("c.prior", "0 0\n1 0\n1000000 1\n");
  ASSERT_NE(read(path("c.prior")), nullptr);
  EXPECT_LE(d_->count, max_cells);
  EXPECT_GT(d_->resolution, 1);
  EXPECT_NEAR(value(d_, 500000), 0.5, 0.01);
  EXPECT_NEAR(value(d_, 900000), 0.9, 0.01);
}

TEST_F(DataFileTest, TinySmallestStepWalksTheCoarsenedGrid) {
  // A step of 1e-300 asks for a grid no array can have: the points are put
  // on the coarsened grid and the prior stays flat from 0 to 1000.
  write("t.prior", "0 1\n1e-300 1\n1000 1\n");
  ASSERT_NE(read(path("t.prior")), nullptr);
  EXPECT_LE(d_->count, max_cells);
  EXPECT_NEAR(d_->start, 0, d_->resolution);
  EXPECT_NEAR(d_->start + d_->size, 1000, 2 * d_->resolution);
  for (double t : {0.0, 1.0, 500.0, 999.0}) EXPECT_DOUBLE_EQ(value(d_, t), 1) << t;
}

TEST_F(DataFileTest, FoundInEachOfFourPlaces) {
  ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
  std::snprintf(inputfilename, sizeof inputfilename, "%s", path("in/model.quilm").c_str());
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  write("here.txt", "0 1\n10 2\n");      // as given
  write("in/there.txt", "0 1\n20 2\n");  // in the input file's directory
  write("bare.prior", "0 1\n30 2\n");    // with the data extension
  write("in/far.prior", "0 1\n40 2\n");  // both
  struct Case {
    const char* name;
    double step;
  } cases[] = {{"here.txt", 10}, {"there.txt", 20}, {"bare", 30}, {"far", 40}};
  for (const Case& c : cases) {
    ASSERT_NE(read(c.name), nullptr) << c.name;
    EXPECT_EQ(d_->resolution, c.step) << c.name;
  }
}

TEST_F(DataFileTest, ReadDataLineActsOnMarkers) {
  write("r.prior", "#10 2\n$n\n@\n5 6\n");
  FILE* f = std::fopen(path("r.prior").c_str(), "r");
  ASSERT_NE(f, nullptr);
  double x = 0, y = 0, pos = 0, err = -1;
  char name[data_name_size] = "old";
  EXPECT_EQ(read_data_line(f, &x, &y, name, &pos, &err), 1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(err, 2);
  EXPECT_STREQ(name, "n");
  EXPECT_EQ(rp_type, time_interval);
  EXPECT_EQ(read_data_line(f, &x, &y, name, &pos, &err), 0);
  std::fclose(f);
}

}  // namespace
