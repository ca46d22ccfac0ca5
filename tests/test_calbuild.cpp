// The model builder: the element tree of one statement, read, numbered and
// calculated in process, becomes the sampler's element, constraint, term and
// group lists.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mcmc/calMCMC.h"
#include "model/calbuild.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "runtime/calopt.h"
#include "support/sampler_model.h"

namespace {

// Fixture whose helpers scan b_l, c_l and p_l by index up to their count, after build() has filled
// them from the read statement's tree_.
class BuildTest : public SamplerModelTest {
 protected:
  // Reads a statement and builds its model lists (without the set-up of
  // the sampler). Returns the top element.
  CDateGroup* build(const std::string& text) {
    // The lists are built only after a successful read; a failed read returns nullptr, so each
    // caller's ASSERT_NE stops the test before any list is inspected.
    if (!read_model(text)) return nullptr;
    create_model(tree_, no_group);
    find_constraints(tree_);
    return tree_;
  }

  // The groups as (start, end, type) triples.
  static std::vector<std::vector<int>> groups() {
    // Triples come out in list order, so a test can compare the first few groups as a prefix.
    std::vector<std::vector<int>> out;
    for (int g = 0; g < b_l.count; g++)
      out.push_back({b_l.b(g)->start, b_l.b(g)->end, b_l.b(g)->type});
    return out;
  }

  // Direction matters: only a constraint with earlier == a and later == b matches, so
  // constraint(b, a) can be null while constraint(a, b) is not. The first match in list order is
  // returned.
  static const CConstraint* constraint(int a, int b) {
    for (int k = 0; k < c_l.count; k++)
      if (c_l.c(k)->earlier == a && c_l.c(k)->later == b) return c_l.c(k);
    return nullptr;
  }
  static bool has_constraint(int a, int b) { return constraint(a, b) != nullptr; }
};

TEST_F(BuildTest, GaussianBoundariesSplitASequenceIntoGroups) {
  struct Case {
    const char* model;
    std::vector<const char*> groups;  // start and end names per group
  };
  // Each case lists group names in pairs (start, end). Every expected group is of type
  // op_ordered_group.
  const Case cases[] = {
      // Plain, Gaussian, Gaussian, plain: three groups; the scan past the
      // first Gaussian boundary stops at the second.
      {"Sequence(){Boundary(\"s\");R_Date(\"a\",3000,30);Sigma_Boundary(\"g1\");"
       "R_Date(\"b\",2900,30);Sigma_Boundary(\"g2\");R_Date(\"c\",2800,30);Boundary(\"e\");};",
       {"s", "g1", "g1", "g2", "g2", "e"}},
      // A single Gaussian or exponential boundary between two plain ones:
      // both groups run from the first plain boundary to the second.
      {"Sequence(){Boundary(\"s\");R_Date(\"a\",3000,30);Sigma_Boundary(\"g1\");"
       "R_Date(\"b\",2900,30);Boundary(\"e\");};",
       {"s", "e", "s", "e"}},
      {"Sequence(){Boundary(\"s\");R_Date(\"a\",3000,30);Tau_Boundary(\"g1\");"
       "R_Date(\"b\",2900,30);Boundary(\"e\");};",
       {"s", "e", "s", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ASSERT_NE(build(c.model), nullptr);
    std::vector<std::vector<int>> want;
    // The loop stops while k + 1 is still inside the list, so a trailing unpaired name would be
    // dropped; the first case's six names give three triples.
    for (size_t k = 0; k + 1 < c.groups.size(); k += 2)
      want.push_back({number_of(c.groups[k]), number_of(c.groups[k + 1]), op_ordered_group});
    std::vector<std::vector<int>> got = groups();
    // Only the first want.size() groups are compared. Any groups the builder appends after them
    // are cut off by the resize.
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    EXPECT_EQ(got, want);
    // The model is discarded at the end of each case so the next case's build does not run on the
    // previous case's lists.
    discard();
  }
}

// Phase members are unordered among themselves: both must be in group 0 (S to E) and bounded by S
// and E, with no constraint from a to b.
TEST_F(BuildTest, PhaseMembersEnterTheirBoundaryGroup) {
  ASSERT_NE(build("Sequence(){Boundary(\"S\");Phase(){R_Date(\"a\",3000,30);"
                  "R_Date(\"b\",2900,30);};Boundary(\"E\");};"),
            nullptr);
  ASSERT_GE(b_l.count, 1);
  const CBoundaryGroup* g = b_l.b(0);
  EXPECT_EQ(g->start, number_of("S"));
  EXPECT_EQ(g->end, number_of("E"));
  EXPECT_TRUE(g->contents.contains(number_of("a")));
  EXPECT_TRUE(g->contents.contains(number_of("b")));
  EXPECT_TRUE(has_constraint(number_of("S"), number_of("a")));
  EXPECT_TRUE(has_constraint(number_of("b"), number_of("E")));
  EXPECT_FALSE(has_constraint(number_of("a"), number_of("b")));
}

// What the sampler's warnings need is kept with the lists: the constraints
// between two dated items of one Sequence are marked, and the groups of a
// depth model keep the model's text.
TEST_F(BuildTest, SequenceItemsAndDepthModelsAreKeptForTheWarnings) {
  // One Plot holds an ordinary Sequence and a P_Sequence written as "core", so both group kinds
  // appear in one build.
  ASSERT_NE(build("Plot(){Sequence(){Boundary(\"s\");R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);"
                  "Phase(){R_Date(\"c\",2800,30);};Boundary(\"e\");};"
                  "P_Sequence(\"core\",1,1){Boundary(\"bottom\"){z=10;};"
                  "R_Date(\"x\",3000,30){z=5;};Boundary(\"top\"){z=0;};};};"),
            nullptr);
  const struct {
    const char* earlier;
    const char* later;
    int marked;
  } cases[] = {{"a", "b", 1}, {"s", "a", 0}, {"b", "c", 0}, {"c", "e", 0}, {"bottom", "x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + " " + c.later);
    const CConstraint* k = constraint(number_of(c.earlier), number_of(c.later));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->sequence_items, c.marked);
  }
  // Exactly one op_ordered_pressure group must exist and carry "core"; every other group must have
  // empty text.
  int depth_groups = 0;
  for (int g = 0; g < b_l.count; g++) {
    const CBoundaryGroup* grp = b_l.b(g);
    SCOPED_TRACE(g);
    if (grp->type == op_ordered_pressure) {
      ++depth_groups;
      EXPECT_EQ(grp->written_as, "core");
    } else {
      EXPECT_EQ(grp->written_as, "");
    }
  }
  EXPECT_EQ(depth_groups, 1);
}

TEST_F(BuildTest, QuestionedProductMembersHaveNoTermButStayInTheGroup) {
  ASSERT_NE(build("Combine(\"c\"){C_Date(\"a\",1000,20);C_Date(\"b\",1010,20){Outlier();};};"),
            nullptr);
  const int a = number_of("a"), b = number_of("b");
  // If several likelihood-product groups existed, the last one in the list would be checked.
  int product = -1;
  for (int g = 0; g < b_l.count; g++)
    if (b_l.b(g)->type == op_likelihood_product) product = g;
  ASSERT_GE(product, 0);
  EXPECT_TRUE(b_l.b(product)->contents.contains(a));
  EXPECT_TRUE(b_l.b(product)->contents.contains(b));
  // Terms are matched by their element entry. The questioned member b must have none, while a has
  // exactly one, even though both are in the group.
  int terms_a = 0, terms_b = 0;
  for (int k = 0; k < p_l.count; k++) {
    terms_a += p_l.p(k)->param[term_entry_element] == a;
    terms_b += p_l.p(k)->param[term_entry_element] == b;
  }
  EXPECT_EQ(terms_a, 1);
  EXPECT_EQ(terms_b, 0);
}

TEST_F(BuildTest, ShiftedProductCarriesCumulativeGaps) {
  ASSERT_NE(build("D_Sequence(\"d\"){R_Date(\"a\",3000,30);Gap(20);R_Date(\"b\",2950,30);"
                  "Gap(30);R_Date(\"c\",2900,30);};"),
            nullptr);
  const struct {
    const char* name;
    double gap;
  } cases[] = {{"a", 50}, {"b", 30}, {"c", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(t_l.exists(number_of(c.name)));
    EXPECT_EQ(t_l.t(number_of(c.name))->gap, c.gap);
  }
}

TEST_F(BuildTest, SpanPriorFollowsTheUniformSpanSettings) {
  const char* model =
      "Sequence(){Boundary(\"S\");Phase(){R_Date(\"a\",3000,30);};Boundary(\"M\");"
      "Phase(){R_Date(\"b\",2900,30);};Boundary(\"E\");};";
  struct Case {
    int span, limits, groups;
    int withinlimits;  // terms expected
    int span_groups;   // ordered groups (op_ordered_group) from S to E
  };
  // Fields are span, limits, groups, then the expected within-limits term count and S-to-E group
  // count. With span 0 both stay 0 whatever the other two flags are; with span 1, limits alone
  // decides the term and groups alone the group.
  const Case cases[] = {{1, 1, 1, 1, 1}, {1, 0, 1, 0, 1}, {1, 1, 0, 1, 0}, {0, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    // The trace encodes the three flags as digits, e.g. 110 for span and limits on, groups off.
    SCOPED_TRACE(c.span * 100 + c.limits * 10 + c.groups);
    uniform_span = c.span;
    uniform_span_limits = c.limits;
    uniform_span_groups = c.groups;
    ASSERT_NE(build(model), nullptr);
    int within = 0, span_groups = 0;
    for (int k = 0; k < p_l.count; k++) within += p_l.p(k)->kind == term_withinlimits;
    for (int g = 0; g < b_l.count; g++)
      span_groups += b_l.b(g)->start == number_of("S") && b_l.b(g)->end == number_of("E");
    EXPECT_EQ(within, c.withinlimits);
    EXPECT_EQ(span_groups, c.span_groups);
    // A group spanning S to E must include the middle boundary M among its contents.
    if (c.span_groups) {
      for (int g = 0; g < b_l.count; g++) {
        if (b_l.b(g)->start == number_of("S") && b_l.b(g)->end == number_of("E")) {
          EXPECT_TRUE(b_l.b(g)->contents.contains(number_of("M")));
        }
      }
    }
    discard();
  }
}

// A statement with no grouping yields a single radiocarbon likelihood term holding the date's 3000
// and 30. The element counts as sampled, yet needs_sampling reports 0.
TEST_F(BuildTest, LoneItemHasOneTermAndNoConstraintOrGroup) {
  ASSERT_NE(build("R_Date(\"a\",3000,30);"), nullptr);
  EXPECT_EQ(c_l.count, 0);
  EXPECT_EQ(b_l.count, 0);
  ASSERT_EQ(p_l.count, 1);
  EXPECT_EQ(p_l.p(0)->kind, term_rc_likelihood);
  EXPECT_EQ(p_l.p(0)->k, 3000);
  EXPECT_EQ(p_l.p(0)->e, 30);
  EXPECT_EQ(t_l.sampled(number_of("a")), 1);
  EXPECT_EQ(t_l.needs_sampling(), 0);
}

// The term of an element with an outlier prior, by element name; null when none.
const CProportion* term_of(int element) {
  for (int k = 0; k < p_l.count; k++)
    if (p_l.p(k)->param[term_entry_element] == element) return p_l.p(k);
  return nullptr;
}

// Item b names no model in its Outlier call, so it must pick up General. Both terms then count as
// General's users and appear in its proportionalities through their self entries, and no
// missing-model warning is logged.
TEST_F(BuildTest, OutlierPriorLinksTheTermToItsModel) {
  ASSERT_NE(build("Sequence(){Outlier_Model(\"General\",T(5),U(0,4),\"t\");"
                  "Boundary(\"S\");R_Date(\"a\",3000,30){Outlier(\"General\",0.05);};"
                  "R_Date(\"b\",2900,30){Outlier(0.1);};Boundary(\"E\");};"),
            nullptr);
  const int model = number_of("General");
  ASSERT_TRUE(t_l.exists(model));
  const CProportion* ta = term_of(number_of("a"));
  const CProportion* tb = term_of(number_of("b"));
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(ta->outlier_model, model);
  EXPECT_EQ(tb->outlier_model, model);  // the model in force
  EXPECT_EQ(ta->outlier_possible, 1);
  EXPECT_DOUBLE_EQ(ta->outlier_prior, 0.05);
  EXPECT_DOUBLE_EQ(tb->outlier_prior, 0.1);
  EXPECT_EQ(t_l.t(model)->outlier_users, 2);
  EXPECT_TRUE(t_l.t(model)->proportionalities.contains(ta->param[term_entry_self]));
  EXPECT_TRUE(t_l.t(model)->proportionalities.contains(tb->param[term_entry_self]));
  EXPECT_EQ(log_text().find("Outlier model not found"), std::string::npos);
}

// Without any Outlier_Model, the term still allows an outlier but takes outlier_time as its type,
// and the missing-model warning is logged.
TEST_F(BuildTest, OutlierPriorWithoutModelWarnsAndShiftsInTime) {
  ASSERT_NE(build("Sequence(){Boundary(\"S\");R_Date(\"a\",3000,30){Outlier(0.05);};"
                  "Boundary(\"E\");};"),
            nullptr);
  const CProportion* ta = term_of(number_of("a"));
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(ta->outlier_type, outlier_time);
  EXPECT_EQ(ta->outlier_possible, 1);
  EXPECT_NE(log_text().find("Outlier model not found"), std::string::npos);
}

TEST_F(BuildTest, FullTermListAbandonsTheModelWithOneWarning) {
  // Fill the term list so that the statement's first term cannot be added.
  p_l.clear();
  // The list is filled to max_model_entries before reading, so the statement's first add fails.
  for (int k = 0; k < max_model_entries; k++) ASSERT_NE(p_l.add(PropLikelihood, 0, 0, 0), nullptr);
  ASSERT_NE(read_model("Sequence(){Boundary();R_Date(\"a\",3000,30);R_Date(\"b\",2900,30);"
                       "Boundary();};"),
            nullptr);
  // Building reports 0, sets build_list_full and leaves the statement needing no sampling.
  EXPECT_EQ(create_global_model(tree_), 0);
  EXPECT_EQ(build_list_full, 1);
  EXPECT_EQ(statement_needs_sampling(), 0);
  const std::string log = log_text();
  const std::string warning = "a model list is full";
  const size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  // The full-list warning must appear once: a second search starting after the first hit must find
  // nothing.
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos);
}

}  // namespace
