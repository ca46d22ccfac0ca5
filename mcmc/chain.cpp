// Index lists (CChain), the age-depth node callbacks and the writer of figures that may be
// undefined.
#include <cmath>
#include <cstdio>

#include "mcmc/calMCMC.h"
#include "runtime/calerror.h"

void write_lg(FILE* f, double x) {
  if (!f) return;
  if (x == undefined_value || !std::isfinite(x))
    std::fputs("NaN", f);
  else
    std::fprintf(f, "%lg", x);
}

// ---------------------------------------------------------------------------
// CChain
// ---------------------------------------------------------------------------

CChain::~CChain() { clear(); }

int CChain::contains(int v) const {
  for (const dchain* p = head; p; p = p->next)
    if (p->value == v) return 1;
  return 0;
}

namespace {
// The first k values of a chain into refs; 1 when all k exist.
int quick_values(const dchain* p, int* const* refs, int k) {
  int all = 1;
  for (int i = 0; i < k; ++i) {
    if (p) {
      *refs[i] = p->value;
      p = p->next;
    } else {
      *refs[i] = 0;
      all = 0;
    }
  }
  return all;
}
}  // namespace

int CChain::quick(int& a) const {
  int* r[] = {&a};
  return quick_values(head, r, 1);
}
int CChain::quick2(int& a, int& b) const {
  int* r[] = {&a, &b};
  return quick_values(head, r, 2);
}
int CChain::quick3(int& a, int& b, int& c) const {
  int* r[] = {&a, &b, &c};
  return quick_values(head, r, 3);
}
int CChain::quick4(int& a, int& b, int& c, int& d) const {
  int* r[] = {&a, &b, &c, &d};
  return quick_values(head, r, 4);
}
int CChain::quick5(int& a, int& b, int& c, int& d, int& e) const {
  int* r[] = {&a, &b, &c, &d, &e};
  return quick_values(head, r, 5);
}
int CChain::quick6(int& a, int& b, int& c, int& d, int& e, int& f) const {
  int* r[] = {&a, &b, &c, &d, &e, &f};
  return quick_values(head, r, 6);
}

void CChain::add(int v) {
  dchain* node = sampler_new<dchain>("index list", v, nullptr);
  if (!node) return;  // reported; the chain stays whole
  if (tail)
    tail->next = node;
  else
    head = node;
  tail = node;
  ++nodes;
}

void CChain::add_unique(int v) {
  if (!contains(v)) add(v);
}

void CChain::add_chain(const CChain& other) {
  if (&other == this) {
    // Appending a chain to itself: take the values present now, once.
    dchain* last = tail;
    for (dchain* p = head; p; p = p->next) {
      add(p->value);
      if (p == last) break;
    }
    return;
  }
  for (const dchain* p = other.head; p; p = p->next) add(p->value);
}

void CChain::merge_chain(const CChain& other) {
  if (&other == this) return;
  for (const dchain* p = other.head; p; p = p->next) add_unique(p->value);
}

void CChain::clear() {
  dchain* p = head;
  while (p) {
    dchain* n = p->next;
    delete p;
    p = n;
  }
  head = tail = nullptr;
  nodes = 0;
}

int CChain::remove(int v) {
  dchain* prev = nullptr;
  dchain* p = head;
  while (p) {
    if (p->value == v) {
      dchain* n = p->next;
      if (prev)
        prev->next = n;
      else
        head = n;
      if (tail == p) tail = prev;
      delete p;
      --nodes;
      p = n;
    } else {
      prev = p;
      p = p->next;
    }
  }
  return 1;
}

int CChain::replace(int from, int to) {
  for (dchain* p = head; p; p = p->next)
    if (p->value == from) p->value = to;
  return 1;
}

int CChain::replace_unique(int from, int to) {
  // Marks the later duplicates of `to`; never an element or list index.
  constexpr int removed_mark = -9999;
  replace(from, to);
  int seen = 0;
  for (dchain* p = head; p; p = p->next) {
    if (p->value != to) continue;
    if (seen)
      p->value = removed_mark;
    else
      seen = 1;
  }
  return remove(removed_mark);
}

int CChain::sort(int (*cmp)(dchain* a, dchain* b)) {
  const int n = count();
  if (n <= 1) return 0;
  for (int pass = 0; pass < 2 * n; ++pass) {
    int exchanged = 0;
    dchain* prev = nullptr;
    dchain* a = head;
    while (a && a->next) {
      dchain* b = a->next;
      if (cmp(a, b)) {
        // prev -> b -> a -> b's former successor; continue after a.
        a->next = b->next;
        b->next = a;
        if (prev)
          prev->next = b;
        else
          head = b;
        if (tail == b) tail = a;
        exchanged = 1;
        prev = a;
        a = a->next;
      } else {
        prev = a;
        a = b;
      }
    }
    if (!exchanged) return 1;
  }
  return 0;
}

int CChain::do_action(int (*cb)(dchain* node)) {
  if (!head) return 0;
  for (dchain* p = head; p; p = p->next) cb(p);
  return 1;
}

void CChain::report() const {
  if (!reportfile) return;
  std::fputs("=[", reportfile);
  for (const dchain* p = head; p; p = p->next)
    std::fprintf(reportfile, p == head ? "%d" : ",%d", p->value);
  std::fputs("];\n", reportfile);
}

// ---------------------------------------------------------------------------
// Age-depth node callbacks
// ---------------------------------------------------------------------------

namespace {
// The element a node names; null for an empty slot.
CTimeSample* node_element(const dchain* node) { return element(node->value); }

// Writes x, then "," when `more`.
int write_item(double x, int more) {
  if (!reportfile) return 1;
  write_lg(reportfile, x);
  if (more) std::fputc(',', reportfile);
  return 1;
}

// A figure of a node's element; undefined for an empty slot.
template <class F>
int report_field(const dchain* node, F field) {
  CTimeSample* e = node_element(node);
  return write_item(e ? field(e) : undefined_value, node->next != nullptr);
}

// Depth step |z(next) - z(node)| between defined depths; undefined when the
// depths are equal, undefined, or an element is missing.
double depth_step(const CTimeSample* a, const CTimeSample* b) {
  if (!a || !b || a->z == undefined_value || b->z == undefined_value || a->z == b->z)
    return undefined_value;
  return std::fabs(b->z - a->z);
}
}  // namespace

int report_z(dchain* node) {
  return report_field(node, [](CTimeSample* e) { return e->z; });
}
int report_mean(dchain* node) {
  return report_field(node, [](CTimeSample* e) { return e->mean(); });
}
int report_sd(dchain* node) {
  return report_field(node, [](CTimeSample* e) { return e->sd(); });
}
int report_value(dchain* node) {
  return report_field(node, [](CTimeSample* e) { return e->value(); });
}

namespace {
// The step from a node's element a to the next node's: the depth step dz and
// the two elements' mean values. 0 when any of them is undefined.
int mean_step(const dchain* node, const CTimeSample** a, double* dz, double* ma, double* mb) {
  *a = node_element(node);
  const CTimeSample* b = node_element(node->next);
  *dz = depth_step(*a, b);
  if (*dz == undefined_value) return 0;
  *ma = (*a)->mean();
  *mb = b->mean();
  return *ma != undefined_value && *mb != undefined_value;
}
}  // namespace

int report_rate(dchain* node) {
  if (!node->next) return 0;
  const CTimeSample* a;
  double dz, ma, mb;
  double rate = undefined_value;
  if (mean_step(node, &a, &dz, &ma, &mb)) rate = std::fabs(mb - ma) / dz;
  return write_item(rate, node->next->next != nullptr);
}

int report_ratesd(dchain* node) {
  if (!node->next) return 0;
  const CTimeSample* a;
  double dz, ma, mb;
  double rate_sd = undefined_value;
  if (mean_step(node, &a, &dz, &ma, &mb) && a->rate_n > 0) {
    double var = a->rate_sumsq / a->rate_n - (mb - ma) * (mb - ma);
    if (!(var > 0)) var = 0;  // rounding may leave a small negative variance
    rate_sd = std::sqrt(var) / dz;
  }
  return write_item(rate_sd, node->next->next != nullptr);
}

int check_rate(dchain* node) {
  if (!node->next) return 0;
  CTimeSample* a = node_element(node);
  CTimeSample* b = node_element(node->next);
  if (!a || !b) return 1;
  const double va = a->value(), vb = b->value();
  if (va == undefined_value || vb == undefined_value) return 1;
  const double d = vb - va;
  a->rate_sumsq += d * d;
  a->rate_n += 1;
  return 1;
}
