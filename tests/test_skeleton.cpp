/*
 * Sets some globals away from their expected values, then checks that reset_settings restores
 * them.
 */
#include <gtest/gtest.h>

#include "runtime/calopt.h"
#include "runtime/quilm.h"

TEST(Settings, ResetRestoresDefaults) {
  // Each value set here differs from its expected result, so a reset that did nothing would fail.
  resol = 1;
  bcad = 0;
  sd[3] = 1;
  reset_settings();
  EXPECT_EQ(resol, 5);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(sd[1], 1);
  EXPECT_EQ(sd[3], 0);
  EXPECT_EQ(present, 1950.5);
}
