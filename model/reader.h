// The statement reader: the growing command-text buffer, statement
// completion, comments and quotes, line counting, and the warnings that name
// text the evaluation did not use.
//
// The buffer collects input lines until the text from `pos` holds a complete
// top-level statement (a ";" at bracket depth 0). The evaluator works on that
// text in place and asks the reader where a position stands in the model (its
// line) and to name what it passed over.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/quilm.h"  // limits

constexpr std::size_t command_buffer_size = 20000000;  // the command-text buffer
constexpr int max_command_line = 254;                  // characters of one line read at a time

// A text that evaluation passed over unread.
struct SkippedText {
  std::string line;  // "line N" of the model, or "" when it is no text of the model
  std::string text;  // an excerpt
  // The warning's detail: the line, then what (an item's name) and the text.
  std::string about(const std::string& what) const;
};

// A copy of the model's text being evaluated, and where its text came from.
struct TextCopy {
  const char* begin;
  const char* end;  // its terminator
  const char* origin;
};

// Statement completion is scanned incrementally: the state at `at` of a scan
// that began at `from` is kept, so a long statement read line by line is not
// rescanned from its start for every line.
struct StatementScan {
  char* from = nullptr;
  char* at = nullptr;
  char quote = 0;
  char* quote_at = nullptr;    // the open quote
  int comment = 0;             // 1 line comment, 2 block comment
  char* comment_at = nullptr;  // the open block comment
  std::vector<char*> open;     // the open brackets, innermost last
  char* stray_at = nullptr;    // the first closer without its opener; null: none
  // The first "{" closed by a "}" that begins a line less indented than the
  // line of the "{": most likely that "}" belongs to an outer block, and this
  // block lacks its own.
  char* misclosed = nullptr;
};

// ---------------------------------------------------------------------------
// Process-wide state: `buffer`, the text itself (a block that is never moved,
// so every position into it stays valid for the whole run), and `reader`,
// all else. reset_reader_state() restores both to their start-of-run values
// (empty buffer, nothing read), for test fixtures.
//
//   reader.pos           start of the next statement to evaluate; null before
//                        the first read; the model reader advances it
//   reader.end           set just after the ";" that completes the statement;
//                        null before the first read
//   reader.comm_line     the line just read (at most 254 characters)
//   reader.quitcommandline  1 once the input is used up (end of input, "exit",
//                        a top-level "}"); the main loop stops on it
//   reader.buffer_limit  characters the buffer may hold (19,999,999; tests lower it)
//   reader.length, reader.full   characters held; a line did not fit, and the
//                        rest of the input is dropped
//   reader.input_started, reader.input_ended, reader.input_lines   a first
//                        piece was read; the stream has ended; line ends read
//   reader.first_line    the input line on which the buffer's text begins
//   reader.counted_to, reader.counted_line   the last position whose line
//                        was counted, and its line: warnings mostly come in
//                        the order of the text, so counting goes on from there
//   reader.warned_to     the furthest position of the buffer that a warning
//                        of statement completion has named: a statement's
//                        text is scanned again when its evaluation ended
//                        before its ";", and nothing is said twice
//   reader.scan          the state of statement completion
//   reader.copies        the copies of the model's text being evaluated (a
//                        parameter is evaluated from a copy of its own), so
//                        that a warning about text in a copy names its line
//   reader.skipped       while set (the model reader sets it while it reads a
//                        call's parameters), the texts that evaluation passes
//                        over unread are added to it, so that the reader can
//                        name the item they belong to; while null each is
//                        warned about at once
// (`input` and `prompt` are in runtime/calopt.h.)
// ---------------------------------------------------------------------------
struct ReaderState {
  char* pos = nullptr;
  char* end = nullptr;
  char comm_line[max_line + 1] = {};
  int quitcommandline = 0;
  std::size_t buffer_limit = command_buffer_size - 1;
  std::size_t length = 0;
  bool full = false;
  bool input_started = false;
  bool input_ended = false;
  long input_lines = 0;
  long first_line = 1;
  const char* counted_to = nullptr;
  long counted_line = 1;
  char* warned_to = nullptr;
  StatementScan scan;
  std::vector<TextCopy> copies;  // innermost last
  std::vector<SkippedText>* skipped = nullptr;
};
extern char buffer[command_buffer_size];
extern ReaderState reader;

void reset_reader_state();

// ---------------------------------------------------------------------------
// Reading statements.
// ---------------------------------------------------------------------------
// Makes sure that the text from `pos` holds a complete statement, reading
// lines from `input` as needed (with the "> " prompt on standard input).
// Returns 1 when it does, 0 when the input is used up (quitcommandline is
// then 1). A statement with a stray closing ")" or "]" is dropped with a
// warning naming its line, and reading resumes at the next one. A top-level
// "}" ends the input: a warning naming its line says that the rest is not
// run; text before it without a ";" of its own is unfinished and is not run
// either (`pos` moves to the "}"), with a warning. A "/*" inside a block
// comment is warned about with its line: comments do not nest. At the end of
// the input a last statement that lacks only its ";" is completed and run;
// an unfinished one (open quote, bracket or block comment) is not run at
// all: a warning names the line on which it begins and the line where the
// innermost piece left open begins. A line that no longer fits the buffer is
// reported once and the rest of the input is dropped.
int maintain_buffer();

// What the scan of statement completion found next from `pos`.
struct StatementCheck {
  enum Found : int {
    unfinished = 0,      // the text ended first: more is to be read
    complete,            // at: the ";" that completes the statement
    stray_closer,        // at: the ";" (or top-level "}") that ends a statement
                         // spoiled by a closer without its opener (closer)
    top_level_closer,    // at: a "}" at the top level, which ends the input
    comment_in_comment,  // at: a "/*" inside a block comment; the scan goes on after it
  };
  Found found = unfinished;
  char* at = nullptr;
  char* closer = nullptr;     // stray_closer, unfinished: the first closer
                              // without its opener (null: none)
  char* left_open = nullptr;  // unfinished: the innermost comment, quote or
                              // bracket still open (null: none)
};
// Scans on from where the last scan of the statement at `pos` stopped and
// answers what it found. Nothing is warned about and `pos` is not moved:
// that is the caller's. A backslash hides the next character only inside
// quotes.
StatementCheck check_buffer();

// Where the next top-level statement begins, given where the evaluation of
// the last one stopped (null when it found no end: the next read then starts
// an empty buffer). A top-level "}" ends the input (quitcommandline); the end
// of the buffered text does not, since the rest of a long line or the next
// lines may still be read.
char* next_statement(char* e);

// ---------------------------------------------------------------------------
// Comments, quotes and blanks, as every scanner of the language reads them.
// ---------------------------------------------------------------------------
inline bool at_end(const char* p, const char* limit) { return !*p || (limit && p >= limit); }
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool starts_comment(const char* p) { return p[0] == '/' && (p[1] == '/' || p[1] == '*'); }
// At a quote: the position just after its closing quote (a backslash passes
// over the next character), or where the text or the limit ends.
char* skip_quote(char* p, const char* limit);
// At "//" or "/*": the position just after the comment ("//" stops at the
// line end, which is left to the caller).
char* skip_comment(char* p, const char* limit);
// The first position at or after p that is neither white space nor inside a
// comment; stops at the text's end or at limit (when not null).
char* skip_blanks_and_comments(char* p, const char* limit = nullptr);
// For a run stopped before its end, whether model text not yet evaluated
// remains from p on (a position of the buffer; null for the buffer's start
// before anything was read): text that is neither blank nor comment in the
// buffer or in the input not read yet. An input file is read on to see (the
// run reads no further statement); standard input not read to its end is
// taken to hold more. *line is set to the line where that text begins (the
// next line to be read when none is seen).
bool text_remains(const char* p, long* line);
// The input line of the first character at or after p (a position of the
// buffer) that is neither blank nor inside a comment; the line after the
// buffer's text when there is none. Reads nothing.
long text_line(const char* p);

// ---------------------------------------------------------------------------
// Where a text stands in the model, and the text that was not used.
// ---------------------------------------------------------------------------
// A short, single-line excerpt of a text for a warning's detail: from its
// first visible character, at most 40 characters (then "..."), up to limit
// when not null.
std::string excerpt(const char* text, const char* limit = nullptr);
// A warning's detail for a text being evaluated: "line N: " and what, or
// what alone when p is no text of the model (code held by a variable). p
// may lie in the buffer or in a copy that is being evaluated.
std::string at_line(const char* p, const std::string& what);
// at_line with an excerpt of the text at p (up to limit when not null).
std::string located(const char* p, const char* limit = nullptr);

// While it lives, `text` (a copy of the model's text that starts at origin)
// is evaluated: a warning about a position in it names the line of origin.
class EvaluatedCopy {
 public:
  EvaluatedCopy(const char* text, const char* origin);
  ~EvaluatedCopy();
  EvaluatedCopy(const EvaluatedCopy&) = delete;
  EvaluatedCopy& operator=(const EvaluatedCopy&) = delete;
};

// While it lives, the texts that evaluation passes over unread are added to
// `into` (null: each is warned about at once, as in a block's statements);
// the collector before it is restored afterwards.
class SkippedTextScope {
 public:
  explicit SkippedTextScope(std::vector<SkippedText>* into);
  ~SkippedTextScope();
  SkippedTextScope(const SkippedTextScope&) = delete;
  SkippedTextScope& operator=(const SkippedTextScope&) = delete;

 private:
  std::vector<SkippedText>* outer_;
};

// The one rule for text that is not used: everything between where an
// evaluation stopped (`stopped`) and where its statement or expression ends
// (`end`, exclusive; null: the text's end), blanks and comments aside, would
// otherwise be passed over unseen. It is named with its line under text
// text_no (collected while reader.skipped is set). Returns whether there was
// any.
bool name_unused(int text_no, char* stopped, const char* end);
