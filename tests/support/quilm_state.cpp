#include "support/quilm_state.h"

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/calinter.h"
#include "dist/caloper.h"
#include "dist/uranium.h"
#include "mcmc/calMCMC.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "model/mainloop.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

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
  reset_calstruc_state();  // frees the element slots
  reset_calcurve_state();  // frees the curve loader's buffers
  reset_calcalc_state();
  reset_mainloop_state();
  reset_sampler_placeholder_state();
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
  reset_quilm_state(false);
  if (log_) std::fclose(log_);
  log_ = nullptr;
}

std::string QuilmTest::log_text() const {
  std::string text;
  if (!log_) return text;
  std::fflush(log_);
  long here = std::ftell(log_);
  std::rewind(log_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) text.append(buf, n);
  std::fseek(log_, here, SEEK_SET);
  return text;
}
