// Constructors of the likelihood kinds (first cut: every constructor answers
// "no distribution" until its grid is built).
#include "dist/calinter.h"

void reset_calinter_state() {}

realarray* make_chi_delta(double, double) { return nullptr; }
realarray* make_prob_delta(double, double) { return nullptr; }
realarray* makeradio(double, double) { return nullptr; }
realarray* makecal(double, double) { return nullptr; }
realarray* makeasym(double, double, double) { return nullptr; }
realarray* makenormal(double, double, double) { return nullptr; }
realarray* makeexp(double, double, double, double) { return nullptr; }
realarray* maketophat(double, double, double) { return nullptr; }
realarray* maketdist(double, double, double) { return nullptr; }
realarray* makepoissondist(double, double) { return nullptr; }
realarray* makelnndist(double, double, double) { return nullptr; }
