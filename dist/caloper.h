// Distribution algebra, statistics, the chi-square and agreement tests, and
// the random numbers of the whole program.
//
// Operations take arrays by pointer; an operation "in place" changes its
// argument; a returned array belongs to the caller. Failures are reported
// through `error` (level 2 warnings with `oper_comment` as detail) and give
// the failure value stated at each function; nothing is thrown.
#pragma once

#include <cstdint>

#include "dist/arrayalg.h"

// ---------------------------------------------------------------------------
// Process-wide state. reset_caloper_state() restores the defaults (empty
// oper_comment; generator reseeded from QUILM_SEED or the clock) for tests.
//
//   oper_comment[80]   name of the item being worked on; detail of every warning
//   ttestlevel[25]     [0] 1.157 (rise of the 5% value per df beyond 24);
//                      [1..24] 5% critical values of chi-square for 1..24 df
//   the generator      xoshiro256** state, seeded once per run by init_caloper:
//                      from the environment variable QUILM_SEED when set (a
//                      testing aid giving repeatable runs), else from the clock
// ---------------------------------------------------------------------------
constexpr int max_oper_comment = 79;
// Cell products that one sum or difference of distributions (find_shift) may
// take, about a second's work; wider operands are put on a coarser grid.
constexpr double max_shift_work = 1e9;
extern char oper_comment[max_oper_comment + 1];
extern const double ttestlevel[25];

void reset_caloper_state();
// Copies text (cut at 79 characters) into oper_comment; null clears it.
void set_oper_comment(const char* text);

// ---------------------------------------------------------------------------
// Element operations (arguments by pointer; acc is the accumulator).
// ---------------------------------------------------------------------------
void map_exp(double* dst, double* src);                   // dst := exp(-src/2)
void sum_integrate(double* v, double* acc);               // v += acc; acc := v
void do_differentiate(double* v, double* acc);            // v -= acc; acc := old v
void fact(double* v, double* w);                          // v *= w
void adder(double* v, double* w);                         // v += w
void cross_integrate(double* acc, double* a, double* b);  // acc += a b
void find_max(double* acc, double* v);
void find_min(double* acc, double* v);
void do_sum(double* acc, double* v);
void do_sumsqr(double* acc, double* v);
void do_assign(double* dst, double* src);
void cross_overlap(double* acc, double* a, double* b);  // acc += sqrt(a b), a, b > 0

// ---------------------------------------------------------------------------
// Operand check and the algebra.
// ---------------------------------------------------------------------------

// 1 when a may be operated on. Null: warning 403; no cells (constant arrays
// included): warning 404; both with oper_comment as detail, result 0. 0
// without a message when a has no cell storage and need_values != 0.
int test(const realarray* a, int need_values);

// In place: every cell v := exp(-v/2). Form 5 becomes form 1 (centre, width
// kept); any other array ends as form 0. Null is ignored.
void var_prob(realarray* a);
// In place cumulative sum (n = 1 upwards, n = -1 downwards) scaled to end at
// 1, start moved by n x resolution / 2, form 0, marked cumulative.
void integrate(realarray* a, int n);
// In place difference of successive visited cells, normalised, start moved
// back by n x resolution / 2; no longer cumulative.
void differentiate(realarray* a, int n);
// a := a x b cell by cell on the union grid; b untouched; no normalisation.
void multiply(realarray* a, realarray* b);
// Adds b, scaled to unit area, to the running sum s. Returns the new sum
// (s itself, or a new copy of b when s was null), or b itself when s fails test.
realarray* addto(realarray* s, realarray* b);
// Every cell x f; form 0. Nothing when test fails. A non-finite f is refused.
void factor(realarray* a, double f);
// Scales a plain table to a maximum of 1; all zero: warning 404. A table
// failing `test` (null: warning 403) or with an analytic form is left alone.
void normalise(realarray* a);
double arp_max(realarray* a);  // largest cell (at least 0); 0 when test fails
double arp_min(realarray* a);  // smallest cell; 0 when test fails
double sum(realarray* a);      // area: sum of cells x resolution; 0 when test fails
double sumsqr(realarray* a);   // sum of squared cells x resolution; 0 when test fails
// Integral of a x b over the union grid at the finer width; 0 unless both pass test.
double overlap_integral(realarray* a, realarray* b);
// overlap^2 / (sum of a^2 x sum of b^2), the sums of squares taken over the
// overlap's samples (on one common grid: sumsqr(a) sumsqr(b)); between 0 and
// 1, 1 for proportional arrays. 0 when either fails test or the product of
// the sums of squares is not positive.
double convergence(realarray* a, realarray* b);
// Mixture (1 - f) a + f b of unit-area a and b, normalised to peak 1. Callers
// store the returned pointer in place of a (a may be freed and replaced).
realarray* add_prop(realarray* a, realarray* b, double f);
// Distribution of a + b (sign > 0) or a - b (sign <= 0) of independent
// quantities. New array, or null when an operand fails test, the grid cannot
// be made or the work file is found missing (interruption).
realarray* find_shift(realarray* a, realarray* b, int sign);
// Distribution of x y. New array or null.
realarray* arp_mult(realarray* x, realarray* y);
// Distribution of 1/x; null when x touches or straddles 0.
realarray* arp_inv(realarray* x);
// Distribution of x / y; null when y touches or straddles 0.
realarray* arp_divide(realarray* x, realarray* y);
// Distribution of a x f, f with standard uncertainty err. New array or null.
realarray* find_mult(realarray* a, double f, double err);

// Statistics of the cell times weighted by the cells; 0 when test fails.
double find_mean(realarray* a);
double find_sigma(realarray* a);
double find_median(realarray* a);

// ---------------------------------------------------------------------------
// Random numbers.
// ---------------------------------------------------------------------------

// Seeds the generator once per run (QUILM_SEED or the clock). Returns 1.
int init_caloper();
// Uniform in (0, 1) with 53 bits of resolution: never 0, never 1.
double real_random();
// The uniform in (0, 1) that 64 random bits give (their top 53 bits).
double unit_uniform(uint64_t bits);
// Uniform in (0, f).
double norm_random(double f);
// Standard normal deviate restricted to (-3, 3).
double randsd();
// Inverse error function; 0 for |x| >= 1 or when the iteration does not settle.
double ErfInverse(double x);
double real_random_norm();
double norm_random_norm(double f);

// ---------------------------------------------------------------------------
// Tests.
// ---------------------------------------------------------------------------

// 5% critical value of chi-square for df degrees of freedom (0 for df <= 0).
double t_level(int df);
// Chi-square test of n combined values with statistic T. 1 passed, 0 failed
// (warning 407). oper_comment is cleared.
int ttestval(int n, double T);
// Agreement threshold in percent: 60 for n = 0; 70.71/sqrt(n) for n > 0;
// overall agreement of -n items for n < 0.
double a_level(int n);
// Agreement test of A (percent). 1 passed, 0 failed (warning 416).
// oper_comment is cleared.
int atestval(int n, double A);

// ---------------------------------------------------------------------------
// Small helpers. The C library's round (halves away from zero) is the
// program's `round`; log_gamma is its ln Gamma, defined for every argument.
// ---------------------------------------------------------------------------
double sqrtsqr(double a, double b);
double fabs_greater(double x, double y);
// ln Gamma(x) by the Stirling series; 1e308 for x <= 0, 0 for x = 1 or 2.
double log_gamma(double x);
