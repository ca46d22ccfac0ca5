// The statement reader: the command-text buffer, statement completion,
// comments and quotes, line counting and the naming of text not used.
//
// check_buffer only scans and answers what it found; reading (maintain_buffer
// and its helpers) warns about what was found and moves `pos`.
#include "model/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/stringma.h"

char buffer[command_buffer_size];
ReaderState reader;

namespace {

// The warning of calerror.h, with a detail built as a string.
void warn(int text_no, const std::string& detail) { ::warn(text_no, detail.c_str()); }

// ----- Lines ----------------------------------------------------------------

// Whether p lies within [begin, end] (pointers into different arrays are
// compared as addresses).
bool within(const char* p, const char* begin, const char* end) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= reinterpret_cast<std::uintptr_t>(begin) && a <= reinterpret_cast<std::uintptr_t>(end);
}

// The position of the buffer that a position of the text being evaluated
// stands for: itself, or through the copies it lies in; null when it is no
// text of the model.
const char* model_position(const char* p) {
  const std::vector<TextCopy>& copies = reader.copies;
  for (std::size_t hops = 0; p && hops <= copies.size(); ++hops) {
    if (within(p, buffer, buffer + reader.length)) return p;
    const char* from = nullptr;
    for (auto c = copies.rbegin(); c != copies.rend() && !from; ++c)
      if (within(p, c->begin, c->end)) from = c->origin + (p - c->begin);
    p = from;
  }
  return nullptr;
}

// The input line on which a position of the buffer stands.
long line_of(const char* p) {
  if (!reader.counted_to || p < reader.counted_to) {
    reader.counted_to = buffer;
    reader.counted_line = reader.first_line;
  }
  for (; reader.counted_to < p && *reader.counted_to; ++reader.counted_to)
    if (*reader.counted_to == '\n') ++reader.counted_line;
  return reader.counted_line;
}

// "line N" for a position of the text being evaluated: the line of its first
// visible character, so that the user finds it in the model; "" when it is no
// text of the model.
std::string line_label(const char* p) {
  while (*p && is_blank(*p)) ++p;
  const char* at = model_position(p);
  if (!at) return "";
  return std::string(quilm_string(txt_line)) + " " + std::to_string(line_of(at));
}

// How far back a line's start is looked for: the indentation of a longer
// line is not compared.
constexpr std::ptrdiff_t max_indent_look = 1000;

// The start of the line on which p of the buffer stands; null when it lies
// more than max_indent_look characters back.
const char* line_begin(const char* p) {
  const char* q = p;
  while (q > buffer && q[-1] != '\n')
    if (p - --q > max_indent_look) return nullptr;
  return q;
}

// The blanks and tabs that begin the line on which p of the buffer stands;
// -1 when its start lies more than max_indent_look characters back.
std::ptrdiff_t indentation(const char* p) {
  const char* q = line_begin(p);
  if (!q) return -1;
  std::ptrdiff_t n = 0;
  while (q[n] == ' ' || q[n] == '\t') ++n;
  return n;
}

// Whether the closer at p begins its line and stands less indented than the
// line of the opener at o.
bool less_indented(const char* p, const char* o) {
  const char* q = p;
  while (q > buffer && (q[-1] == ' ' || q[-1] == '\t')) --q;
  if (q > buffer && q[-1] != '\n') return false;
  return p - q < indentation(o);
}

// ----- Statement completion -------------------------------------------------

void restart_scan() {
  reader.scan = StatementScan();
  reader.scan.from = reader.scan.at = reader.pos;
}

// One step of the scan inside a comment, at p: the position after it, or
// null when the text ends where a "*/" may yet be completed. A "/*" inside a
// block comment is told in *nested.
char* step_in_comment(StatementScan& s, char* p, char** nested) {
  const char c = *p;
  if (s.comment == 1) {
    if (c == '\n') s.comment = 0;
    return p + 1;
  }
  if (c == '*' || c == '/') {
    if (!p[1]) return nullptr;
    if (c == '*' && p[1] == '/') {
      s.comment = 0;
      return p + 2;
    }
    if (c == '/' && p[1] == '*') *nested = p;
  }
  return p + 1;
}

// One step of the scan inside quotes, at p; null when the text ends after a
// backslash. A backslash hides the next character only inside quotes:
// outside them the evaluator reads it as an ordinary character, so it must
// not hide a ";" or a "}" from statement completion either.
char* step_in_quote(StatementScan& s, char* p) {
  if (*p == '\\') return p[1] ? p + 2 : nullptr;
  if (*p == s.quote) s.quote = 0;
  return p + 1;
}

// A closer at p, other than a "}" at the top level.
void close_bracket(StatementScan& s, char* p) {
  const char c = *p;
  const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
  if (!s.open.empty() && *s.open.back() == opener) {
    if (c == '}' && !s.misclosed && less_indented(p, s.open.back())) s.misclosed = s.open.back();
    s.open.pop_back();
    return;
  }
  // A closer without its opener, or of the wrong kind: it closes the nearest
  // opener of its kind when there is one, else it is passed over.
  if (!s.stray_at) s.stray_at = p;
  for (std::size_t k = s.open.size(); k-- > 0;) {
    if (*s.open[k] == opener) {
      s.open.resize(k);
      break;
    }
  }
}

// One step of the scan outside quotes and comments, at p: the position after
// it (null when the text ends after a "/"). A ";" at depth 0 or a top-level
// "}" ends the scan: *found tells what it ends.
char* step_outside(StatementScan& s, char* p, StatementCheck* found) {
  const char c = *p;
  if (c == '"' || c == '\'') {
    s.quote = c;
    s.quote_at = p;
    return p + 1;
  }
  if (c == '/') {
    if (!p[1]) return nullptr;
    if (p[1] != '/' && p[1] != '*') return p + 1;
    s.comment = p[1] == '/' ? 1 : 2;
    s.comment_at = p;
    return p + 2;
  }
  if (c == '(' || c == '[' || c == '{') {
    s.open.push_back(p);
  } else if ((c == ';' || c == '}') && s.open.empty()) {
    // A spoiled statement ends here as well: it is skipped, and the scan
    // goes on with the next one.
    found->found = s.stray_at ? StatementCheck::stray_closer
                   : c == ';' ? StatementCheck::complete
                              : StatementCheck::top_level_closer;
    found->at = p;
    found->closer = s.stray_at;
  } else if (c == ')' || c == ']' || c == '}') {
    close_bracket(s, p);
  }
  return p + 1;
}

// The innermost comment, quote or bracket that a scan left open. A block
// left open inside the innermost one still open has been closed by the "}"
// meant for an outer block: that block is named.
char* left_open(const StatementScan& s) {
  char* open = s.comment == 2   ? s.comment_at
               : s.quote        ? s.quote_at
               : s.open.empty() ? nullptr
                                : s.open.back();
  if (open && *open == '{' && s.misclosed && s.misclosed > open) open = s.misclosed;
  return open;
}

// ----- Reading --------------------------------------------------------------

// Appends text to the buffer. Returns false (after one warning) when it does
// not fit; from then on the rest of the input is dropped.
bool append_to_buffer(const char* text) {
  std::size_t n = std::strlen(text);
  if (reader.full || reader.length + n > reader.buffer_limit ||
      reader.length + n >= command_buffer_size) {
    if (!reader.full) warn(txt_eval_buffer_full, excerpt(text));
    reader.full = true;
    return false;
  }
  std::memcpy(buffer + reader.length, text, n + 1);
  reader.length += n;
  return true;
}

// Where the statement at p begins: its first character that is neither
// white space nor in a comment that is closed.
char* statement_start(char* p) {
  for (;;) {
    while (*p && is_blank(*p)) ++p;
    if (!starts_comment(p)) return p;
    char* after = skip_comment(p, nullptr);
    if (p[1] == '*' && !(after - p >= 4 && after[-2] == '*' && after[-1] == '/')) return p;
    p = after;
  }
}

// Whether no warning of statement completion has named p or a position
// after it yet; p is then the furthest named.
bool not_yet_warned(char* p) {
  if (reader.warned_to && p <= reader.warned_to) return false;
  reader.warned_to = p;
  return true;
}

// The next statement from `pos` that the buffered text completes: the
// statements spoiled by a stray closer are dropped on the way, and a "/*"
// inside a comment is warned about, each with its line. Answers what ended
// the search: a complete statement or a top-level "}" (`end` is then set
// just after it), or the text's end (unfinished).
StatementCheck next_complete() {
  for (;;) {
    const StatementCheck c = check_buffer();
    switch (c.found) {
      case StatementCheck::comment_in_comment:
        // Comments do not nest: the text between the first "*/" and the one
        // meant to end the outer comment would be lost unseen.
        if (not_yet_warned(c.at)) warn(txt_comment_in_comment, located(c.at));
        break;
      case StatementCheck::stray_closer:
        // Skip the spoiled statement and go on with the next one; a "}"
        // after it is looked at again.
        warn(txt_eval_stray_closer, line_label(c.closer) + ": " + excerpt(reader.pos, c.at));
        reader.pos = *c.at == ';' ? c.at + 1 : c.at;
        break;
      case StatementCheck::top_level_closer: {
        // A top-level "}" ends the input: what stands before it is run
        // first. The text after it is not run, and the user is told where
        // it stands.
        if (not_yet_warned(c.at)) warn(txt_top_level_closer, located(c.at));
        char* start = skip_blanks_and_comments(reader.pos, c.at);
        if (start < c.at) {
          // The text before it has no ";" of its own: it is unfinished and
          // is not run.
          warn(txt_unfinished_before_closer, located(start, c.at));
          reader.pos = c.at;
        }
        reader.end = c.at + 1;
        return c;
      }
      case StatementCheck::complete:
        reader.end = c.at + 1;
        return c;
      default:
        return c;
    }
  }
}

// At the end of the input: the text left after the last complete statement
// (`left`: what the scan of it found). A last statement that is whole but
// for its ";" is completed (answer true): the ";" after the last statement
// is often left out, and nothing of it is lost or guessed. Of an unfinished
// one (open quote, bracket or block comment) nothing is run, not even the
// statements that follow the place where it went wrong: they may well belong
// inside it. The warning names the line on which it begins, so that the user
// can look for the missing "}", "*/" or quote from there, and, when it lies
// on another line, where the innermost comment, quote or bracket still open
// begins: in a model written as one Plot() { ... }; the statement begins on
// line 1. Answers false when nothing is left.
bool finish_input(const StatementCheck& left) {
  if (!left.left_open && !*skip_blanks_and_comments(reader.pos)) return false;
  char* start = statement_start(reader.pos);
  const bool whole = !reader.full && !left.left_open;
  if (whole && left.closer) {
    warn(txt_eval_stray_closer, line_label(left.closer) + ": " + excerpt(start));
  } else if (whole && append_to_buffer("\n;") &&
             next_complete().found != StatementCheck::unfinished) {
    return true;
  } else {
    const char* open = left.left_open;
    std::string detail = located(start);
    if (open && line_label(open) != line_label(start)) {
      // Shown from the start of its line: "Phase(...) {" rather than "{".
      const char* from = line_begin(open);
      detail +=
          std::string(" - ") + quilm_string(txt_left_open) + " " + located(from ? from : open);
    }
    warn(txt_eval_unfinished, detail);
  }
  reader.pos = buffer + reader.length;
  restart_scan();
  return false;
}

// Reads the next piece of the input (at most max characters, up to and with
// its line end) into line; false at the end of the input with nothing read.
// A NUL byte would end the text there and drop the rest of the line unseen:
// it is read as a blank, with a warning naming the line. A model that begins
// with a UTF-16 byte-order mark cannot be read as text: it is refused whole;
// a leading UTF-8 byte-order mark is dropped.
bool read_command_piece(char* line, int max, FILE* in) {
  int n = 0;
  bool nul = false;
  while (n < max) {
    int c = std::fgetc(in);
    if (c == EOF) break;
    if (c == 0) {
      nul = true;
      c = ' ';
    }
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = 0;
  if (n == 0) return false;
  if (!reader.input_started) {
    reader.input_started = true;
    const unsigned char b0 = static_cast<unsigned char>(line[0]);
    const unsigned char b1 = n > 1 ? static_cast<unsigned char>(line[1]) : 0;
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      warn(txt_model_utf16, "");
      line[0] = 0;
      return false;
    }
    // The UTF-8 mark that some editors write first is no part of the text.
    if (const std::size_t mark = utf8_mark_length(line, static_cast<std::size_t>(n))) {
      std::memmove(line, line + mark, static_cast<std::size_t>(n) - mark + 1);
      n -= static_cast<int>(mark);
      if (n == 0) return true;
    }
  }
  if (nul) warn(txt_model_nul_byte, std::to_string(reader.input_lines + 1));
  if (line[n - 1] == '\n') ++reader.input_lines;
  return true;
}

// Reads one more piece of the input into the buffer; false when the input
// has nothing more.
bool read_more() {
  if (reader.input_ended || !input) return false;
  if (prompt && input == stdin) {
    std::fputs("> ", stdout);
    std::fflush(stdout);
  }
  if (!read_command_piece(reader.comm_line, max_command_line, input)) return false;
  append_to_buffer(reader.comm_line);
  return true;
}

// Empties the buffer; its text will begin on the next line of the input.
void empty_buffer() {
  buffer[0] = 0;
  reader.length = 0;
  reader.full = false;
  reader.first_line = reader.input_lines + 1;
  reader.warned_to = nullptr;
  reader.counted_to = nullptr;
  reader.pos = buffer;
  reader.end = buffer;
  restart_scan();
}

}  // namespace

void reset_reader_state() {
  buffer[0] = 0;
  reader = ReaderState();
}

// ---------------------------------------------------------------------------
// Reading statements.
// ---------------------------------------------------------------------------
StatementCheck check_buffer() {
  StatementCheck found;
  if (!reader.pos) return found;
  StatementScan& s = reader.scan;
  if (s.from != reader.pos) restart_scan();
  char* p = s.at;
  while (*p) {
    char* next;
    if (s.comment) {
      char* nested = nullptr;
      next = step_in_comment(s, p, &nested);
      if (nested) {
        s.at = next;
        found.found = StatementCheck::comment_in_comment;
        found.at = nested;
        return found;
      }
    } else if (s.quote) {
      next = step_in_quote(s, p);
    } else {
      next = step_outside(s, p, &found);
      if (found.found != StatementCheck::unfinished) {
        s.at = p;
        return found;
      }
    }
    if (!next) break;
    p = next;
  }
  s.at = p;
  found.closer = s.stray_at;
  found.left_open = left_open(s);
  return found;
}

char* next_statement(char* e) {
  if (!e) return nullptr;
  if (*e == ')' || *e == ';') return e + 1;
  if (*e == '}') {
    reader.quitcommandline = 1;
    return e + 1;
  }
  return e;
}

int maintain_buffer() {
  if (!reader.pos || !reader.end) empty_buffer();
  for (;;) {
    const StatementCheck c = next_complete();
    if (c.found != StatementCheck::unfinished) return 1;
    if (read_more()) continue;
    reader.input_ended = true;
    if (finish_input(c)) return 1;
    reader.quitcommandline = 1;
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Comments, quotes and blanks.
// ---------------------------------------------------------------------------
char* skip_quote(char* p, const char* limit) {
  char q = *p++;
  while (!at_end(p, limit)) {
    if (*p == '\\') {
      if (at_end(p + 1, limit)) return p + 1;
      p += 2;
      continue;
    }
    if (*p == q) return p + 1;
    ++p;
  }
  return p;
}

char* skip_comment(char* p, const char* limit) {
  if (p[1] == '/') {
    p += 2;
    while (!at_end(p, limit) && *p != '\n') ++p;
    return p;
  }
  p += 2;
  while (!at_end(p, limit)) {
    if (p[0] == '*' && p[1] == '/') return p + 2;
    ++p;
  }
  return p;
}

char* skip_blanks_and_comments(char* p, const char* limit) {
  while (p && !at_end(p, limit)) {
    if (is_blank(*p))
      ++p;
    else if (starts_comment(p))
      p = skip_comment(p, limit);
    else
      break;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Where a text stands, and the text not used.
// ---------------------------------------------------------------------------
std::string excerpt(const char* text, const char* limit) {
  std::string out;
  if (!text) return out;
  while (*text && is_blank(*text) && (!limit || text < limit)) ++text;
  for (const char* p = text; *p && (!limit || p < limit) && out.size() < 40; ++p) {
    if (!is_blank(*p))
      out += *p;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';  // a run of blanks and line ends is one blank
  }
  if (out.size() >= 40)
    out += "...";
  else
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string at_line(const char* p, const std::string& what) {
  const std::string line = line_label(p);
  return line.empty() ? what : line + ": " + what;
}

std::string located(const char* p, const char* limit) { return at_line(p, excerpt(p, limit)); }

std::string SkippedText::about(const std::string& what) const {
  std::string detail = what.empty() ? text : what + ": " + text;
  return line.empty() ? detail : line + ": " + detail;
}

EvaluatedCopy::EvaluatedCopy(const char* text, const char* origin) {
  reader.copies.push_back({text, text + std::strlen(text), origin});
}

EvaluatedCopy::~EvaluatedCopy() { reader.copies.pop_back(); }

SkippedTextScope::SkippedTextScope(std::vector<SkippedText>* into) : outer_(reader.skipped) {
  reader.skipped = into;
}

SkippedTextScope::~SkippedTextScope() { reader.skipped = outer_; }

bool name_unused(int text_no, char* stopped, const char* end) {
  char* p = skip_blanks_and_comments(stopped, end);
  if (!p || at_end(p, end)) return false;
  SkippedText skipped{line_label(p), excerpt(p, end)};
  if (reader.skipped)
    reader.skipped->push_back(skipped);
  else
    warn(text_no, skipped.about(""));
  return true;
}

long text_line(const char* p) {
  if (!p) return reader.input_lines + 1;
  const char* at = skip_blanks_and_comments(const_cast<char*>(p));
  return line_of(at);
}

bool text_remains(const char* p, long* line) {
  std::string text = p ? p : "";
  const long first = p ? line_of(p) : reader.input_lines + 1;
  bool unread = !reader.input_ended && input;
  if (unread && input != stdin) {
    for (int c; (c = std::fgetc(input)) != EOF;) text += static_cast<char>(c);
    unread = false;
  } else if (reader.input_ended && input && std::ferror(input)) {
    // Reading was broken off (a signal at the prompt): more may have come.
    unread = true;
  }
  const char* at = skip_blanks_and_comments(&text[0]);
  *line = first + static_cast<long>(std::count(text.c_str(), at, '\n'));
  return *at || unread;
}
