// The end-to-end harness itself: sandbox contents, process capture, and the
// JavaScript checks that the result-file tests rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e.h"
#include "support/temp.h"

TEST(E2ESupport, SandboxHoldsBinaryAndRunFiles) {
  e2e::Sandbox box;
  EXPECT_TRUE(box.exists("quilm"));
  EXPECT_TRUE(box.exists("calstr.h"));
  EXPECT_TRUE(box.exists("intcal20.14c"));
  box.write_file("sub/x.txt", "a\r\nb\n");
  EXPECT_EQ(box.read_lines("sub/x.txt"), (std::vector<std::string>{"a", "b"}));
  box.write_file("m.quilm", "");
  EXPECT_TRUE(box.new_files().empty());
}

TEST(E2ESupport, CapturesStreamsStatusAndStandardInput) {
  e2e::RunOptions options;
  options.stdin_text = "hello\n";
  e2e::RunResult r = e2e::run_process({"sh", "-c", "cat; echo oops >&2; pwd; exit 3"}, options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.out.substr(0, 6), "hello\n");
}

TEST(E2ESupport, JavascriptCheckAcceptsValidAndReportsInvalid) {
  e2e::Sandbox box;
  box.write_file("good.js", "var qmd=[];qmd[1]={};qmd[1].name=\"a\\\"b\";\n");
  box.write_file("bad.js", "qmd[1].name=\"a\"b\";\n");
  EXPECT_TRUE(e2e::check_javascript(box.path("good.js")).ok);
  e2e::JsCheck bad = e2e::check_javascript(box.path("bad.js"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("SyntaxError"), std::string::npos) << bad.message;
  e2e::JsCheck v = e2e::javascript_value(box.path("good.js"), "qmd[1].name");
  ASSERT_TRUE(v.ok) << v.message;
  EXPECT_EQ(v.message, "\"a\\\"b\"");
}

TEST(E2ESupport, ReaderReadsManyValuesAndReportsFailures) {
  e2e::Sandbox box;
  box.write_file("good.js", "var qmd=[];qmd[1]={name:\"a\\nb\",n:2};\n");
  box.write_file("throws.js", "var qmd=[];qmd[1].x=1;\n");
  e2e::JsReader reader(box.path("good.js"));
  ASSERT_TRUE(reader.loaded().ok) << reader.loaded().message;
  EXPECT_EQ(reader.value("qmd[1].n*3").message, "6");
  EXPECT_EQ(reader.value("qmd[1].name").message, "\"a\\nb\"");
  // An expression spanning lines and quoting is passed whole.
  EXPECT_EQ(reader.value("(function(){\nreturn '\"'+qmd.length;})()").message, "\"\\\"2\"");
  const e2e::JsCheck bad = reader.value("qmd[7].x");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("TypeError"), std::string::npos) << bad.message;
  EXPECT_EQ(reader.value("qmd[1].n").message, "2");  // still answering after an error

  e2e::JsReader broken(box.path("throws.js"));
  EXPECT_FALSE(broken.loaded().ok);
  EXPECT_NE(broken.loaded().message.find("TypeError"), std::string::npos);
  EXPECT_FALSE(broken.value("1").ok);

  const e2e::JsValues all =
      e2e::javascript_values(box.path("good.js"), {"qmd[1].n", "nope", "1+1"});
  EXPECT_FALSE(all.ok);
  EXPECT_NE(all.message.find("nope"), std::string::npos) << all.message;
  EXPECT_EQ(all.values, (std::vector<std::string>{"2", "", "2"}));
}

// The reader runs a file again when its text changes, even to one of the same
// size written at once; the files it reads keep their contexts apart.
TEST(E2ESupport, ReaderFollowsTheFilesText) {
  e2e::Sandbox box;
  box.write_file("a.js", "var qmd=[1];\n");
  box.write_file("b.js", "var qmd=[2];\n");
  e2e::JsReader a(box.path("a.js"));
  EXPECT_EQ(a.value("qmd[0]").message, "1");
  EXPECT_EQ(e2e::javascript_value(box.path("b.js"), "qmd[0]").message, "2");
  box.write_file("a.js", "var qmd=[3];\n");
  EXPECT_EQ(a.value("qmd[0]").message, "3");
  box.write_file("a.js", "var qmd=[3;\n");
  EXPECT_FALSE(e2e::check_javascript(box.path("a.js")).ok);
  EXPECT_FALSE(a.value("qmd[0]").ok);
}

// Under ctest the test run's shared reader answers, so that no test starts
// node of its own (see support/test_run.cmake), unless its start said why not.
TEST(E2ESupport, TestRunReaderAnswers) {
  const char* run_dir = std::getenv("QUILM_TEST_RUN_DIR");
  if (!run_dir) GTEST_SKIP() << "not run by ctest";
  std::ifstream none(std::string(run_dir) + "/reader.none");
  if (none) GTEST_SKIP() << "no shared reader: " << none.rdbuf();
  EXPECT_TRUE(e2e::test_run_reader_answers());
}

// A shared reader whose socket lies deeper than a socket address holds is
// started and answers all the same.
TEST(E2ESupport, SharedReaderAnswersOnALongSocketPath) {
  const TempDir top("quilm-long");
  const std::string dir = top.path() + "/" + std::string(120, 'x');
  std::filesystem::create_directories(dir);
  const std::string script = QUILM_SOURCE_DIR "/tests/support/js_reader.js";
  const std::string sock = dir + "/reader.sock";
  const e2e::RunResult started = e2e::run_process({"node", script, "start", sock});
  ASSERT_EQ(started.status, 0) << started.err;
  const char* run_dir = std::getenv("QUILM_TEST_RUN_DIR");
  const std::string kept = run_dir ? run_dir : "";
  ::setenv("QUILM_TEST_RUN_DIR", dir.c_str(), 1);
  EXPECT_TRUE(e2e::test_run_reader_answers());
  if (run_dir)
    ::setenv("QUILM_TEST_RUN_DIR", kept.c_str(), 1);
  else
    ::unsetenv("QUILM_TEST_RUN_DIR");
  e2e::run_process({"node", script, "stop", sock});
}

// A reader that cannot be started says why, in a process of its own (this
// process may have its reader already).
TEST(E2ESupportDeathTest, ReaderThatCannotStartSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("QUILM_TEST_RUN_DIR");
        ::setenv("PATH", "/nonexistent", 1);
        const e2e::JsCheck c = e2e::check_javascript("/nonexistent.js");
        std::fprintf(stderr, "%s\n", c.message.c_str());
        std::exit(c.ok ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "node could not be started: No such file or directory");
}
