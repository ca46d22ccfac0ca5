// Program start-up and shutdown.
#include "runtime/quilm.h"

int domain(int, char**) { return 0; }
