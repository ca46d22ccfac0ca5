// The builder of the sampler's model: turns a statement's numbered and
// calculated element tree into the four model lists of mcmc/calMCMC.h (one
// sampled element per modelled element in t_l at its own number, with its
// calculator and parameters; the likelihood and prior terms in p_l; the
// ordering constraints in c_l; the boundary groups in b_l), runs the set-up
// of the lists and writes the model reports.
//
// The operations work on an element e of the tree (model/calstruc.h); they
// use its effective op throughout, unless the raw op is named. Sample n is
// the element of t_l at number n. The classification predicates that the
// tree already has (constrainable, semi_constrainable, contains_constrainable,
// contains_semiconstrainable, contains_outliers, last_constrainable,
// is_boundary, is_ordered, next_boundary, previous_boundary) are members of
// CDateGroup; the builder's own operations are the functions below.
#pragma once

class CDateGroup;

// ---------------------------------------------------------------------------
// Process-wide state. reset_calbuild_state() clears it for test fixtures.
//
//   build_list_full   1 once an add to a model list failed while the current
//                     statement's model was built (cleared by
//                     create_global_model at its start)
// Within one create_model call the open boundary group, the span start and
// end boundaries and two counters are local to that call.
// ---------------------------------------------------------------------------
extern int build_list_full;
void reset_calbuild_state();

// 1 for elements that get a sampled element of their own, as the operation
// table says (op_is_modelled: items, derived elements, pairs and boundaries,
// the groups that hold no value, the settings that need sampling), and a
// Poisson deposition model with a param_element; 0 for an element left out.
int modellable(CDateGroup* e);
// 1 for groups; products of likelihoods (plain and shifted); an expression
// node unless its parent is such a product and it has a distribution in
// likelihood_memory.
int contains_modellable(CDateGroup* e);
// 1 when e or a descendant has number != own_number.
int calc_has_references(CDateGroup* e);

// For each child of e: a constrainable child not of class 2 adds its number
// to sample n's param (unique) and counts 1; else a child containing a
// constrainable element adds the count of its own constrainable_parameters.
// Returns the count.
int constrainable_parameters(CDateGroup* e, int n);
// Appends every child's number to the param of sample e->number; returns the count.
int calc_parameters(CDateGroup* e);

// Ordering constraints: s before o (define_constraint), from s onwards
// through the enclosing ordered groups (find_constraints_from; start null
// means s itself), and over a container's children (find_constraints).
// Constraints, Gaussian-gap terms and interval parameters go to the lists;
// they return nothing: a full list is noted in build_list_full.
void define_constraint(CDateGroup* s, CDateGroup* o);
void find_constraints_from(CDateGroup* s, CDateGroup* start);
void find_constraints(CDateGroup* e);

// Builds e and, recursively, its children; g is the b_l index of e's boundary
// group, or no_group (-1). Returns 0 for a curve that is a reference and for a
// container with modelled children but no children at all, else 1.
int create_model(CDateGroup* e, int g);
// For g != -1: adds e's own number to group g's associations when e is
// modellable and constrainable or a boundary; a group other than a container
// with modelled children passes the call to every child.
void associate(CDateGroup* e, int g);

// Marks as left out (CDateGroup::left_out) every element of the tree from top
// that can have no value: the elements of a loop of elements that refer to
// each other (warning 325 naming them); a text where a value belongs (346); an
// item whose distribution could not be made, and a Sample, Density_At, or
// First, Last or Span of its own dates that the calculation gave none (347);
// and those that use a name or element without a value (326 naming each that
// has a name of its own). They are not modelled, constrained or grouped, so
// the rest of the model samples. A calculation cut short leaves out nothing
// more than the pairs whose names were not found (left out since the numbering).
void leave_out_elements_without_value(CDateGroup* top);

// Builds the whole model of a statement from its top element: sample 0 for
// the start-up curve, the elements without a value left out, create_model, find_constraints, setup of t_l, and the
// reports of t_l, c_l, b_l, p_l when any constraint, group or term exists or
// the model is to be sampled all the same.
// Returns 1 when the model has a constraint, group or term; 0 when it has
// none, or when a model list became full (one warning; the lists hold a
// partial model that must not be sampled).
int create_global_model(CDateGroup* top);
