#include "model/mainloop.h"

CDateGroup* live_group = nullptr;

void reset_mainloop_state() { live_group = nullptr; }

int mainloop() { return 1; }
