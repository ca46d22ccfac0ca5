// The example models (examples/*.quilm) run as a user runs them, for the tests
// that hold them to what they show. Every example is run with one seed, once
// for each length a test asks for, and its files are kept for every test that
// reads them: sampling an example is what these tests cost.
//
// Within a test run (QUILM_TEST_RUN_DIR set, see test_run.cmake) the runs are
// kept in the run's folder and shared by every test program; a test that
// needs a run that another is making waits for it. Without a test run they
// are kept for the process. A kept run is made again when the program or the
// model has changed since.
//
// Process-wide state (examples.cpp): the runs the process has found or made,
// and outside a test run the folder that keeps them (removed when the
// process ends). Sharing them between tests is their purpose: no reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/e2e.h"

// The seed of every example run.
constexpr const char* example_seed = "2029";
// How long an example is sampled: the thousands of iterations asked for (the
// -f switch), or the program's default, its full length. A short run is
// enough for the files' structure and for what holds in every state (order,
// containment).
constexpr int example_short_run = 1;
constexpr int example_full_length = 0;
// The outlier example's claims are posterior figures that lie far from the
// bounds the tests set, and three thousand iterations (-f3) keep each more
// than five seed-to-seed standard deviations inside its bound: over seeds 1
// to 20 the charcoal's outlier probability is 0.99 to 1 (bound 0.9), the
// seeds' 0.03 to 0.06 (0.2), the share of their posteriors within their
// calibrated ranges 0.92 to 0.98 (0.85), the charcoal's 0 to 0.01 (0.05), and
// the agreements 72 to 74 (60). A thousand (-f1) come within 0.04 of a bound
// on some seeds; the full length takes five times as long as -f3.
constexpr int outlier_claims_run = 3;

// A finished run of an example: examples/<name>.quilm, copied into dir, run
// there with the seed. Its files are <name>.js, <name>.log, <name>.csv.
struct ExampleOutcome {
  std::string name;
  std::string dir;  // "" when the run could not be made
  int status = -1;
  std::string out, err;
  std::string path(const std::string& file) const { return dir + "/" + file; }
};

// The run of example name at the given length (thousands of iterations, or
// example_full_length); made when no test has made it yet. The process keeps
// the object.
const ExampleOutcome& example_outcome(const std::string& name, int length);

// The names of the example models (examples/*.quilm without the extension).
std::vector<std::string> example_names();

// Fixture of the tests that read the examples' results: run_example gives the
// run and a reader of its result file, and number() and js() evaluate
// expressions there, with these helpers defined:
//   item(n)         the number of the item called n
//   sect(n, s)      section s (default "likelihood") of item n
//   post(n)         the posterior section of item n
//   mean(n, s)      the mean of that section's written distribution
//   peak(n)         where item n's likelihood peaks
//   curveAge(t)     the curve's radiocarbon age at year t
//   levelSum(n, k)  the percentages of the ranges of level k of item n
//   inside(n)       the share of item n's posterior within the ranges of its
//                   likelihood's 95.4% level
//   outlierPost(n)  the outlier probability of the term whose first
//                   parameter is item n
class ExampleTest : public ::testing::Test {
 protected:
  // Runs (or finds the run of) examples/<name>.quilm at the given length:
  // it ended normally and its result file runs as JavaScript, or the test
  // stops there. A sampled example runs longer than the short run only where
  // the test checks a posterior figure.
  void run_example(const std::string& name, int length = example_short_run);

  // The value of a JavaScript expression in the result file's context, as
  // JSON text (a failure is reported).
  std::string js(const std::string& expression) const;
  // The same as a number (a failure, or a value that is not a number, is
  // reported).
  double number(const std::string& expression) const;
  // The run's log, line by line.
  std::vector<std::string> log_lines() const;

  const ExampleOutcome* run_ = nullptr;
  std::unique_ptr<e2e::JsReader> reader_;
};
