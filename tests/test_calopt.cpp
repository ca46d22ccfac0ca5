// Switches, options file, file-name services and the reference line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/working.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "support/e2e.h"
#include "support/quilm_state.h"

namespace {

// The log starts as the fixture's temporary file; a test that lets the
// program open a log of its own gets it closed by close_streams.
class Options : public QuilmTest {
 protected:
  // Ends each test with no report open, no program streams and no work file held, so the next test
  // starts from the same global state. Pointing output back at stdout before close_streams keeps
  // that call away from log_, which the base fixture closes itself.
  void TearDown() override {
    close_report();
    if (output == log_) output = stdout;  // the base fixture closes it
    close_streams();
    release_work_file();
    QuilmTest::TearDown();
  }
  // checkarg receives a writable, nul-terminated copy of the word, so a string literal is never
  // handed over as a plain char pointer.
  void arg(const char* word) {
    std::vector<char> w(word, word + std::strlen(word) + 1);
    checkarg(w.data());
  }
};

// Each case starts from reset_settings, so a word is judged alone and never by what an earlier
// case left behind. The -b digit is inverted: "-b1" gives bcad 0, while "-b0" and a bare "-b" give
// 1. A refused value keeps the default: "-f-5" leaves 30 and "-i-2" leaves 5. A value that does
// not parse reads as 0: "-fabc" gives 0 iterations.
TEST_F(Options, EachSwitchSetsItsGlobal) {
  struct Case {
    const char* word;
    std::function<bool()> holds;
  } cases[] = {
      {"-b1", [] { return bcad == 0; }},
      {"-b0", [] { return bcad == 1; }},
      {"-b", [] { return bcad == 1; }},
      {"-cshcal20.14c", [] { return std::string(calfilename) == "shcal20.14c"; }},
      {"-d0", [] { return repdist == 0; }},
      {"-f100", [] { return default_iterations == 100; }},
      {"-f", [] { return default_iterations == 0; }},
      {"-f0", [] { return default_iterations == 0; }},
      {"-f-5", [] { return default_iterations == 30; }},  // refused (438), value kept
      {"-g7", [] { return sign == 1; }},
      {"-h1", [] { return wholerange == 1; }},
      {"-i1", [] { return resol == 1; }},
      {"-i0", [] { return resol == 5; }},
      {"-i", [] { return resol == 5; }},
      {"-i2.5", [] { return resol == 2.5; }},
      {"-inan", [] { return resol == 5; }},
      {"-i1e308", [] { return resol == 5; }},  // no finite curve grid (437), value kept
      {"-i-2", [] { return resol == 5; }},
      {"-l1000", [] { return maxpoints == 1000; }},
      {"-m0", [] { return language == 0; }},
      {"-n0", [] { return round_it == 0; }},
      {"-o1", [] { return include_conv == 1; }},
      {"-p", [] { return probrange == 0; }},
      {"-q0", [] { return cubic == 0; }},
      {"-s20", [] { return sd[2] == 0 && sd[1] == 1; }},
      {"-s31", [] { return sd[3] == 1; }},
      {"-s5", [] { return sd[0] == 0 && sd[1] == 1 && sd[2] == 1 && sd[3] == 0; }},
      {"-s41", [] { return sd[0] == 0 && sd[1] == 1 && sd[2] == 1 && sd[3] == 0; }},
      {"-t1", [] { return terse == 1; }},
      {"-v1", [] { return rplot == 1; }},
      {"-y10", [] { return round_by == 10; }},
      {"-fabc", [] { return default_iterations == 0; }},
  };
  // The word is printed on failure, because the lambdas alone do not show which case broke.
  for (const auto& c : cases) {
    reset_settings();
    arg(c.word);
    EXPECT_TRUE(c.holds()) << c.word;
  }
}

// "-u0" clears only the switch. "-u1" sets it and also forces limits and groups to 2 each,
// whatever they held: limits go from 1 to 2 and groups from 3 to 2.
TEST_F(Options, UniformSpanSwitch) {
  uniform_span_limits = 1;
  uniform_span_groups = 3;
  arg("-u0");
  EXPECT_EQ(uniform_span, 0);
  EXPECT_EQ(uniform_span_limits, 1);  // off leaves them
  arg("-u1");
  EXPECT_EQ(uniform_span, 1);
  EXPECT_EQ(uniform_span_limits, 2);
  EXPECT_EQ(uniform_span_groups, 2);
}

// Unknown letters, a bare "-", a digit after the dash, an empty word and a null pointer all change
// nothing. The defaults stay (resol 5, bcad 1, 30 iterations) and no input name is taken. After
// that, the last of two repeated switches decides.
TEST_F(Options, UnknownLettersAreIgnoredAndLaterWordsWin) {
  for (const char* w : {"-e5", "-Z1", "-", "-7", "-x", "-j3", ""}) arg(w);
  EXPECT_EQ(resol, 5);
  EXPECT_EQ(bcad, 1);
  EXPECT_EQ(default_iterations, 30);
  EXPECT_EQ(inputfilename[0], 0);
  checkarg(nullptr);
  arg("-i2");
  arg("-i3");
  EXPECT_EQ(resol, 3);
}

// An 80-character curve name is cut rather than refused. Only its first 49 characters reach
// calfilename.
TEST_F(Options, CurveSwitchKeeps49Characters) {
  arg(("-c" + std::string(80, 'k')).c_str());
  EXPECT_EQ(std::string(calfilename), std::string(49, 'k'));
}

// argno reads the integer after the two-character switch and stops at the first non-digit, so
// "-f12x" gives 12. A missing or non-numeric value gives 0. argval keeps the sign and the
// fraction. An overlong number still comes back positive.
TEST_F(Options, ArgumentValues) {
  char a[] = "-f12x", b[] = "-i-2.5", c[] = "-f", d[] = "-fx", e[] = "-f99999999999";
  EXPECT_EQ(argno(a), 12);
  EXPECT_EQ(argval(b), -2.5);
  EXPECT_EQ(argno(c), 0);
  EXPECT_EQ(argno(d), 0);
  EXPECT_EQ(argchoice(a), 1);
  EXPECT_EQ(argchoice(d), 0);
  EXPECT_GT(argno(e), 0);
}

// Only the last dot of the final path part counts as an extension, after either '/' or '\\'. So
// "dir.v2/site" only gains ".work", "a.b.c" loses just ".c", and "./site" keeps its leading dot.
// An empty name yields the extension alone.
TEST(FileNames, FileWithExt) {
  struct Case {
    const char* name;
    const char* ext;
    const char* out;
  } cases[] = {
      {"site.quilm", ".js", "site.js"},
      {"site", ".js", "site.js"},
      {"a.b.c", ".log", "a.b.log"},
      {"dir.v2/site", ".work", "dir.v2/site.work"},
      {"dir.v2\\site", ".work", "dir.v2\\site.work"},
      {"dir.v2/site.quilm", ".csv", "dir.v2/site.csv"},
      {"./site", ".js", "./site.js"},
      {"", ".js", ".js"},
  };
  for (const auto& c : cases) EXPECT_STREQ(file_with_ext(c.name, c.ext), c.out) << c.name;
  // The whole is at most 295 characters; the stem is never cut for the extension's sake.
  std::string longname(294, 'n');
  // A 294-character stem plus ".js" is capped at 295 characters. The stem is kept whole and only
  // the dot of the extension fits.
  EXPECT_EQ(std::string(file_with_ext(longname.c_str(), ".js")), longname + ".");
  std::string toolong(400, 'n');
  EXPECT_EQ(std::string(file_with_ext(toolong.c_str(), ".js")).size(), 295u);
}

// in_source_dir puts sourcedir in front of the name. in_working_dir takes the directory of
// inputfilename up to its last '/' or '\\'. If that name has no directory, the bare name comes
// back. Either result is capped at 295 characters.
TEST_F(Options, DirectoryServices) {
  std::snprintf(sourcedir, sizeof sourcedir, "/opt/quilm/");
  EXPECT_STREQ(in_source_dir("calstr.h"), "/opt/quilm/calstr.h");
  std::snprintf(inputfilename, sizeof inputfilename, "data/site.quilm");
  EXPECT_STREQ(in_working_dir("x.prior"), "data/x.prior");
  std::snprintf(inputfilename, sizeof inputfilename, "c:\\data\\site.quilm");
  EXPECT_STREQ(in_working_dir("x.prior"), "c:\\data\\x.prior");
  std::snprintf(inputfilename, sizeof inputfilename, "site.quilm");
  EXPECT_STREQ(in_working_dir("x.prior"), "x.prior");
  std::string name(400, 'z');
  EXPECT_EQ(std::string(in_working_dir(name.c_str())).size(), 295u);
}

// check_source keeps the full path as executablefilename and the part up to and including the last
// separator as sourcedir.
TEST_F(Options, CheckSource) {
  check_source("/usr/local/bin/quilm");
  EXPECT_STREQ(executablefilename, "/usr/local/bin/quilm");
  EXPECT_STREQ(sourcedir, "/usr/local/bin/");
  check_source("bin\\quilm.exe");
  EXPECT_STREQ(sourcedir, "bin\\");
  // Started through PATH: the directory of the running executable.
  check_source("quilm");
  // A bare name has no directory of its own, so sourcedir is taken from the running executable,
  // which here is this test binary.
  std::string dir = sourcedir;
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(std::string(executablefilename).substr(0, dir.size()), dir);
  EXPECT_NE(std::string(executablefilename).find("test_calopt"), std::string::npos);
}

// ref_options rebuilds calref from the current settings. With defaults it starts with the program
// name and version and includes "; r:5".
TEST_F(Options, ReferenceLine) {
  ref_options();
  EXPECT_EQ(std::string(calref).rfind("Quilm v1.0.0 ", 0), 0u);
  std::string base = calref;
  EXPECT_NE(base.find("; r:5"), std::string::npos) << base;
  // Turning off cubic and probrange and turning on wholerange adds quilm strings 150, 153 and 154
  // to the line.
  cubic = 0;
  probrange = 0;
  wholerange = 1;
  resol = 0.5;
  uniform_span_limits = 1;
  ref_options();
  std::string line = calref;
  // The uniform-span block takes its limits from uniform_span_limits (1 here) and its groups count
  // (2) from the current settings.
  for (int n : {150, 153, 154}) EXPECT_NE(line.find(quilm_string(n)), std::string::npos) << n;
  EXPECT_NE(line.find(" r:0.5"), std::string::npos) << line;
  EXPECT_NE(line.find(" usp[l:1g:2]"), std::string::npos) << line;
  // With the span switch off, the block is replaced by its "no uniform span" text, and the whole
  // line stays within 255 characters.
  uniform_span = 0;
  ref_options();
  EXPECT_NE(std::string(calref).find(quilm_string(txt_ref_no_uspan)), std::string::npos);
  EXPECT_EQ(std::string(calref).find("usp["), std::string::npos);
  EXPECT_LE(std::strlen(calref), 255u);
}

// disp_options writes 23 log lines. Each shows a switch with its current value, padded to ten
// columns, then its help text in parentheses. The -b digit is inverted again, so bcad 0 is listed
// as "-b1". The call also refreshes calref, which is why " r:2.5" shows up there.
TEST_F(Options, OptionListing) {
  bcad = 0;
  resol = 2.5;
  disp_options();
  std::vector<std::string> lines;
  // Splits the log into lines. Text after the last newline is not counted.
  std::string log = log_text();
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(log.substr(start, end - start));
  ASSERT_EQ(lines.size(), 23u) << log;
  auto help = [](int n) { return std::string(quilm_string(n)); };
  EXPECT_EQ(lines[0], "-b1       (" + help(130) + ")");
  EXPECT_EQ(lines[4], "-s21      (" + help(134) + ": " + help(txt_help_on) + ")");
  EXPECT_EQ(lines[5], "-s30      (" + help(135) + ": " + help(txt_help_off) + ")");
  EXPECT_EQ(lines[13], "-i2.5     (" + help(147) + ")");
  EXPECT_EQ(lines[14], "-q1       (" + help(148) + ")");
  EXPECT_EQ(lines[15], "-f30      (" + help(txt_help_iterations) + ")");
  EXPECT_EQ(lines[16], "-l64000   (" + help(txt_help_curve_cells) + ")");
  EXPECT_EQ(lines[19], "-a" + help(142));
  EXPECT_EQ(lines[22], "-c" + help(txt_default_curve) + "  (" + help(145) + ")");
  EXPECT_NE(std::string(calref).find(" r:2.5"), std::string::npos) << calref;
}

// fsave_options writes one switch per line, 20 lines from "-b" through "-c". Feeding those lines
// back through checkarg after a reset restores every changed value.
TEST_F(Options, SavedOptionsReadBackTheSame) {
  bcad = 0;
  sd[3] = 1;
  resol = 2.5;
  default_iterations = 7;
  std::snprintf(calfilename, sizeof calfilename, "marine20.14c");
  FILE* f = std::tmpfile();
  fsave_options(f);
  std::rewind(f);
  std::vector<std::string> words;
  char buf[300];
  while (std::fgets(buf, sizeof buf, f)) {
    // fgets keeps the newline, so it is cut before the word is stored.
    buf[std::strcspn(buf, "\n")] = 0;
    words.push_back(buf);
  }
  std::fclose(f);
  ASSERT_EQ(words.size(), 20u);
  EXPECT_EQ(words.front(), "-b1");
  EXPECT_EQ(words.back(), "-cmarine20.14c");
  reset_settings();
  for (auto& w : words) arg(w.c_str());
  EXPECT_EQ(bcad, 0);
  EXPECT_EQ(sd[3], 1);
  EXPECT_EQ(resol, 2.5);
  EXPECT_EQ(default_iterations, 7);
  EXPECT_STREQ(calfilename, "marine20.14c");
}

// getoptions with an options file and a command line, in a sandbox that plays
// the program's directory.
class StartUp : public Options {
 protected:
  // sourcedir and executablefilename point into the sandbox, so the options file and the empty
  // model file m.quilm are looked for there.
  void SetUp() override {
    Options::SetUp();
    std::snprintf(sourcedir, sizeof sourcedir, "%s/", box_.dir().c_str());
    std::snprintf(executablefilename, sizeof executablefilename, "%s", box_.binary().c_str());
    box_.write_file("m.quilm", "");
    // Streams that the program opens replace (and close) the log, which must
    // therefore not be the base fixture's file; tests that keep no program log
    // of their own read warnings through log_.
    output = stdout;
  }
  // argv[0] is the sandbox binary, as getoptions would receive it. The words are copied into
  // buffers owned by store, which lives until getoptions returns.
  void run(std::vector<std::string> words) {
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    words.insert(words.begin(), box_.binary());
    for (auto& w : words) store.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (auto& s : store) argv.push_back(s.data());
    getoptions(static_cast<int>(argv.size()), argv.data());
  }
  e2e::Sandbox box_;
};

// Options file words are split on spaces, tabs and newlines, and the file is read before the
// command line, so "-i2" beats "-i1". The input m.quilm names the work, result, summary and log
// files next to it. Releasing the work file deletes m.work.
TEST_F(StartUp, OptionsFileThenCommandLine) {
  box_.write_file("quilm.opt", "-i1 -b1\n-q0\t-c\n");
  run({"-i2", box_.path("m.quilm")});
  EXPECT_EQ(resol, 2);
  EXPECT_EQ(bcad, 0);
  EXPECT_EQ(cubic, 0);
  EXPECT_STREQ(calfilename, quilm_string(txt_default_curve));  // -c alone restores the default
  EXPECT_EQ(std::string(workfilename), box_.path("m.work"));
  EXPECT_NE(reportfile, nullptr);
  EXPECT_TRUE(box_.exists("m.work"));
  EXPECT_TRUE(box_.exists("m.js"));
  EXPECT_TRUE(box_.exists("m.csv"));
  EXPECT_TRUE(box_.exists("m.log"));
  release_work_file();
  EXPECT_FALSE(box_.exists("m.work"));
}

// On the command line a long -c word is cut to 49 characters. From the options file, a
// 100-character word is refused whole with a warning, while the "-i3" after it is still read.
TEST_F(StartUp, OverlongOptionsWordIsRefusedWhole) {
  std::string word = "-c" + std::string(100, 'k');
  box_.write_file("quilm.opt", word + " -i3\n");
  output = log_;
  std::snprintf(workfilename, sizeof workfilename, "x");  // stop before naming streams
  run({});
  EXPECT_EQ(resol, 3);
  EXPECT_STREQ(calfilename, quilm_string(txt_default_curve));
  EXPECT_NE(std::string(lasterror).find(quilm_string(txt_option_too_long)), std::string::npos)
      << lasterror;
  // Cleared again so that the name set only for this test does not reach TearDown.
  workfilename[0] = 0;
}

// A leftover work file stops startup. The warning goes to lasterror, no report or log is opened,
// output stays on log_, and neither m.work nor m.js is left afterwards.
TEST_F(StartUp, WorkFileFoundAtStart) {
  box_.write_file("m.work", "old\n");
  output = log_;
  run({box_.path("m.quilm")});
  EXPECT_EQ(reportfile, nullptr);
  EXPECT_FALSE(box_.exists("m.work"));
  EXPECT_FALSE(box_.exists("m.js"));
  EXPECT_NE(std::string(lasterror).find(quilm_string(txt_workfile_found)), std::string::npos);
  EXPECT_EQ(output, log_);  // no log opened
}

// The command line takes one model file; one named in the options file is
// replaced by it, with every stream.
TEST_F(StartUp, SecondInputNameReplacesEveryStream) {
  // The options file names m.quilm and the command line names n.quilm. Every stream is reopened
  // for n, and the summary file is a real file rather than stdout.
  box_.write_file("n.quilm", "");
  box_.write_file("quilm.opt", box_.path("m.quilm") + "\n");
  run({"-w" + box_.path("side.log"), box_.path("n.quilm")});
  EXPECT_TRUE(box_.exists("n.js"));
  EXPECT_TRUE(box_.exists("n.log"));
  EXPECT_NE(tabbed, stdout);
  // The first input's result file was closed with its footer.
  EXPECT_TRUE(box_.exists("m.js"));
  release_work_file();
  EXPECT_FALSE(box_.exists("m.work"));
  EXPECT_FALSE(box_.exists("n.work"));
}

// A 300-character input name sets startup_refused and leaves the sandbox without any new file.
TEST_F(StartUp, OverlongInputNameIsRefused) {
  output = log_;
  run({box_.path(std::string(300, 'm'))});
  EXPECT_EQ(startup_refused, 1);
  EXPECT_EQ(reportfile, nullptr);
  EXPECT_NE(std::string(lasterror).find(quilm_string(txt_name_too_long)), std::string::npos)
      << lasterror;
  EXPECT_TRUE(box_.new_files().empty());
}

// With no input name, files are named after the default input in the current directory. Input
// comes from stdin and output goes to stdout, so no .log file is made. The previous directory is
// restored at the end.
TEST_F(StartUp, StandardInputModeNamesAfterTheDefaultInput) {
  auto here = std::filesystem::current_path();
  std::filesystem::current_path(box_.dir());
  run({});
  EXPECT_STREQ(workfilename, "quilm.work");
  EXPECT_TRUE(box_.exists("quilm.work"));
  EXPECT_TRUE(box_.exists("quilm.js"));
  EXPECT_TRUE(box_.exists("quilm.csv"));
  EXPECT_FALSE(box_.exists("quilm.log"));
  EXPECT_EQ(input, stdin);
  EXPECT_EQ(output, stdout);
  close_report();
  release_work_file();
  EXPECT_FALSE(box_.exists("quilm.work"));
  std::filesystem::current_path(here);
}

// "-a" appends to an existing log and "-w" replaces it. Each pass rewrites side.log and closes
// every stream before reading it back.
TEST_F(StartUp, LogSwitchesAppendOrReplace) {
  for (const char* letter : {"-a", "-w"}) {
    box_.write_file("side.log", "earlier\n");
    run({box_.path("m.quilm"), letter + box_.path("side.log")});
    EXPECT_EQ(tabbed, stdout) << letter;
    report_string("later");
    report_ln();
    close_report();
    close_streams();
    release_work_file();
    EXPECT_EQ(box_.read_file("side.log"), letter[1] == 'a' ? "earlier\nlater\n" : "later\n");
  }
}

// With the log switch after the input name, the summary stays on stdout. In
// SecondInputNameReplacesEveryStream, where the switch comes first, the later input name reopens
// it as a file.
TEST_F(StartUp, LogSwitchAfterInputName) {
  run({box_.path("m.quilm"), "-w" + box_.path("side.log")});
  EXPECT_EQ(tabbed, stdout);
  EXPECT_TRUE(box_.exists("side.log"));
}

}  // namespace
