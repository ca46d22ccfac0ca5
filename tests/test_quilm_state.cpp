// The common fixture: every test starts from the defaults with the text table loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

// Adds nothing to QuilmTest, so each test here checks the state that fixture leaves in place
// before the test body runs.
class QuilmStateTest : public QuilmTest {};

TEST_F(QuilmStateTest, StartsFromDefaultsWithTheTextTable) {
  EXPECT_EQ(resol, 5);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(sd[1], 1);
  EXPECT_EQ(sd[3], 0);
  EXPECT_EQ(present, 1950.5);
  EXPECT_STREQ(quilm_string(txt_section_likelihood), "likelihood");
  EXPECT_STREQ(quilm_string(txt_section_posterior), "posterior");
}

TEST_F(QuilmStateTest, ResetUndoesChangedSettings) {
  resol = 1;
  bcad = 0;
  sd[3] = 1;
  // Called with no argument, the reset restores the three changed settings to the same defaults
  // the first test reads.
  reset_quilm_state();
  EXPECT_EQ(resol, 5);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(sd[3], 0);
}

TEST_F(QuilmStateTest, LogLinesAreReadable) {
  error(level_warning, "first", "detail");
  // The log line must hold both texts joined by " - ".
  EXPECT_NE(log_text().find("first - detail"), std::string::npos);
}

// A plain TEST, not the fixture, so the text table can stay unloaded.
TEST(QuilmStateNoTable, WithoutTheTableTextsReadAsMissing) {
  reset_quilm_state(false);
  EXPECT_STREQ(quilm_string(txt_section_likelihood), "(...)");
  reset_quilm_state(false);
}

}  // namespace
