// Start-up and shutdown of the program, run end to end: file naming, the work
// file found at start, standard-input, r-switch and redirect modes, start
// through PATH, exit statuses and the start-up faults.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/calopt.h"
#include "runtime/stringma.h"
#include "support/e2e.h"

namespace {

using Names = std::vector<std::string>;

const char* const model = "R_Date(\"a\", 3000, 30);\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StartUp, InputNameNamesEveryFile) {
  e2e::Sandbox box;
  box.write_file("site.quilm", model);
  e2e::RunResult r = box.run({"site.quilm"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.new_files(), (Names{"site.csv", "site.js", "site.log"}));  // work file gone
  std::string js = box.read_file("site.js");
  std::string header = box.read_file("header.js");
  std::string footer = box.read_file("footer.js");
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(footer.empty());
  EXPECT_EQ(js.substr(0, header.size()), header);
  ASSERT_GE(js.size(), footer.size());
  EXPECT_EQ(js.substr(js.size() - footer.size()), footer);
  auto check = e2e::check_javascript(box.path("site.js"));
  EXPECT_TRUE(check.ok) << check.message;
  // The log holds the run's reference line; standard output does not.
  EXPECT_TRUE(contains(box.read_file("site.log"), "Quilm v1.0.0"));
}

TEST(StartUp, WorkFileFoundAtStartStopsThatRun) {
  e2e::Sandbox box;
  box.write_file("site.quilm", model);
  box.write_file("site.work", "Quilm v1.0.0\n");
  e2e::RunResult r = box.run({"site.quilm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(box.new_files().empty()) << box.new_files().size();
  EXPECT_FALSE(box.exists("site.work"));
  EXPECT_TRUE(contains(r.out, "Work file found")) << r.out;
  // The next run works.
  r = box.run({"site.quilm"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.new_files(), (Names{"site.csv", "site.js", "site.log"}));
}

TEST(StartUp, StandardInputMode) {
  e2e::Sandbox box;
  e2e::RunResult r = box.run({}, model);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "> ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Quilm v1.0.0")) << r.out;  // log lines on standard output
  EXPECT_EQ(box.new_files(), (Names{"quilm.csv", "quilm.js"}));
  auto check = e2e::check_javascript(box.path("quilm.js"));
  EXPECT_TRUE(check.ok) << check.message;
}

TEST(StartUp, ReadSwitchReadsTheModelWithoutPrompt) {
  e2e::Sandbox box;
  box.write_file("in/model.txt", model);
  e2e::RunResult r = box.run({"-rin/model.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "> ")) << r.out;
  EXPECT_TRUE(box.exists("quilm.js"));
  EXPECT_TRUE(contains(box.read_file("quilm.js"), "qmd[1]"));
  EXPECT_FALSE(box.exists("quilm.work"));
}

TEST(StartUp, RedirectAndCommandFiles) {
  e2e::Sandbox box;
  // Lines written by another platform's driver end in CR LF.
  box.write_file("quilm.dir", box.path("job") + "/\r\n");
  box.write_file("job/site.quilm", model);
  box.write_file("job/quilm.cmd", box.path("job/site.quilm") + "\r\n");
  e2e::RunResult r = box.run({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(box.exists("job/quilm.cmd"));
  EXPECT_EQ(box.list("job"), (Names{"site.csv", "site.js", "site.log", "site.quilm"}));
  EXPECT_TRUE(contains(box.read_file("job/site.js"), "qmd[1]"));
}

TEST(StartUp, RedirectWithoutCommandFileReadsStandardInput) {
  e2e::Sandbox box;
  box.write_file("quilm.dir", box.path("job") + "/\n");
  box.write_file("job/keep.txt", "");
  e2e::RunResult r = box.run({}, model);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.list("job"), (Names{"keep.txt", "quilm.csv", "quilm.js"}));
}

TEST(StartUp, StartedThroughPath) {
  e2e::Sandbox box;
  box.write_file("work/site.quilm", model);
  e2e::RunOptions options;
  options.search_path = true;
  options.cwd = box.path("work");
  e2e::RunResult r = box.run({"site.quilm"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.list("work"), (Names{"site.csv", "site.js", "site.log", "site.quilm"}));
  // The curve was found beside the program.
  EXPECT_TRUE(contains(box.read_file("work/site.js"), "calib[0].ref"));
}

TEST(StartUp, MissingOrIncompleteTextTable) {
  for (const char* table : {"", "#define A 1 /*x*/\n"}) {
    e2e::Sandbox box;
    if (*table)
      box.write_file("calstr.h", table);
    else
      box.remove_file("calstr.h");
    box.write_file("site.quilm", model);
    e2e::RunResult r = box.run({"site.quilm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "calstr.h")) << r.err;
    EXPECT_TRUE(box.new_files().empty());
  }
}

TEST(StartUp, OutputNameEqualToInputIsRefused) {
  for (const char* name : {"site.js", "site.work", "site.log", "site.csv"}) {
    e2e::Sandbox box;
    box.write_file(name, model);
    e2e::RunResult r = box.run({name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(box.read_file(name), model) << name;
    EXPECT_TRUE(box.new_files().empty()) << name;
    EXPECT_TRUE(contains(r.out, name)) << r.out;
  }
}

TEST(StartUp, ReadSwitchFileNamedLikeAnOutputIsRefused) {
  // Without an input name the outputs are named after the default input; a
  // model read through the r switch under one of those names stays intact.
  for (const char* name : {"quilm.js", "quilm.work", "quilm.csv"}) {
    e2e::Sandbox box;
    box.write_file(name, model);
    e2e::RunResult r = box.run({std::string("-r") + name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(box.read_file(name), model) << name;
    EXPECT_TRUE(box.new_files().empty()) << name;
    EXPECT_TRUE(contains(r.out, name)) << r.out;
  }
}

TEST(StartUp, UnopenableInputOrReadFile) {
  e2e::Sandbox box;
  e2e::RunResult r = box.run({"missing.quilm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "missing.quilm")) << r.out;
  EXPECT_TRUE(box.new_files().empty());
  r = box.run({"-rmissing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "missing.txt")) << r.out;
  EXPECT_TRUE(box.new_files().empty());
}

// --help lists every switch that the parser reads, taken from the parser's
// own table, as it is typed with the value that the switches before it (and
// the options file) put in effect, each level of -s on or off; it says how a
// switch is typed and how a run is stopped, reads no model and writes no file.
TEST(StartUp, HelpListsEverySwitchAsItIsTyped) {
  ASSERT_EQ(init_string_manager(text_table_size), 1);
  ASSERT_EQ(init_string_file(QUILM_RUNFILES_DIR "/calstr.h"), 1);
  e2e::Sandbox box;
  box.write_file("quilm.opt", "-y10 m.quilm\n");
  const e2e::RunResult r = box.run(
      {"-i10", "-b1", "-f300", "-s31", "-s20", "-cmarine20", "-wlog.txt", "--help", "-i7"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  int count = 0;
  const SwitchRow* rows = switch_rows(&count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    const char letter = rows[i].letter;
    SCOPED_TRACE(std::string(1, letter));
    int listed = 0;
    for (const auto& line : lines)
      if (line.rfind(std::string("-") + letter, 0) == 0) ++listed;
    EXPECT_EQ(listed, letter == 's' ? 3 : 1) << r.out;
  }
  const std::string on = std::string(": ") + quilm_string(txt_help_on) + ")";
  const std::string off = std::string(": ") + quilm_string(txt_help_off) + ")";
  const std::pair<const char*, std::string> shown[] = {
      {"-i10      (", ""}, {"-b1       (", ""}, {"-f300     (", ""}, {"-cmarine20  (", ""},
      {"-y10      (", ""}, {"-l64000   (", ""}, {"-s11      (", on}, {"-s20      (", off},
      {"-s31      (", on}, {"-a<file>  (", ""}};
  for (const auto& s : shown) {
    std::string line;
    for (const auto& l : lines)
      if (l.rfind(s.first, 0) == 0) line = l;
    EXPECT_FALSE(line.empty()) << s.first << "\n" << r.out;
    EXPECT_EQ(line.size() >= s.second.size() &&
                  line.compare(line.size() - s.second.size(), s.second.size(), s.second) == 0,
              true)
        << line;
  }
  for (int text : {txt_help_rules, txt_help_block_and_stop})
    EXPECT_TRUE(contains(r.out, quilm_string(text))) << text << "\n" << r.out;
  EXPECT_TRUE(box.new_files().empty()) << box.new_files().front();
}

TEST(StartUp, WorkFilesOfTheRunAreDeleted) {
  e2e::Sandbox box;
  box.write_file("a.quilm", model);
  e2e::RunResult r = box.run({"a.quilm"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(box.exists("a.work"));
  auto check = e2e::check_javascript(box.path("a.js"));  // closed with its footer
  EXPECT_TRUE(check.ok) << check.message;

  // A result file that cannot be opened: nothing calculated, status 1, and
  // the work file created for the run is still removed.
  box.write_file("c.quilm", model);
  box.write_file("c.js/blocker", "");
  r = box.run({"c.quilm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(box.exists("c.work"));
}

}  // namespace
