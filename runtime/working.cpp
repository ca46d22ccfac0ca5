// The work file.
#include "runtime/working.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#define QUILM_HAVE_POSIX_OPEN 1
#endif

#include "runtime/calopt.h"
#include "runtime/quilm.h"

char workingmessage[working_levels][max_line + 1] = {};
int workdepth = 0;
int dowork = 1;

namespace {

long long messagetime = -1;
long long testtime = -1;
long long currtime = 0;

long long system_clock() { return static_cast<long long>(std::time(nullptr)); }
long long (*working_clock)() = system_clock;

void copy_line(int level, const char* text) {
  std::snprintf(workingmessage[level], sizeof workingmessage[level], "%s", text ? text : "");
}

// Opens the work file for rewriting. A forced write may create it; a periodic
// one only opens a file that still exists, so that a file a driving program
// has just deleted is not brought back behind its back.
FILE* open_work_file(bool may_create) {
  if (may_create) return std::fopen(workfilename, "w");
#ifdef QUILM_HAVE_POSIX_OPEN
  int fd = ::open(workfilename, O_WRONLY | O_TRUNC);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
#else
  FILE* probe = std::fopen(workfilename, "r");
  if (!probe) return nullptr;
  std::fclose(probe);
  return std::fopen(workfilename, "w");
#endif
}

}  // namespace

void reset_working() {
  std::memset(workingmessage, 0, sizeof workingmessage);
  workdepth = 0;
  dowork = 1;
  messagetime = -1;
  testtime = -1;
  working_clock = system_clock;
}

void set_working_clock(long long (*clock)()) { working_clock = clock ? clock : system_clock; }

void outputworking() {
  if (!dowork || !workfilename[0]) return;
  currtime = working_clock();
  bool forced = messagetime == -1;
  if (!forced && currtime - messagetime < work_write_interval) return;
  messagetime = currtime;
  errno = 0;
  FILE* f = open_work_file(forced);
  if (!f) {
    // Only a periodic write can fail for a missing file on purpose: the
    // driving program deleted it, which is an interruption. A file that is
    // there but cannot be written only goes without its update.
    if (!forced && errno == ENOENT) {
      dowork = 0;
      testtime = currtime;
    }
    return;
  }
  for (int level = 0; level <= workdepth; ++level)
    if (workingmessage[level][0]) std::fprintf(f, "%s\n", workingmessage[level]);
  std::fclose(f);
}

void startworking(const char* text) {
  copy_line(workdepth, text);
  if (workdepth < working_levels - 1) ++workdepth;
  dowork = 1;
  messagetime = -1;
  outputworking();
}

void setmessage(const char* text) {
  if (!continueworking()) return;
  copy_line(workdepth, text);
  outputworking();
}

void endworking() {
  workingmessage[workdepth][0] = 0;
  workdepth = workdepth <= 1 ? 0 : workdepth - 1;
  workingmessage[workdepth][0] = 0;
  dowork = 1;
  messagetime = -1;
  outputworking();
}

int continueworking() {
  if (!workfilename[0]) return dowork;
  currtime = working_clock();
  if (testtime == -1 || currtime - testtime >= work_test_interval) {
    testtime = currtime;
    FILE* f = std::fopen(workfilename, "r");
    if (!f) {
      dowork = 0;
      return 0;
    }
    std::fclose(f);
  }
  return dowork;
}

void cancelworking() { dowork = 0; }

void workingok() { dowork = 1; }
