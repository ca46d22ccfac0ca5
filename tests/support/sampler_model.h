// Fixture for the sampler's in-process tests: the start-up curve loaded, a
// result file open, and a statement read from text, numbered and calculated
// as the main loop does before it builds the model.
#pragma once

#include <string>

#include "support/quilm_state.h"

class CDateGroup;

class SamplerModelTest : public QuilmTest {
 protected:
  void SetUp() override;
  // Empties the model lists and frees the statement read.
  void TearDown() override;

  // Reads one statement from text, numbers and calculates it. The tree is
  // kept (and freed by discard or TearDown); null when nothing was read or
  // it could not be numbered.
  CDateGroup* read_model(const std::string& text);
  // Empties the model lists and frees the statement, before the next case.
  void discard();
  // Element number of the element called name; 0 when none.
  static int number_of(const char* name);

  CDateGroup* tree_ = nullptr;
};
