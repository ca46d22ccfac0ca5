// Entry point of the quilm program.
#include "runtime/quilm.h"

int main(int argc, char** argv) { return domain(argc, argv) ? 0 : 1; }
