// Distribution algebra, statistics, tests and random numbers.
#include "dist/caloper.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "runtime/calerror.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

char oper_comment[max_oper_comment + 1] = "";

const double ttestlevel[25] = {1.157,  // rise per df beyond 24
                               3.841,  5.991,  7.815,  9.488,  11.070, 12.592, 14.067, 15.507,
                               16.919, 18.307, 19.675, 21.026, 22.362, 23.685, 24.996, 26.296,
                               27.587, 28.869, 30.144, 31.410, 32.671, 33.924, 35.172, 36.415};

static void seed_generator();

void reset_caloper_state() {
  oper_comment[0] = 0;
  seed_generator();
}

void set_oper_comment(const char* text) {
  if (!text) {
    oper_comment[0] = 0;
    return;
  }
  std::snprintf(oper_comment, sizeof oper_comment, "%s", text);
}

static void clear_comment() { oper_comment[0] = 0; }

// ---------------------------------------------------------------------------
// Element operations
// ---------------------------------------------------------------------------

void map_exp(double* dst, double* src) {
  // A misfit is never negative in practice; the exponent is capped so that a
  // stray negative one cannot overflow.
  double e = -0.5 * *src;
  if (e > 700.0) e = 700.0;
  *dst = std::isnan(e) ? 0.0 : std::exp(e);
}
void sum_integrate(double* v, double* acc) {
  *v += *acc;
  *acc = *v;
}
void do_differentiate(double* v, double* acc) {
  const double old = *v;
  *v -= *acc;
  *acc = old;
}
void fact(double* v, double* w) { *v *= *w; }
void adder(double* v, double* w) { *v += *w; }
void cross_integrate(double* acc, double* a, double* b) { *acc += *a * *b; }
void find_max(double* acc, double* v) {
  if (*v > *acc) *acc = *v;
}
void find_min(double* acc, double* v) {
  if (*v < *acc) *acc = *v;
}
void do_sum(double* acc, double* v) { *acc += *v; }
void do_sumsqr(double* acc, double* v) { *acc += *v * *v; }
void do_assign(double* dst, double* src) { *dst = *src; }
void cross_overlap(double* acc, double* a, double* b) {
  if (*a > 0.0 && *b > 0.0) *acc += std::sqrt(*a) * std::sqrt(*b);
}

// ---------------------------------------------------------------------------
// Operand check and algebra
// ---------------------------------------------------------------------------

int test(const realarray* a, int need_values) {
  if (!a) return warn_fail(0, txt_no_distribution, oper_comment);
  if (a->count == 0) return warn_fail(0, txt_no_values, oper_comment);
  if (!a->values && need_values) return 0;
  return 1;
}

void var_prob(realarray* a) {
  if (!a) return;
  const int form = a->form;
  const double centre = a->centre, width = a->width;
  map(map_exp, a, a);
  if (form == form_chi_square_normal && a->resolution != 0.0) {
    a->form = form_normal;
    a->centre = centre;
    a->width = width;
  }
}

void integrate(realarray* a, int n) {
  if (n == 0 || !test(a, 1)) return;
  const double r = a->resolution;
  const double total = trans(sum_integrate, a, 0.0, n * r);
  if (total != 0.0 && std::isfinite(total)) factor(a, 1.0 / total);
  a->start += n * r / 2.0;
  a->form = form_table;
  a->cumulative = n > 0 ? 1 : -1;
}

void differentiate(realarray* a, int n) {
  if (n == 0 || !test(a, 1)) return;
  const double r = a->resolution;
  trans(do_differentiate, a, 0.0, n * r);
  a->cumulative = 0;
  normalise(a);
  a->start -= n * r / 2.0;
}

void multiply(realarray* a, realarray* b) {
  realarray* copy = makecopy(b);
  // A product of two cumulative (or two survival) arrays is still one;
  // anything else is not. A constant a takes b's kind.
  int cum = 0;
  if (a && copy)
    cum = (a->resolution == 0.0) ? copy->cumulative
                                 : (a->cumulative == copy->cumulative ? a->cumulative : 0);
  align(a, copy);
  align(copy, a);
  if (test(copy, 1) && test(a, 0)) {
    map(fact, a, copy);
    a->cumulative = cum;
    clear_comment();
  }
  lose(copy);
}

realarray* addto(realarray* s, realarray* b) {
  align(s, b);
  if (!test(b, 1)) return s;
  const double sb = sum(b);
  if (sb == 0.0 || !std::isfinite(sb)) return s;
  factor(b, 1.0 / sb);
  if (!s) {
    s = makecopy(b);
  } else {
    map(adder, s, b);
  }
  normalise(b);
  if (s && test(s, 1)) {
    clear_comment();
    return s;
  }
  return b;
}

void factor(realarray* a, double f) {
  if (!test(a, 1) || !std::isfinite(f)) return;
  trans(fact, a, f, a->resolution);
}

void normalise(realarray* a) {
  if (!test(a, 1) || a->form != form_table) return;
  const double m = arp_max(a);
  if (m == 0.0) {
    warn(txt_no_values, oper_comment);
    return;
  }
  if (m != 1.0) factor(a, 1.0 / m);
}

double arp_max(realarray* a) {
  if (!test(a, 1)) return 0.0;
  return fold(folder1{0.0, find_max}, a, 0.0);
}

double arp_min(realarray* a) {
  if (!test(a, 1)) return 0.0;
  return fold(folder1{1e100, find_min}, a, 0.0);
}

double sum(realarray* a) {
  if (!test(a, 1)) return 0.0;
  return fold(folder1{0.0, do_sum}, a, 1.0);
}

double sumsqr(realarray* a) {
  if (!test(a, 1)) return 0.0;
  return fold(folder1{0.0, do_sumsqr}, a, 1.0);
}

double overlap_integral(realarray* a, realarray* b) {
  if (!test(a, 1) || !test(b, 1)) return 0.0;
  return foldcross(folder2{0.0, cross_integrate}, a, b, 1.0);
}

// Squares of the first and of the second value, for sums of squares taken
// over the samples of an overlap.
static void cross_square_first(double* acc, double* a, double*) { *acc += *a * *a; }
static void cross_square_second(double* acc, double*, double* b) { *acc += *b * *b; }

double convergence(realarray* a, realarray* b) {
  if (!test(a, 1) || !test(b, 1)) return 0.0;
  const double o = overlap_integral(a, b);
  // The sums of squares are taken over the very samples of the overlap (the
  // union of both spans at the finer width, each array continued flat beyond
  // its ends), which on one common grid are sumsqr(a) and sumsqr(b). The
  // ratio is then a squared cosine and cannot exceed 1; with each array's own
  // sum of squares, a pass histogram on a shorter or shifted grid, or with a
  // filled end cell, could read as far better than perfect agreement.
  const double p = foldcross(folder2{0.0, cross_square_first}, a, b, 1.0) *
                   foldcross(folder2{0.0, cross_square_second}, a, b, 1.0);
  if (!(p > 0.0) || !std::isfinite(p)) return 0.0;
  const double c = o * o / p;
  if (!std::isfinite(c)) return 0.0;
  return c < 1.0 ? c : 1.0;  // rounding only
}

realarray* add_prop(realarray* a, realarray* b, double f) {
  align(a, b);
  if (!test(b, 1)) return a;
  if (test(a, 1)) {
    const double g = sum(a), h = sum(b);
    if (h == 0.0) return a;
    if (g != 0.0) {
      factor(b, f / h);
      factor(a, (1.0 - f) / g);
      map(adder, a, b);
      normalise(a);
      normalise(b);
      if (test(a, 1)) {
        clear_comment();
        return a;
      }
      return b;
    }
  }
  lose(a);
  return makecopy(b);
}

// Where value(x, .) may differ from 0 for a plain table with cells: an end
// cell of 0 bounds it on that side (no flat continuation of a non-zero value).
// An operand with an analytic form is bounded the same way: its end cells are
// 0 only where trimming found it below a millionth of its peak, and its tail
// beyond them is taken as 0.
static void table_support(const realarray* x, double* lo, double* hi) {
  *lo = -HUGE_VAL;
  *hi = HUGE_VAL;
  if (x->values[0] == 0.0) *lo = x->start;
  if (x->values[x->count - 1] == 0.0) *hi = x->start + double(x->count - 1) * x->resolution;
}

// The value of x at t as the overlap sums read it: for an analytic form what
// a ring slot holds (`pvalue`: the stored cell on the grid, elsewhere the
// shape), for a table its interpolated value.
static inline double ring_read(const realarray* x, double t) {
  if (analytic_form(x->form)) {
    const long i = on_grid_cell(x, t);
    return i >= 0 ? x->values[i] : form_value(x, t);
  }
  return table_value(x, t);
}

// Sum of x[i] y[i] for i < n (four running sums, so the products overlap).
static double cell_products(const double* x, const double* y, long n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  for (; i < n; ++i) s0 += x[i] * y[i];
  return (s0 + s1) + (s2 + s3);
}

// x put on a coarser grid of cell width step (at least x's own): each new
// cell is the mean of the old cells nearest to it, so a narrow peak keeps its
// weight however coarse the cells. One spare cell at each end carries x's end
// value (0 for a bounded table). Unchanged when the new grid cannot be made.
static void coarsen(realarray* x, double step) {
  if (!(step > x->resolution) || x->count == 0) return;
  const double n = std::ceil(x->size / step) + 2.0;
  realarray* g = make(x->start - step, n * step - step / 20.0, step);
  if (!g || g->count < 3) {
    lose(g);
    return;
  }
  std::vector<double> weight(g->count, 0.0);
  for (uint32_t i = 0; i < x->count; ++i) {
    const double t = x->start + double(i) * x->resolution;
    double j = std::floor((t - g->start) / step + 0.5);
    if (j < 1.0) j = 1.0;
    if (j > double(g->count - 2)) j = double(g->count - 2);
    g->values[uint32_t(j)] += x->values[i];
    weight[uint32_t(j)] += 1.0;
  }
  for (uint32_t j = 1; j + 1 < g->count; ++j)
    if (weight[j] > 0.0) g->values[j] /= weight[j];
  g->values[0] = x->values[0];
  g->values[g->count - 1] = x->values[x->count - 1];
  std::swap(x->values, g->values);
  std::swap(x->count, g->count);
  x->start = g->start;
  x->resolution = g->resolution;
  x->size = double(x->count) * x->resolution;
  x->form = form_table;
  x->centre = x->width = x->dof = 0.0;
  lose(g);
}

realarray* find_shift(realarray* a, realarray* b, int sign) {
  if (!test(a, 1) || !test(b, 1)) return nullptr;
  owned_array A(makecopy(a)), B(makecopy(b));
  if (!A || !B) return nullptr;
  shrink(A.get(), 1e-6, 0, 0);
  shrink(B.get(), 1e-6, 0, 0);
  if (sign > 0) stretch(B.get(), -1.0);
  // Every result cell sums the products of the narrower operand's cells: on
  // wide grids that is minutes for one statement. Beyond max_shift_work
  // products both operands go onto one coarser grid that keeps the work
  // within it (a result of a few ten thousand cells still).
  {
    const double fine = greater(A->resolution, B->resolution);
    const double span = A->size + B->size, narrow = lesser(A->size, B->size);
    const double need = std::sqrt(span * narrow / max_shift_work);
    if (std::isfinite(need) && need > fine) {
      coarsen(A.get(), need);
      coarsen(B.get(), need);
    }
  }
  const double lo = A->start - B->start - B->size;
  const double span = A->size + B->size;
  const double step = greater(A->resolution, B->resolution);
  owned_array R(make(lo, span + 2.0 * step, step));
  if (!R || R->count == 0) return nullptr;
  // When the result had to be coarsened its own cell width places the shifts.
  const double rstep = R->resolution;
  startworking(quilm_string(sign > 0 ? txt_work_sum : txt_work_difference));
  const double B0 = B->start;
  const double st = lesser(A->resolution, B->resolution);
  double alo, ahi;
  table_support(A.get(), &alo, &ahi);
  // Operands on one grid with empty ends (the usual case): each shift puts
  // B's cells exactly on A's, and the overlap is a sum of cell products.
  const long nA = long(A->count), nB = long(B->count);
  const bool same_grid = A->resolution == B->resolution && rstep == A->resolution &&
                         A->values[0] == 0.0 && A->values[nA - 1] == 0.0 && B->values[0] == 0.0 &&
                         B->values[nB - 1] == 0.0;
  char msg[300];
  for (uint32_t l = 0; l < R->count; ++l) {
    const double d = lo + double(l) * rstep;
    newstart(B.get(), B0 + d);
    double acc = 0.0;
    if (same_grid) {
      // B's cell k lies on A's cell l - nB + k.
      const long k0 = nB - long(l) > 0 ? nB - long(l) : 0;
      const long k1 = nA + nB - long(l) < nB ? nA + nB - long(l) : nB;
      if (k1 > k0) acc = cell_products(B->values + k0, A->values + (long(l) - nB + k0), k1 - k0);
    } else {
      // Overlap of A and the shifted B on the union of their spans at the
      // finer width (as foldcross sums it), visiting only where both can be
      // non-zero.
      const double ulo = lesser(A->start, B->start);
      const double uhi = greater(A->start + A->size, B->start + B->size);
      double blo, bhi;
      table_support(B.get(), &blo, &bhi);
      const double wlo = greater(alo, blo), whi = lesser(ahi, bhi);
      if (wlo <= whi) {
        const double jend = std::ceil((uhi - ulo) / st);
        double j0 = wlo == -HUGE_VAL ? 0.0 : std::floor((wlo - ulo) / st) - 1.0;
        double j1 = whi == HUGE_VAL ? jend : std::ceil((whi - ulo) / st) + 1.0;
        if (j0 < 0.0) j0 = 0.0;
        if (j1 > jend) j1 = jend;
        for (double j = j0; j < j1; j += 1.0) {
          const double t = ulo + j * st;
          acc += ring_read(B.get(), t) * ring_read(A.get(), t);
        }
      }
    }
    R->values[l] = acc * st;
    if (l % 10 == 0) {
      std::snprintf(msg, sizeof msg, "%s%3.0lf;", quilm_string(txt_work_done),
                    100.0 * double(l) / double(R->count));
      setmessage(msg);
    }
    if (!continueworking()) {
      endworking();
      return nullptr;
    }
  }
  endworking();
  normalise(R.get());
  return R.release();
}

realarray* arp_mult(realarray* x, realarray* y) {
  if (!test(x, 1) || !test(y, 1)) return nullptr;
  const double xs = x->start, xe = x->start + x->size;
  const double ys = y->start, ye = y->start + y->size;
  const double p[4] = {xs * ys, xs * ye, xe * ys, xe * ye};
  double lo = p[0], hi = p[0];
  for (double q : p) {
    lo = lesser(lo, q);
    hi = greater(hi, q);
  }
  const uint32_t n = x->count > y->count ? x->count : y->count;
  if (!(hi > lo) || !std::isfinite(hi - lo)) return nullptr;
  realarray* P = make(lo, hi - lo, (hi - lo) / n);
  if (!P || P->count == 0) return lose(P);
  const bool over_y = (x->count < y->count && xs * xe > 0.0) || ys * ye < 0.0;
  const realarray* U = over_y ? y : x;
  const realarray* V = over_y ? x : y;
  // A grid time within a billionth of a cell of 0 counts as 0 (1/|u| would
  // otherwise blow up).
  const double tiny = 1e-9 * U->resolution;
  flush_dummy();
  for (uint32_t k = 0; k < P->count; ++k) {
    const double w = P->start + double(k) * P->resolution;
    double cell = 0.0;
    for (uint32_t i = 0; i < U->count; ++i) {
      const double u = U->start + double(i) * U->resolution;
      if (std::fabs(u) <= tiny) continue;
      cell += value(U, u) * value(V, w / u) / std::fabs(u);
    }
    P->values[k] = cell;
  }
  flush_dummy();
  normalise(P);
  return P;
}

realarray* arp_inv(realarray* x) {
  if (!test(x, 1)) return nullptr;
  const double xs = x->start, xe = x->start + x->size;
  if (xs * xe <= 0.0) return nullptr;
  const double lo = 1.0 / xe;
  const double span = 1.0 / xs - lo;
  realarray* P = make(lo, span, span / x->count);
  if (!P || P->count == 0) return lose(P);
  for (uint32_t i = 0; i < P->count; ++i) {
    const double c = P->start + double(i) * P->resolution;
    P->values[i] = c != 0.0 ? value(x, 1.0 / c) / (c * c) : 0.0;
  }
  normalise(P);
  return P;
}

realarray* arp_divide(realarray* x, realarray* y) {
  realarray* I = arp_inv(y);
  if (!I) return nullptr;
  realarray* R = arp_mult(x, I);
  if (R) normalise(R);
  lose(I);
  return R;
}

realarray* find_mult(realarray* a, double f, double err) {
  if (!std::isfinite(f) || !std::isfinite(err)) return nullptr;
  if (err != 0.0) {
    // The factor's normal distribution: six standard uncertainties either
    // side at a tenth of one, as probabilities of peak 1.
    const double s = std::fabs(err);
    realarray* N = make(f - 6.0 * s, 12.0 * s, s / 10.0);
    if (!N) return nullptr;
    for (uint32_t i = 0; i < N->count; ++i) {
      const double z = (N->start + double(i) * N->resolution - f) / s;
      N->values[i] = std::exp(-0.5 * z * z);
    }
    N->form = form_normal;
    N->centre = f;
    N->width = s;
    realarray* R = arp_mult(a, N);
    lose(N);
    return R;
  }
  if (!test(a, 1)) return nullptr;
  realarray* c = makecopy(a);
  stretch(c, f);
  return c;
}

// ---------------------------------------------------------------------------
// Statistics (over the cells; times measured from the first cell for accuracy)
// ---------------------------------------------------------------------------

static void moments(const realarray* a, double* s0, double* s1, double* s2) {
  double m0 = 0.0, m1 = 0.0, m2 = 0.0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const double v = a->values[i];
    const double x = double(i) * a->resolution;
    m0 += v;
    m1 += v * x;
    m2 += v * x * x;
  }
  *s0 = m0;
  *s1 = m1;
  *s2 = m2;
}

double find_mean(realarray* a) {
  if (!test(a, 1)) return 0.0;
  double s0, s1, s2;
  moments(a, &s0, &s1, &s2);
  if (s0 == 0.0 || !std::isfinite(s0)) return 0.0;
  const double m = a->start + s1 / s0;
  return std::isfinite(m) ? m : 0.0;
}

double find_sigma(realarray* a) {
  if (!test(a, 1)) return 0.0;
  double s0, s1, s2;
  moments(a, &s0, &s1, &s2);
  if (s0 == 0.0 || !std::isfinite(s0)) return 0.0;
  const double v = s2 - s1 * s1 / s0;
  if (!(v > 0.0)) return 0.0;
  const double s = std::sqrt(v / s0);
  return std::isfinite(s) ? s : 0.0;
}

double find_median(realarray* a) {
  if (!test(a, 1)) return 0.0;
  realarray* c = makecopy(a);
  if (!c) return 0.0;
  integrate(c, 1);
  range_d* r = prob_range(c, 0.5);
  const double m = r ? r->start : 0.0;
  loserange(r);
  lose(c);
  return m;
}

// ---------------------------------------------------------------------------
// Random numbers: xoshiro256** (Blackman and Vigna), seeded through splitmix64.
// ---------------------------------------------------------------------------

static uint64_t rng_state[4];
static bool rng_seeded = false;

static inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

static uint64_t next_draw() {
  if (!rng_seeded) init_caloper();
  uint64_t* s = rng_state;
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

static uint64_t splitmix64(uint64_t* x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The seed: QUILM_SEED when set (a testing aid for repeatable runs), else the clock.
static void seed_generator() {
  uint64_t seed;
  const char* env = std::getenv("QUILM_SEED");
  if (env && *env) {
    seed = std::strtoull(env, nullptr, 10);
  } else {
    seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^
           (uint64_t(std::time(nullptr)) << 32);
  }
  for (int k = 0; k < 4; ++k) rng_state[k] = splitmix64(&seed);
  rng_seeded = true;
}

int init_caloper() {
  seed_generator();
  for (int k = 0; k < 1000; ++k) next_draw();
  const int n = int(1000.0 * real_random());
  for (int k = 0; k < n; ++k) next_draw();
  return 1;
}

double unit_uniform(uint64_t bits) {
  // The top 53 bits, centred in their interval. Above 2^52 a half is rounded
  // to even, which takes the very top draw to 1 itself: it is kept just below.
  const double u = (double(bits >> 11) + 0.5) * 0x1.0p-53;
  return u < 1.0 ? u : 1.0 - 0x1.0p-53;
}

double real_random() { return unit_uniform(next_draw()); }

double norm_random(double f) { return real_random() * f; }

double randsd() {
  double x = 0.0;
  for (int k = 0; k < 10000; ++k) {
    x = norm_random(6.0) - 3.0;
    if (std::exp(-0.5 * x * x) > real_random()) return x;
  }
  return x;
}

double ErfInverse(double x) {
  const double c = 0.8862269254527579;
  const double ax = std::fabs(x);
  if (ax <= 1e-14) return x * c;
  if (ax >= 1.0) return 0.0;
  const double sgn = x < 0.0 ? -1.0 : 1.0;
  double h1 = c * ax, h0 = 0.9 * h1;
  double f0 = std::erf(h0) - ax, f1 = std::erf(h1) - ax;
  for (int k = 0; k < 50; ++k) {
    if (std::fabs(f1) < 1e-14) return sgn * h1;
    if (f1 == f0) break;
    const double h2 = h1 - f1 * (h1 - h0) / (f1 - f0);
    const double stepsize = h2 - h1;
    h0 = h1;
    f0 = f1;
    h1 = h2;
    f1 = std::erf(h1) - ax;
    if (!std::isfinite(h1)) break;
    if (std::fabs(stepsize / h1) < 1e-14) return sgn * h1;
  }
  if (std::fabs(f1) < 1e-14) return sgn * h1;
  return 0.0;
}

double real_random_norm() { return ErfInverse(real_random()); }
double norm_random_norm(double f) { return f * real_random_norm(); }

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

double t_level(int df) {
  if (df <= 0) return 0.0;
  if (df <= 24) return ttestlevel[df];
  return ttestlevel[24] + double(df - 24) * ttestlevel[0];
}

// "<oper_comment> <label> " with empty parts left out.
static void context_prefix(char* buf, size_t n, const char* label) {
  buf[0] = 0;
  if (oper_comment[0]) std::snprintf(buf, n, "%s ", oper_comment);
  if (label && label[0]) {
    const size_t used = std::strlen(buf);
    std::snprintf(buf + used, n - used, "%s ", label);
  }
}

int ttestval(int n, double T) {
  if (n <= 1) {
    clear_comment();
    return 1;
  }
  const int df = n - 1;
  const double level = t_level(df);
  if (df > 24) note(txt_df_beyond_table, oper_comment);
  int ok = 1;
  if (!std::isfinite(T) || T > level) {
    char prefix[200], detail[300];
    context_prefix(prefix, sizeof prefix, quilm_string(txt_xtest));
    if (std::isfinite(T))
      std::snprintf(detail, sizeof detail, "%sdf=%d T=%3.3lf(5%% %3.1lf)", prefix, df, T, level);
    else
      std::snprintf(detail, sizeof detail, "%sdf=%d T=undefined(5%% %3.1lf)", prefix, df, level);
    warn(txt_xtest_failed, detail);
    ok = 0;
  }
  clear_comment();
  return ok;
}

double a_level(int n) {
  if (n == 0) return 60.0;
  if (n > 0) return 70.71067811865 / std::sqrt(double(n));
  const double r = std::sqrt(double(-n));
  return 100.0 * std::pow(0.7071067811865 / r, 1.0 / r);
}

int atestval(int n, double A) {
  const double level = a_level(n);
  int ok = 1;
  if (!(A >= level)) {
    const double a = std::isfinite(A) ? A : 0.0;
    char prefix[200], detail[300];
    context_prefix(prefix, sizeof prefix, nullptr);
    if (n > 1)
      std::snprintf(detail, sizeof detail, "%sn=%d Acomb=%5.1lf%%(An=%5.1lf%%)", prefix, n, a,
                    level);
    else if (n < -1)
      std::snprintf(detail, sizeof detail, "%sn=%d A=%5.1lf%%(A'n=%5.1lf%%)", prefix, -n, a, level);
    else if (n == 1)
      std::snprintf(detail, sizeof detail, "%sAcomb=%5.1lf%%(A1=%5.1lf%%)", prefix, a, level);
    else if (n == -1)
      std::snprintf(detail, sizeof detail, "%sA=%5.1lf%%(A'1=%5.1lf%%)", prefix, a, level);
    else
      std::snprintf(detail, sizeof detail, "%sA=%5.1lf%%(A'c=%5.1lf%%)", prefix, a, level);
    warn(txt_poor_agreement, detail);
    ok = 0;
  }
  clear_comment();
  return ok;
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

double sqrtsqr(double a, double b) { return std::sqrt(a * a + b * b); }

double fabs_greater(double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  return ax > ay ? ax : ay;
}

double log_gamma(double x) {
  if (!(x > 0.0)) return 1e308;
  if (x == 1.0 || x == 2.0) return 0.0;
  // B(2k)/(2k(2k-1)), k = 1..10.
  static const double c[10] = {1.0 / 12.0,          -1.0 / 360.0,       1.0 / 1260.0,
                               -1.0 / 1680.0,       1.0 / 1188.0,       -691.0 / 360360.0,
                               1.0 / 156.0,         -3617.0 / 122400.0, 43867.0 / 244188.0,
                               -174611.0 / 125400.0};
  double y = x;
  int m = 0;
  if (x <= 7.0) {
    m = int(7.0 - x);
    y = x + m;
  }
  const double y2 = 1.0 / (y * y);
  double s = c[9];
  for (int k = 8; k >= 0; --k) s = s * y2 + c[k];
  s /= y;
  double r = s + 0.5 * std::log(2.0 * M_PI) + (y - 0.5) * std::log(y) - y;
  for (int j = 1; j <= m; ++j) r -= std::log(y - j);
  return r;
}
