// Entry point of the quilm program.
#include "runtime/quilm.h"

int main(int argc, char** argv) { return run_program(domain, argc, argv); }
