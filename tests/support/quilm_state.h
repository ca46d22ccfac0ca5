// Common start of in-process test fixtures: every module's process-wide state
// back to its defaults, the text table loaded from the run-time folder, and
// the log and result streams pointed away from the test's current directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

struct realarray;
struct range_d;

// Restores the defaults of every module (settings, report line, work file,
// operation table, result file, grid ring, random generator, curves, element
// tables, evaluator, statement reader, model reader, calculation, main loop) and, when
// load_text_table is set, loads "calstr.h" from the run-time folder. Frees
// what the modules held (curves, element slots, variables).
void reset_quilm_state(bool load_text_table = true);

// Fixture base: reset_quilm_state() in SetUp, the log (`output`) sent to a
// temporary file readable through log_text(), no summary records (so no
// fallback summary file appears in the current directory), no result file.
// TearDown frees the arrays the test kept and the modules' state again, so
// nothing leaks between tests.
class QuilmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Everything written to the log so far.
  std::string log_text() const;

  // Opens a fresh temporary file as the result file (`reportfile`). TearDown
  // closes it, checks that it parses as JavaScript (through node) and removes it.
  void open_result_file();
  // Everything written to the result file so far ("" when none is open).
  std::string result_text() const;
  // Empties the result file, e.g. between the cases of a table.
  void clear_result_file();

  // Grid arrays and range lists the test makes, freed by TearDown. Each
  // returns its argument.
  realarray* keep(realarray* a);
  range_d* keep(range_d* list);
  // A table of the given cells from start at cell width res (kept).
  realarray* table(double start, double res, const std::vector<double>& cells);
  // The cells of a.
  static std::vector<double> cells(const realarray* a);

  FILE* log_ = nullptr;
  FILE* result_ = nullptr;
  std::string result_path_;
  std::vector<realarray*> kept_arrays_;
  std::vector<range_d*> kept_ranges_;
};
