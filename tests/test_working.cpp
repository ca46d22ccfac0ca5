// The work file: levels, pacing of writes and existence tests, and
// interruption by deleting the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/calopt.h"
#include "runtime/working.h"
#include "support/e2e.h"
#include "support/quilm_state.h"

namespace {

long long fake_now = 1000;
long long fake_clock() { return fake_now; }

class WorkFile : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    set_working_clock(fake_clock);
    fake_now = 1000;
    std::snprintf(workfilename, sizeof workfilename, "%s", box_.path("m.work").c_str());
  }
  std::vector<std::string> lines() { return box_.read_lines("m.work"); }
  void remove() { box_.remove_file("m.work"); }
  bool exists() { return box_.exists("m.work"); }

  e2e::Sandbox box_;
};

using Lines = std::vector<std::string>;

TEST_F(WorkFile, LevelsOneLineEach) {
  startworking("Quilm v1.0.0");
  EXPECT_EQ(lines(), Lines({"Quilm v1.0.0"}));
  setmessage("reading");  // within 10 s: stored, not written
  EXPECT_EQ(lines(), Lines({"Quilm v1.0.0"}));
  startworking("statement 1");
  EXPECT_EQ(workdepth, 2);
  EXPECT_EQ(lines(), Lines({"Quilm v1.0.0", "statement 1"}));
  setmessage("50%");
  fake_now += 10;
  setmessage("60%");  // 10 s later: written
  EXPECT_EQ(lines(), Lines({"Quilm v1.0.0", "statement 1", "60%"}));
  endworking();
  EXPECT_EQ(workdepth, 1);
  EXPECT_EQ(lines(), Lines({"Quilm v1.0.0"}));
  endworking();
  endworking();
  EXPECT_EQ(workdepth, 0);
  EXPECT_EQ(lines(), Lines());
}

TEST_F(WorkFile, RewrittenInPlaceToExactlyTheOpenLevels) {
  // Each step's whole file, byte for byte: longer, shorter, as long, empty.
  struct Step {
    int open;  // 1 startworking, -1 endworking
    const char* text;
    const char* file;
  };
  const Step steps[] = {
      {1, "a rather long first line", "a rather long first line\n"},
      {1, "second", "a rather long first line\nsecond\n"},
      {-1, "", "a rather long first line\n"},
      {-1, "", ""},
      {1, "short", "short\n"},
      {-1, "", ""},
      {1, "x", "x\n"},
      {1, "y", "x\ny\n"},
      {-1, "", "x\n"},
      {1, "z", "x\nz\n"},
  };
  for (const Step& s : steps) {
    if (s.open > 0)
      startworking(s.text);
    else
      endworking();
    EXPECT_EQ(box_.read_file("m.work"), s.file) << s.text;
  }
}

TEST_F(WorkFile, TheNameIsFollowedWhenTheFileIsReplacedOrMoved) {
  startworking("run");
  // The driver puts another file in its place: the next write goes to it.
  remove();
  box_.write_file("m.work", "a longer text left by someone else\n");
  startworking("step");
  EXPECT_EQ(box_.read_file("m.work"), "run\nstep\n");
  // The driver moves it away: the file at the name is made again, and the
  // moved file is left as it was.
  std::filesystem::rename(box_.path("m.work"), box_.path("moved.work"));
  endworking();
  EXPECT_EQ(box_.read_file("m.work"), "run\n");
  EXPECT_EQ(box_.read_file("moved.work"), "run\nstep\n");
  // Another work file name is another file.
  std::snprintf(workfilename, sizeof workfilename, "%s", box_.path("n.work").c_str());
  startworking("next");
  EXPECT_EQ(box_.read_file("n.work"), "run\nnext\n");
  EXPECT_EQ(box_.read_file("m.work"), "run\n");
}

TEST_F(WorkFile, TopLevelIsReplaced) {
  for (int i = 0; i < 7; ++i) startworking(("level " + std::to_string(i)).c_str());
  EXPECT_EQ(workdepth, 5);
  EXPECT_EQ(lines(), Lines({"level 0", "level 1", "level 2", "level 3", "level 4", "level 6"}));
}

TEST_F(WorkFile, DeletionInterruptsUntilNextLevelChange) {
  startworking("run");
  EXPECT_EQ(continueworking(), 1);
  remove();
  // Within the 2-second interval the stored answer is returned.
  fake_now += 1;
  EXPECT_EQ(continueworking(), 1);
  fake_now += 1;
  EXPECT_EQ(work_file_losses, 0);
  EXPECT_EQ(continueworking(), 0);
  EXPECT_EQ(continueworking(), 0);
  setmessage("ignored");
  EXPECT_FALSE(exists());
  // One stop of the step, however often it asks.
  EXPECT_EQ(work_file_losses, 1);
  // The next level change writes the file again and work resumes.
  endworking();
  EXPECT_TRUE(exists());
  fake_now += 2;
  EXPECT_EQ(continueworking(), 1);
  remove();
  startworking("next");
  EXPECT_TRUE(exists());
  EXPECT_EQ(lines(), Lines({"next"}));
}

TEST_F(WorkFile, PeriodicRewriteDoesNotRecreateADeletedFile) {
  startworking("run");  // written at 1000
  fake_now += 9;
  EXPECT_EQ(continueworking(), 1);  // tested at 1009
  remove();                         // the driver interrupts just after the test
  fake_now += 1;
  // At 1010 the rewrite is due but the existence test is not: the rewrite
  // must neither bring the file back nor lose the interruption.
  setmessage("late");
  EXPECT_FALSE(exists());
  EXPECT_EQ(continueworking(), 0);
  EXPECT_EQ(work_file_losses, 1);
}

TEST_F(WorkFile, AFileThatCannotBeWrittenIsNoInterruption) {
  // The work file is there (a directory of that name: it opens for reading
  // but never for writing), so the periodic rewrite fails without it having
  // been deleted.
  std::filesystem::create_directory(box_.path("m.work"));
  startworking("run");
  fake_now += 10;
  setmessage("late");  // a rewrite is due and fails
  EXPECT_EQ(continueworking(), 1);
  EXPECT_EQ(dowork, 1);
  EXPECT_EQ(work_file_losses, 0);
}

TEST_F(WorkFile, NoWorkFileNameMeansNoInterruption) {
  workfilename[0] = 0;
  startworking("x");
  EXPECT_EQ(continueworking(), 1);
  EXPECT_TRUE(box_.new_files().empty());
}

// The action a signal has now.
void (*action_of(int sig))(int) {
  struct sigaction now = {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

// Signal tests give both signals back the actions they found.
class StopSignal : public WorkFile {
 protected:
  void SetUp() override {
    WorkFile::SetUp();
    sigaction(SIGINT, nullptr, &int_was_);
    sigaction(SIGTERM, nullptr, &term_was_);
  }
  void TearDown() override {
    sigaction(SIGINT, &int_was_, nullptr);
    sigaction(SIGTERM, &term_was_, nullptr);
    WorkFile::TearDown();
  }
  struct sigaction int_was_ = {}, term_was_ = {};
};

// A signal to stop is read at the next poll, however recent the last test
// of the file, and stops the work as the file's deletion does; the file
// itself stays until the run ends.
TEST_F(StopSignal, SignalStopsWorkAtTheNextPoll) {
  std::signal(SIGINT, SIG_DFL);
  startworking("run");
  EXPECT_EQ(continueworking(), 1);
  EXPECT_EQ(stop_signalled(), 0);
  stop_on_signals();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(continueworking(), 0);
  EXPECT_EQ(stop_signalled(), 1);
  EXPECT_EQ(work_file_losses, 1);
  EXPECT_TRUE(exists());
  endworking();
  EXPECT_EQ(continueworking(), 0);
}

// After the first signal both signals have their own action again: the
// signal received at once, the other one from the poll that reads the
// request, so that a second signal of either kind ends the run at once.
TEST_F(StopSignal, ASecondSignalOfEitherKindEndsTheRunAtOnce) {
  for (int first : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(first == SIGINT ? "SIGINT first" : "SIGTERM first");
    reset_working();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    stop_on_signals();
    EXPECT_NE(action_of(SIGINT), SIG_DFL);
    EXPECT_NE(action_of(SIGTERM), SIG_DFL);
    ASSERT_EQ(std::raise(first), 0);
    EXPECT_EQ(action_of(first), SIG_DFL);
    EXPECT_EQ(continueworking(), 0);
    EXPECT_EQ(action_of(SIGINT), SIG_DFL);
    EXPECT_EQ(action_of(SIGTERM), SIG_DFL);
  }
}

// A run started with Ctrl-C ignored (a job in the background of a shell)
// keeps it ignored, also once SIGTERM has stopped it.
TEST_F(StopSignal, AnIgnoredSigintStaysIgnored) {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  stop_on_signals();
  startworking("run");
  EXPECT_EQ(action_of(SIGINT), SIG_IGN);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(continueworking(), 1);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(continueworking(), 0);
  EXPECT_EQ(action_of(SIGINT), SIG_IGN);
}

// Whether another process (here another descriptor) could lock the file:
// 0 when it is locked, 1 when it is free, -1 when it cannot be opened.
int lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  const int err = errno;
  ::close(fd);
  if (!free) {
    EXPECT_EQ(err, EWOULDBLOCK);
  }
  return free ? 1 : 0;
}

// The work file is locked from the moment it bears its name; a second claim
// finds it in use and leaves it; the run that made it deletes it at its end.
TEST_F(WorkFile, ClaimedWorkFileIsLockedAndOnlyItsOwnerDeletesIt) {
  ASSERT_EQ(claim_work_file(workfilename, true), work_file_taken);
  EXPECT_TRUE(exists());
  EXPECT_EQ(lockable(workfilename), 0);
  const int fd = ::open(workfilename, O_RDONLY);  // a second run's view
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  startworking("run");
  EXPECT_EQ(lines(), Lines({"run"}));
  release_work_file();
  EXPECT_FALSE(exists());
}

// A work file that no run holds is an abandoned run's: deleted when found at
// start (the run stops), taken over in standard-input mode.
TEST_F(WorkFile, AbandonedWorkFileIsDeletedOrTakenOver) {
  box_.write_file("m.work", "old\n");
  EXPECT_EQ(claim_work_file(workfilename, true), work_file_removed);
  EXPECT_FALSE(exists());
  box_.write_file("m.work", "old\n");
  EXPECT_EQ(claim_work_file(workfilename, false), work_file_taken);
  EXPECT_EQ(box_.read_file("m.work"), "");
  EXPECT_EQ(lockable(workfilename), 0);
  release_work_file();
  EXPECT_FALSE(exists());
}

// A work file that a driving program deleted, and that another run then made
// its own, is not this run's: it is neither written nor deleted.
TEST_F(WorkFile, AnotherRunsWorkFileUnderTheNameIsLeftAlone) {
  ASSERT_EQ(claim_work_file(workfilename, true), work_file_taken);
  startworking("mine");
  remove();
  const int other = ::open(workfilename, O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(other, "theirs\n", 7), 7);
  endworking();  // would make the file again
  EXPECT_EQ(lines(), Lines({"theirs"}));
  release_work_file();
  EXPECT_TRUE(exists());
  ::close(other);
}

TEST_F(WorkFile, CancelAndResume) {
  startworking("x");
  cancelworking();
  EXPECT_EQ(continueworking(), 0);
  workingok();
  EXPECT_EQ(continueworking(), 1);
}

}  // namespace
