// The term list: outlier moves (shift range, the refusal of the last inlier's
// flip), element limits from likelihoods, term chains, the whole-model log
// probability, the agreement accumulation and indices with their report lines,
// and the term lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"
#include "model/calstruc.h"
#include "runtime/calname.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

// Term functions of fixed value for the outlier moves.
double one(int*) { return 1.0; }
double zero(int*) { return 0.0; }

class TermListTest : public QuilmTest {
 protected:
  static CTimeSample* element(int n, double v) { return sampled_at(n, v); }
  // A table of the given cells from start, one unit apart.
  static realarray* table(double start, std::initializer_list<double> cells) {
    realarray* a = make(start, static_cast<double>(cells.size()), 1.0);
    int i = 0;
    for (double c : cells) a->values[i++] = c;
    return a;
  }
  // An outlier model element m whose shift distribution is slot q.
  CTimeSample* outlier_model(int m, int q, double lo, int cells) {
    CTimeSample* s = element(m, undefined_value);
    s->param.add(q);
    lose(likelihood_memory[q]);
    likelihood_memory[q] = make(lo, cells, 1.0);
    return s;
  }
};

TEST_F(TermListTest, OutlierShiftWithoutModelSpansPlusMinusSix) {
  CProportion* p = p_l.add(one, 0, 0, 0);
  p->outlier_possible = 1;
  p->outlier_prior = 0.5;
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(p->MetropolisHastings(), 1);
    lo = std::min(lo, p->outlier_shift);
    hi = std::max(hi, p->outlier_shift);
  }
  EXPECT_GE(lo, -outlier_shift_range);
  EXPECT_LE(hi, outlier_shift_range);
  // Drawn over the whole range, not stuck near a point.
  EXPECT_LT(lo, -5.5);
  EXPECT_GT(hi, 5.5);
  EXPECT_EQ(p_l.log_mode, prob_linear);
}

TEST_F(TermListTest, OutlierShiftWithModelSpansItsDistribution) {
  outlier_model(5, 6, 100, 50);
  CProportion* p = p_l.add(one, 0, 0, 0);
  p->outlier_possible = 1;
  p->outlier_prior = 0.1;
  p->outlier_model = 5;
  p_l.log_mode = prob_log;  // restored after the move
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < 500; ++i) {
    p->MetropolisHastings();
    lo = std::min(lo, p->outlier_shift);
    hi = std::max(hi, p->outlier_shift);
  }
  EXPECT_GE(lo, 100);
  EXPECT_LE(hi, 150);
  EXPECT_EQ(p_l.log_mode, prob_log);
}

TEST_F(TermListTest, NoMoveWithoutOutlierSettings) {
  CProportion* p = p_l.add(one, 0, 0, 0);
  EXPECT_EQ(p->MetropolisHastings(), 0);
  EXPECT_EQ(p->outlier_shift, undefined_value);
}

TEST_F(TermListTest, LastInliersFlipRefusedBelowPriorOne) {
  struct Case {
    double prior;
    int now_outlier;
    int current_outliers;
  };
  // Two users of the model, one already an outlier: the other may become one
  // only when the prior is 1 (then its value as inlier is 0 and it must flip).
  const Case cases[] = {{0.5, 0, 1}, {0.99, 0, 1}, {1.0, 1, 2}};
  for (const Case& c : cases) {
    p_l.clear();
    t_l.clear();
    CTimeSample* m = outlier_model(5, 6, -10, 20);
    m->outlier_users = 2;
    m->current_outliers = 1;
    CProportion* p = p_l.add(one, 0, 0, 0);
    p->outlier_possible = 1;
    p->outlier_prior = c.prior;
    p->outlier_model = 5;
    p->MetropolisHastings();
    EXPECT_EQ(p->is_outlier, c.now_outlier) << c.prior;
    EXPECT_EQ(m->current_outliers, c.current_outliers) << c.prior;
  }
}

TEST_F(TermListTest, FlipFromZeroState) {
  // From a value of 0, a flip to outlier is always taken and a flip back to
  // inlier always refused while the new value is also 0.
  CProportion* p = p_l.add(zero, 0, 0, 0);
  p->outlier_possible = 1;
  p->outlier_prior = 0.5;
  for (int i = 0; i < 20; ++i) {
    p->MetropolisHastings();
    EXPECT_EQ(p->is_outlier, 1);
  }
  // The list's outlier pass reaches the term too.
  p->is_outlier = 0;
  p_l.test_outliers();
  EXPECT_EQ(p->is_outlier, 1);
}

TEST_F(TermListTest, ModelWithoutSampledElementIsNoModel) {
  // Term 0: its model 99 has no sampled element (warned when it was made);
  // term 1: its model exists but has no shift distribution.
  element(1, 10);
  CTimeSample* empty_model = element(7, undefined_value);
  empty_model->param.add(8);  // slot 8 stays empty
  CProportion* a = p_l.add(one, 1, 0, 0);
  a->outlier_possible = 1;
  a->outlier_prior = 0.5;
  a->outlier_model = 99;
  CProportion* b = p_l.add(one, 1, 0, 0);
  b->outlier_possible = 1;
  b->outlier_prior = 0.5;
  b->outlier_model = 7;
  p_l.define_proportion_lists();
  EXPECT_EQ(a->outlier_model, 0);
  EXPECT_EQ(b->outlier_model, 0);
  for (int i = 0; i < 200; ++i) {
    a->MetropolisHastings();
    EXPECT_GE(a->outlier_shift, -outlier_shift_range);
    EXPECT_LE(a->outlier_shift, outlier_shift_range);
  }
  open_result_file();
  a->outlier_model = 99;  // even a line written before set-up names no model
  p_l.report();
  const std::string text = result_text();
  EXPECT_NE(text.find("model.proportional=[];\n"), std::string::npos);
  EXPECT_NE(text.find("model.proportional[0]={ func:\"\", param:[1, 0, 0, 0, 0, 0, 0, 0], n:1, "
                      "c:0, k:1, e:0, outlier_prior:0.5, outlier_model:0, outlier_possible:1, "
                      "outlier_type:'t' };\n"),
            std::string::npos)
      << text;
}

TEST_F(TermListTest, TermLinesCarryKeywordAndRecord) {
  open_result_file();
  CProportion* p = p_l.add(PropGaussian, 3, 1, 2);
  p->k = 2500;
  p->e = 30;
  p_l.report();
  EXPECT_NE(result_text().find("model.proportional[0]={ func:\"Gaussian\", param:[3, 1, 2, 0, 0, "
                               "0, 0, 0], n:1, c:0, k:2500, e:30, outlier_prior:0, "
                               "outlier_model:0, outlier_possible:0, outlier_type:'t' };\n"),
            std::string::npos)
      << result_text();
}

TEST_F(TermListTest, SecondWithinlimitsReturnsTheFirst) {
  CProportion* a = p_l.add(PropWithinlimits, 0, 3, 4);
  CProportion* b = p_l.add(PropWithinlimits, 0, 3, 4);
  CProportion* c = p_l.add(PropWithinlimits, 0, 3, 5);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(p_l.count, 2);
}

TEST_F(TermListTest, LimitsFromLikelihood) {
  struct Case {
    int outlier;
    double lower, upper;            // before
    double want_lower, want_upper;  // after
    int from_prop;
  };
  // Cells 2..4 of 10 are non-zero: limits one cell outside them, [1, 5].
  const Case cases[] = {
      {0, undefined_value, undefined_value, 1, 5, 0},
      {0, -50, 50, 1, 5, 0},  // replaced
      {1, 3, 4, 1, 5, 1},     // widened
      {1, -50, 50, -50, 50, 1},
      {1, undefined_value, undefined_value, 1, 5, 1},
  };
  for (const Case& c : cases) {
    p_l.clear();
    t_l.clear();
    CTimeSample* s = element(1, 3);
    s->lower = c.lower;
    s->upper = c.upper;
    likelihood_memory[1] = lose(likelihood_memory[1]);
    likelihood_memory[1] = table(0, {0, 0, 1, 1, 1, 0, 0, 0, 0, 0});
    CProportion* p = p_l.add(PropLikelihood, 1, 0, 0);
    p->kind = term_likelihood;
    p->outlier_possible = c.outlier;
    p_l.set_limits();
    EXPECT_DOUBLE_EQ(s->hard_lower, 1);
    EXPECT_DOUBLE_EQ(s->hard_upper, 5);
    EXPECT_DOUBLE_EQ(s->lower, c.want_lower);
    EXPECT_DOUBLE_EQ(s->upper, c.want_upper);
    EXPECT_EQ(s->limits_from_prop, c.from_prop);
  }
}

TEST_F(TermListTest, TermChainsOfTheElements) {
  element(1, 0);
  element(2, 0);
  element(3, 0);
  p_l.add(PropGaussian, 1, 2, 3);                   // 0
  p_l.add(PropUniformN, 0, 2, 3);                   // 1
  p_l.add(PropGaussian, 1, 2, 3);                   // 2
  CProportion* h = p_l.add(PropRCHolder, 3, 0, 0);  // 3: a combination member
  h->kind = term_rc_holder;
  p_l.define_proportion_lists();
  auto chain = [](int n) {
    std::string s;
    for (int v : t_l.t(n)->proportionalities) s += std::to_string(v) + ",";
    return s;
  };
  EXPECT_EQ(chain(1), "0,2,");
  EXPECT_EQ(chain(2), "0,1,2,");
  EXPECT_EQ(chain(3), "0,1,2,");
  // Renumbering reaches entries 0 to 6, never the term's own index or n.
  CProportion* p = p_l.p(1);
  p->param[6] = 3;
  p->n() = 3;
  EXPECT_EQ(p_l.replace_refs(3, 8), p_l.count);
  EXPECT_EQ(std::vector<int>(p->param, p->param + term_param_count),
            (std::vector<int>{0, 2, 8, 0, 0, 0, 8, 1, 3, 0}));
}

// Term functions for the whole-model probability: values in the current mode.
double half(int*) { return p_l.log_mode ? std::log(0.5) : 0.5; }
double quarter(int*) { return p_l.log_mode ? std::log(0.25) : 0.25; }
double nothing(int*) { return p_l.log_mode ? undefined_value : 0.0; }

TEST_F(TermListTest, WholeModelLogProbability) {
  struct Case {
    int log_mode;
    bool with_zero;
    double sum, zero_count, sum_defined;
  };
  const double lh = std::log(0.5), lq = std::log(0.25), l2 = std::log(2.0);
  const Case cases[] = {
      {prob_linear, false, lh + lq, 0, lh + lq},
      {prob_log, false, lh + lq, 0, lh + lq},
      {prob_linear, true, undefined_value, -l2, lh + lq},
      {prob_log, true, undefined_value, -l2, lh + lq},
  };
  for (const Case& c : cases) {
    p_l.clear();
    p_l.add(half, 0, 0, 0);
    if (c.with_zero) p_l.add(nothing, 0, 0, 0);
    p_l.add(quarter, 0, 0, 0);
    // Kernel terms and combination members are left out.
    p_l.add(nothing, 0, 0, 0)->kind = term_kde_model;
    p_l.add(nothing, 0, 0, 0)->kind = term_kde_plot;
    p_l.add(nothing, 0, 0, 0)->kind = term_rc_holder;
    p_l.log_mode = c.log_mode;
    if (c.sum == undefined_value)
      EXPECT_EQ(p_l.lnglobalprob(lnprob_sum), undefined_value);
    else
      EXPECT_NEAR(p_l.lnglobalprob(lnprob_sum), c.sum, 1e-12);
    EXPECT_NEAR(p_l.lnglobalprob(lnprob_zero_count), c.zero_count, 1e-12);
    EXPECT_NEAR(p_l.lnglobalprob(lnprob_sum_defined), c.sum_defined, 1e-12);
  }
}

// Four likelihood terms on flat likelihoods (null likelihood 1) whose
// posteriors equal them (integrated agreement 1).
class AgreementTest : public TermListTest {
 protected:
  void SetUp() override {
    TermListTest::SetUp();
    for (int n = 1; n <= 4; ++n) {
      element(n, 2);
      likelihood_memory[n] = table(0, {1, 1, 1, 1});
      posterior_memory[n] = table(0, {1, 1, 1, 1});
      CProportion* p = p_l.add(PropLikelihood, n, 0, 0);
      p->n() = n;
      p->kind = term_likelihood;
    }
    open_result_file();
  }
};

TEST_F(AgreementTest, IndicesAndModelLines) {
  t_l.accepted_total = 10;
  for (int i = 0; i < 4; ++i) p_l.p(i)->total = 5;  // dynamic agreement 0.5 each
  p_l.total = 2.5;                                  // model factor 0.25
  EXPECT_DOUBLE_EQ(p_l.p(0)->null_likelihood(), 1.0);
  EXPECT_DOUBLE_EQ(p_l.p(0)->agreement(), 1.0);
  EXPECT_DOUBLE_EQ(p_l.p(0)->dynamic_agreement(), 0.5);
  p_l.reportAgreement();
  const std::string text = result_text();
  const char* lines[] = {
      "model.proportional[0].integ_agreement=100.00;\n",
      "model.proportional[3].agreement=50.00;\n",
      "model.proportional[2].outlier_post=0.00;\n",
      "model.nLikelihood=4;\n",
      "model.overallFactor=    6.25;\n",
      "model.overallAgreement=25.00;\n",
      "model.modelFactor=      25;\n",
      "model.modelAgreement=50.00;\n",
  };
  for (const char* l : lines) EXPECT_NE(text.find(l), std::string::npos) << l << text;
  EXPECT_DOUBLE_EQ(t_l.t(1)->agreement_index, 0.5);
  EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST_F(AgreementTest, NoAcceptedStatesLeaveModelLinesOut) {
  CProportion* h = p_l.add(PropRCHolder, 1, 0, 0);
  h->kind = term_rc_holder;
  p_l.reportAgreement();
  const std::string text = result_text();
  EXPECT_NE(text.find("model.nLikelihood=0;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("model.overallFactor=     100;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("model.overallAgreement=100.00;\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("model.modelFactor"), std::string::npos) << text;
  EXPECT_EQ(text.find("model.modelAgreement"), std::string::npos) << text;
  EXPECT_EQ(text.find("outlier_post"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(p_l.p(0)->dynamic_agreement(), undefined_value);
}

TEST_F(AgreementTest, QuestionedElementsWriteNoLines) {
  t_l.accepted_total = 10;
  for (int i = 0; i < 4; ++i) p_l.p(i)->total = 5;
  t_l.t(2)->questioned = 1;
  p_l.reportAgreement();
  const std::string text = result_text();
  EXPECT_EQ(text.find("model.proportional[1]."), std::string::npos) << text;
  EXPECT_NE(text.find("model.nLikelihood=3;\n"), std::string::npos) << text;
  EXPECT_DOUBLE_EQ(t_l.t(2)->agreement_index, 0.5);  // still set
}

TEST_F(AgreementTest, PassContributionsAndOutlierCounts) {
  // Term 0 is an inlier with prior 0.5 whose shift lies so far out that its
  // outlier factor is 0: the contribution is the likelihood at the value
  // itself (1), times (1 - P) / (P^2 + (1 - P)^2) = 1.
  CProportion* p = p_l.p(0);
  p->outlier_possible = 1;
  p->outlier_prior = 0.5;
  p->outlier_shift = 60;
  const double v = p->check_agreement();
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_EQ(p->inlier_count, 1);
  p->is_outlier = 1;
  p->check_agreement();
  EXPECT_EQ(p->outlier_count, 1);
  EXPECT_TRUE(std::isfinite(p->total));
  // The list multiplies the unquestioned likelihood terms' contributions.
  p_l.total = 0;
  t_l.t(3)->questioned = 1;
  p_l.check_agreement();
  EXPECT_TRUE(std::isfinite(p_l.total));
  EXPECT_EQ(p_l.p(2)->total, 0);  // questioned: not evaluated
}

TEST_F(AgreementTest, PlainTermReadsItsLikelihoodAtTheRecordedState) {
  // Term 0's likelihood rises over its cells; element 1 records its state
  // (reading that likelihood) and then the agreement of the same or of a
  // later state is taken, in both probability modes.
  lose(likelihood_memory[1]);
  likelihood_memory[1] = table(0, {0.1, 0.2, 0.4, 0.8});
  realarray* other = table(0, {0.5, 0.5, 0.5, 0.5});
  CTimeSample* e = t_l.t(1);
  e->op = op_c14_bp;
  e->histogram = make(-2, 8, 1.0);
  CProportion* p = p_l.p(0);
  struct Step {
    const char* what;
    double record_at;  // where the state is recorded; undefined: not recorded
    double at;         // the element's value when the agreement is taken
    bool other_table;
    int mode;
    double want;
  };
  const Step steps[] = {
      {"recorded state", 2, 2, false, prob_linear, 0.4},
      {"moved since", 2, 3, false, prob_linear, 0.8},
      {"another likelihood", 2, 2, true, prob_linear, 0.5},
      {"log mode", 1, 1, false, prob_log, 0.2},
      {"log mode, moved since", 1, 3, false, prob_log, 0.8},
      {"log mode, the same likelihood again", 3, 3, false, prob_log, 0.8},
      {"log mode, another likelihood", 3, 3, true, prob_log, 0.5},
      {"log mode, undefined value", 1, undefined_value, false, prob_log, 0},
      {"undefined value", 1, undefined_value, false, prob_linear, 0},
  };
  for (const Step& k : steps) {
    realarray* own = likelihood_memory[1];
    p_l.log_mode = prob_linear;
    e->current_value = k.record_at;
    e->takeSample();
    if (k.other_table) likelihood_memory[1] = other;
    e->current_value = k.at;
    p_l.log_mode = k.mode;
    // In log mode the term gives log(l), which the agreement takes back:
    // exactly the general path's exp(log(l)), not l itself.
    const double want = k.mode == prob_log && k.want > 0 ? std::exp(std::log(k.want)) : k.want;
    EXPECT_EQ(p->check_agreement(), want) << k.what;
    likelihood_memory[1] = own;
  }
  p_l.log_mode = prob_linear;
  lose(other);
}

TEST_F(AgreementTest, OutlierReportGivesInlierPercentage) {
  t_l.accepted_total = 8;
  CProportion* p = p_l.p(1);
  p->outlier_possible = 1;
  p->inlier_count = 6;
  p->outlier_count = 2;
  p_l.reportOutliers();
  EXPECT_NE(result_text().find("qmd[2].posterior.probability=75.0;\n"), std::string::npos)
      << result_text();
  clear_result_file();
  t_l.accepted_total = 0;
  p_l.reportOutliers();
  EXPECT_EQ(result_text().find("probability"), std::string::npos);
}

}  // namespace
