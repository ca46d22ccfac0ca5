// The message routine and the report line: log and result-file lines, their
// escaping, counters and limits, and the fatal level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"
#include "support/e2e.h"
#include "support/quilm_state.h"

namespace {

// Drives text through error(), warn, note, warnf, warn_fail and report_string/report_ln, then
// reads back both the log stream and a temporary result file to check what each path wrote. The
// ReportLine fixture builds on QuilmTest and points the global reportfile at a fresh tmpfile
// before each test, so result lines start from an empty file. contents() flushes and rewinds a
// stream so it returns everything written to it so far. Result lines take the form
// qmd[item].section.kind[n]="escaped text"; and the first entry of a kind is preceded by a kind=[]
// line. The fatal tests write from a child process under EXPECT_EXIT and then check the log file
// that child leaves behind.
std::string contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// The result file stays open for the whole test, and result() rereads it from the start on every
// call, so its text always includes earlier lines.
class ReportLine : public QuilmTest {
 protected:
  void SetUp() override {
    QuilmTest::SetUp();
    result_ = std::tmpfile();
    ASSERT_NE(result_, nullptr);
    // The report routines write result lines to reportfile, so pointing it at the tmpfile captures
    // them.
    reportfile = result_;
  }
  void TearDown() override {
    QuilmTest::TearDown();
    if (result_) std::fclose(result_);
  }
  std::string log() { return log_text(); }
  std::string result() { return contents(result_); }

  FILE* result_ = nullptr;
};

TEST_F(ReportLine, WarningWithDetailInOpenItem) {
  // The item index picks the qmd[3] prefix that every result line of this test carries.
  infno = 3;
  error(level_warning, "Bad thing", "x\"y");
  // The log keeps the quote raw, while the result copy escapes it as \" inside the JavaScript
  // string.
  EXPECT_EQ(log(), std::string(quilm_string(txt_prefix_warning)) + "Bad thing - x\"y\n");
  EXPECT_EQ(result(),
            "qmd[3].likelihood.warning=[];\n"
            "qmd[3].likelihood.warning[0]=\"" +
                std::string(quilm_string(txt_prefix_warning)) + "Bad thing - x\\\"y\";\n");
  // lasterror holds the last message as logged, but without its trailing newline.
  EXPECT_EQ(std::string(lasterror),
            std::string(quilm_string(txt_prefix_warning)) + "Bad thing - x\"y");
  error(level_warning, "Again", nullptr);
  EXPECT_NE(result().find("qmd[3].likelihood.warning[1]=\""), std::string::npos);
  // Two warnings for item 3 give a count of 2; the second one became warning[1], with no new
  // warning=[] line.
  EXPECT_EQ(errline, 2);
}

TEST_F(ReportLine, WarnfFormatsItsDetail) {
  const std::string warning = quilm_string(txt_prefix_warning);
  const std::string text = quilm_string(txt_no_distribution);
  // The detail is formatted printf-style and joined to the table text with " - ".
  warnf(txt_no_distribution, "%s in %s [%d]", "x", "y", 7);
  EXPECT_EQ(log(), warning + text + " - x in y [7]\n");
  // A formatted detail longer than a report line is cut, never overrun.
  std::fflush(log_);
  // Emptying the log lets the next log() call see only the long message; without this, the first
  // message would count toward the size check.
  ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
  std::rewind(log_);
  warnf(txt_no_distribution, "%s", std::string(1000, 'z').c_str());
  // The limit is max_line characters plus the newline.
  EXPECT_LE(log().size(), static_cast<size_t>(max_line) + 1);
}

TEST_F(ReportLine, CountersFollowItemAndSection) {
  report_string("a");
  report_ln();  // item 0, likelihood
  // Switching section gives posterior its own counters, so its first comment is again index 0.
  rp_posterior = 1;
  report_string("b");
  report_ln();  // item 0, posterior
  report_string("c");
  // report_error files the line as a warning instead of a comment.
  report_error();  // item 0, posterior warning
  rp_posterior = 0;
  report_string("d");
  // Back in likelihood, numbering continues from that section's counter, giving comment[1].
  report_ln();
  EXPECT_EQ(result(),
            "qmd[0].likelihood.comment=[];\n"
            "qmd[0].likelihood.comment[0]=\"a\";\n"
            "qmd[0].posterior.comment=[];\n"
            "qmd[0].posterior.comment[0]=\"b\";\n"
            "qmd[0].posterior.warning=[];\n"
            "qmd[0].posterior.warning[0]=\"c\";\n"
            "qmd[0].likelihood.comment[1]=\"d\";\n");
  // Likelihood comments are "a" and "d", which gives 2; posterior has one comment and one warning.
  EXPECT_EQ(main_infline, 2);
  EXPECT_EQ(posterior_infline, 1);
  EXPECT_EQ(posterior_errline, 1);
}

TEST_F(ReportLine, NewlineInTextSplitsLinesAndDetailKeepsIt) {
  // A newline in the text ends a line early: "first" goes out as a comment and the rest, with the
  // detail, becomes the warning. The newline inside the detail stays in one entry as \n.
  error(level_warning, "first\nsecond", "d1\nd2");
  std::string w = quilm_string(txt_prefix_warning);
  EXPECT_EQ(log(), w + "first\nsecond - d1\nd2\n");
  EXPECT_EQ(result(),
            "qmd[0].likelihood.comment=[];\n"
            "qmd[0].likelihood.comment[0]=\"" +
                w +
                "first\";\n"
                "qmd[0].likelihood.warning=[];\n"
                "qmd[0].likelihood.warning[0]=\"second - d1\\nd2\";\n");
}

TEST_F(ReportLine, CommentLevelAndBangLines) {
  // An empty detail adds no " - " tail.
  error(level_comment, "note", "");
  EXPECT_EQ(log(), std::string(quilm_string(txt_prefix_comment)) + "note\n");
  // A line starting with '!' is kept out of the log and written to the result without the '!'. It
  // is comment[1] because the note took comment[0].
  report_string("!hidden");
  report_ln();
  report_string("!shown");
  // Sent through report_error, the same kind of line appears in the log and keeps its '!' in the
  // result.
  report_error();
  EXPECT_EQ(log(), std::string(quilm_string(txt_prefix_comment)) + "note\n!shown\n");
  std::string r = result();
  EXPECT_NE(r.find("comment[1]=\"hidden\";"), std::string::npos) << r;
  EXPECT_NE(r.find("warning[0]=\"!shown\";"), std::string::npos) << r;
}

// The helpers are error() with the level and the table text filled in.
TEST_F(ReportLine, HelpersWriteTheirLevelAndText) {
  struct Case {
    void (*write)(int, const char*);
    const char* detail;
    int prefix;
    const char* tail;
  } cases[] = {
      {warn, "d", txt_prefix_warning, " - d"},
      {warn, nullptr, txt_prefix_warning, ""},
      {note, "d", txt_prefix_comment, " - d"},
      {note, "", txt_prefix_comment, ""},
  };
  std::string expected;
  for (const Case& c : cases) {
    // Detail nullptr and "" both leave the tail off, as the table's empty tail shows.
    c.write(txt_no_values, c.detail);
    expected += std::string(quilm_string(c.prefix)) + quilm_string(txt_no_values) + c.tail + "\n";
  }
  EXPECT_EQ(log(), expected);
  EXPECT_EQ(errline, 0);  // item 0: its own counters
  // The two warn calls and the two note calls are counted separately.
  EXPECT_EQ(main_errline, 2);
  EXPECT_EQ(main_infline, 2);
}

TEST_F(ReportLine, WarnFailWarnsAndReturnsTheFailure) {
  // warn_fail returns its first argument unchanged, whether a pointer, an int or a double, and the
  // detail is optional.
  EXPECT_EQ(warn_fail(nullptr, txt_no_values, "x"), nullptr);
  EXPECT_EQ(warn_fail(0, txt_no_values), 0);
  EXPECT_EQ(warn_fail(-1.5, txt_no_values, "y"), -1.5);
  const std::string w = std::string(quilm_string(txt_prefix_warning)) + quilm_string(txt_no_values);
  EXPECT_EQ(log(), w + " - x\n" + w + "\n" + w + " - y\n");
  EXPECT_EQ(std::string(lasterror), w + " - y");
}

TEST_F(ReportLine, SilentWritesNothing) {
  // With silent set, nothing reaches the log or the result file, and rptline is left empty.
  silent = 1;
  error(level_warning, "x", "y");
  report_string("z");
  report_ln();
  EXPECT_EQ(log(), "");
  EXPECT_EQ(result(), "");
  EXPECT_STREQ(rptline, "");
}

TEST_F(ReportLine, NoResultFileOrNoLog) {
  // With no result file, the line still goes to the log, but no escaped copy is built.
  reportfile = nullptr;
  report_string("only log");
  report_ln();
  EXPECT_EQ(log(), "only log\n");
  EXPECT_STREQ(escline, "");
  reportfile = result_;
  // With output null, logging is skipped while the result line is still written.
  output = nullptr;
  report_string("only result");
  report_ln();
  EXPECT_EQ(result(),
            "qmd[0].likelihood.comment=[];\nqmd[0].likelihood.comment[0]=\"only result\";\n");
}

TEST_F(ReportLine, EscapedCopy) {
  // The carriage return is dropped from both copies. escline escapes the double quote, single
  // quote, backslash and tab.
  report_string("a\"b'c\\d\re\tf", 1);
  EXPECT_STREQ(rptline, "a\"b'c\\de\tf");
  EXPECT_STREQ(escline, "a\\\"b\\'c\\\\de\\tf");
}

TEST_F(ReportLine, LengthLimitNeverSplitsAnEscape) {
  // 254 plain characters, then a quote that needs two escaped characters.
  std::string text(254, 'x');
  report_string(text.c_str());
  // The quote would take escline to 256 characters, so it is dropped along with the rest of this
  // call, from rptline too, keeping both copies the same length.
  report_string("\"yyyy");
  EXPECT_EQ(std::string(rptline), text);
  EXPECT_EQ(std::string(escline), text);
  // The plain z characters add one more character to the 254, which fills rptline to 255.
  report_string(std::string(300, 'z').c_str());
  EXPECT_EQ(std::string(rptline).size(), 255u);
  report_ln();
  EXPECT_EQ(log(), text + "z\n");
  // The result line is valid JavaScript even when the text is full of quotes.
  report_string(std::string(300, '"').c_str());
  // 300 quotes give 127 escaped pairs, which is 254 characters; a 128th pair would reach 256.
  EXPECT_EQ(std::string(escline).size(), 254u);
  report_ln();
  e2e::Sandbox box;
  // The declared qmd array gives the item-0 assignments an object to write into when the script is
  // checked.
  box.write_file("r.js", "var qmd=[{likelihood:{}}];\n" + result());
  auto js = e2e::check_javascript(box.path("r.js"));
  EXPECT_TRUE(js.ok) << js.message;
}

TEST_F(ReportLine, CutLineKeepsItsEnd) {
  // A text longer than the line, with its line end: the text is cut, the
  // line still ends, and the next message stands on a line of its own.
  const std::string name(300, 'L');
  // The text is cut at 255 characters, but its newline still ends the line, so the warning that
  // follows starts a line of its own.
  report_string((") Sequence " + name + "\n").c_str());
  error(level_warning, "next", "");
  const std::vector<std::string> lines = {(") Sequence " + name).substr(0, 255),
                                          quilm_string(txt_prefix_warning) + std::string("next")};
  EXPECT_EQ(log(), lines[0] + "\n" + lines[1] + "\n");
  EXPECT_EQ(result(), "qmd[0].likelihood.comment=[];\nqmd[0].likelihood.comment[0]=\"" + lines[0] +
                          "\";\nqmd[0].likelihood.warning=[];\nqmd[0].likelihood.warning[0]=\"" +
                          lines[1] + "\";\n");
  // Quotes take two characters each in the result file: that copy fills
  // first, at 127 of them, and both copies are cut there.
  report_string((std::string(200, '"') + "\nafter\n").c_str());
  EXPECT_EQ(log(), lines[0] + "\n" + lines[1] + "\n" + std::string(127, '"') + "\nafter\n");
  EXPECT_NE(result().find("comment[2]=\"after\";\n"), std::string::npos) << result();
}

TEST_F(ReportLine, WarningLinesCounted) {
  // Every warning line counts; comments and lines written while silent do
  // not.
  struct Step {
    int level;
    int silent;
    int count;
  } steps[] = {
      {level_comment, 0, 0}, {level_warning, 0, 1}, {level_warning, 1, 1}, {level_warning, 0, 2}};
  for (const Step& s : steps) {
    silent = s.silent;
    error(s.level, "text", "detail");
    EXPECT_EQ(warning_lines, s.count) << s.level << " " << s.silent;
  }
  silent = 0;
  // reset_report_state sets the warning count back to zero.
  reset_report_state();
  EXPECT_EQ(warning_lines, 0);
}

// Unlike escline, esc_str leaves the single quote alone, and it writes other control bytes as \x
// hex escapes.
TEST(EscStr, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a'b", "a'b"},
      {"t\tn\nr\r", "t\\tn\\nr\\r"},
      {std::string("\x01", 1), "\\x01"},
  };
  for (const auto& c : cases) EXPECT_EQ(esc_str(c.in.c_str()), c.out) << c.in;
  // A null input gives an empty string.
  EXPECT_STREQ(esc_str(nullptr), "");
  std::string quotes(200, '"');
  std::string e = esc_str(quotes.c_str());
  EXPECT_EQ(e.size(), 254u);  // 127 pairs; the 128th would pass 255
  std::string longer(400, 'q');
  // Plain text is cut at 255 characters.
  EXPECT_EQ(std::string(esc_str(longer.c_str())).size(), 255u);
}

TEST_F(ReportLine, SectionNames) {
  // bayesian() names the section from rp_posterior.
  EXPECT_STREQ(bayesian(), "likelihood");
  rp_posterior = 1;
  EXPECT_STREQ(bayesian(), "posterior");
}

TEST(FatalLevel, ExitsWithStatusOneAfterFlushing) {
  // The prefix text is read in the parent, and its table is killed again. The child loads its own
  // table and report state before it writes anything.
  init_string_manager(700);
  init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  const std::string prefix = quilm_string(txt_prefix_fatal);
  kill_string_manager();
  e2e::Sandbox box;
  std::string log_path = box.path("fatal.log");
  EXPECT_EXIT(
      {
        init_string_manager(700);
        init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
        reset_report_state();
        output = std::fopen(log_path.c_str(), "w");
        std::fputs("before\n", output);  // buffered until the exit flushes it
        error(level_fatal, "cannot go on", "detail");
        std::fputs("never\n", output);
      },
      ::testing::ExitedWithCode(1), "");
  // The log shows the buffered line flushed, followed by the fatal message.
  EXPECT_EQ(box.read_file("fatal.log"), "before\n" + prefix + "cannot go on - detail\n");
}

// The program's exit status: 0 when the run returns non-zero, 1 when it
// returns 0, and a failed allocation is the fatal message and status 1.
TEST(FatalLevel, RunProgramGivesTheExitStatus) {
  // The captureless lambdas convert to the plain function pointers that run_program takes.
  int (*const succeeds)(int, char**) = [](int, char**) { return 1; };
  int (*const fails)(int, char**) = [](int, char**) { return 0; };
  // The status is inverted: a non-zero return from the run gives 0.
  EXPECT_EQ(run_program(succeeds, 0, nullptr), 0);
  EXPECT_EQ(run_program(fails, 0, nullptr), 1);

  init_string_manager(text_table_size);
  init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
  const std::string expected =
      std::string(quilm_string(txt_prefix_fatal)) + quilm_string(txt_no_memory) + "\n";
  kill_string_manager();
  e2e::Sandbox box;
  const std::string log_path = box.path("memory.log");
  EXPECT_EXIT(
      {
        init_string_manager(text_table_size);
        init_string_file(QUILM_RUNFILES_DIR "/calstr.h");
        reset_report_state();
        output = std::fopen(log_path.c_str(), "w");
        run_program([](int, char**) -> int { throw std::bad_alloc(); }, 0, nullptr);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(box.read_file("memory.log"), expected);
}

}  // namespace
