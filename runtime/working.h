// The work file: shows progress, one line per open level; a driving program
// interrupts the step in progress by deleting it.
#pragma once

#include <csignal>

#include "runtime/quilm.h"  // limits

// ---------------------------------------------------------------------------
// Process-wide state. reset_working() restores the defaults for test fixtures
// (lines empty, level 0, dowork 1, no losses counted, both times -1, the system
// clock, the work file closed).
//   workingmessage[6]  line of each level 0..5 (an empty line is not written)
//   workdepth          current level 0..5
//   dowork             0 once the work file has been found missing; 1 again
//                      after the next startworking or endworking
//   work_file_losses   times the work file has been found missing while work
//                      went on (each stop of a step counts once), so that a
//                      caller can tell whether the step it ran was cut short
//   messagetime        time of the last write (-1: the next write is forced)
//   testtime           time of the last existence test (-1: test at once)
//   working_clock      source of wall-clock seconds (replaceable for tests)
//   the open work file where the system allows (POSIX): kept open between
//                      rewrites with the name, device and inode it was opened
//                      by; opened again whenever the name leads elsewhere
//   stop_signal        set (by the handler, to the signal's number) when the
//                      user interrupts the run (SIGINT, Ctrl-C) or a driving
//                      program ends it (SIGTERM); from then on continueworking
//                      answers as if the work file had been deleted, so the
//                      step in progress stops at its next poll
// (workfilename is in calopt.h; while it is empty there is no work file: nothing
// is written and continueworking never reports an interruption, but for a signal.)
// ---------------------------------------------------------------------------
constexpr int working_levels = 6;
constexpr long long work_write_interval = 10;  // seconds between periodic rewrites
constexpr long long work_test_interval = 2;    // seconds between existence tests

extern char workingmessage[working_levels][max_line + 1];
extern int workdepth;
extern int dowork;
extern long long work_file_losses;
extern volatile std::sig_atomic_t stop_signal;

void reset_working();
// Makes SIGINT and SIGTERM stop the run as the deletion of the work file does
// (stop_signal); a second signal of either kind ends the process at once, by
// the signal's own action. A signal that the process was started to ignore
// stays ignored.
void stop_on_signals();
// 1 once a signal has asked the run to stop (the run then reads no further
// statement), else 0.
int stop_signalled();
// 1 when the work file at name is held by a run still in progress (the run
// that writes a work file keeps a lock on it while it is open), 0 when it is
// not, cannot be opened, or locks are not available on this platform.
int work_file_in_use(const char* name);
// Replaces the clock that paces writes and tests (seconds); null restores the
// system clock. For tests.
void set_working_clock(long long (*clock)());

// Opens a progress level: text becomes the line of the current level, then the
// level rises (at most to 5); writes the file at once (re-creating it).
void startworking(const char* text);
// Sets the line of the current level while work may go on; the file is
// rewritten only when 10 seconds have passed since the last write, and never
// re-created: a work file found missing then stops the work instead.
void setmessage(const char* text);
// 1 while work may go on, 0 once the work file has been found missing (tested
// at most every 2 seconds; in between the stored answer is returned) or a
// signal has asked the run to stop.
int continueworking();
// Closes a progress level (clears its line and the one below, steps down);
// writes the file at once (re-creating it).
void endworking();
// Writes the lines of levels 0..workdepth to the work file when forced or when
// 10 seconds have passed since the last write (see setmessage). The file is
// rewritten in place: overwritten from its start and cut only when the new
// text is shorter.
void outputworking();
void cancelworking();
void workingok();
