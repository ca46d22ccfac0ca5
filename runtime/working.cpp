// The work file.
#include "runtime/working.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define QUILM_HAVE_POSIX_OPEN 1
#else
#include <cstdint>
#include <filesystem>
#include <system_error>
#endif

#include "runtime/calopt.h"
#include "runtime/quilm.h"

char workingmessage[working_levels][max_line + 1] = {};
int workdepth = 0;
int dowork = 1;
long long work_file_losses = 0;
volatile std::sig_atomic_t stop_signal = 0;

namespace {

long long messagetime = -1;
long long testtime = -1;
long long currtime = 0;

long long system_clock() { return static_cast<long long>(std::time(nullptr)); }
long long (*working_clock)() = system_clock;

// The work file was found missing: the step in progress stops.
void lose_work_file() {
  if (dowork) ++work_file_losses;
  dowork = 0;
}

void copy_line(int level, const char* text) {
  std::snprintf(workingmessage[level], sizeof workingmessage[level], "%s", text ? text : "");
}

// Why a rewrite did not happen: the file is missing (a periodic rewrite does
// not bring it back) or it could not be written for another reason.
enum class RewriteResult { done, missing, failed };

// The work file is rewritten in place: the old contents are overwritten from
// the start and the file is cut only when the new text is shorter. Opening it
// with truncation would cost more than the work it reports: on some file
// systems a file emptied at open is written back to the disk when it is
// closed, and the file is rewritten twice for every statement. A forced write
// may create the file; a periodic one only rewrites a file that still exists,
// so that a file a driving program has just deleted is not brought back behind
// its back.
#ifdef QUILM_HAVE_POSIX_OPEN

// The work file stays open between rewrites; before each one the name is
// looked up, and the file is opened again when the name no longer leads to it
// (deleted, replaced, or another name).
struct WorkHandle {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
};
WorkHandle work_handle;

void close_work_handle() {
  if (work_handle.fd >= 0) ::close(work_handle.fd);
  work_handle = WorkHandle();
}

RewriteResult rewrite_work_file(const std::string& text, bool may_create) {
  WorkHandle& h = work_handle;
  struct stat st;
  const bool found = ::stat(workfilename, &st) == 0;
  if (!found && (errno != ENOENT || !may_create))
    return errno == ENOENT ? RewriteResult::missing : RewriteResult::failed;
  if (!found || h.fd < 0 || st.st_dev != h.dev || st.st_ino != h.ino || h.name != workfilename) {
    close_work_handle();
    const int fd = ::open(workfilename, O_WRONLY | O_CLOEXEC | (may_create ? O_CREAT : 0), 0666);
    if (fd < 0) return errno == ENOENT ? RewriteResult::missing : RewriteResult::failed;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return RewriteResult::failed;
    }
    // The lock lives as long as the file stays open: a second run of the same
    // model finds the work file in use and leaves it alone (an advisory lock
    // keeps no driving program from deleting the file).
    ::flock(fd, LOCK_EX | LOCK_NB);
    h.fd = fd;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.name = workfilename;
  }
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::pwrite(h.fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR))
      return RewriteResult::failed;
  }
  if (st.st_size > static_cast<off_t>(text.size()) &&
      ::ftruncate(h.fd, static_cast<off_t>(text.size())) != 0)
    return RewriteResult::failed;
  return RewriteResult::done;
}

#else

void close_work_handle() {}

RewriteResult rewrite_work_file(const std::string& text, bool may_create) {
  // Text mode, so that line ends are the platform's; the new length is where
  // the writing ended. The file is not kept open: a driving program could
  // not delete it meanwhile.
  FILE* f = std::fopen(workfilename, "r+");
  if (!f && errno == ENOENT && may_create) f = std::fopen(workfilename, "w");
  if (!f) return errno == ENOENT ? RewriteResult::missing : RewriteResult::failed;
  long old_size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::rewind(f);
  bool ok = std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0;
  long new_size = std::ftell(f);
  ok = std::fclose(f) == 0 && ok && new_size >= 0;
  if (ok && (old_size < 0 || old_size > new_size)) {
    std::error_code ec;
    std::filesystem::resize_file(workfilename, static_cast<std::uintmax_t>(new_size), ec);
    ok = !ec;
  }
  return ok ? RewriteResult::done : RewriteResult::failed;
}

#endif

// The handler only records the signal: the polls of the work file read it,
// so the step in progress stops where it can write what it has. It also
// gives both signals back their own action, so that a second one ends the
// process at once.
void record_stop_signal(int sig) {
  stop_signal = sig;
#ifdef QUILM_HAVE_POSIX_OPEN
  struct sigaction own = {};
  own.sa_handler = SIG_DFL;
  sigemptyset(&own.sa_mask);
  sigaction(SIGINT, &own, nullptr);
  sigaction(SIGTERM, &own, nullptr);
#else
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#endif
}

}  // namespace

void stop_on_signals() {
  for (int sig : {SIGINT, SIGTERM}) {
#ifdef QUILM_HAVE_POSIX_OPEN
    struct sigaction was = {};
    if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    // No SA_RESTART: a read of the terminal that the signal breaks ends the
    // input, so that a run waiting for its model at the prompt stops too.
    struct sigaction on = {};
    on.sa_handler = record_stop_signal;
    sigemptyset(&on.sa_mask);
    sigaction(sig, &on, nullptr);
#else
    if (std::signal(sig, record_stop_signal) == SIG_IGN) std::signal(sig, SIG_IGN);
#endif
  }
}

int stop_signalled() { return stop_signal != 0; }

int work_file_in_use(const char* name) {
#ifdef QUILM_HAVE_POSIX_OPEN
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held ? 1 : 0;
#else
  (void)name;
  return 0;
#endif
}

void reset_working() {
  std::memset(workingmessage, 0, sizeof workingmessage);
  workdepth = 0;
  dowork = 1;
  work_file_losses = 0;
  stop_signal = 0;
  messagetime = -1;
  testtime = -1;
  working_clock = system_clock;
  close_work_handle();
}

void set_working_clock(long long (*clock)()) { working_clock = clock ? clock : system_clock; }

void outputworking() {
  if (!dowork || !workfilename[0]) return;
  currtime = working_clock();
  bool forced = messagetime == -1;
  if (!forced && currtime - messagetime < work_write_interval) return;
  messagetime = currtime;
  std::string text;
  for (int level = 0; level <= workdepth; ++level)
    if (workingmessage[level][0]) (text += workingmessage[level]) += '\n';
  // Only a periodic write can fail for a missing file on purpose: the driving
  // program deleted it, which is an interruption. A file that is there but
  // cannot be written only goes without its update.
  if (rewrite_work_file(text, forced) == RewriteResult::missing && !forced) {
    lose_work_file();
    testtime = currtime;
  }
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
  if (stop_signal) {
    lose_work_file();
    return 0;
  }
  if (!workfilename[0]) return dowork;
  currtime = working_clock();
  if (testtime == -1 || currtime - testtime >= work_test_interval) {
    testtime = currtime;
    FILE* f = std::fopen(workfilename, "r");
    if (!f) {
      lose_work_file();
      return 0;
    }
    std::fclose(f);
  }
  return dowork;
}

void cancelworking() { dowork = 0; }

void workingok() { dowork = 1; }
