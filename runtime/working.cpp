// The work file.
#include "runtime/working.h"

#include <cerrno>
#include <csignal>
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

namespace {

// The stop request: the handler's one assignment.
volatile std::sig_atomic_t stop_signal = 0;
// Whether SIGINT and SIGTERM were given the handler (not so for one the
// process was started to ignore).
bool handled_signal[2] = {false, false};
// The request has been read, and the other signal given back its action.
bool stop_seen = false;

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

// The file at name was opened as fd: true when the name still leads to it
// (fd's device and inode), with its status in *st.
bool name_leads_to(const char* name, int fd, struct stat* st) {
  struct stat by_name;
  return ::fstat(fd, st) == 0 && ::stat(name, &by_name) == 0 && by_name.st_dev == st->st_dev &&
         by_name.st_ino == st->st_ino;
}

// Locks fd for this run without waiting. 1 when locked, 0 when another
// process holds it, -1 when the file system has no locks.
int lock_now(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

// Makes the file at name already locked: a fresh file of a name of its own
// beside it is locked and then linked to name, which fails when name exists,
// so the file never bears the name unlocked. Returns its descriptor; -1 with
// *exists set when something is at name; -1 when the file cannot be made that
// way (then *unsupported when the directory allows no links or temporary
// names).
int make_locked(const char* name, bool* exists, bool* unsupported) {
  *exists = *unsupported = false;
  std::string temp = std::string(name) + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    *unsupported = true;
    return -1;
  }
  // mkstemp makes the file readable by its owner alone; the work file is
  // made as any other output, for the user's mask to narrow.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  lock_now(fd);
  const int linked = ::link(temp.c_str(), name);
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return fd;
  ::close(fd);
  if (link_errno == EEXIST)
    *exists = true;
  else
    *unsupported = true;
  return -1;
}

void keep_work_handle(int fd, const struct stat& st, const char* name) {
  close_work_handle();
  work_handle.fd = fd;
  work_handle.dev = st.st_dev;
  work_handle.ino = st.st_ino;
  work_handle.name = name;
}

// Attempts before a claim gives up: each ends early only when the file at
// the name changed under it (made, deleted or replaced by another run).
constexpr int claim_attempts = 16;

int claim(const char* name, bool remove_abandoned) {
  for (int attempt = 0; attempt < claim_attempts; ++attempt) {
    bool exists = false, unsupported = false;
    int fd = make_locked(name, &exists, &unsupported);
    struct stat st;
    if (fd >= 0) {
      if (!name_leads_to(name, fd, &st)) {
        ::close(fd);
        continue;
      }
      keep_work_handle(fd, st, name);
      return work_file_taken;
    }
    if (unsupported) {
      // No links here: the file is made as it is and locked just after.
      fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        if (lock_now(fd) == 0 || !name_leads_to(name, fd, &st)) {
          ::close(fd);
          continue;
        }
        keep_work_handle(fd, st, name);
        return work_file_taken;
      }
      if (errno != EEXIST) return work_file_not_made;
    }
    // A file is there: a run in progress holds it, or an abandoned one left it.
    fd = ::open(name, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // One that may not be written can still be locked, and deleted.
    if (fd < 0 && errno == EACCES) fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return work_file_not_made;
    }
    const int locked = lock_now(fd);
    if (locked == 0) {
      ::close(fd);
      return work_file_in_use;
    }
    if (!name_leads_to(name, fd, &st)) {
      ::close(fd);
      continue;
    }
    if (remove_abandoned) {
      // Deleted while locked: no run can take it in between.
      ::unlink(name);
      ::close(fd);
      return work_file_removed;
    }
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return work_file_not_made;
    }
    keep_work_handle(fd, st, name);
    return work_file_taken;
  }
  return work_file_in_use;
}

RewriteResult rewrite_work_file(const std::string& text, bool may_create) {
  WorkHandle& h = work_handle;
  struct stat st;
  const bool found = ::stat(workfilename, &st) == 0;
  if (!found && (errno != ENOENT || !may_create))
    return errno == ENOENT ? RewriteResult::missing : RewriteResult::failed;
  if (!found || h.fd < 0 || st.st_dev != h.dev || st.st_ino != h.ino || h.name != workfilename) {
    // The run's own file is gone (a driving program deleted it): it is made
    // again, locked as at the start, unless another run has made its own
    // under the name meanwhile, which is left alone.
    close_work_handle();
    if (claim(workfilename, false) != work_file_taken) return RewriteResult::failed;
    if (::fstat(h.fd, &st) != 0) return RewriteResult::failed;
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

int claim(const char* name, bool remove_abandoned) {
  if (FILE* f = std::fopen(name, "r")) {
    std::fclose(f);
    if (remove_abandoned) {
      std::remove(name);
      return work_file_removed;
    }
  }
  FILE* f = std::fopen(name, "w");
  if (!f) return work_file_not_made;
  std::fclose(f);
  return work_file_taken;
}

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
// so the step in progress stops where it can write what it has. SA_RESETHAND
// has given this signal back its own action; the other one gets it back
// where the request is read (stop_requested).
void record_stop_signal(int sig) { stop_signal = sig; }

constexpr int stop_signals[2] = {SIGINT, SIGTERM};

// Whether a signal has asked the run to stop. The first time the answer is
// yes, the other signal too gets its own action back, unless the process was
// started to ignore it.
bool stop_requested() {
  if (!stop_signal) return false;
  if (!stop_seen) {
    stop_seen = true;
    for (int k = 0; k < 2; ++k)
      if (handled_signal[k] && stop_signals[k] != stop_signal)
        std::signal(stop_signals[k], SIG_DFL);
  }
  return true;
}

}  // namespace

void stop_on_signals() {
  for (int k = 0; k < 2; ++k) {
    const int sig = stop_signals[k];
#ifdef QUILM_HAVE_POSIX_OPEN
    struct sigaction was = {};
    if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    // No SA_RESTART: a read of the terminal that the signal breaks ends the
    // input, so that a run waiting for its model at the prompt stops too.
    struct sigaction on = {};
    on.sa_handler = record_stop_signal;
    on.sa_flags = SA_RESETHAND;
    sigemptyset(&on.sa_mask);
    handled_signal[k] = sigaction(sig, &on, nullptr) == 0;
#else
    // signal() gives the default action back on delivery here as well.
    if (std::signal(sig, record_stop_signal) == SIG_IGN)
      std::signal(sig, SIG_IGN);
    else
      handled_signal[k] = true;
#endif
  }
}

void write_on_without_readers() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int stop_signalled() { return stop_requested() ? 1 : 0; }

void end_by_stop_signal() {
  const int sig = stop_signal;
  if (!sig) return;
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int claim_work_file(const char* name, bool remove_abandoned) {
  if (!name || !name[0]) return work_file_not_made;
  return claim(name, remove_abandoned);
}

void release_work_file() {
#ifdef QUILM_HAVE_POSIX_OPEN
  WorkHandle& h = work_handle;
  struct stat st;
  if (h.fd >= 0 && ::stat(h.name.c_str(), &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino)
    ::unlink(h.name.c_str());
  close_work_handle();
#else
  if (workfilename[0]) std::remove(workfilename);
#endif
}

void reset_working() {
  std::memset(workingmessage, 0, sizeof workingmessage);
  workdepth = 0;
  dowork = 1;
  work_file_losses = 0;
  stop_signal = 0;
  stop_seen = false;
  handled_signal[0] = handled_signal[1] = false;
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
  if (stop_requested()) {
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
