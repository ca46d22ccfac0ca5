// The work file: shows progress, one line per open level; a driving program
// interrupts the step in progress by deleting it.
#pragma once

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
//   the run's own work file where the system allows (POSIX): kept open and
//                      locked from its creation to the end of the run, with
//                      the name, device and inode it was made under, so that
//                      no other run takes it and only this run deletes it;
//                      opened again whenever the name leads elsewhere
//   the stop request   private: set by the handler (to the signal's number)
//                      when the user interrupts the run (SIGINT, Ctrl-C) or a
//                      driving program ends it (SIGTERM); from then on
//                      continueworking answers as if the work file had been
//                      deleted, so the step in progress stops at its next poll
//   the signals given a handler, so that one the process was started to
//                      ignore is never given back its default action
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

void reset_working();
// Makes SIGINT and SIGTERM stop the run as the deletion of the work file does:
// the handler only records the signal (and, by SA_RESETHAND, gives that
// signal back its default action); the first poll that reads the request
// gives the other one back its default action too, so that a second signal of
// either kind ends the process at once. A signal that the process was
// started to ignore stays ignored.
void stop_on_signals();
// Keeps the run going when standard output is a pipe whose reader has gone
// (quilm m.quilm | head -1): SIGPIPE is ignored, so a write there fails
// instead of ending the process, and what is written there (the status
// table, a log on standard output) is lost while the run finishes its files.
void write_on_without_readers();
// 1 once a signal has asked the run to stop (the run then reads no further
// statement), else 0.
int stop_signalled();
// After the run has written and closed its files: when a signal stopped it,
// ends the process by that signal (its default action restored, then raised
// again), as command-line programs do, so that a shell loop or a scheduler
// sees a stopped run, not a finished one. Returns when no signal stopped the
// run (or the signal, blocked, did not end it).
void end_by_stop_signal();

// What became of a claim of the work file.
enum WorkFileClaim {
  work_file_taken = 0,    // made (or an abandoned one taken over) and locked
  work_file_in_use = 1,   // locked by a run in progress: left alone
  work_file_removed = 2,  // one that no run held was found and deleted
  work_file_not_made = 3  // could not be made (the run goes on without one)
};
// Claims the work file name for this run: makes it locked from the moment it
// bears the name, so that a run started at the same moment finds it in use,
// never unlocked. A file already there that a run in progress holds is left
// alone (work_file_in_use). One that no run holds is an abandoned run's: with
// remove_abandoned it is deleted while locked (work_file_removed), else it is
// taken over and emptied (work_file_taken). Where the system has no locks the
// file is made as it is and one found is taken as abandoned.
int claim_work_file(const char* name, bool remove_abandoned);
// Deletes the claimed work file, but only while its name still leads to the
// file this run made (a driving program may have deleted it, and another run
// made its own since), then lets the lock go.
void release_work_file();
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
