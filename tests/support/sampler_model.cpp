/*
 * Builds on QuilmTest: SetUp names the start-up curve before initcalcurv loads it, read_model
 * feeds text through input to read_group, and discard or TearDown frees what it built.
 */
#include "support/sampler_model.h"

#include <cstdio>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calopt.h"
#include "runtime/working.h"

void SamplerModelTest::SetUp() {
  QuilmTest::SetUp();
  std::snprintf(calfilename, sizeof calfilename, "%s", QUILM_RUNFILES_DIR "/intcal20.14c");
  prompt = 0;
  open_result_file();
  initialise_memory();
  if (resol == 0) resol = 1;
  ASSERT_TRUE(init_caloper());
  ASSERT_TRUE(initcalcurv());
  install_sampler_hooks();
}

void SamplerModelTest::TearDown() {
  discard();
  if (input && input != stdin) std::fclose(input);
  input = stdin;
  if (workfilename[0]) std::remove(workfilename);
  set_working_clock(nullptr);
  QuilmTest::TearDown();
}

CDateGroup* SamplerModelTest::read_model(const std::string& text) {
  FILE* f = std::tmpfile();
  if (!f) return nullptr;
  std::fputs(text.c_str(), f);
  std::rewind(f);
  if (input && input != stdin) std::fclose(input);
  input = f;
  // The tree is kept even when numbering fails and null is returned, so discard still frees it;
  // the grid calc_group returns is freed at once.
  tree_ = read_group();
  if (!tree_ || !tree_->number_group()) return nullptr;
  lose(calc_group(tree_, nullptr, 0));
  return tree_;
}

void SamplerModelTest::discard() {
  clear_model_lists();
  clear_element_variables();
  delete tree_;
  tree_ = nullptr;
}

int SamplerModelTest::number_of(const char* name) {
  for (int i = 1; i < max_elements; i++)
    if (dg[i] && std::string(dg[i]->name) == name) return dg[i]->own_number;
  return 0;
}
