// Posterior side of a sampled element: histogram grids, recording by element
// kind, merging of passes with the convergence index, the trace list of the
// posterior entry, sample files, reflection of kernel draws, the order matrix
// and the reports of elements without any recorded state. Expected values are
// worked out by hand from the cells put in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"
#include "support/temp.h"

namespace {

class McmcPosterior : public QuilmTest {
 protected:
  // A histogram of the given cells from start with cells of width 1.
  static realarray* cells(double start, const std::vector<double>& v) {
    realarray* a = make(start, v.size(), 1);
    for (size_t i = 0; i < v.size(); ++i) a->values[i] = v[i];
    return a;
  }
  static std::vector<double> values(const realarray* a) {
    return a ? std::vector<double>(a->values, a->values + a->count) : std::vector<double>{};
  }
};

TEST_F(McmcPosterior, HistogramGrids) {
  const double u = undefined_value;
  struct Case {
    const char* what;
    double lower, upper;
    double likelihood_res;  // 0: no likelihood distribution
    double run_res;         // resol
    double start, res;
    uint32_t count;
  };
  const Case cases[] = {
      {"likelihood's cells", 10, 20, 2, 5, 6, 2, 10},
      {"limits from 0: wider margins", 0, 20, 2, 5, -5, 2, 16},
      {"equal limits: cells of width 1", 5, 5, 0, 5, 3, 1, 5},
      {"narrow range: a hundredth of it", 10, 40, 0, 5, 9.4, 0.3, 105},
      {"wide range: the run's resolution", 0, 400, 0, 5, -12.5, 5, 86},
      // One limit only: a grid at it, never one up to the undefined limit.
      {"no upper limit: the run's resolution at 0", 0, u, 0, 5, -10, 5, 5},
      {"no lower limit: the run's resolution at 100", u, 100, 0, 5, 90, 5, 5},
      {"no upper limit, a likelihood's cells", 10, u, 2, 5, 6, 2, 5},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    resol = c.run_res;
    CTimeSample* e = sampled_as(1, u);
    e->lower = c.lower;
    e->upper = c.upper;
    likelihood_memory[1] = lose(likelihood_memory[1]);
    if (c.likelihood_res > 0) likelihood_memory[1] = make(0, 100, c.likelihood_res);
    ASSERT_EQ(e->makeDist(), 1) << c.what;
    EXPECT_NEAR(e->histogram->start, c.start, 1e-9) << c.what;
    EXPECT_NEAR(e->histogram->resolution, c.res, 1e-12) << c.what;
    EXPECT_EQ(e->histogram->count, c.count) << c.what;
    // The posterior slot starts as a zeroed copy of the grid.
    ASSERT_NE(posterior_memory[1], nullptr) << c.what;
    EXPECT_EQ(posterior_memory[1]->count, c.count) << c.what;
    EXPECT_EQ(posterior_memory[1]->values[0], 0) << c.what;
  }
}

TEST_F(McmcPosterior, MatrixTooLargeHasNoHistogram) {
  CTimeSample* m = sampled_as(1, undefined_value, op_order);
  for (int i = 0; i < max_matrix_params; ++i) m->param.add(2);
  EXPECT_EQ(m->makeDist(), 0);
  EXPECT_EQ(m->histogram, nullptr);
  EXPECT_NE(log_text().find(quilm_string(txt_matrix_too_large)), std::string::npos);
  EXPECT_EQ(m->takeSample(), 0);
  EXPECT_EQ(m->zeroDist(0), 0);
}

TEST_F(McmcPosterior, RecordingByKind) {
  // Ordinary element: mean, histogram and, when questioned, the share of
  // states in which its constraints held.
  CTimeSample* a = sampled_as(1, 3);
  a->histogram = make(0, 10, 1);
  sampled_as(2, 1);
  c_l.add(1, 2);
  a->constraints.add(0);
  a->questioned = 1;
  EXPECT_EQ(a->takeSample(), 0);  // 1 < 3: the questioned order fails
  t_l.t(2)->current_value = 8;
  a->takeSample();
  EXPECT_EQ(a->mean_n, 2);
  EXPECT_EQ(a->mean(), 3);
  EXPECT_EQ(a->samples_taken, 1);
  EXPECT_NEAR(a->likelihood_sum, 2 * no_likelihood_weight, 1e-12);
  EXPECT_EQ(::value(a->histogram, 3), 2);

  // Sum: 1 at each member's value, cells centred on their times.
  CTimeSample* s = sampled_as(3, undefined_value, op_sum);
  s->histogram = make(0, 10, 1);
  s->param.add(1);
  s->param.add(2);
  s->param.add(9);  // no such element: no value
  EXPECT_EQ(s->takeSample(), 1);
  EXPECT_EQ(values(s->histogram), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(s->mean_n, 2);
  EXPECT_EQ(s->samples_taken, 2);

  // Order matrix: cell i x n + j counts states with value i below value j.
  CTimeSample* o = sampled_as(4, undefined_value, op_order);
  o->param.add(1);
  o->param.add(2);
  ASSERT_EQ(o->makeDist(), 1);
  o->takeSample();  // 3 < 8
  t_l.t(2)->current_value = 2;
  o->takeSample();  // 3 > 2
  o->takeSample();
  EXPECT_EQ(values(o->histogram), (std::vector<double>{0, 1, 2, 0}));

  // Covariance matrix: products of the pairs, one state counted.
  CTimeSample* v = sampled_as(5, undefined_value, op_covariance_matrix);
  v->param.add(1);
  v->param.add(2);
  ASSERT_EQ(v->makeDist(), 1);
  v->takeSample();
  EXPECT_EQ(values(v->histogram), (std::vector<double>{9, 6, 6, 4}));
  EXPECT_EQ(v->mean_n, 1);

  // Elements without a histogram of their own record nothing.
  EXPECT_EQ(sampled_as(6, 1, op_curve)->takeSample(), 0);
  EXPECT_EQ(sampled_as(7, 1)->takeSample(), 0);
}

TEST_F(McmcPosterior, MergingPasses) {
  CTimeSample* e = sampled_as(1, 0);
  e->histogram = cells(0, {1, 2, 4, 2, 1});
  t_l.accepted = t_l.pass_accepted = 100;
  ASSERT_EQ(e->saveDist(), 1);
  // First pass: the normalised histogram; the pass histogram is zeroed.
  EXPECT_EQ(values(posterior_memory[1]), (std::vector<double>{0.25, 0.5, 1, 0.5, 0.25}));
  EXPECT_EQ(values(e->histogram), (std::vector<double>(5, 0)));
  EXPECT_EQ(e->convergence_index, 1);

  // An identical second pass: convergence 1, posterior unchanged.
  const double pass[] = {1, 2, 4, 2, 1};
  for (int i = 0; i < 5; ++i) e->histogram->values[i] = pass[i];
  t_l.accepted = 200;
  ASSERT_EQ(e->saveDist(), 1);
  EXPECT_NEAR(e->convergence_index, 1, 1e-12);
  EXPECT_NEAR(t_l.min_convergence, 1, 1e-12);
  const double shape[] = {0.25, 0.5, 1, 0.5, 0.25};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(posterior_memory[1]->values[i], shape[i], 1e-12);

  // A pass as long as the earlier ones together, with all its weight at cell
  // 0: each half the weight. Earlier shape / area 2.5 and the new cell of
  // area 1: cells (0.25/2.5 + 1, 0.5/2.5, 1/2.5, ...) / 2, peak scaled to 1.
  e->histogram->values[0] = 7;
  t_l.accepted = 400;
  t_l.pass_accepted = 200;
  ASSERT_EQ(e->saveDist(), 1);
  const double peak = 0.25 / 2.5 + 1;
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(posterior_memory[1]->values[i], (shape[i] / 2.5 + (i == 0)) / peak, 1e-12) << i;
  EXPECT_LT(e->convergence_index, 0.5);
  EXPECT_EQ(t_l.min_convergence, e->convergence_index);

  // A pass without accepted iterations leaves everything as it was.
  const std::vector<double> before = values(posterior_memory[1]);
  e->histogram->values[4] = 3;
  t_l.pass_accepted = 0;
  EXPECT_EQ(e->saveDist(), 0);
  EXPECT_EQ(values(posterior_memory[1]), before);
}

TEST_F(McmcPosterior, CorrelationPlotMergeWithoutOverlapKeepsMinConvergence) {
  struct Case {
    int op;
    double min_after;
  };
  const Case cases[] = {{op_correlation, 0.9}, {op_calendar_date, 0}};
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* e = sampled_as(1, 0, c.op);
    e->histogram = cells(0, {1, 0, 0, 0});
    t_l.accepted = t_l.pass_accepted = 10;
    e->saveDist();
    e->histogram->values[3] = 1;  // no overlap with the first pass
    t_l.accepted = 20;
    t_l.min_convergence = 0.9;
    e->saveDist();
    EXPECT_EQ(t_l.min_convergence, c.min_after) << c.op;
  }
}

TEST_F(McmcPosterior, CorrelationPlotWithoutAxisRecordsNothing) {
  sampled_as(1, 5);  // no histogram
  sampled_as(2, 6)->histogram = make(0, 10, 1);
  CTimeSample* p = sampled_as(3, undefined_value, op_correlation);
  p->type = time_correlation;
  p->param.add(1);
  p->param.add(2);
  EXPECT_EQ(p->makeDist(), 0);
  EXPECT_EQ(p->histogram, nullptr);
  EXPECT_EQ(p->corr_x, nullptr);
  EXPECT_EQ(p->takeSample(), 0);
  EXPECT_EQ(p->shrinkDist(), 0);
  open_result_file();
  t_l.accepted = 10;
  p->reportResults();
  EXPECT_EQ(result_text().find("correlation"), std::string::npos);
}

TEST_F(McmcPosterior, CorrelationPlotReport) {
  CTimeSample* a = sampled_as(1, 5);
  a->name = "A";
  a->histogram = make(0, 40, 1);
  CTimeSample* b = sampled_as(2, 110);
  b->name = "B";
  b->type = time_number;
  b->histogram = make(100, 80, 2);
  CTimeSample* p = sampled_as(3, undefined_value, op_correlation);
  p->name = "plot";
  p->type = time_correlation;
  p->param.add(1);
  p->param.add(2);
  ASSERT_EQ(p->makeDist(), 1);
  ASSERT_EQ(p->histogram->count, static_cast<uint32_t>(correlation_cells));
  p->histogram->values[0] = 2;
  p->histogram->values[41] = 1;
  t_l.accepted = t_l.pass_accepted = 3;
  p->saveDist();
  open_result_file();
  p->reportCorrelation();
  const std::string r = result_text();
  const std::string head = std::string(
                               "qmd[3].correlation={};\n"
                               "qmd[3].correlation.x={};\n"
                               "qmd[3].correlation.y={};\n"
                               "qmd[3].correlation.name=\"plot\";\n"
                               "qmd[3].correlation.x.name=\"A\";\n"
                               "qmd[3].correlation.x.start=0.000000;\n"
                               "qmd[3].correlation.x.end=39.000000;\n"
                               "qmd[3].correlation.x.divisions=40;\n"
                               "qmd[3].correlation.x.type=\"") +
                           report_type_name(time_date) +
                           "\";\n"
                           "qmd[3].correlation.y.name=\"B\";\n"
                           "qmd[3].correlation.y.start=100.000000;\n"
                           "qmd[3].correlation.y.end=178.000000;\n"
                           "qmd[3].correlation.y.divisions=40;\n"
                           "qmd[3].correlation.y.type=\"" +
                           report_type_name(time_number) +
                           "\";\n"
                           "qmd[3].correlation.prob=[1.000000,0.000000,";
  EXPECT_EQ(r.substr(0, head.size()), head) << r.substr(0, 2000);
  EXPECT_NE(r.find(",0.500000,"), std::string::npos);
  EXPECT_NE(r.find("];\nqmd[3].correlation.range=["), std::string::npos);
  EXPECT_EQ(r.find("nan"), std::string::npos);
}

// The shrink narrows the grid on which later passes record; the limits that
// the moves, checks and span priors read stay as they were. A later value
// outside the narrowed grid widens it again: an ordinary element's value and
// a sum's member alike. A sum's member outside the grid of its limits is not
// counted, before the shrink or after it.
TEST_F(McmcPosterior, ShrinkNarrowsTheGridOnlyAndLaterValuesWidenIt) {
  CTimeSample* member = sampled_as(1, 0);
  CTimeSample* e = sampled_as(2, 0);
  CTimeSample* s = sampled_as(3, undefined_value, op_sum);
  s->param.add(1);
  for (CTimeSample* x : {e, s}) {
    SCOPED_TRACE(x->op);
    x->lower = -100;
    x->upper = 100;
    likelihood_memory[x->element_no] = make(0, 10, 1);  // cells of width 1
    ASSERT_EQ(x->makeDist(), 1);
    const double setup_start = x->histogram->start;
    const uint32_t setup_count = x->histogram->count;
    realarray* P = posterior_memory[x->element_no];
    for (int t = 10; t <= 20; ++t) P->values[static_cast<uint32_t>(t - setup_start)] = 1;
    EXPECT_EQ(x->shrinkDist(), 1);
    EXPECT_EQ(x->lower, -100);
    EXPECT_EQ(x->upper, 100);
    P = posterior_memory[x->element_no];
    EXPECT_GT(x->histogram->start, 0);
    EXPECT_LT(x->histogram->count, setup_count / 2);
    EXPECT_EQ(x->histogram->start, P->start);
    EXPECT_EQ(values(x->histogram), std::vector<double>(P->count, 0));

    // Two later values, one far outside the narrowed grid, one on it, and
    // one outside the limits' grid.
    for (double v : {-95.0, 15.0, 500.0}) {
      member->current_value = e->current_value = v;
      x->takeSample();
    }
    const int64_t kept = x == s ? 2 : 3;  // an ordinary element widens to any value
    EXPECT_EQ(x->samples_taken, kept);
    EXPECT_LE(x->histogram->start, -95);
    EXPECT_EQ(::value(x->histogram, -95), 1);
    EXPECT_EQ(::value(x->histogram, 15), 1);
    double total = 0;
    for (double c : values(x->histogram)) total += c;
    EXPECT_EQ(total, kept);
  }
  e->fixed_range = 1;
  EXPECT_EQ(e->shrinkDist(), 0);
}

TEST_F(McmcPosterior, KernelDrawsFoldIntoTheGroup) {
  const double u = undefined_value;
  struct Case {
    double lo, x, hi, folded;
  };
  const Case cases[] = {
      {u, 7, u, 7},
      {u, 7, 5, 3},
      {u, 3, 5, 3},
      {2, -1, u, 5},
      {2, 4, u, 4},
      {0, 12, 10, 8},
      {0, 25, 10, 5},
      {0, -3, 10, 3},
      {0, 40, 10, 0},
      {0, 5, 10, 5},
      {5, 7, 5, 5},  // a group without width folds onto its
                     // bound
      {5, 7, 3, 5},
  };
  CTimeSample* e = sampled_as(1, 0, op_kde_model);
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(e->constrainKDE(c.lo, c.x, c.hi), c.folded) << c.lo << " " << c.x;
}

TEST_F(McmcPosterior, OrderMatrixReport) {
  sampled_as(1, 1)->name = "A";
  sampled_as(2, 2)->name = "B\"";
  CTimeSample* o = sampled_as(3, undefined_value, op_order);
  o->param.add(1);
  o->param.add(2);
  ASSERT_EQ(o->makeDist(), 1);
  for (int k = 0; k < 3; ++k) o->takeSample();  // A before B
  t_l.t(1)->current_value = 5;
  o->takeSample();  // B before A
  t_l.accepted = t_l.pass_accepted = 4;
  o->saveDist();
  open_result_file();
  o->reportOrder();
  EXPECT_EQ(result_text(),
            "qmd[3].order={};\n"
            "qmd[3].order.param=[\"A\", \"B\\\"\"];\n"
            "qmd[3].order.matrix=[];\n"
            "qmd[3].order.matrix[0]=[0.000000, 0.750000];\n"
            "qmd[3].order.matrix[1]=[0.250000, 0.000000];\n");
}

TEST_F(McmcPosterior, PosteriorSampleListsTheRing) {
  struct Case {
    int recorded;
    std::string sample, ok;
  };
  const Case cases[] = {{5, "[1,2,3,4,5]", "[1,0,1,0,1]"}, {403, "[401,402,403]", "[1,0,1]"}};
  include_conv = 1;
  open_result_file();
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* e = sampled_as(1, 0);
    e->name = "x";
    e->lower = 0;
    e->upper = 500;
    ASSERT_EQ(e->makeDist(), 1);
    for (int k = 1; k <= c.recorded; ++k) {
      e->current_value = k;
      e->takeSample();
      e->saveSample(k % 2);
    }
    t_l.accepted = t_l.pass_accepted = c.recorded;
    e->saveDist();
    clear_result_file();
    e->reportResults();
    const std::string r = result_text();
    EXPECT_NE(r.find("qmd[1].posterior.sample=" + c.sample + ";\n"), std::string::npos) << r;
    EXPECT_NE(r.find("qmd[1].posterior.sampleOk=" + c.ok + ";\n"), std::string::npos) << r;
  }
}

TEST_F(McmcPosterior, NoRecordedStateReportsNoResult) {
  CTimeSample* e = sampled_as(1, 1234);  // the last, invalid state of a failed sort
  e->name = "x";
  e->lower = 0;
  e->upper = 10;
  ASSERT_EQ(e->makeDist(), 1);
  e->agreement_index = 0.5;
  t_l.accepted = t_l.pass_accepted = 0;
  e->saveDist();
  open_result_file();
  e->reportResults();
  e->reportMean();
  const std::string r = result_text();
  EXPECT_NE(r.find("model.element[1].mean=NaN;\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("1234"), std::string::npos) << r;
  for (const char* key : {"range[", "mean=", "sigma=", "median=", "agreement", "convergence"})
    EXPECT_EQ(r.find(std::string("posterior.") + key), std::string::npos) << key << "\n" << r;
  EXPECT_EQ(r.find("nan"), std::string::npos);
}

TEST_F(McmcPosterior, AgreementOrProbabilityLines) {
  struct Case {
    const char* what;
    int questioned, with_likelihood, calculated;
    double agreement;
    const char* value;    // single value written, "" for none
    const char* comment;  // comment line, "" for none
  };
  const double u = undefined_value;
  const Case cases[] = {
      {"questioned date: share of states in order", 1, 1, 0, u, "posterior.probability=40.0;",
       " Probability  40.0%"},
      // Likelihood equal to the posterior: overlap 1.
      {"questioned derived value", 1, 1, 1, u, "posterior.likelihood=100.0;", " Likelihood 100.0%"},
      {"agreement passed", 0, 1, 0, 0.9, "posterior.agreement=90.0;", " Agreement  90.0%"},
      {"agreement failed", 0, 1, 0, 0.3, "posterior.agreement=30.0;", "  30.0%"},
      {"questioned without likelihood", 1, 0, 0, u, "", ""},
  };
  open_result_file();
  for (const Case& c : cases) {
    reset_sampler_state();
    CTimeSample* e = sampled_as(1, 0);
    e->name = "x";
    e->histogram = cells(0, {1, 2, 1});
    t_l.accepted = t_l.pass_accepted = 10;
    e->saveDist();
    e->samples_taken = 4;
    e->questioned = c.questioned;
    e->agreement_index = c.agreement;
    if (c.calculated) {
      e->calculator = TimeEqual;
      e->param.add(2);
    }
    likelihood_memory[1] = lose(likelihood_memory[1]);
    if (c.with_likelihood) likelihood_memory[1] = makecopy(posterior_memory[1]);
    clear_result_file();
    e->reportResults();
    const std::string r = result_text();
    for (const char* key : {"probability=", "likelihood=", "agreement="}) {
      if (!std::strstr(c.value, key)) {
        EXPECT_EQ(r.find(std::string("posterior.") + key), std::string::npos) << c.what;
      }
    }
    if (*c.value) {
      EXPECT_NE(r.find(c.value), std::string::npos) << c.what << "\n" << r;
    }
    if (*c.comment) {
      EXPECT_NE(r.find(c.comment), std::string::npos) << c.what << "\n" << r;
    }
  }
  EXPECT_NE(log_text().find(quilm_string(txt_poor_agreement)), std::string::npos);
}

TEST_F(McmcPosterior, MeanLines) {
  CTimeSample* e = sampled_as(1, 0);
  e->timepos = 4;
  e->takeMean(2);
  e->takeMean(4);
  EXPECT_EQ(e->takeMean(undefined_value), 0);
  CTimeSample* c = sampled_as(2, 7);  // never recorded: its value
  sampled_as(3, undefined_value);     // never recorded, no value
  t_l.accepted = 10;
  open_result_file();
  e->reportMean();
  c->reportMean();
  t_l.t(3)->reportMean();
  EXPECT_EQ(result_text(),
            "model.element[1].timepos=4;\n"
            "model.element[1].mean=3;\n"
            "model.element[1].sd=1;\n"
            "model.element[2].mean=7;\n"
            "model.element[3].mean=NaN;\n");
}

TEST_F(McmcPosterior, AgeDepthLines) {
  CTimeSample* m = sampled_as(1, undefined_value);
  m->age_depth.add(2);
  m->age_depth.add(3);
  const double z[] = {0, 10}, v[] = {100, 150};
  for (int i = 0; i < 2; ++i) {
    CTimeSample* p = sampled_as(2 + i, v[i]);
    p->z = z[i];
    p->takeMean(v[i]);
  }
  m->checkRate();  // (150 - 100)^2 onto the first point
  EXPECT_EQ(t_l.t(2)->rate_sumsq, 2500);
  EXPECT_EQ(t_l.t(2)->rate_n, 1);
  EXPECT_EQ(t_l.t(3)->rate_n, 0);
  t_l.accepted = 1;
  open_result_file();
  m->reportMean();
  m->reportEnsemble();
  EXPECT_EQ(result_text(),
            "model.element[1].mean=NaN;\n"
            "model.element[1].age_depth_mean=[100,150];\n"
            "model.element[1].age_depth_sd=[0,0];\n"
            "model.element[1].age_depth_rate=[5];\n"
            "model.element[1].age_depth_ratesd=[0];\n"
            "model.element[1].age_depth_ensembles.push([100,150]);\n");
}

TEST_F(McmcPosterior, KernelMeanNeedsTenEnsemblesAndClampsItsSd) {
  CTimeSample* k = sampled_as(1, undefined_value, op_kde_model);
  k->param.add(2);
  k->kde_sum = cells(0, {10 * 0.1, 10 * 0.3});
  k->kde_sumsq = cells(0, {10 * 0.1 * 0.1 * (1 - 1e-15), 10 * 0.3 * 0.3 + 9 * 0.01});
  k->kde_count = kde_report_min_ensembles - 1;
  open_result_file();
  k->reportKDE();
  EXPECT_EQ(result_text(), "");
  k->kde_count = kde_report_min_ensembles;
  k->reportKDE();
  // Means 0.1 and 0.3 scaled to a peak of 1 (g / f = 1 / 0.3); sds 0 and 0.1
  // scaled alike; probNorm = members / area of the scaled mean.
  EXPECT_EQ(result_text(),
            "model.element[1].kde_mean={probNorm:0.75,start:0,resolution:1,"
            "prob_sigma:[[0.333333,0.000000],[1.000000,0.333333]]};\n");
  EXPECT_EQ(k->kde_sum, nullptr);
  EXPECT_EQ(k->kde_count, 0);
}

// Kernel density model 5 with members 1 and 2 (values 200 and 300), a
// uniform kernel on [-1, 1] and a scale element 3 chosen so that the
// bandwidth is 200: each member's draws are uniform over its value +- 200.
class McmcKernelDraws : public McmcPosterior {
 protected:
  void SetUp() override {
    setenv("QUILM_SEED", "20261214", 0);  // a seed given from outside is kept
    McmcPosterior::SetUp();
    build();
  }
  void build() {
    sampled_as(1, 200);
    sampled_as(2, 300);
    k_ = sampled_as(5, undefined_value, op_kde_model);
    k_->param.add(1);
    k_->param.add(2);
    realarray* kernel = make(-1, 2, 0.001);
    for (uint32_t i = 0; i < kernel->count; ++i) kernel->values[i] = 1;
    k_->kde_sampler = CDistSample::create(kernel, kde_quantile_levels, "kernel");
    lose(kernel);
    ASSERT_NE(k_->kde_sampler, nullptr);
    sampled_as(3, 200 / silverman(k_->param, 0, -1));
    k_->kde_scale = 3;
    k_->histogram = make(-1000, 2000, 1);
  }
  // Group 0 between boundaries 10 and 11 with the given ops and values; a
  // boundary with a transition element counts as having no value.
  void group(int start_op, double start, int end_op, double end, int transitions = 0) {
    sampled_as(10, start, op_boundary);
    sampled_as(11, end, op_boundary);
    if (transitions) {
      sampled_as(12, 10, op_transition);
      t_l.t(10)->transition = t_l.t(11)->transition = 12;
    }
    ASSERT_NE(b_l.add(10, 11, 0, op_ordered_group, start_op, end_op), nullptr);
    k_->kde_group = 0;
  }
  // Smallest and largest time of a non-empty histogram cell.
  std::pair<double, double> support() const {
    const realarray* h = k_->histogram;
    double lo = undefined_value, hi = -undefined_value;
    for (uint32_t i = 0; i < h->count; ++i)
      if (h->values[i] > 0) {
        lo = std::min(lo, h->start + i * h->resolution);
        hi = std::max(hi, h->start + i * h->resolution);
      }
    return {lo, hi};
  }
  CTimeSample* k_ = nullptr;
};

TEST_F(McmcKernelDraws, WithoutGroupAroundEachMember) {
  for (int k = 0; k < 100; ++k) ASSERT_EQ(k_->takeSample(), 1);
  EXPECT_EQ(k_->mean_n, 100 * 2 * kde_draws_per_member);
  // Uniform over [0, 400] and [100, 500]: mean 250, sd sqrt(200^2/3 + 50^2).
  EXPECT_NEAR(k_->mean(), 250, 5 * std::sqrt((40000.0 / 3 + 2500) / k_->mean_n));
  const auto [lo, hi] = support();
  EXPECT_GE(lo, -1);
  EXPECT_LE(hi, 501);
}

TEST_F(McmcKernelDraws, HardBoundariesReflectEveryDraw) {
  group(op_boundary, 0, op_boundary, 100);
  for (int k = 0; k < 100; ++k) k_->takeSample();
  EXPECT_EQ(k_->mean_n, 100 * 2 * kde_draws_per_member);
  const auto [lo, hi] = support();
  EXPECT_GE(lo, -1);
  EXPECT_LE(hi, 101);
}

// An exponential end thins the draws beyond the start as exp(-(x - 0) / 100):
// member 200 gives an exponential of mean 100 cut at 400, member 300 the same
// shifted by 100 and cut at 500. Each has mean 100 - 400 e^-4 / (1 - e^-4).
TEST_F(McmcKernelDraws, ExponentialEndThinsTheDraws) {
  group(op_boundary, 0, op_boundary_exponential, 100);
  for (int k = 0; k < 2000; ++k) k_->takeSample();
  const double cut = 400 * std::exp(-4.0) / (1 - std::exp(-4.0));
  const double m1 = 100 - cut, m2 = 200 - cut;
  // Variance of an exponential of mean 100 cut at 400 (by E[x^2] of the cut
  // distribution), plus the spread of the two members' means.
  const double e4 = std::exp(-4.0);
  const double ex2 = (20000 - (160000 + 80000 + 20000) * e4) / (1 - e4);
  const double var = ex2 - m1 * m1 + 0.25 * (m2 - m1) * (m2 - m1);
  EXPECT_NEAR(k_->mean(), (m1 + m2) / 2, 5 * std::sqrt(var / k_->mean_n));
  EXPECT_GE(support().first, -1);
}

TEST_F(McmcKernelDraws, UndefinedOrEmptyGroupsEndTheirDraws) {
  struct Case {
    const char* what;
    int start_op, end_op;
    double start, end;
    int transitions;
    double lo, hi;  // where every draw must fall
  };
  const Case cases[] = {
      {"soft ends without limits", op_boundary_gaussian, op_boundary_gaussian, 0, 100, 1, -1, 501},
      {"ramp end without limits", op_boundary, op_boundary_ramp, 0, 100, 1, -1, 501},
      {"hard ends of no width", op_boundary, op_boundary, 150, 150, 0, 149, 151},
      {"crossed hard ends", op_boundary, op_boundary, 150, 100, 0, 149, 151},
      {"exponential end of no width", op_boundary, op_boundary_exponential, 150, 150, 0, 149, 501},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    build();
    group(c.start_op, c.start, c.end_op, c.end, c.transitions);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(k_->takeSample(), 1) << c.what;
    EXPECT_EQ(k_->mean_n, 20 * 2 * kde_draws_per_member) << c.what;
    const auto [lo, hi] = support();
    EXPECT_GE(lo, c.lo) << c.what;
    EXPECT_LE(hi, c.hi) << c.what;
  }
}

TEST_F(McmcKernelDraws, NoDrawNorEnsembleWithoutTwoMembers) {
  t_l.t(2)->current_value = undefined_value;
  EXPECT_EQ(k_->takeSample(), 1);
  EXPECT_EQ(k_->mean_n, 0);
  EXPECT_EQ(support().first, undefined_value);
  EXPECT_EQ(k_->KDE_Ensemble(), nullptr);
  open_result_file();
  k_->reportEnsemble();
  EXPECT_EQ(result_text(), "");
  // Two members again: one ensemble line, counted into the kernel mean.
  t_l.t(2)->current_value = 300;
  k_->takeSample();
  k_->reportEnsemble();
  const std::string r = result_text();
  EXPECT_EQ(r.rfind("model.element[5].kde_ensembles.push({probNorm:", 0), 0u) << r;
  EXPECT_EQ(r.find("nan"), std::string::npos);
  EXPECT_EQ(k_->kde_count, 1);
  // Without a kernel sampler the element records as an ordinary one: it has
  // no value of its own, so nothing.
  k_->replace_kde_sampler(nullptr);
  const double n = k_->mean_n;
  EXPECT_EQ(k_->takeSample(), 0);
  EXPECT_EQ(k_->mean_n, n);
}

class McmcSampleFile : public McmcPosterior {
 protected:
  void SetUp() override {
    McmcPosterior::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    std::filesystem::create_directory(dir_ + "/in");
    copy_bounded(inputfilename, (dir_ + "/in/model.quilm").c_str(), sizeof inputfilename);
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  TempDir temp_{"quilm_samples"};
  std::string dir_;
};

TEST_F(McmcSampleFile, HeaderAndDueRows) {
  struct Case {
    const char* name;
    double gap, gerror;
    const char* file;  // in the input file's directory
    const char* rows;
  };
  const std::string ext = quilm_string(txt_ext_samples);
  const Case cases[] = {
      {"run", 10, 3, "run", "0,0,1,\n10,10,1,\n20,20,1,\n"},
      {"../../up/run", 10, 1, "run", "0,0,1,\n"},
      {"..", 0, 2, nullptr, "0,0,1,\n1,1,1,\n"},
      {"dir\\", 0.5, 3, nullptr, "0,0,1,\n1,1,1,\n2,2,1,\n"},
      {"", 1, -3, nullptr, ""},
  };
  for (const Case& c : cases) {
    reset_sampler_state();
    sampled_as(1, 0)->name = "A";
    sampled_as(2, 1)->name = "B";
    CTimeSample* s = sampled_as(3, undefined_value, op_mcmc_sample);
    s->name = c.name;
    s->gap = c.gap;
    s->gerror = c.gerror;
    s->param.add(1);
    s->param.add(2);
    ASSERT_EQ(s->makeDist(), 1) << c.name;
    for (int64_t k = 0; k < 30; ++k) {
      t_l.accepted = k;
      t_l.t(1)->current_value = static_cast<double>(k);
      EXPECT_EQ(s->takeSample(), 1);
    }
    s->reportResults();
    EXPECT_EQ(s->sample_file, nullptr);
    const std::string file =
        dir_ + "/in/" + (c.file ? std::string(c.file) : std::string(p_op_name(op_mcmc_sample))) +
        ext;
    EXPECT_EQ(read(file), std::string("\"Pass\",\"A\",\"B\",\n") + c.rows) << c.name;
    std::filesystem::remove(file);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/up"));
}

}  // namespace
