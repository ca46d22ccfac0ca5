// Renumbering of an element throughout the model. On its own so that a
// program that never renumbers does not link the lists' renumbering walks.
#include "mcmc/calMCMC.h"

void model_replace(int from, int to) {
  b_l.replace_refs(from, to);
  c_l.replace_refs(from, to);
  t_l.replace_refs(from, to);
  p_l.replace_refs(from, to);
}
