// The message routine and the report line.
#include "runtime/calerror.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/calopt.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"

char rptline[max_line + 1] = "";
char escline[max_line + 1] = "";
char lasterror[max_line + 1] = "";
int silent = 0;
FILE* reportfile = nullptr;
int infno = 0;
int rp_posterior = 0;
int infline = 0, errline = 0;
int main_infline = 0, main_errline = 0;
int posterior_infline = 0, posterior_errline = 0;
int warning_lines = 0;

namespace {

// Messages kept while hold_report(true) holds.
struct KeptMessage {
  int level;
  std::string text, detail;
};
std::vector<KeptMessage> kept;
bool keeping = false;

// Lengths of the two copies, kept in step with the buffers.
size_t rpt_len = 0;
size_t esc_len = 0;

void clear_line() {
  rptline[0] = escline[0] = 0;
  rpt_len = esc_len = 0;
}

// The escape of c inside a JavaScript double-quoted string, written to out
// (at most 4 characters and a NUL). Returns its length.
size_t escape_char(unsigned char c, char* out, bool quote_single) {
  char letter = 0;
  switch (c) {
    case '"':
      letter = '"';
      break;
    case '\\':
      letter = '\\';
      break;
    case '\'':
      letter = quote_single ? '\'' : 0;
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\v':
      letter = 'v';
      break;
    default:
      break;
  }
  if (letter) {
    out[0] = '\\';
    out[1] = letter;
    out[2] = 0;
    return 2;
  }
  if (c < 0x20) {
    std::snprintf(out, 5, "\\x%02x", c);
    return 4;
  }
  out[0] = static_cast<char>(c);
  out[1] = 0;
  return 1;
}

// Writes the ended line to the open item of the result file under key
// ("comment" or "warning"), with the given counter.
void write_item_line(const char* key, int* counter, const char* text) {
  if (*counter == 0) std::fprintf(reportfile, "qmd[%d].%s.%s=[];\n", infno, bayesian(), key);
  std::fprintf(reportfile, "qmd[%d].%s.%s[%d]=\"%s\";\n", infno, bayesian(), key, *counter, text);
  ++*counter;
}

}  // namespace

void reset_report_state() {
  clear_line();
  lasterror[0] = 0;
  silent = 0;
  reportfile = nullptr;
  infno = 0;
  rp_posterior = 0;
  infline = errline = 0;
  main_infline = main_errline = 0;
  posterior_infline = posterior_errline = 0;
  warning_lines = 0;
  kept.clear();
  keeping = false;
}

void hold_report(bool hold) {
  keeping = hold;
  silent = hold ? 1 : 0;
}

void say_kept_messages() {
  std::vector<KeptMessage> said;
  said.swap(kept);
  for (const KeptMessage& m : said) error(m.level, m.text.c_str(), m.detail.c_str());
}

void report_string(const char* text, int keep_newlines) {
  if (silent || !text) return;
  // Writers outside this file may clear the buffers directly.
  rpt_len = std::strlen(rptline);
  esc_len = std::strlen(escline);
  // Once a character does not fit, the rest of the text up to its next line
  // end is dropped; the line end itself still ends the line, so that the next
  // line is never joined to a cut one.
  bool cut = false;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\r') continue;
    if (c == '\n' && !keep_newlines) {
      report_ln();
      cut = false;
      continue;
    }
    if (cut) continue;
    char esc[5];
    size_t n = escape_char(c, esc, true);
    if (rpt_len + 1 > static_cast<size_t>(max_line) ||
        esc_len + n > static_cast<size_t>(max_line)) {
      cut = true;
      continue;
    }
    rptline[rpt_len++] = static_cast<char>(c);
    rptline[rpt_len] = 0;
    std::memcpy(escline + esc_len, esc, n + 1);
    esc_len += n;
  }
}

void report_ln() {
  if (silent) return;
  bool hidden = rptline[0] == '!';
  if (!hidden && output) std::fprintf(output, "%s\n", rptline);
  if (reportfile) {
    int* counter = infno ? &infline : (rp_posterior ? &posterior_infline : &main_infline);
    write_item_line("comment", counter, hidden ? escline + 1 : escline);
  }
  clear_line();
}

void report_error() {
  if (silent) return;
  ++warning_lines;
  if (output) std::fprintf(output, "%s\n", rptline);
  std::memcpy(lasterror, rptline, sizeof lasterror);
  lasterror[sizeof lasterror - 1] = 0;
  if (reportfile) {
    int* counter = infno ? &errline : (rp_posterior ? &posterior_errline : &main_errline);
    write_item_line("warning", counter, escline);
  }
  clear_line();
}

void error(int level, const char* text, const char* detail) {
  if (keeping) {
    if (level != level_fatal) {
      kept.push_back({level, text ? text : "", detail ? detail : ""});
      return;
    }
    hold_report(false);
  }
  int prefix = level == level_comment
                   ? txt_prefix_comment
                   : (level == level_fatal ? txt_prefix_fatal : txt_prefix_warning);
  // A message is a line of its own. A line still being assembled (an
  // element's " x = " waiting for a value that never came) is put aside and
  // taken up again after it, so that the message neither carries it off nor
  // starts in its middle.
  const std::string held_plain(rptline), held_escaped(escline);
  clear_line();
  report_string(quilm_string(prefix), 0);
  if (text) report_string(text, 0);
  if (detail && *detail) {
    report_string(" - ", 0);
    report_string(detail, 1);
  }
  if (level == level_comment)
    report_ln();
  else
    report_error();
  if (level == level_fatal) {
    std::fflush(nullptr);
    std::exit(1);
  }
  std::memcpy(rptline, held_plain.c_str(), held_plain.size() + 1);
  std::memcpy(escline, held_escaped.c_str(), held_escaped.size() + 1);
  rpt_len = held_plain.size();
  esc_len = held_escaped.size();
}

void report_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
    report_string(text.c_str());
  }
  va_end(again);
}

void warn(int text, const char* detail) { error(level_warning, quilm_string(text), detail); }

void warn_stop(int text, const char* detail) {
  warn(text, detail);
  if (output != stdout && output != stderr) std::fprintf(stderr, "%s\n", lasterror);
}

void note(int text, const char* detail) { error(level_comment, quilm_string(text), detail); }

void warnf(int text, const char* detail_format, ...) {
  char detail[max_line + 1];
  va_list args;
  va_start(args, detail_format);
  std::vsnprintf(detail, sizeof detail, detail_format, args);
  va_end(args);
  warn(text, detail);
}

const char* esc_str(const char* s) {
  static char buffer[max_line + 1];
  size_t len = 0;
  if (s) {
    for (const char* p = s; *p; ++p) {
      char esc[5];
      size_t n = escape_char(static_cast<unsigned char>(*p), esc, false);
      if (len + n > static_cast<size_t>(max_line)) break;
      std::memcpy(buffer + len, esc, n);
      len += n;
    }
  }
  buffer[len] = 0;
  return buffer;
}

void flush_report() {
  if (reportfile) std::fflush(reportfile);
}

const char* bayesian() {
  return quilm_string(rp_posterior ? txt_section_posterior : txt_section_likelihood);
}
