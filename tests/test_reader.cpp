// Tests of the statement reader's scan of statement completion. Reading
// whole inputs through it, with its warnings, is tested with the evaluator
// (test_evaluate.cpp) and end to end (test_bad_input.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/reader.h"
#include "support/quilm_state.h"

namespace {

class Reader : public QuilmTest {
 protected:
  // Puts text into the buffer as the next statement to scan.
  static void hold(const std::string& text) {
    reset_reader_state();
    append(text);
    reader.pos = reader.end = buffer;
  }
  static void append(const std::string& text) {
    std::memcpy(buffer + reader.length, text.c_str(), text.size() + 1);
    reader.length += text.size();
  }
  // A position found, as an offset into the buffer (-1 for none).
  static long offset(const char* p) { return p ? p - buffer : -1; }
};

// check_buffer answers what it found, where, and what was left open; it
// warns about nothing and leaves `pos` and `end` where they were.
TEST_F(Reader, CheckBufferAnswersWhatItFoundAndMovesNothing) {
  struct Case {
    const char* text;
    StatementCheck::Found found;
    long at, closer, left_open;
  };
  const Case cases[] = {
      {"x = 1; y = 2;", StatementCheck::complete, 5, -1, -1},
      {"'a;' + \"}\"; // ;\n", StatementCheck::complete, 10, -1, -1},
      {"f(1)); 2;", StatementCheck::stray_closer, 5, 4, -1},
      {"(1]); 2;", StatementCheck::stray_closer, 4, 2, -1},
      {"1 }", StatementCheck::top_level_closer, 2, -1, -1},
      {"1) }", StatementCheck::stray_closer, 3, 1, -1},
      {"/* a /* b */ 1;", StatementCheck::comment_in_comment, 5, -1, -1},
      {"f(1, {2;", StatementCheck::unfinished, -1, -1, 5},
      {"x = 'open;", StatementCheck::unfinished, -1, -1, 4},
      {"1; \\", StatementCheck::complete, 1, -1, -1},
      {"/* open ;", StatementCheck::unfinished, -1, -1, 0},
      {"2 // no end", StatementCheck::unfinished, -1, -1, -1},
      {"f(1)) 2", StatementCheck::unfinished, -1, 4, -1},
      // A block closed by a "}" less indented than its own line: it is the
      // one left open, not the block around it.
      {"{\n  {\n  x;\n}\n", StatementCheck::unfinished, -1, -1, 4},
  };
  for (const Case& c : cases) {
    hold(c.text);
    const StatementCheck found = check_buffer();
    EXPECT_EQ(found.found, c.found) << c.text;
    if (c.found != StatementCheck::unfinished) {
      EXPECT_EQ(offset(found.at), c.at) << c.text;
    }
    EXPECT_EQ(offset(found.closer), c.closer) << c.text;
    EXPECT_EQ(offset(found.left_open), c.left_open) << c.text;
    EXPECT_EQ(reader.pos, buffer) << c.text;
    EXPECT_EQ(reader.end, buffer) << c.text;
  }
}

// The scan goes on where it stopped: after a "/*" inside a comment, and
// after the text that has been read so far.
TEST_F(Reader, CheckBufferScansOnFromWhereItStopped) {
  hold("/* a /* b */ 1;");
  EXPECT_EQ(check_buffer().found, StatementCheck::comment_in_comment);
  StatementCheck found = check_buffer();
  EXPECT_EQ(found.found, StatementCheck::complete);
  EXPECT_EQ(offset(found.at), 14);

  hold("f(1, '2;");
  EXPECT_EQ(offset(check_buffer().left_open), 5);
  append("', 3);");
  found = check_buffer();
  EXPECT_EQ(found.found, StatementCheck::complete);
  EXPECT_EQ(offset(found.at), 13);
}

}  // namespace
