// The sampler driver in process: update orders, the need for sampling, a
// target of 0, ensembles only at new multiples of the accepted count, and
// interruption through the work file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "model/calbuild.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/working.h"
#include "support/sampler_model.h"
#include "support/temp.h"

namespace {

class DriverTest : public SamplerModelTest {
 protected:
  // Reads a statement and builds its model (with the set-up); the builder's
  // result.
  int build(const std::string& text) { return read_model(text) ? create_global_model(tree_) : 0; }
};

TEST_F(DriverTest, NeedForSampling) {
  struct Case {
    const char* model;
    int needed;
  };
  const Case cases[] = {
      {"R_Date(\"a\",3000,30);", 0},
      {"Combine(\"c\"){R_Date(\"a\",3000,30);R_Date(\"b\",3010,30);};", 0},
      {"Sequence(){R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);};", 1},
      {"Phase(){R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);Order(\"o\");};", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    build(c.model);
    EXPECT_EQ(statement_needs_sampling(), c.needed);
    discard();
  }
}

TEST_F(DriverTest, UpdateOrderFollowsTheConstraints) {
  ASSERT_EQ(build("Sequence(){R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);"
                  "R_Date(\"c\",2800,30);};"),
            1);
  const int a = number_of("a"), b = number_of("b"), c = number_of("c");
  for (int dir : {1, 0}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(t_l.sort_by_constraint(dir), 1);
    const int pa = t_l.t(a)->pos, pb = t_l.t(b)->pos, pc = t_l.t(c)->pos;
    if (dir) {
      EXPECT_LT(pa, pb);
      EXPECT_LT(pb, pc);
    } else {
      EXPECT_GT(pa, pb);
      EXPECT_GT(pb, pc);
    }
    for (int k = 0; k < t_l.n_order; k++) EXPECT_EQ(t_l.t(t_l.order[k])->pos, k);
  }
}

TEST_F(DriverTest, EqualMeansNeverSettleAndOneElementStaysInPlace) {
  t_l.addat(1);
  t_l.addat(2);
  for (int i : {1, 2}) {
    t_l.t(i)->type = time_date;
    t_l.t(i)->mean_sum = 5;
    t_l.t(i)->mean_n = 1;
  }
  EXPECT_EQ(t_l.sort_by_mean(1), 0);
  t_l.clear();
  t_l.addat(3);
  t_l.sort_by_entry(1);
  for (int k = 0; k < 20; k++) t_l.randomise_order();
  EXPECT_EQ(t_l.n_order, 1);
  EXPECT_EQ(t_l.order[0], 3);
}

// A target of 0 gives passes without sort sweeps: every pass fails, and the
// run ends with the sort-failure warning instead of looping.
TEST_F(DriverTest, TargetZeroEndsWithTheSortFailure) {
  ASSERT_EQ(build("Sequence(){Boundary();R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);"
                  "Boundary();};"),
            1);
  EXPECT_EQ(t_l.MCMC(0), 0);
  EXPECT_EQ(t_l.accepted + t_l.rejected, 0);
  EXPECT_NE(log_text().find("Cannot find a state that satisfies"), std::string::npos);
}

TEST_F(DriverTest, EnsembleDueOnlyForARecordedStateAtANewMultiple) {
  ensembles = -3;  // the absolute value is the limit
  struct Case {
    int recorded;
    int64_t accepted;
    int written;
    int due;
  };
  const Case cases[] = {{1, 1000, 0, 1}, {1, 2000, 2, 1}, {0, 1000, 0, 0}, {0, 0, 0, 0},
                        {1, 0, 0, 0},    {1, 1500, 0, 0}, {1, 3000, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recorded) + " " + std::to_string(c.accepted));
    EXPECT_EQ(ensemble_due(c.recorded, c.accepted, c.written), c.due);
  }
}

// Ensembles of a depth model: one per new multiple of 1000 accepted states,
// up to the run's limit, never for a state that was not recorded.
TEST_F(DriverTest, EnsemblesOnlyAtNewMultiplesOfTheAcceptedCount) {
  ASSERT_EQ(build("P_Sequence(\"core\",1,0.1,U(-2,2)){Boundary(\"B\"){z=50;};"
                  "R_Date(\"a\",3300,30){z=40;};R_Date(\"b\",3000,30){z=20;};"
                  "Boundary(\"T\"){z=0;};};"),
            1);
  ensembles = 1000;
  t_l.ensembles_written = 0;
  const int64_t accepted = t_l.MCMC(1000);
  ASSERT_GE(accepted, 1000);
  EXPECT_EQ(t_l.ensembles_written, accepted / 1000);
}

// A series of group moves carries the log probability of the state it
// leaves, whichever series runs first: bend and shift moves share nothing
// but the state they are given.
TEST_F(DriverTest, GroupMovesCarryTheProbabilityOfTheStateTheyLeave) {
  ASSERT_EQ(build("Sequence(){Boundary();Phase(){R_Date(\"a\",3000,30);R_Date(\"b\",2950,30);};"
                  "Boundary();Phase(){R_Date(\"c\",2800,30);};Boundary();};"),
            1);
  ASSERT_GT(t_l.MCMC(100), 0);  // a valid state to start from
  for (int bend_first : {0, 1}) {
    SCOPED_TRACE(bend_first);
    for (int series = 0; series < 20; ++series) {
      GroupMoveState state;
      if (bend_first) t_l.cluster_bender(state);
      t_l.cluster_buster(state);
      if (!bend_first) t_l.cluster_bender(state);
      ASSERT_NE(state.lnprob, undefined_value);
      EXPECT_EQ(state.lnprob, p_l.lnglobalprob(lnprob_sum));
    }
  }
}

// Deleting the work file during sampling stops the run; the passes already
// saved keep their posteriors.
TEST_F(DriverTest, DeletedWorkFileStopsTheRunWithThePassesSaved) {
  const std::string name = make_temp_file("quilm_driver");
  ASSERT_FALSE(name.empty());
  std::snprintf(workfilename, sizeof workfilename, "%s", name.c_str());
  // The clock deletes the work file once the run has recorded 2000 states;
  // every call advances it past the interval between existence tests.
  set_working_clock([] {
    static long long now = 0;
    if (t_l.accepted > 2000 && workfilename[0]) std::remove(workfilename);
    return now += work_test_interval + 1;
  });
  ASSERT_EQ(build("Sequence(){Boundary();R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);"
                  "Boundary();};"),
            1);
  const int64_t accepted = t_l.MCMC(1000000);
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 200000);
  EXPECT_NE(posterior_memory[number_of("a")], nullptr);
  EXPECT_EQ(log_text().find("Cannot find a state"), std::string::npos);
  std::remove(name.c_str());  // when the run left it
}

}  // namespace
