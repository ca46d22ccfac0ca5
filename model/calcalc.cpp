#include "model/calcalc.h"

int sapmodelno = 0;
int qmodelno = 0;
double curve_gap = 0, curve_gerror = 0, curve_offset = 0, curve_oerror = 0;

void reset_calcalc_state()
{
    sapmodelno = 0;
    qmodelno = 0;
    curve_gap = curve_gerror = curve_offset = curve_oerror = 0;
}

realarray* calc_group(CDateGroup*, realarray* given, int) { return given; }
void find_ranges(realarray*, int, int) {}
realarray* do_offs(realarray* a, double, double, double, double) { return a; }
realarray* make_sap(double, double, double, double) { return nullptr; }
realarray* calc_func(int, realarray*) { return nullptr; }
