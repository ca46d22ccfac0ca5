// Switches, settings, file naming and the run's reference line.
#include "runtime/calopt.h"

#include <cstring>

double resol = 5;
int64_t default_iterations = 30;
int maxpoints = 64000;
const double present = 1950.5;
double year = 1950.5;
double startdate = 2100.5;
int probrange = 1;
int wholerange = 0;
int round_it = 1;
int round_by = 0;
int sd[4] = {0, 1, 1, 0};
int bcad = 1;
int sign = 0;
int use_fm = 1;
int cubic = 1;
int rawdata = 0;
int include_conv = 0;
int ensembles = 30;
int uniform_span = 1;
int uniform_span_limits = 2;
int uniform_span_groups = 2;
int repdist = 1;
int language = 1;
int terse = 0;
int rplot = 0;
int prompt = 1;

char calfilename[256] = "";
char calref[256] = "";
char executablefilename[296] = "";
char sourcedir[256] = "";
char inputfilename[296] = "";
char workfilename[296] = "";

FILE* input = stdin;
FILE* output = stdout;
FILE* tabbed = nullptr;

void reset_settings() {
  resol = 5;
  default_iterations = 30;
  maxpoints = 64000;
  year = 1950.5;
  startdate = 2100.5;
  probrange = 1;
  wholerange = 0;
  round_it = 1;
  round_by = 0;
  sd[0] = 0; sd[1] = 1; sd[2] = 1; sd[3] = 0;
  bcad = 1;
  sign = 0;
  use_fm = 1;
  cubic = 1;
  rawdata = 0;
  include_conv = 0;
  ensembles = 30;
  uniform_span = 1;
  uniform_span_limits = 2;
  uniform_span_groups = 2;
  repdist = 1;
  language = 1;
  terse = 0;
  rplot = 0;
  prompt = 1;
  calfilename[0] = calref[0] = executablefilename[0] = sourcedir[0] = 0;
  inputfilename[0] = workfilename[0] = 0;
  input = stdin;
  output = stdout;
  tabbed = nullptr;
}
