// The text table: line rules of "calstr.h", look-up and the escape helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/stringma.h"
#include "support/e2e.h"

namespace {

// Each test gets a fresh table of 700 numbered texts (0 to 699), which is freed afterwards, so no
// test sees another's texts.
class TextTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(init_string_manager(700), 1); }
  void TearDown() override { kill_string_manager(); }

  // Loads the given file content into the table.
  int load(const std::string& content) {
    // The content is written to a sandbox file and then loaded; the result is 1 on success and 0
    // when the file or the table is missing.
    box_.write_file("calstr.h", content);
    return init_string_file(box_.path("calstr.h").c_str());
  }

  e2e::Sandbox box_;
};

// Any number without a text reads as "(...)": out of range (-1, 700) or never defined (6).
TEST_F(TextTable, MissingTextsReadAsFault) {
  ASSERT_EQ(load("#define A 5 /*five*/\n"), 1);
  EXPECT_STREQ(quilm_string(5), "five");
  EXPECT_STREQ(quilm_string(-1), "(...)");
  EXPECT_STREQ(quilm_string(700), "(...)");
  EXPECT_STREQ(quilm_string(6), "(...)");
}

TEST_F(TextTable, LineRules) {
  struct Case {
    const char* line;
    int n;
    std::string text;
  } cases[] = {
      {"#define A 1 /*a b*/ xx /*c d*/\n", 1, "a bc d"},
      {"#define A 2 /*abcd*/\n", 2, "abcd"},
      {"#define A 3 /*a\\tb*/\n", 3, "a\tb"},
      {"#define A 4 /*a\\qb*/\n", 4, "a\\qb"},
      {"#define A 5 /*a\\0b*/\n", 5, "a"},
      {"#define A 6\n", 6, ""},
      {"#define A 7 /*open to the end\n", 7, "open to the end\n"},
      {"#define A 8 /*x\\\\y\\n*/\n", 8, "x\\y\n"},
      {"#define   B   9   /**/\n", 9, ""},
      {"#define A 10/*tight*/\n", 10, "tight"},
  };
  std::string file;
  for (const auto& c : cases) file += c.line;
  ASSERT_EQ(load(file), 1);
  for (const auto& c : cases) EXPECT_EQ(quilm_string(c.n), c.text) << c.line;
}

// Skipped lines: indented lines, lines other than #define, and lines whose number is missing,
// negative, 700 or more, or overflowing. A repeated number keeps the later text.
TEST_F(TextTable, SkippedLinesAndReplacement) {
  ASSERT_EQ(load(" #define A 1 /*indented*/\n"
                 "#define A /*no number*/\n"
                 "#undef A 2 /*other*/\n"
                 "#define A 700 /*too high*/\n"
                 "#define A -1 /*negative*/\n"
                 "#define A 99999999999999999999 /*huge*/\n"
                 "#define A 3 /*first*/\n"
                 "#define A 3 /*second*/\n"),
            1);
  EXPECT_STREQ(quilm_string(1), "(...)");
  EXPECT_STREQ(quilm_string(2), "(...)");
  EXPECT_STREQ(quilm_string(699), "(...)");
  EXPECT_STREQ(quilm_string(3), "second");
}

TEST_F(TextTable, LongLinesAreReadInPieces) {
  // A 300-character line: its second piece does not begin with "#define".
  std::string tail(300, 'x');
  ASSERT_EQ(load("#define A 4 /*" + tail + "*/\n#define B 5 /*after*/\n"), 1);
  EXPECT_EQ(std::string(quilm_string(4)), std::string(254 - 14, 'x'));
  EXPECT_STREQ(quilm_string(5), "after");
}

// Once the table is killed, its size is 0, so loading fails and lookups fall back to "(...)".
TEST_F(TextTable, MissingFileOrTable) {
  EXPECT_EQ(init_string_file(box_.path("nothing.h").c_str()), 0);
  kill_string_manager();
  EXPECT_EQ(max_str_array, 0);
  EXPECT_EQ(load("#define A 1 /*a*/\n"), 0);
  EXPECT_STREQ(quilm_string(1), "(...)");
}

TEST_F(TextTable, ShippedTableHoldsFixedTexts) {
  ASSERT_EQ(init_string_file(QUILM_RUNFILES_DIR "/calstr.h"), 1);
  EXPECT_STREQ(quilm_string(txt_section_likelihood), "likelihood");
  EXPECT_STREQ(quilm_string(txt_section_posterior), "posterior");
  EXPECT_STREQ(quilm_string(txt_ext_work), ".work");
  EXPECT_STREQ(quilm_string(0), "");
  // A matrix too large for the sampler is warned with text 393; the warning
  // of a value missing from a call has a number of its own.
  EXPECT_EQ(txt_matrix_too_large, 393);
  EXPECT_NE(std::string(quilm_string(393)).find("matrix"), std::string::npos);
  EXPECT_NE(std::string(quilm_string(txt_param_missing)).find("Required value missing"),
            std::string::npos);
  // Every text is short and safe inside a JavaScript string.
  for (int n = 0; n < 700; ++n) {
    std::string t = quilm_string(n);
    EXPECT_LE(t.size(), 254u) << n;
    EXPECT_EQ(t.find_first_of("\"\\"), std::string::npos) << n << ": " << t;
  }
}

// The text is copied, so a later change to the caller's buffer does not show. A null text or an
// index of 700 is refused with 0.
TEST_F(TextTable, SetStringCopies) {
  char text[] = "abc";
  EXPECT_EQ(set_string(10, text), 1);
  text[0] = 'z';
  EXPECT_STREQ(quilm_string(10), "abc");
  EXPECT_EQ(set_string(10, nullptr), 0);
  EXPECT_EQ(set_string(700, "x"), 0);
}

TEST(Codes, RemoveAndAdd) {
  char a[] = "a\\tb\\\\c\\nd\\qe";
  remove_codes(a);
  EXPECT_STREQ(a, "a\tb\\c\nd\\qe");
  char z[] = "x\\0y";
  remove_codes(z);
  EXPECT_STREQ(z, "x");

  char b[16] = "a\tb\nc\rd\fe";
  add_codes(b, sizeof b);
  EXPECT_STREQ(b, "a\\tb\\nc\\rd\\fe");
  // A pair that would not fit is left out whole.
  char c[5] = "ab\tc";
  add_codes(c, sizeof c);
  EXPECT_STREQ(c, "ab\\t");
  // In d[4], the escaped tab would need 5 bytes, so both characters of the pair are left out.
  char d[4] = "ab\t";
  add_codes(d, sizeof d);
  EXPECT_STREQ(d, "ab");
}

}  // namespace
