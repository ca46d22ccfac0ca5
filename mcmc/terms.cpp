// The term functions (being written): every one present so that the sampler links.
#include "dist/arrayalg.h"
#include "mcmc/calMCMC.h"

TermKind term_kind(TermFunction) { return term_other; }
double PropReturn(double p) { return p; }
double ExpPropReturn(double l) { return l; }
double OutlierValue(int*) { return undefined_value; }
double OutlierRValue(int*) { return undefined_value; }
double OutlierMultiplier(int*) { return 1; }
double PropLikelihood(int*) { return 0; }
double PropRCLikelihood(int*) { return 0; }
double PropRCHolder(int*) { return 0; }
double PropGaussianGap(int*) { return 0; }
double PropUniformN(int*) { return 0; }
double PropRamp(int*) { return 0; }
double PropExponential(int*) { return 0; }
double PropGaussian(int*) { return 0; }
double PropGaussianFall(int*) { return 0; }
double PropTrapezium(int*) { return 0; }
double PropTrapeziumBalance(int*) { return 0; }
double PropWithinlimits(int*) { return 0; }
double PropPrior(int*) { return 0; }
double LnPropKDEPlot(int*) { return 0; }
double LnPropKDE(int*) { return 0; }
double LnPropPressure(int*) { return 0; }
double LnPropExponentialPressure(int*) { return 0; }
double LnPropLinearPressure(int*) { return 0; }
double LnPropBalance(int*) { return 0; }
double LnPropExponentialBalance(int*) { return 0; }
double LnPropLinearBalance(int*) { return 0; }
double silverman(const CChain&, int, int) { return 0; }
double meanlist(const CChain&) { return undefined_value; }
CDistSample::CDistSample(const realarray*, int) {}
CDistSample::~CDistSample() {
  dist = lose(dist);
  quantiles = lose(quantiles);
}
CDistSample* CDistSample::create(const realarray*, int, const char*) { return nullptr; }
double CDistSample::sample() const { return undefined_value; }
