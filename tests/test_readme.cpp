// The README's commands, models and shown outputs, run with the built program
// so that they cannot go stale.
//
// The README's fenced blocks are taken in order, in one sandbox laid out like
// a checkout (build/bin/quilm, tools/, examples/):
//   ```sh      run with bash (set -e) from the checkout's top; must succeed;
//   ```quilm   a model, run on its own (-f1) without a warning;
//   ```text    an excerpt of the standard output of the last ```sh block.
// Each top-level section runs in a sandbox of its own (see sections_of).
// A line <!-- test: ... --> just before a block changes that:
//   skip          the block is not run (it builds the program);
//   file NAME     a ```text block is an excerpt of the file NAME;
//   example NAME  a ```quilm block is the model NAME without its leading comment.
// An excerpt's lines are compared in order with their numbers left out (they
// depend on the seed) and white space runs made one blank; a line "..."
// stands for any number of lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

struct Block {
  std::string lang;
  std::string marker;  // the text of <!-- test: ... -->, or ""
  std::string text;
  int line = 0;  // of the opening fence, counted from 1
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<Block> blocks_of(const std::string& markdown) {
  static const std::regex marker("^<!-- test: (.*) -->$");
  std::vector<Block> blocks;
  const std::vector<std::string> lines = lines_of(markdown);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    Block b;
    b.lang = lines[i].substr(3);
    b.line = static_cast<int>(i) + 1;
    std::smatch m;
    if (i > 0 && std::regex_match(lines[i - 1], m, marker)) b.marker = m[1];
    for (++i; i < lines.size() && lines[i] != "```"; ++i) b.text += lines[i] + "\n";
    blocks.push_back(b);
  }
  return blocks;
}

// A line as compared: numbers become '#', white space runs one blank.
std::string shape(const std::string& line) {
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
  static const std::regex blanks("[ \t]+");
  std::string s = std::regex_replace(std::regex_replace(line, number, "#"), blanks, " ");
  const std::size_t a = s.find_first_not_of(' ');
  const std::size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "" when every line of the excerpt is found in the actual text as described
// above, else the first line that is not.
std::string excerpt_mismatch(const std::string& excerpt, const std::string& actual) {
  const std::vector<std::string> want = lines_of(excerpt);
  const std::vector<std::string> have = lines_of(actual);
  std::size_t at = 0;
  bool skipping = false;
  for (const std::string& w : want) {
    if (w == "...") {
      skipping = true;
      continue;
    }
    const std::string ws = shape(w);
    if (skipping) {
      while (at < have.size() && shape(have[at]) != ws) ++at;
    }
    if (at >= have.size() || shape(have[at]) != ws) return w;
    ++at;
    skipping = false;
  }
  return "";
}

// The model without the comment it begins with.
std::string without_leading_comment(const std::string& model) {
  if (model.rfind("/*", 0) != 0) return model;
  const std::size_t end = model.find("*/\n");
  return end == std::string::npos ? model : model.substr(end + 3);
}

// The README's commands run as a user types them; the options file in the
// program's directory makes every sampled run a thousand passes (-f1), since
// the excerpts are compared by their shape, not by their numbers.
class Readme : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write_file("quilm.opt", "-f1\n");
    // The checkout's layout: build/bin is the sandbox's program directory.
    box.write_file("build/.keep", "");
    ASSERT_EQ(symlink("..", box.path("build/bin").c_str()), 0);
    ASSERT_EQ(symlink((std::string(QUILM_SOURCE_DIR) + "/tools").c_str(), box.path("tools").c_str()),
              0);
    for (const std::string& f : box.list(std::string(QUILM_SOURCE_DIR) + "/examples"))
      box.write_file("examples/" + f, e2e::source_file("examples/" + f));
  }

  e2e::RunResult shell(const std::string& script) {
    e2e::RunOptions options;
    options.cwd = box.dir();
    options.env.push_back({"QUILM_SEED", "1"});
    return e2e::run_process({"bash", "-e", "-c", script}, options);
  }

  e2e::Sandbox box;
};

// The README's top-level sections ("## "), each with the line it begins on;
// the text before the first is a section of its own. A section whose heading
// is followed by the line <!-- test: continues the section before --> runs
// on the files of the one before it: the two are one.
struct Section {
  std::string title;
  int line = 1;
};

std::vector<Section> sections_of(const std::string& markdown) {
  std::vector<Section> sections{{"Introduction", 1}};
  const std::vector<std::string> lines = lines_of(markdown);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("## ", 0) != 0) continue;
    if (i + 1 < lines.size() && lines[i + 1] == "<!-- test: continues the section before -->")
      continue;
    sections.push_back({lines[i].substr(3), int(i) + 1});
  }
  return sections;
}

// The README read without the test support, whose state may not be made yet
// while the test cases are registered.
std::string readme_text() {
  std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int> section_numbers() {
  std::vector<int> n(sections_of(readme_text()).size());
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = int(i);
  return n;
}

// Each section's blocks run in order in a sandbox of their own, so that the
// sections run side by side; a section reads nothing that another made.
class ReadmeSection : public Readme, public ::testing::WithParamInterface<int> {};

TEST_P(ReadmeSection, SnippetsRunAndShowWhatTheySay) {
  const std::string markdown = e2e::source_file("README.md");
  const std::vector<Section> sections = sections_of(markdown);
  const int k = GetParam();
  ASSERT_LT(k, int(sections.size()));
  const int from = sections[k].line;
  const int to = k + 1 < int(sections.size()) ? sections[k + 1].line : 1 << 30;
  std::string last_output;
  bool have_output = false;
  int model_count = 0;
  for (const Block& b : blocks_of(markdown)) {
    if (b.line < from || b.line >= to) continue;
    SCOPED_TRACE("README.md line " + std::to_string(b.line) + ": ```" + b.lang);
    if (b.marker.rfind("skip", 0) == 0) continue;
    if (b.lang == "sh") {
      const e2e::RunResult r = shell(b.text);
      EXPECT_EQ(r.status, 0) << b.text << r.out << r.err;
      last_output = r.out;
      have_output = true;
    } else if (b.lang == "quilm" && b.marker.rfind("example ", 0) == 0) {
      const std::string model = e2e::source_file(b.marker.substr(8));
      EXPECT_EQ(b.text, without_leading_comment(model)) << b.marker;
    } else if (b.lang == "quilm") {
      const std::string name = "readme_model_" + std::to_string(++model_count) + ".quilm";
      box.write_file(name, b.text);
      e2e::RunOptions options;
      options.env.push_back({"QUILM_SEED", "1"});
      const e2e::RunResult r = box.run({"-f1", name}, options);
      EXPECT_EQ(r.status, 0) << b.text << r.out << r.err;
      const std::string log = box.read_file(name.substr(0, name.size() - 6) + ".log");
      EXPECT_EQ(log.find("Warning!"), std::string::npos) << b.text << log;
    } else if (b.lang == "text" && b.marker.rfind("file ", 0) == 0) {
      const std::string file = b.marker.substr(5);
      ASSERT_TRUE(box.exists(file)) << file;
      EXPECT_EQ(excerpt_mismatch(b.text, box.read_file(file)), "") << file;
    } else if (b.lang == "text") {
      ASSERT_TRUE(have_output) << "no command before this output";
      EXPECT_EQ(excerpt_mismatch(b.text, last_output), "") << last_output;
    } else {
      ADD_FAILURE() << "a block of a kind the test does not know";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, ReadmeSection, ::testing::ValuesIn(section_numbers()),
    [](const ::testing::TestParamInfo<int>& info) {
      std::string name = std::to_string(info.param) + "_";
      const std::vector<Section> sections = sections_of(readme_text());
      for (char c : sections[info.param].title)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The README has blocks to run at all.
TEST(ReadmeBlocks, AreFound) { EXPECT_FALSE(blocks_of(e2e::source_file("README.md")).empty()); }

// The README describes its methods in its own words: the only people its text
// cites (a name, or names, before a year) are the authors of the shipped
// curves, whom a user must cite. Commands and outputs in fenced blocks are no
// citations.
TEST(ReadmeCitations, OnlyTheShippedCurvesAuthors) {
  std::string prose;
  bool fenced = false;
  for (const std::string& line : lines_of(e2e::source_file("README.md"))) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    else if (!fenced) prose += line + " ";
  }
  static const std::regex cited(
      "([A-Z][a-z]+)(,? et al\\.|,? and [A-Z][a-z]+)?,? (19|20)[0-9]{2}\\b");
  const std::vector<std::string> curve_authors = {"Reimer", "Hogg", "Heaton"};
  std::vector<std::string> others;
  for (std::sregex_iterator m(prose.begin(), prose.end(), cited), end; m != end; ++m)
    if (std::find(curve_authors.begin(), curve_authors.end(), (*m)[1].str()) ==
        curve_authors.end())
      others.push_back(m->str());
  EXPECT_TRUE(others.empty()) << others.front() << " and " << others.size() - 1 << " more";
  EXPECT_NE(prose.find("Reimer et al. 2020"), std::string::npos);
}

// The comparison itself: numbers and blanks do not count, "..." skips lines,
// and a line that is not there, or is out of order, is found out.
TEST(ReadmeExcerpt, MatchesByShape) {
  const std::string actual = "a 1.5\tb\nskipped\nc -20 d\ne\n";
  EXPECT_EQ(excerpt_mismatch("a 3 b\n...\nc 7 d\n", actual), "");
  EXPECT_EQ(excerpt_mismatch("a 3 b\nc 7 d\n", actual), "c 7 d");
  EXPECT_EQ(excerpt_mismatch("...\ne\n...\nc # d\n", actual), "c # d");
  EXPECT_EQ(excerpt_mismatch("a b\n", actual), "a b");
}

}  // namespace
