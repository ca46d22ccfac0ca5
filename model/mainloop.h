// The main loop: the run itself. Each top-level statement of the input is one
// job: read, number, calculate and report, model, sample when needed, clear.
#pragma once

class CDateGroup;

// ---------------------------------------------------------------------------
// Process-wide state. reset_mainloop_state() restores the default (no tree).
//   live_group   element tree of the statement in hand; owned by the loop and
//                deleted after the statement
// ---------------------------------------------------------------------------
extern CDateGroup* live_group;

void reset_mainloop_state();

// Runs the whole input. Returns 1 when the input has been worked through, 0
// when the random generator or the start-up curve could not be set up (then
// nothing else is done).
int mainloop();
