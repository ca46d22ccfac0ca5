// The work file: levels, pacing of writes and existence tests, and
// interruption by deleting the file.
#include <gtest/gtest.h>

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

// A signal to stop is read at the next poll, however recent the last test
// of the file, and stops the work as the file's deletion does; the file
// itself stays until the run ends.
TEST_F(WorkFile, SignalStopsWorkAtTheNextPoll) {
  startworking("run");
  EXPECT_EQ(continueworking(), 1);
  stop_on_signals();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(continueworking(), 0);
  EXPECT_EQ(work_file_losses, 1);
  EXPECT_TRUE(exists());
  endworking();
  EXPECT_EQ(continueworking(), 0);
}

TEST_F(WorkFile, CancelAndResume) {
  startworking("x");
  cancelworking();
  EXPECT_EQ(continueworking(), 0);
  workingok();
  EXPECT_EQ(continueworking(), 1);
}

}  // namespace
