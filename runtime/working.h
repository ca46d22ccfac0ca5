// The work file: shows progress, one line per open level; a driving program
// interrupts the step in progress by deleting it.
#pragma once

// ---------------------------------------------------------------------------
// Process-wide state. reset_working() restores the defaults for test fixtures.
//   workingmessage[6]  line of each level
//   workdepth          current level 0..5
//   dowork             0 once the work file has been found missing
//   messagetime, testtime  times of the last write and existence test (-1: force)
// (workfilename is in calopt.h)
// ---------------------------------------------------------------------------
extern char workingmessage[6][256];
extern int workdepth;
extern int dowork;

void reset_working();

void startworking(const char* text);
void setmessage(const char* text);
// 1 while work may go on, 0 once the work file has been found missing.
int continueworking();
void endworking();
void outputworking();
void cancelworking();
void workingok();
