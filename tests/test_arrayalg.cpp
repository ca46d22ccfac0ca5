// Grid distributions: construction, point values, the write-back ring,
// traversals and regridding, on small arrays whose answers are known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/arrayalg.h"
#include "dist/caloper.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

using ArrayAlg = QuilmTest;

TEST_F(ArrayAlg, MakeCountsCellsWithATenthOfACellToSpare) {
  struct Case {
    double length;
    uint32_t count;
  } cases[] = {{10, 10}, {9.95, 10}, {9.85, 9}};
  for (auto c : cases) {
    realarray* a = keep(make(100, c.length, 1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, c.count) << c.length;
    EXPECT_DOUBLE_EQ(a->size, c.count * 1.0);
    EXPECT_EQ(a->start, 100);
    for (uint32_t i = 0; i < a->count; ++i) EXPECT_EQ(a->values[i], 0.0);
    EXPECT_EQ(a->form, form_table);
  }
  EXPECT_EQ(make(0, -5, 1), nullptr);
  EXPECT_EQ(make(0, NAN, 1), nullptr);
}

TEST_F(ArrayAlg, MakeWithZeroResolutionIsTheConstantOne) {
  realarray* a = keep(make(50, 10, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->start, 0);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->size, 0);
  EXPECT_EQ(value(a, -1e6), 1.0);
  EXPECT_EQ(value(a, 12.5), 1.0);
  EXPECT_EQ(value(nullptr, 12.5), 0.0);
}

TEST_F(ArrayAlg, MakeBeyondTheCellLimitCoarsens) {
  // Every request above the limit is coarsened, 640001 cells included.
  for (double n : {640001.0, 700000.0}) {
    realarray* a = keep(make(0, n, 1));
    ASSERT_NE(a, nullptr) << n;
    EXPECT_EQ(a->count, max_cells);
    EXPECT_NEAR(a->resolution, (n + 0.1) / max_cells, 1e-12);
  }
  // A sentence with its widths, the item worked on (none here) its detail.
  EXPECT_NE(log_text().find(std::string(quilm_string(txt_resolution_reduced)) + " 1 to 1.09375\n"),
            std::string::npos)
      << log_text();
  realarray* b = keep(make(0, 640000, 1));
  EXPECT_EQ(b->count, max_cells);
  EXPECT_EQ(b->resolution, 1.0);
}

TEST_F(ArrayAlg, ValueOfATable) {
  realarray* a = table(10, 2, {1, 3, 0, 0.8, 0.4});
  struct Case {
    double t, v;
  } cases[] = {{0, 1},    {10, 1},     {11, 2},   {12, 3},  // on the grid and between
               {12.5, 3}, {13, 0},     {14, 0},      // next to a zero cell: nearest, midpoint 0
               {15, 0},   {15.5, 0.8}, {16, 0.8},    // half way 0, a quarter from the 0.8 cell 0.8
               {17, 0.6}, {18, 0.4},   {100, 0.4}};  // flat beyond the last cell
  for (auto c : cases) EXPECT_NEAR(value(a, c.t), c.v, 1e-12) << "t=" << c.t;
}

TEST_F(ArrayAlg, ValueOfTheAnalyticForms) {
  realarray* a = table(0, 1, std::vector<double>(200, 0.123));
  a->centre = 100;
  a->width = 10;
  a->form = form_normal;
  EXPECT_NEAR(value(a, 110), std::exp(-0.5), 1e-12);
  EXPECT_NEAR(value(a, 100), 1.0, 1e-12);
  EXPECT_NEAR(value(a, 500), 0.0, 1e-12);  // analytic outside the grid too
  a->form = form_student_t;
  a->dof = 4;
  EXPECT_NEAR(value(a, 110), std::pow(1.25, -2.5), 1e-12);
  a->form = form_tophat;
  EXPECT_EQ(value(a, 109.9), 1.0);
  EXPECT_EQ(value(a, 110.1), 0.0);
  a->form = form_lognormal;
  a->centre = std::log(100.0);
  a->width = 0.1;
  const double mode = std::exp(a->centre - 0.01);
  EXPECT_NEAR(value(a, mode), 1.0, 1e-12);
  EXPECT_EQ(value(a, -1), 0.0);
  a->form = form_chi_square_normal;  // chi-square values read from the cells
  EXPECT_NEAR(value(a, 110), 0.123, 1e-12);
  // After any traversal the cells are read.
  a->form = form_normal;
  a->centre = 100;
  a->width = 10;
  trans([](double*, double*) {}, a, 0, a->resolution);
  EXPECT_EQ(a->form, form_table);
  EXPECT_NEAR(value(a, 110), 0.123, 1e-12);
}

TEST_F(ArrayAlg, WritesThroughTheRing) {
  realarray* a = table(0, 1, {1, 2, 3});
  flush_dummy();
  *pvalue(a, 0.5) = 99;  // off the grid: lost
  *pvalue(a, 1) = 7;     // on the grid: written back at the flush
  EXPECT_EQ(a->values[1], 2);
  flush_dummy();
  EXPECT_EQ(cells(a), (std::vector<double>{1, 7, 3}));
  EXPECT_EQ(*pvalue(nullptr, 1), 0);
  flush_dummy();
  // The source slot is taken first, so the rewritten value survives.
  map([](double* d, double* s) { *d = *s * 10; }, a, a);
  EXPECT_EQ(cells(a), (std::vector<double>{10, 70, 30}));
}

// One rule places a time on the grid: within on_grid_tolerance cells of a
// grid point, inside the array.
TEST_F(ArrayAlg, OnGridRule) {
  const double tol = on_grid_tolerance;
  struct Case {
    double x;
    long cell;
  } cases[] = {{0, 0},
               {2, 2},
               {2 + 0.9 * tol, 2},
               {2 - 0.9 * tol, 2},
               {2 + 1.1 * tol, -1},
               {2 - 1.1 * tol, -1},
               {2.5, -1},
               {-0.9 * tol, 0},
               {-1.1 * tol, -1},
               {3.0, -1},
               {2.99, -1}};
  for (const Case& c : cases) EXPECT_EQ(on_grid_cell(c.x, 3.0), c.cell) << c.x;
  // The ring takes a time on the grid to its cell, for a table and an
  // analytic form alike; a time off the grid reads the value there.
  realarray* a = table(10, 2, {1, 2, 3});
  for (int form : {form_table, form_normal}) {
    a->form = form;
    a->centre = 12;
    a->width = 1;
    flush_dummy();
    EXPECT_EQ(*pvalue(a, 12 + 2 * 0.9 * tol), 2) << form;
    EXPECT_EQ(*pvalue(a, 12 + 2 * 1.1 * tol), value(a, 12 + 2 * 1.1 * tol)) << form;
  }
  flush_dummy();
}

TEST_F(ArrayAlg, FoldsAndTraversals) {
  realarray* a = table(0, 2, {1, 2, 3});
  EXPECT_DOUBLE_EQ(fold(folder1{0, do_sum}, a, 1), 12.0);  // area: 6 x 2
  EXPECT_DOUBLE_EQ(fold(folder1{0, do_sum}, a, 0), 6.0);
  realarray* b = table(4, 1, {1, 1});
  // Union 0..6 at step 1: a read flat beyond its last cell (3) x b's values.
  EXPECT_DOUBLE_EQ(foldcross(folder2{0, cross_integrate}, a, b, 1),
                   1 * 1 + 1.5 * 1 + 2 * 1 + 2.5 * 1 + 3 + 3);
  // Downward running sum over whole cells.
  realarray* c = table(0, 1, {1, 2, 3});
  const double last = trans(sum_integrate, c, 0, -1);
  EXPECT_EQ(cells(c), (std::vector<double>{6, 5, 3}));
  EXPECT_EQ(last, 6);
  // Ten samples per cell: the interpolated values between the cells.
  realarray* d = table(0, 1, {1, 1});
  EXPECT_NEAR(trans(do_integrate, d, 0, 0.1), 20.0, 1e-9);
}

TEST_F(ArrayAlg, AlignCoversBothAtTheFinerResolution) {
  realarray* a = table(0, 5, {0.5, 1, 0.5});  // 0..15
  realarray* b = table(20, 1, {1, 1});        // 20..22
  align(a, b);
  EXPECT_EQ(a->resolution, 1);
  EXPECT_EQ(a->start, 0);
  EXPECT_EQ(a->count, 22u);
  EXPECT_NEAR(value(a, 5), 1, 1e-12);
  EXPECT_NEAR(value(a, 7.5), 0.75, 1e-12);
  double* before = a->values;
  align(a, a);
  EXPECT_EQ(a->values, before);  // nothing to do
  EXPECT_EQ(b->count, 2u);       // b untouched
  realarray* k = keep(make(0, 0, 0));
  align(k, b);
  EXPECT_EQ(k->start, 20);
  EXPECT_EQ(cells(k), (std::vector<double>{1, 1}));
}

TEST_F(ArrayAlg, NewresShiftAndNewstart) {
  realarray* a = table(0, 2, {0, 2, 4});
  newres(a, 1);
  EXPECT_EQ(cells(a), (std::vector<double>{0, 0, 2, 3, 4, 4}));
  a->form = form_normal;
  a->centre = 3;
  shift(a, 10);
  EXPECT_EQ(a->start, 10);
  EXPECT_EQ(a->centre, 13);
  a->form = form_lognormal;
  newstart(a, 0);
  EXPECT_EQ(a->centre, 3);
  EXPECT_EQ(a->form, form_table);  // a moved log-normal is no longer one
}

TEST_F(ArrayAlg, Stretch) {
  realarray* a = table(10, 1, {1, 2, 3});
  stretch(a, 2);
  EXPECT_EQ(a->start, 20);
  EXPECT_EQ(a->resolution, 2);
  EXPECT_EQ(a->size, 6);
  stretch(a, -0.5);  // mirror: now -12 .. -10
  EXPECT_EQ(a->start, -12);
  EXPECT_EQ(a->resolution, 1);
  EXPECT_EQ(cells(a), (std::vector<double>{3, 2, 1}));
  // Stretching by 0 puts everything at 0: a one-cell spike, never a constant.
  stretch(a, 0);
  EXPECT_NE(a->resolution, 0);
  EXPECT_EQ(value(a, 0), 3);
  EXPECT_EQ(value(a, 5), 0);
  EXPECT_EQ(value(a, -5), 0);
}

TEST_F(ArrayAlg, ShrinkTrimsFlatEnds) {
  const std::vector<double> v = {0, 0, 0, 0, 0, 0, 0.5, 1, 0.5, 0, 0, 0, 0, 0, 0, 0};
  realarray* a = table(100, 1, v);
  shrink(a, 1e-6, 0, 0);
  EXPECT_EQ(a->start, 103);
  EXPECT_EQ(cells(a), std::vector<double>(v.begin() + 3, v.begin() + 12));
  realarray* b = table(100, 1, v);
  shrink(b, 1e-6, 0, 1);
  EXPECT_EQ(b->start, 105);
  EXPECT_EQ(cells(b), std::vector<double>(v.begin() + 5, v.begin() + 10));
  // A rising array (cumulative) keeps its upper end.
  realarray* c = table(0, 1, {0, 0, 0, 0, 0, 0, 0.2, 0.6, 1, 1, 1, 1, 1, 1, 1, 1});
  shrink(c, 1e-6, 0, 1);
  EXPECT_EQ(c->start, 5);
  EXPECT_EQ(c->count, 4u);
  EXPECT_EQ(c->values[c->count - 1], 1);
  // A table flat from end to end (a uniform prior) keeps its whole span; one
  // flat at 0 has nothing to keep.
  realarray* d = table(0, 100, std::vector<double>(11, 1.0));
  shrink(d, 1e-6, 0, 0);
  EXPECT_EQ(d->start, 0);
  EXPECT_EQ(d->count, 11u);
  realarray* e = table(0, 100, std::vector<double>(11, 0.0));
  shrink(e, 1e-6, 0, 0);
  EXPECT_LT(e->count, 11u);
}

TEST_F(ArrayAlg, AccommodateWidensAHistogram) {
  realarray* a = keep(make(0, 10, 1));
  accommodate(a, 20.3, 1);
  EXPECT_EQ(a->start, 0);
  EXPECT_EQ(a->count, 21u);
  EXPECT_EQ(a->values[20], 1);
  realarray* b = keep(make(0, 10, 1));
  accommodate(b, -3.7, 1);
  EXPECT_EQ(b->start, -5);
  EXPECT_EQ(b->count, 15u);
  EXPECT_EQ(b->values[1], 1);
  // Counts in the end cell stay where they were when the grid grows.
  realarray* c = keep(make(0, 3, 1));
  accommodate(c, 2.6, 1);  // a spare cell is added above, and it takes the count
  ASSERT_EQ(c->count, 4u);
  EXPECT_EQ(c->values[3], 1);
  accommodate(c, 6.1, 1);
  EXPECT_EQ(cells(c), (std::vector<double>{0, 0, 0, 1, 0, 0, 1}));
}

TEST_F(ArrayAlg, CopyZeroAndLose) {
  realarray* a = table(3, 0.5, {1, 2});
  a->form = form_chi_square_normal;
  a->centre = 4;
  a->cumulative = 1;
  realarray* c = keep(makecopy(a));
  EXPECT_EQ(cells(c), cells(a));
  EXPECT_NE(c->values, a->values);
  EXPECT_EQ(c->form, form_chi_square_normal);
  EXPECT_EQ(c->centre, 4);
  EXPECT_EQ(c->cumulative, 1);
  zero(c);
  EXPECT_EQ(cells(c), (std::vector<double>{0, 0}));
  EXPECT_EQ(c->form, form_table);
  EXPECT_EQ(makecopy(nullptr), nullptr);
  EXPECT_EQ(lose(nullptr), nullptr);
}

}  // namespace
