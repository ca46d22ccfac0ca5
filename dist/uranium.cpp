// Uranium-series likelihoods (first cut: no likelihood yet).
#include "dist/uranium.h"

void reset_uranium_state() {}

double L(double) { return 0; }
double dL(double) { return 0; }
double M(double) { return 0; }
double dM(double) { return 0; }
double cr_230_234(double, double) { return 0; }
double dr_230_234(double, double) { return 0; }
double cr_231_235(double) { return 0; }
double dr_231_235(double) { return 0; }
double cr_231_230(double, double) { return 0; }
double dr_231_230(double, double) { return 0; }
double Newton(u_ratio_fn, u_ratio_fn, double, double, double) { return 0; }
double ct_230_234(double, double) { return 0; }
double ct_231_230(double, double) { return 0; }
double ct_231_235(double) { return 0; }
double gauss(double, double) { return 0; }
double prob(u_ratio_fn, u_ratio_fn, double, double, double, double, double) { return 0; }
realarray* make_u_dist(int, double, double, double, double) { return nullptr; }
