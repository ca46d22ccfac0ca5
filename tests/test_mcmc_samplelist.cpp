// The element list and the storage of the constraint, term and group lists:
// slots and their bounds, clear, the sampler's reset, one constraint's test,
// and the curve functions' link to the current sampled values.
#include <gtest/gtest.h>

#include "dist/calcurve.h"
#include "mcmc/calMCMC.h"
#include "runtime/calname.h"
#include "support/mcmc_elements.h"
#include "support/quilm_state.h"

namespace {

// Tests for the element list t_l and the constraint, term and group lists c_l, p_l and b_l, all
// shared globals that each test fills through the fixture's helpers or the lists' own add calls.
// The tests check slot bounds, what clear and reset_sampler_state keep or reset, and how
// replace_refs renumbers references. The walks in model_walks are fixed by t_l.setup() or by a
// later constraint check, and changing the lists drops them again. The curve hook installed by
// install_sampler_hooks reads an element's current value each time it is called, and
// reset_sampler_state removes it.
constexpr double U = undefined_value;

class ElementList : public QuilmTest {};

TEST_F(ElementList, SlotsAndTheirBounds) {
  struct Case {
    int n;
    int result;
    int n_slots;
  };
  // With 7999 added, n_slots becomes 8000; 8000 and -1 are refused and leave it unchanged, and
  // adding the lower slot 3 does not lower it.
  const Case cases[] = {{7999, 1, 8000}, {8000, 0, 8000}, {-1, 0, 8000}, {3, 1, 8000}};
  for (const Case& k : cases) {
    EXPECT_EQ(t_l.addat(k.n), k.result) << k.n;
    EXPECT_EQ(t_l.n_slots, k.n_slots) << k.n;
  }
  EXPECT_EQ(t_l.t(7999)->element_no, 7999);
  // A second addat leaves the element as it was.
  t_l.t(3)->gap = 12;
  CTimeSample* first = t_l.t(3);
  // A second addat on a filled slot returns 0 and keeps the same object with its fields, here gap
  // 12.
  EXPECT_EQ(t_l.addat(3), 0);
  EXPECT_EQ(t_l.t(3), first);
  EXPECT_EQ(t_l.t(3)->gap, 12);
  EXPECT_EQ(element(3), first);
  // Empty slots read as nothing.
  for (int n : {4, 0, -5, 8000, 9000}) {
    EXPECT_EQ(element(n), nullptr) << n;
    EXPECT_EQ(t_l.exists(n), 0) << n;
    EXPECT_EQ(t_l.value(n), U) << n;
    EXPECT_EQ(t_l.upperlimit(n), U) << n;
    EXPECT_EQ(t_l.lowerlimit(n), U) << n;
    EXPECT_EQ(t_l.calculated(n), 0) << n;
    EXPECT_EQ(t_l.sampled(n), 0) << n;
  }
  // Slot 0 holds the start-up curve, but no reference means it: 0 is none.
  EXPECT_EQ(t_l.addat(0), 1);
  EXPECT_EQ(element(0), nullptr);
}

TEST_F(ElementList, ClearKeepsTheRunsFields) {
  t_l.addat(5);
  t_l.addat(9);
  t_l.n_order = 2;
  // Every counter is set to a non-zero value so that a reset by clear can be told apart from a
  // field that clear leaves alone.
  t_l.accepted = t_l.pass_accepted = t_l.rejected = t_l.target = 10;
  t_l.min_convergence = 0.5;
  t_l.accepted_total = 10;
  t_l.early = 0;
  t_l.max_target = 99;
  t_l.ensembles_written = 4;
  // clear empties the slots, zeroes n_slots, n_order and the counters and sets min_convergence
  // back to 1, but leaves early, max_target and ensembles_written as they were.
  t_l.clear();
  for (int n = 0; n < max_model_entries; ++n) ASSERT_EQ(t_l.exists(n), 0);
  EXPECT_EQ(t_l.items[5], nullptr);
  EXPECT_EQ(t_l.n_slots, 0);
  EXPECT_EQ(t_l.n_order, 0);
  EXPECT_EQ(t_l.accepted + t_l.pass_accepted + t_l.rejected + t_l.target, 0);
  EXPECT_EQ(t_l.min_convergence, 1.0);
  EXPECT_EQ(t_l.accepted_total, 0.0);
  EXPECT_EQ(t_l.early, 0);
  EXPECT_EQ(t_l.max_target, 99);
  EXPECT_EQ(t_l.ensembles_written, 4);
  // The fixture's reset restores them.
  p_l.kde_terms = 3;
  trialno = 50;
  mcmc_groups = 2;
  reset_sampler_state();
  EXPECT_EQ(t_l.early, 1);
  EXPECT_EQ(t_l.max_target, 0);
  EXPECT_EQ(t_l.ensembles_written, 0);
  EXPECT_EQ(p_l.kde_terms, 0);
  EXPECT_EQ(trialno, 0);
  EXPECT_EQ(mcmc_groups, default_mcmc_groups);
}

TEST_F(ElementList, ReplaceRefsRenumbersEveryElement) {
  t_l.addat(1);
  t_l.addat(2);
  t_l.t(1)->param.add(7);
  t_l.t(2)->param.add(7);
  t_l.t(2)->param.add(8);
  // The result counts the references replaced: one 7 in each element gives 2, and the 8 is left as
  // it was.
  EXPECT_EQ(t_l.replace_refs(7, 9), 2);
  EXPECT_EQ(t_l.t(1)->param.index_value(0), 9);
  EXPECT_EQ(t_l.t(2)->param.index_value(0), 9);
  EXPECT_EQ(t_l.t(2)->param.index_value(1), 8);
}

TEST_F(ElementList, CurveFunctionsReadTheCurrentState) {
  EXPECT_EQ(sampled_parameter_hook, nullptr);
  install_sampler_hooks();
  EXPECT_EQ(sampled_parameter_hook, &sampled_parameter);
  t_l.addat(12);
  CTimeSample* e = t_l.t(12);
  e->type = time_number;
  e->current_value = 0.3;
  double v = 0;
  // The hook reads current_value at each call, so a later move shows up at once; for an unknown
  // element or an undefined value it returns 0 and leaves v at its last value.
  EXPECT_EQ(sampled_parameter_hook(12, &v), 1);
  EXPECT_EQ(v, 0.3);
  e->current_value = 0.7;  // a move: the hook follows it
  EXPECT_EQ(sampled_parameter_hook(12, &v), 1);
  EXPECT_EQ(v, 0.7);
  EXPECT_EQ(sampled_parameter_hook(13, &v), 0);
  EXPECT_EQ(v, 0.7);
  e->current_value = undefined_value;  // no value yet: the curve keeps its own draw
  EXPECT_EQ(sampled_parameter_hook(12, &v), 0);
  EXPECT_EQ(v, 0.7);
  reset_sampler_state();
  EXPECT_EQ(sampled_parameter_hook, nullptr);
}

class ModelLists : public QuilmTest {
 protected:
  CTimeSample* at(int n, double x) { return sampled_at(n, x); }
};

TEST_F(ModelLists, ConstraintStorageAndCheck) {
  CTimeSample* a = at(1, 10);
  CTimeSample* b = at(2, 10);
  a->gap = 4;
  CConstraint* c = c_l.add(1, 2);
  ASSERT_NE(c, nullptr);
  // The new constraint takes its gap from the earlier element when it is added; with gerror set,
  // the gap taken is 0.
  EXPECT_EQ(c->gap, 4);
  EXPECT_EQ(c_l.add(1, 2), c);  // one constraint per pair
  EXPECT_EQ(c_l.count, 1);
  a->gerror = 1;  // a gap with an error is not a hard gap
  EXPECT_EQ(c_l.add(1, 3)->gap, 0);
  c->gap = 0;
  struct Case {
    double va, vb;
    int ta, tb;  // transition values (0 none)
    int op;      // op of both ends
    double gap;
    int ok;
  };
  // Gap 4 needs a difference of more than 4, so 10 to 14 fails. Between boundaries with transition
  // values 10 and 20, the later value must exceed the earlier by more than 15: 25.5 passes and 25
  // fails. For plain elements the earlier value 10 is reduced by the mean 15 to -5, which 0.5
  // exceeds and -5 does not.
  const Case cases[] = {
      {10, 10, 0, 0, op_unknown, 0, 0},  // equal values fail: strict
      {10, 11, 0, 0, op_unknown, 0, 1},
      {10, 14, 0, 0, op_unknown, 4, 0},
      {U, 11, 0, 0, op_unknown, 0, 0},
      {10, 25.5, 10, 20, op_boundary, 0, 1},  // more than 15 between boundaries
      {10, 25, 10, 20, op_boundary, 0, 0},
      {10, 0.5, 10, 20, op_unknown, 0, 1},  // element pair: reduced by the mean 15
      {10, -5, 10, 20, op_unknown, 0, 0},
  };
  at(3, 0);
  at(4, 0);
  for (const Case& k : cases) {
    a->current_value = k.va;
    b->current_value = k.vb;
    t_l.t(3)->current_value = k.ta;
    t_l.t(4)->current_value = k.tb;
    a->transition = k.ta ? 3 : 0;
    b->transition = k.tb ? 4 : 0;
    a->op = b->op = k.op;
    c->gap = k.gap;
    EXPECT_EQ(c->check_constraint(), k.ok) << k.va << " " << k.vb;
  }
  // A constraint whose earlier end is 0 names no element, and its check returns 1.
  CConstraint off(0, 2);
  EXPECT_EQ(off.check_constraint(), 1);
  c_l.clear();
  EXPECT_EQ(c_l.count, 0);
  EXPECT_EQ(c_l.items[0], nullptr);
}

TEST_F(ModelLists, WalksAreFixedBySetUpAndGoWithWhateverChangesTheLists) {
  // Two dates in order, in a group of their own.
  auto model = [this] {
    reset_sampler_state();
    at(1, 10);
    at(2, 20);
    c_l.add(1, 2);
    b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary);
  };
  model();
  // The walks hold one check for the one constraint, element 1's single later neighbour, and the
  // one group.
  t_l.setup();
  EXPECT_TRUE(model_walks.fixed);
  EXPECT_EQ(model_walks.checks.size(), 1u);
  EXPECT_EQ(t_l.t(1)->later_neighbours.size(), 1u);
  EXPECT_EQ(model_walks.groups.size(), 1u);
  struct Case {
    const char* what;
    void (*change)();
    bool drops;
  };
  // Changes that add, remove or renumber entries drop the walks. Adding an element or constraint
  // that is already there, or adding a term, leaves them fixed.
  const Case cases[] = {
      {"an element added", [] { t_l.addat(7); }, true},
      {"a constraint added", [] { c_l.add(2, 1); }, true},
      {"a group added", [] { b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary); }, true},
      {"the elements cleared", [] { t_l.clear(); }, true},
      {"the constraints cleared", [] { c_l.clear(); }, true},
      {"the groups cleared", [] { b_l.clear(); }, true},
      {"the groups weeded", [] { b_l.weed_groups(); }, true},
      {"the elements renumbered", [] { t_l.replace_refs(1, 3); }, true},
      {"the constraints renumbered", [] { c_l.replace_refs(1, 3); }, true},
      {"the groups renumbered", [] { b_l.replace_refs(1, 3); }, true},
      {"an element there already", [] { t_l.addat(1); }, false},
      {"a constraint there already", [] { c_l.add(1, 2); }, false},
      {"a term added", [] { p_l.add(PropLikelihood, 1, 0, 0); }, false},
  };
  for (const Case& k : cases) {
    model();
    EXPECT_FALSE(model_walks.fixed) << k.what;
    // A check finds them dropped and resolves them.
    EXPECT_EQ(c_l.check_constraints(0), 1) << k.what;
    ASSERT_TRUE(model_walks.fixed) << k.what;
    k.change();
    EXPECT_EQ(model_walks.fixed, !k.drops) << k.what;
  }
}

// Renumbering an element reaches every list of the model, and the walks go
// with the old numbers.
TEST_F(ModelLists, ModelReplaceRenumbersEveryList) {
  at(1, 10);
  at(2, 20);
  at(3, 30)->param.add(2);
  c_l.add(2, 3);
  CProportion* t = p_l.add(PropLikelihood, 2, 0, 0);
  CBoundaryGroup* g = b_l.add(2, 1, 0, op_ordered_group, op_boundary, op_boundary);
  g->add(2);
  t_l.setup();
  ASSERT_TRUE(model_walks.fixed);
  // Element 2 becomes 5 in element 3's parameter, in the constraint's earlier end, in the term's
  // element entry and in the group's start and contents; the renumbering also drops the walks.
  model_replace(2, 5);
  EXPECT_EQ(t_l.t(3)->param.index_value(0), 5);
  EXPECT_EQ(c_l.c(0)->earlier, 5);
  EXPECT_EQ(c_l.c(0)->later, 3);
  EXPECT_EQ(t->param[term_entry_element], 5);
  EXPECT_EQ(g->start, 5);
  EXPECT_EQ(g->contents.index_value(0), 5);
  EXPECT_FALSE(model_walks.fixed);
}

TEST_F(ModelLists, FullListsRefuse) {
  at(1, 0);
  // Each list holds max_model_entries entries, and the next add returns nullptr; the later ends
  // 10000+i make every pair distinct.
  for (int i = 0; i < max_model_entries; ++i) ASSERT_NE(c_l.add(1, 10000 + i), nullptr);
  EXPECT_EQ(c_l.add(1, 2), nullptr);
  for (int i = 0; i < max_model_entries; ++i) ASSERT_NE(p_l.add(PropGaussianGap, 0, 1, i), nullptr);
  EXPECT_EQ(p_l.add(PropGaussianGap, 0, 1, 2), nullptr);
  // term_entry_self holds the term's own index in the list.
  EXPECT_EQ(p_l.p(max_model_entries - 1)->param[term_entry_self], max_model_entries - 1);
  for (int i = 0; i < max_model_entries; ++i)
    ASSERT_NE(b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary), nullptr);
  EXPECT_EQ(b_l.add(1, 2, 0, op_ordered_group, op_boundary, op_boundary), nullptr);
  EXPECT_EQ(b_l.b(17)->index, 17);
}

TEST_F(ModelLists, TermAndGroupStorage) {
  // Adding a kernel-density term sets its kind to term_kde_model and raises kde_terms; k starts at
  // 1 and outlier_shift starts undefined.
  CProportion* t = p_l.add(LnPropKDE, 1, 2, 3);
  EXPECT_EQ(t->kind, term_kde_model);
  EXPECT_EQ(t->param[0], 1);
  EXPECT_EQ(t->param[2], 3);
  EXPECT_EQ(t->n(), 1);
  EXPECT_EQ(t->k, 1.0);
  EXPECT_EQ(t->outlier_shift, U);
  EXPECT_EQ(p_l.kde_terms, 1);
  p_l.log_mode = prob_log;
  p_l.total = 3;
  // clear resets count, total and log_mode, but kde_terms lasts over the statements of a run.
  p_l.clear();
  EXPECT_EQ(p_l.count, 0);
  EXPECT_EQ(p_l.log_mode, prob_linear);
  EXPECT_EQ(p_l.total, 0);
  EXPECT_EQ(p_l.kde_terms, 1);  // kept over the statements of a run

  CBoundaryGroup* g = b_l.add(1, 2, 3, op_ordered_group, op_boundary, op_boundary_ramp);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->index, 0);
  EXPECT_EQ(g->parent, 3);
  EXPECT_EQ(g->end_op, op_boundary_ramp);
  EXPECT_EQ(g->k, U);
  // add and associate ignore an entry that is already there, so each set counts 1.
  g->add(5);
  g->add(5);
  g->associate(6);
  g->associate(6);
  EXPECT_EQ(g->contents.count(), 1);
  EXPECT_EQ(g->associations.count(), 1);
  // A group's index is its slot, so the second group added gets 1.
  EXPECT_EQ(b_l.add(0, 0, 0, op_likelihood_product, op_unknown, op_unknown)->index, 1);
  b_l.clear();
  EXPECT_EQ(b_l.count, 0);
}

}  // namespace
