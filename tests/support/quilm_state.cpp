/*
 * Backs the in-process fixtures: SetUp resets every module and sends the log to an anonymous
 * temporary file, and TearDown frees the kept arrays and ranges, closes, checks and removes the
 * result file, resets the modules again and closes the log. stream_text serves log_text and
 * result_text.
 */
#include "support/quilm_state.h"

#include <unistd.h>

#include <cstdlib>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "dist/uranium.h"
#include "mcmc/calMCMC.h"
#include "model/calbuild.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "model/mainloop.h"
#include "model/reader.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"
#include "support/e2e.h"
#include "support/temp.h"

void reset_quilm_state(bool load_text_table) {
  reset_settings();
  reset_report_state();
  reset_working();
  reset_calname_state();
  reset_calrep_state();
  reset_arrayalg_state();
  reset_caloper_state();
  reset_calinter_state();
  reset_uranium_state();
  reset_calcomm_state();
  reset_evaluate_state();
  reset_reader_state();
  reset_calstruc_state();  // frees the element slots
  reset_sampler_state();
  reset_calcurve_state();  // frees the curve loader's buffers
  reset_calcalc_state();
  reset_mainloop_state();
  reset_calbuild_state();
  // The string manager is dropped before loading, so each call starts from an empty text table;
  // TearDown passes false and leaves none.
  kill_string_manager();
  if (load_text_table) {
    init_string_manager(text_table_size);
    init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  }
}

void QuilmTest::SetUp() {
  reset_quilm_state();
  log_ = std::tmpfile();
  ASSERT_NE(log_, nullptr);
  output = log_;
  reportbat = 0;
}

void QuilmTest::TearDown() {
  for (realarray* a : kept_arrays_) lose(a);
  for (range_d* r : kept_ranges_) loserange(r);
  kept_arrays_.clear();
  kept_ranges_.clear();
  if (result_) {
    // reportfile is cleared before the stream closes, so no report writes to a closed FILE.
    if (reportfile == result_) reportfile = nullptr;
    std::fclose(result_);
    result_ = nullptr;
    // Every result file a test writes parses as JavaScript.
    const e2e::JsCheck js = e2e::check_javascript(result_path_);
    EXPECT_TRUE(js.ok) << js.message;
    std::remove(result_path_.c_str());
  }
  reset_quilm_state(false);
  if (log_) std::fclose(log_);
  log_ = nullptr;
}

namespace {
// The whole of a stream opened for update, leaving its position as it was.
std::string stream_text(FILE* f) {
  std::string text;
  if (!f) return text;
  // Flushing makes buffered writes part of the text; the saved position is restored so the next
  // write goes where it would have.
  std::fflush(f);
  const long here = std::ftell(f);
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fseek(f, here, SEEK_SET);
  return text;
}
}  // namespace

std::string QuilmTest::log_text() const { return stream_text(log_); }

void QuilmTest::open_result_file() {
  result_path_ = make_temp_file("quilm_result");
  ASSERT_FALSE(result_path_.empty());
  result_ = std::fopen(result_path_.c_str(), "w+");
  ASSERT_NE(result_, nullptr);
  reportfile = result_;
}

realarray* QuilmTest::keep(realarray* a) {
  kept_arrays_.push_back(a);
  return a;
}

range_d* QuilmTest::keep(range_d* list) {
  kept_ranges_.push_back(list);
  return list;
}

realarray* QuilmTest::table(double start, double res, const std::vector<double>& cells) {
  // make counts cells with a tenth of a cell to spare: start 10, res 2 and five cells give length
  // 10 and five cells. Resolution 0 gives a count of 0, so nothing is copied.
  realarray* a = keep(make(start, res * cells.size(), res));
  EXPECT_NE(a, nullptr);
  if (!a) return a;
  EXPECT_EQ(a->count, cells.size());
  for (size_t i = 0; i < cells.size() && i < a->count; ++i) a->values[i] = cells[i];
  return a;
}

std::vector<double> QuilmTest::cells(const realarray* a) {
  return std::vector<double>(a->values, a->values + a->count);
}

std::string QuilmTest::result_text() const { return stream_text(result_); }

void QuilmTest::clear_result_file() {
  if (!result_) return;
  // Flushing before the truncation keeps buffered text from landing after it; the rewind puts the
  // next write at 0, not past the new end.
  std::fflush(result_);
  ASSERT_EQ(ftruncate(fileno(result_), 0), 0);
  std::rewind(result_);
}
