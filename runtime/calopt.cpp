// Switches, settings, file naming and the run's reference line.
#include "runtime/calopt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dist/calcurve.h"
#include "runtime/calerror.h"
#include "runtime/calrep.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

double resol = setting_default::resol;
int64_t default_iterations = setting_default::default_iterations;
int maxpoints = setting_default::maxpoints;
const double present = setting_default::present;
double year = setting_default::present;
double startdate = setting_default::startdate;
int probrange = setting_default::probrange;
int wholerange = setting_default::wholerange;
int round_it = setting_default::round_it;
int round_by = setting_default::round_by;
int sd[4] = {setting_default::sd[0], setting_default::sd[1], setting_default::sd[2],
             setting_default::sd[3]};
int bcad = setting_default::bcad;
int sign = setting_default::sign;
int use_fm = setting_default::use_fm;
int cubic = setting_default::cubic;
int rawdata = setting_default::rawdata;
int include_conv = setting_default::include_conv;
int ensembles = setting_default::ensembles;
int uniform_span = setting_default::uniform_span;
int uniform_span_limits = setting_default::uniform_span_limits;
int uniform_span_groups = setting_default::uniform_span_groups;
int repdist = setting_default::repdist;
int language = setting_default::language;
int terse = setting_default::terse;
int rplot = setting_default::rplot;
int prompt = setting_default::prompt;

char calfilename[max_line + 1] = "";
char calref[max_line + 1] = "";
char executablefilename[max_filename + 1] = "";
char sourcedir[max_line + 1] = "";
char inputfilename[max_filename + 1] = "";
char workfilename[max_filename + 1] = "";

FILE* input = stdin;
FILE* output = stdout;
FILE* tabbed = nullptr;
int startup_refused = 0;

namespace {

// The start-up curve as the switches will leave it (the last c switch of
// the options file and the command line), known before they are applied, so
// that a curve that cannot be loaded is refused before any file is opened.
std::string planned_curve;
// Name of the file of the r switch while it is the command-language input;
// no output may take that name.
std::string read_switch_file;
// Files of the a and w switches, in the order given: none of them may be a
// file the model is read from or another output. The last one is opened as
// the log once the run's own files are known (pending_log, pending_mode).
std::vector<std::string> log_switch_files;
std::string pending_log;
const char* pending_mode = nullptr;
// The input and output names of the last setupfiles, against which a later
// log switch is checked.
std::vector<std::string> named_run_files;
// Names of the open log and summary files, for messages about them.
std::string log_name;
std::string summary_name;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Index just after the last '/' or '\\' of s; 0 when it has none.
size_t after_last_separator(const char* s) {
  size_t cut = 0;
  for (size_t i = 0; s[i]; ++i)
    if (is_separator(s[i])) cut = i + 1;
  return cut;
}

bool is_standard(FILE* f) { return f == stdin || f == stdout || f == stderr; }

// Puts f in slot, closing the file that was there unless it is a standard
// stream or f itself.
void replace_stream(FILE*& slot, FILE* f) {
  if (slot && slot != f && !is_standard(slot)) std::fclose(slot);
  slot = f;
}

// Reads the first line of a file, its line end (LF, CR LF or CR) dropped.
// Returns false when the file cannot be opened.
bool read_first_line(const char* path, std::string* line) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  line->clear();
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) *line += static_cast<char>(c);
  std::fclose(f);
  while (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// What a name refers to: an existing file by device and inode, so that links
// and other spellings of one file compare equal; a file not yet made by its
// directory's device and inode and its own last component.
struct FileKey {
  bool known = false;
  unsigned long long dev = 0, ino = 0;
  std::string leaf;
};

FileKey file_key(const std::string& name) {
  FileKey key;
#if !defined(_WIN32)
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) {
    key.known = true;
    key.dev = static_cast<unsigned long long>(st.st_dev);
    key.ino = static_cast<unsigned long long>(st.st_ino);
    return key;
  }
  size_t cut = after_last_separator(name.c_str());
  std::string dir = cut ? name.substr(0, cut) : std::string(".");
  if (::stat(dir.c_str(), &st) == 0) {
    key.known = true;
    key.dev = static_cast<unsigned long long>(st.st_dev);
    key.ino = static_cast<unsigned long long>(st.st_ino);
    key.leaf = name.substr(cut);
  }
#endif
  return key;
}

// True when the two names refer to one file (by spelling when the file
// system cannot tell).
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  FileKey ka = file_key(a), kb = file_key(b);
  if (!ka.known || !kb.known) return false;
  return ka.dev == kb.dev && ka.ino == kb.ino && ka.leaf == kb.leaf;
}

}  // namespace

void output_fault(int text, const char* name) {
  std::fprintf(stderr, "%s%s - %s\n", quilm_string(txt_prefix_warning), quilm_string(text),
               name ? name : "");
}

FILE* open_regular_file(const char* path, int* not_regular) {
  if (not_regular) *not_regular = 0;
  if (!path || !path[0]) return nullptr;
#if defined(_WIN32)
  struct _stat st;
  if (::_stat(path, &st) != 0) return nullptr;
  if (!(st.st_mode & _S_IFREG)) {
    if (not_regular) *not_regular = 1;
    return nullptr;
  }
  return std::fopen(path, "r");
#else
  // Opened without waiting, so that a pipe with no writer cannot stall the
  // run, and tested on the open file, so that what is read is what was tested.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (not_regular) *not_regular = 1;
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
#endif
}

std::size_t utf8_mark_length(const char* text, std::size_t n) {
  static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
  return text && n >= sizeof mark && std::memcmp(text, mark, sizeof mark) == 0 ? sizeof mark : 0;
}

int skip_utf8_mark(FILE* f) {
  if (!f) return 0;
  char start[3];
  const std::size_t n = std::fread(start, 1, sizeof start, f);
  if (utf8_mark_length(start, n)) return 1;
  std::rewind(f);
  return 0;
}

namespace {

// True when the stream starts with a UTF-16 byte-order mark, which no model
// text can be read through; the stream is left at its start.
bool starts_utf16(FILE* f) {
  const int b0 = std::fgetc(f), b1 = std::fgetc(f);
  std::rewind(f);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

// Detail of a refusal of a file that exists but is not a regular file.
std::string not_regular_detail(const char* name) {
  return std::string(name) + ": " + quilm_string(txt_not_regular_file);
}

// A start-up fault after which nothing is calculated: the warning goes to the
// log and, when the log is not already the terminal's standard output, to
// standard error too, so that a driving program sees it.
void refuse(int text, const char* detail) {
  warn_stop(text, detail);
  startup_refused = 1;
}

// Refuses (text 360) when an output is the file that the run reads its model
// from (source, then second_source; either may be empty) or another output,
// or when a log switch's file is any of these: opening it for writing would
// destroy that file. Files are compared as files, not as spellings. Returns
// true when refused.
// own_log, when given, is the run's own log among the outputs: a log switch
// may name that file, which is the log either way.
bool refuse_clashing_outputs(const std::vector<std::string>& outputs, const std::string& source,
                             const std::string& second_source, const std::string& own_log = "") {
  std::vector<std::string> taken;  // the sources, then every output checked so far
  if (!source.empty()) taken.push_back(source);
  if (!second_source.empty()) taken.push_back(second_source);
  auto check = [&](const std::string& name, bool is_log) {
    for (const auto& other : taken)
      if (!(is_log && other == own_log) && same_file(name, other)) {
        refuse(txt_output_is_input, name.c_str());
        return true;
      }
    return false;
  };
  for (const auto& name : outputs) {
    if (check(name, false)) return true;
    taken.push_back(name);
  }
  for (const auto& name : log_switch_files)
    if (check(name, true)) return true;
  return false;
}

// Opens an output of the run's own (summary or log) into slot; one that
// cannot be opened is said on standard error and left absent.
void open_output(FILE*& slot, const std::string& name, std::string* opened_name) {
  FILE* f = std::fopen(name.c_str(), "w");
  if (!f) output_fault(txt_cannot_write, name.c_str());
  replace_stream(slot, f);
  *opened_name = f ? name : std::string();
}

// Opens the log file of the a or w switch; a log that cannot be opened is
// said on standard error and the run goes on without one.
void open_switch_log(const std::string& name, const char* mode) {
  FILE* f = std::fopen(name.c_str(), mode);
  if (!f) output_fault(txt_cannot_write, name.c_str());
  replace_stream(output, f);
  log_name = f ? name : std::string();
}

// Claims the run's work file (made locked, or an abandoned one taken over)
// before any other output is opened. True when the run may go on (also
// without a work file that cannot be made); false after refusing the run for
// a work file that a run in progress holds (text 315), or, with
// remove_abandoned, after deleting one that no run held (text 356). The work
// file of an earlier input name is deleted first.
bool claim_run_work_file(bool remove_abandoned) {
  // An earlier input name's work file goes with its other streams.
  release_work_file();
  switch (claim_work_file(workfilename, remove_abandoned)) {
    case work_file_in_use:
      refuse(txt_workfile_in_use, workfilename);
      return false;
    case work_file_removed:
      warn(txt_workfile_found, quilm_string(txt_workfile_deleted));
      return false;
    default:
      return true;
  }
}

// Refuses the run (text 304, the curve's name and why) when the start-up
// curve cannot be loaded, so that nothing is opened for a run that would
// calculate nothing. True when refused.
bool refuse_unloadable_curve() {
  const std::string name =
      planned_curve.empty() ? std::string(quilm_string(txt_default_curve)) : planned_curve;
  const int fault = curve_file_fault(name.c_str());
  if (!fault) return false;
  refuse(txt_startup_curve, (name + ": " + quilm_string(fault)).c_str());
  return true;
}

// A signal to stop that came during start-up: nothing is opened.
bool stopped_at_start() {
  if (!stop_signalled()) return false;
  startup_refused = 1;
  return true;
}

}  // namespace

void reset_settings() {
  resol = setting_default::resol;
  default_iterations = setting_default::default_iterations;
  maxpoints = setting_default::maxpoints;
  year = setting_default::present;
  startdate = setting_default::startdate;
  probrange = setting_default::probrange;
  wholerange = setting_default::wholerange;
  round_it = setting_default::round_it;
  round_by = setting_default::round_by;
  for (int k = 0; k < 4; ++k) sd[k] = setting_default::sd[k];
  bcad = setting_default::bcad;
  sign = setting_default::sign;
  use_fm = setting_default::use_fm;
  cubic = setting_default::cubic;
  rawdata = setting_default::rawdata;
  include_conv = setting_default::include_conv;
  ensembles = setting_default::ensembles;
  uniform_span = setting_default::uniform_span;
  uniform_span_limits = setting_default::uniform_span_limits;
  uniform_span_groups = setting_default::uniform_span_groups;
  repdist = setting_default::repdist;
  language = setting_default::language;
  terse = setting_default::terse;
  rplot = setting_default::rplot;
  prompt = setting_default::prompt;
  calfilename[0] = calref[0] = executablefilename[0] = sourcedir[0] = 0;
  inputfilename[0] = workfilename[0] = 0;
  input = stdin;
  output = stdout;
  tabbed = nullptr;
  startup_refused = 0;
  planned_curve.clear();
  read_switch_file.clear();
  log_switch_files.clear();
  pending_log.clear();
  pending_mode = nullptr;
  named_run_files.clear();
  log_name.clear();
  summary_name.clear();
}

namespace {

// Closes a stream of the run; a file whose lines could not all be written is
// said on standard error. Returns 0 then, else 1.
int close_checked(FILE*& slot, FILE* standard, const std::string& name) {
  int ok = 1;
  if (slot && !is_standard(slot)) {
    bool failed = std::fflush(slot) != 0 || std::ferror(slot);
    if (std::fclose(slot) != 0) failed = true;
    if (failed) {
      output_fault(txt_write_failed, name.c_str());
      ok = 0;
    }
  } else if (slot && std::fflush(slot) != 0) {
    ok = 0;
  }
  slot = standard;
  return ok;
}

}  // namespace

int close_streams() {
  replace_stream(input, stdin);
  int ok = close_checked(output, stdout, log_name);
  ok &= close_checked(tabbed, nullptr,
                      summary_name.empty() ? quilm_string(txt_fallback_summary) : summary_name);
  log_name.clear();
  summary_name.clear();
  return ok;
}

const char* log_file_name() { return log_name.c_str(); }

// ----- Name services --------------------------------------------------------

void check_source(const char* argv0) {
  if (!argv0) argv0 = "";
  copy_bounded(executablefilename, argv0, max_filename + 1);
  bool has_separator = after_last_separator(executablefilename) > 0;
#if defined(__linux__)
  if (!has_separator) {
    // Started through PATH: the program's directory is where the running
    // executable really lies, not the current directory.
    char real[max_filename + 1];
    ssize_t n = ::readlink("/proc/self/exe", real, sizeof real - 1);
    if (n > 0 && static_cast<size_t>(n) < sizeof real - 1) {
      real[n] = 0;
      copy_bounded(executablefilename, real, max_filename + 1);
      has_separator = after_last_separator(executablefilename) > 0;
    }
  }
#endif
  if (!has_separator) {
    sourcedir[0] = 0;  // the current directory
    return;
  }
  copy_bounded(sourcedir, executablefilename, max_line + 1);
  sourcedir[after_last_separator(sourcedir)] = 0;
}

const char* in_source_dir(const char* name) {
  static char buffer[max_filename + 1];
  std::snprintf(buffer, sizeof buffer, "%s%s", sourcedir, name ? name : "");
  return buffer;
}

const char* in_working_dir(const char* name) {
  static char buffer[max_filename + 1];
  size_t dir = after_last_separator(inputfilename);
  std::snprintf(buffer, sizeof buffer, "%.*s%s", static_cast<int>(dir), inputfilename,
                name ? name : "");
  return buffer;
}

const char* file_with_ext(const char* name, const char* ext) {
  static char buffer[max_filename + 1];
  if (!name) name = "";
  if (!ext) ext = "";
  size_t whole = std::strlen(name);
  size_t stem = whole;
  const char* dot = std::strrchr(name + after_last_separator(name), '.');
  if (dot) stem = static_cast<size_t>(dot - name);
  if (stem > static_cast<size_t>(max_filename)) stem = max_filename;
  size_t room = max_filename - stem;
  std::snprintf(buffer, sizeof buffer, "%.*s%.*s", static_cast<int>(stem), name,
                static_cast<int>(room), ext);
  return buffer;
}

// ----- Switches ---------------------------------------------------------------

int argno(char* word) {
  if (!word || !word[0] || !word[1]) return 0;
  const char* text = word + 2;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double argval(char* word) {
  if (!word || !word[0] || !word[1]) return 0;
  const char* text = word + 2;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return 0;
  return v;
}

int argchoice(char* word) { return argno(word) != 0 ? 1 : 0; }

int resolution_usable(double r) {
  if (!std::isfinite(r) || !(r > 0)) return 0;
  // The curve grid runs maxpoints cells (at least 3) down from startdate.
  const double length = double(maxpoints > 3 ? maxpoints : 3) * r;
  return std::isfinite(length) && std::isfinite(startdate - length) ? 1 : 0;
}

namespace {

// The a and w switches: summary records to standard output, the log to the
// named file. Once an input name has set up the run's files the log is opened
// at once, unless it is one of those files; before that it is opened when the
// run's files are known (a later input name replaces it unopened).
void log_to_file(const char* name, const char* mode) {
  replace_stream(tabbed, stdout);
  summary_name.clear();
  log_switch_files.emplace_back(name);
  if (startup_refused) return;
  if (named_run_files.empty()) {
    pending_log = name;
    pending_mode = mode;
    return;
  }
  for (const auto& file : named_run_files)
    if (file != named_run_files.back() && same_file(name, file)) {
      refuse(txt_output_is_input, name);
      return;
    }
  if (!read_switch_file.empty() && same_file(name, read_switch_file)) {
    refuse(txt_output_is_input, name);
    return;
  }
  open_switch_log(name, mode);
}

// The switch rows: how each letter's word is applied and listed.

void apply_b(char* word) { bcad = argno(word) == 0 ? 1 : 0; }
void apply_c(char* word) { copy_bounded(calfilename, word + 2, max_switch_curve + 1); }
void apply_d(char* word) { repdist = argchoice(word); }
void apply_f(char* word) {
  // As in the options block: a negative target is refused and the old
  // value kept; 0 (also the letter alone) keeps its meaning.
  int n = argno(word);
  if (n < 0) {
    error(level_warning, quilm_string(txt_bad_iterations), word);
    return;
  }
  default_iterations = n;
}
void apply_g(char* word) { sign = argchoice(word); }
void apply_h(char* word) { wholerange = argchoice(word); }
void apply_i(char* word) {
  // A resolution must be a positive number of years whose curve grid ends at
  // a finite time; 0 and the letter alone leave it as it is, and any other
  // value that cannot be used is refused with a warning.
  double v = argval(word);
  if (resolution_usable(v))
    resol = v;
  else if (v != 0 || !std::isfinite(std::strtod(word + 2, nullptr)))
    error(level_warning, quilm_string(txt_bad_resolution), word);
}
void apply_l(char* word) { maxpoints = argno(word); }
void apply_m(char* word) { language = argchoice(word); }
void apply_n(char* word) { round_it = argchoice(word); }
void apply_o(char* word) { include_conv = argchoice(word); }
void apply_p(char* word) { probrange = argchoice(word); }
void apply_q(char* word) { cubic = argchoice(word); }
void apply_r(char* word) {
  const char* value = word + 2;
  prompt = 0;
  int not_regular = 0;
  FILE* f = open_regular_file(value, &not_regular);
  if (!f) {
    refuse(txt_read_unreadable, not_regular ? not_regular_detail(value).c_str() : value);
    return;
  }
  if (starts_utf16(f)) {
    std::fclose(f);
    refuse(txt_model_utf16, value);
    return;
  }
  replace_stream(input, f);
  read_switch_file = value;
}
void apply_s(char* word) {
  int n = argno(word);
  int k = n / 10;
  if (k >= 1 && k <= 3) sd[k] = n % 10 != 0 ? 1 : 0;
}
void apply_t(char* word) { terse = argchoice(word); }
void apply_u(char* word) {
  uniform_span = argchoice(word);
  if (uniform_span) uniform_span_limits = uniform_span_groups = 2;
}
void apply_v(char* word) { rplot = argchoice(word); }
void apply_a(char* word) { log_to_file(word + 2, "a"); }
void apply_w(char* word) { log_to_file(word + 2, "w"); }
void apply_y(char* word) { round_by = argno(word); }

// A real value as the listing shows it ("%g").
std::string number_text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The value in effect of a switch, as its listing line shows it.
std::string shown_value(char letter) {
  switch (letter) {
    case 'b':
      return std::to_string(!bcad);
    case 'c':
      return calfilename[0] ? calfilename : quilm_string(txt_default_curve);
    case 'd':
      return std::to_string(repdist);
    case 'f':
      return std::to_string(default_iterations);
    case 'g':
      return std::to_string(sign);
    case 'h':
      return std::to_string(wholerange);
    case 'i':
      return number_text(resol);
    case 'l':
      return std::to_string(maxpoints);
    case 'm':
      return std::to_string(language);
    case 'n':
      return std::to_string(round_it);
    case 'o':
      return std::to_string(include_conv);
    case 'p':
      return std::to_string(probrange);
    case 'q':
      return std::to_string(cubic);
    case 't':
      return std::to_string(terse);
    case 'u':
      return std::to_string(uniform_span);
    case 'v':
      return std::to_string(rplot);
    case 'y':
      return std::to_string(round_by);
    default:
      return "";
  }
}

// Listing lines: the switch as it is typed with the value in effect and its
// help text ("-f30      (help)"); the three levels of s, one line each, saying
// whether the level is on; "-x<file>  (help)" for a switch that names a file
// to open.
void list_value(const SwitchRow& row) {
  showopt_text(row.letter, shown_value(row.letter).c_str(), quilm_string(row.help));
}
void list_levels(const SwitchRow& row) {
  for (int k = 1; k <= 3; ++k) {
    const std::string help = std::string(quilm_string(row.help + k - 1)) + ": " +
                             quilm_string(sd[k] ? txt_help_on : txt_help_off);
    showopt('s', 10 * k + sd[k], help.c_str());
  }
}
void list_file(const SwitchRow& row) {
  char line[max_line + 1];
  std::snprintf(line, sizeof line, "-%c%s\n", row.letter, quilm_string(row.help));
  report_string(line, 0);
}

const SwitchRow switch_table[] = {
    {'b', txt_help_bp, false, apply_b, list_value},
    {'t', txt_help_terse, false, apply_t, list_value},
    {'m', txt_help_language, false, apply_m, list_value},
    {'s', txt_help_sd1, false, apply_s, list_levels},
    {'h', txt_help_whole, false, apply_h, list_value},
    {'p', txt_help_probrange, false, apply_p, list_value},
    {'n', txt_help_round, false, apply_n, list_value},
    {'y', txt_help_roundby, false, apply_y, list_value},
    {'g', txt_help_sign, false, apply_g, list_value},
    {'d', txt_help_repdist, false, apply_d, list_value},
    {'v', txt_help_rplot, false, apply_v, list_value},
    {'i', txt_help_resolution, false, apply_i, list_value},
    {'q', txt_help_cubic, false, apply_q, list_value},
    {'f', txt_help_iterations, false, apply_f, list_value},
    {'l', txt_help_curve_cells, false, apply_l, list_value},
    {'o', txt_help_convergence_data, false, apply_o, list_value},
    {'u', txt_help_uniform_span, false, apply_u, list_value},
    {'a', txt_help_append, true, apply_a, list_file},
    {'w', txt_help_write, true, apply_w, list_file},
    {'r', txt_help_read, true, apply_r, list_file},
    {'c', txt_help_curve, false, apply_c, list_value},
};

}  // namespace

const SwitchRow* switch_rows(int* count) {
  if (count) *count = static_cast<int>(sizeof switch_table / sizeof switch_table[0]);
  return switch_table;
}

const SwitchRow* find_switch(char letter) {
  for (const SwitchRow& row : switch_table)
    if (row.letter == letter) return &row;
  return nullptr;
}

void checkarg(char* word) {
  if (!word || !word[0]) return;
  if (word[0] != '-') {
    // A longer name would be cut into the name of some other file.
    if (std::strlen(word) > static_cast<size_t>(max_filename)) {
      refuse(txt_name_too_long, std::string(word, 60).c_str());
      return;
    }
    copy_bounded(inputfilename, word, max_filename + 1);
    setupfiles();
    return;
  }
  if (!word[1]) return;
  if (const SwitchRow* row = find_switch(word[1]))
    row->apply(word);
  else
    // A mistyped switch must not pass for one that took effect.
    output_fault(txt_unknown_switch, word);
}

// ----- Files --------------------------------------------------------------------

int setupfiles() {
  if (startup_refused) return 0;
  copy_bounded(workfilename, file_with_ext(inputfilename, quilm_string(txt_ext_work)),
               max_filename + 1);

  // Every output name must differ from the input's (and from an r-switch
  // file's) and from the others', or opening one for writing would destroy
  // the model or another output.
  std::vector<std::string> names = {workfilename,
                                    file_with_ext(inputfilename, quilm_string(txt_ext_result)),
                                    file_with_ext(inputfilename, quilm_string(txt_ext_summary)),
                                    file_with_ext(inputfilename, quilm_string(txt_ext_log))};
  if (refuse_clashing_outputs(names, inputfilename, read_switch_file, names[3])) return 0;

  // Only a file is deleted: a folder of that name may hold the user's work,
  // and would stop every later run as well.
  int odd_work_file = 0;
  if (FILE* f = open_regular_file(workfilename, &odd_work_file)) std::fclose(f);
  if (odd_work_file) {
    refuse(txt_workfile_not_file, workfilename);
    return 0;
  }
  if (stopped_at_start() || refuse_unloadable_curve()) return 0;
  // The work file is made locked before anything else is opened: a run of
  // the same model started at the same moment finds it in use and stops
  // without touching this run's files.
  if (!claim_run_work_file(true)) return 0;

  // Only a regular file is read as a model: a directory would read as an
  // empty model, and a device or a pipe could block or never end.
  int not_regular = 0;
  FILE* in = open_regular_file(inputfilename, &not_regular);
  if (!in) {
    release_work_file();
    refuse(txt_input_unreadable,
           not_regular ? not_regular_detail(inputfilename).c_str() : inputfilename);
    return 0;
  }
  if (starts_utf16(in)) {
    std::fclose(in);
    release_work_file();
    refuse(txt_model_utf16, inputfilename);
    return 0;
  }
  replace_stream(input, in);
  if (reportfile) close_report();
  open_report(inputfilename);
  // The input name replaces the streams that earlier log switches set.
  pending_log.clear();
  open_output(tabbed, names[2], &summary_name);
  open_output(output, names[3], &log_name);
  named_run_files = {inputfilename, names[0], names[1], names[2], names[3]};
  return 1;
}

namespace {

// Reads the options file word by word and applies each word. A word longer
// than the limit is refused whole (said unless quiet), so that it is never
// cut into a different switch or name.
void read_options_file(FILE* f, void (*apply_word)(char* word), bool quiet = false) {
  std::string word;
  bool too_long = false;
  auto apply = [&]() {
    if (too_long) {
      if (!quiet) warn(txt_option_too_long, word.substr(0, 40).c_str());
    } else if (!word.empty()) {
      std::vector<char> w(word.begin(), word.end());
      w.push_back(0);
      apply_word(w.data());
    }
    word.clear();
    too_long = false;
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      apply();
      continue;
    }
    if (word.size() < static_cast<size_t>(max_option_word))
      word += static_cast<char>(c);
    else
      too_long = true;
  }
  apply();
}

// A word that is a number and nothing else.
bool is_bare_number(const char* word) {
  char* end = nullptr;
  std::strtod(word, &end);
  return end != word && *end == 0;
}

// A run takes one model: with a second model file each would open its outputs
// in turn, and the first one's earlier results would be emptied for nothing.
// Refuses (text 318, naming every model file, and for a number that follows a
// switch without a value the switch word it was meant to be) before anything
// is opened. Returns true when refused.
bool refuse_second_model(int argc, char** argv) {
  std::string names, hints;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (!word || !word[0] || word[0] == '-') continue;
    names += (count++ ? ", " : "") + std::string(word);
    const char* before = i > 1 ? argv[i - 1] : nullptr;
    if (before && before[0] == '-' && before[1] && !before[2] && is_bare_number(word))
      hints += std::string(hints.empty() ? ": " : ", ") + before + word;
  }
  if (count < 2) return false;
  refuse(txt_two_models, (names + hints).c_str());
  return true;
}

// Notes the curve of a c switch word for planned_curve (as apply_c keeps it).
void plan_curve(char* word) {
  if (word && word[0] == '-' && word[1] == 'c')
    planned_curve = std::string(word + 2).substr(0, max_switch_curve);
}

// The start-up curve that the options file and the command line will leave
// (planned_curve; empty for the default), read before any word is applied.
void plan_startup_curve(int argc, char** argv) {
  planned_curve.clear();
  if (FILE* f = std::fopen(in_source_dir(quilm_string(txt_options_file)), "r")) {
    read_options_file(f, plan_curve, true);
    std::fclose(f);
  }
  for (int i = 1; i < argc; ++i) plan_curve(argv[i]);
}

}  // namespace

void getoptions(int argc, char** argv) {
  input = stdin;
  if (refuse_second_model(argc, argv)) return;
  plan_startup_curve(argc, argv);
  sd[0] = 0;
  sd[1] = 1;
  sd[2] = 1;
  sd[3] = 0;
  if (FILE* f = std::fopen(in_source_dir(quilm_string(txt_options_file)), "r")) {
    read_options_file(f, checkarg);
    std::fclose(f);
  }
  for (int i = 1; i < argc; ++i) checkarg(argv[i]);
  if (!calfilename[0]) copy_bounded(calfilename, quilm_string(txt_default_curve), max_line + 1);
  if (workfilename[0] || startup_refused) {
    pending_log.clear();
    return;
  }

  copy_bounded(inputfilename, quilm_string(txt_default_input), max_filename + 1);
  std::string redirect = file_with_ext(executablefilename, quilm_string(txt_ext_redirect));
  std::string stem;
  if (read_first_line(redirect.c_str(), &stem)) {
    if (stem.size() > static_cast<size_t>(max_table_line)) {
      refuse(txt_name_too_long, redirect.c_str());
      return;
    }
    std::snprintf(inputfilename, sizeof inputfilename, "%s%s", stem.c_str(),
                  quilm_string(txt_default_input));
    std::snprintf(workfilename, sizeof workfilename, "%s%s", stem.c_str(),
                  quilm_string(txt_command_file));
    std::string command = workfilename;
    workfilename[0] = 0;
    std::string name;
    if (read_first_line(command.c_str(), &name)) {
      std::remove(command.c_str());
      if (name.size() > static_cast<size_t>(max_filename)) {
        refuse(txt_name_too_long, command.c_str());
        return;
      }
      copy_bounded(inputfilename, name.c_str(), max_filename + 1);
      setupfiles();
      return;
    }
  }

  copy_bounded(workfilename, file_with_ext(inputfilename, quilm_string(txt_ext_work)),
               max_filename + 1);
  // The model comes from standard input or the r switch's file: no output
  // opened here may overwrite that file.
  std::vector<std::string> outputs = {workfilename,
                                      file_with_ext(inputfilename, quilm_string(txt_ext_result))};
  if (!tabbed) outputs.emplace_back(file_with_ext(inputfilename, quilm_string(txt_ext_summary)));
  if (refuse_clashing_outputs(outputs, read_switch_file, std::string())) return;
  if (stopped_at_start() || refuse_unloadable_curve()) return;
  // Runs reading their models from standard input in one folder share these
  // names: the one that holds the work file has them all. An abandoned work
  // file is taken over without a word.
  if (!claim_run_work_file(false)) return;
  open_report(inputfilename);
  if (!tabbed) open_output(tabbed, outputs.back(), &summary_name);
  if (!pending_log.empty()) open_switch_log(pending_log, pending_mode);
}

// ----- Reference line and option writers -------------------------------------------

namespace {

const char* const credit_text = "radiocarbon calibration and Bayesian analysis";

void append_note(std::string& line, const char* note) {
  // Each note, its leading blank included, is at most 39 characters.
  line += (std::string(" ") + note).substr(0, max_name);
}

}  // namespace

void ref_options() {
  char head[max_line + 1];
  std::snprintf(head, sizeof head, "%s %s %s;", quilm_program_name, quilm_version, credit_text);
  std::string line = head;
  char note[max_name + 1];
  if (!cubic) append_note(line, quilm_string(txt_ref_linear));
  std::snprintf(note, sizeof note, "%s:%g", quilm_string(txt_ref_resolution), resol);
  append_note(line, note);
  if (!probrange) append_note(line, quilm_string(txt_ref_floor));
  if (wholerange) append_note(line, quilm_string(txt_ref_whole));
  if (uniform_span) {
    if (uniform_span_limits != 2 || uniform_span_groups != 2) {
      std::snprintf(note, sizeof note, "usp[l:%dg:%d]", uniform_span_limits, uniform_span_groups);
      append_note(line, note);
    }
  } else {
    append_note(line, quilm_string(txt_ref_no_uspan));
  }
  copy_bounded(calref, line.c_str(), max_line + 1);
}

void fputo(FILE* f, char letter, int value) {
  if (f) std::fprintf(f, "-%c%d\n", letter, value);
}

void fputoval(FILE* f, char letter, double value) {
  if (f) std::fprintf(f, "-%c%g\n", letter, value);
}

void fsave_vital_options(FILE* f) { fputo(f, 'b', !bcad); }

void fsave_options(FILE* f) {
  if (!f) return;
  fputo(f, 'b', !bcad);
  fputo(f, 't', terse);
  fputo(f, 'm', language);
  for (int k = 1; k <= 3; ++k) fputo(f, 's', 10 * k + sd[k]);
  fputo(f, 'h', wholerange);
  fputo(f, 'p', probrange);
  fputo(f, 'n', round_it);
  fputo(f, 'y', round_by);
  fputo(f, 'g', sign);
  fputo(f, 'd', repdist);
  fputo(f, 'v', rplot);
  fputoval(f, 'i', resol);
  fputo(f, 'q', cubic);
  fputo(f, 'u', uniform_span);
  fputo(f, 'o', include_conv);
  fputo(f, 'l', maxpoints);
  long long iterations = default_iterations;
  if (iterations > INT_MAX) iterations = INT_MAX;
  if (iterations < INT_MIN) iterations = INT_MIN;
  fputo(f, 'f', static_cast<int>(iterations));
  std::fprintf(f, "-c%s\n", calfilename);
}

void save_options() {}

void showopt_text(char letter, const char* value, const char* help) {
  std::string word = std::string("-") + letter + (value ? value : "");
  if (word.size() < switch_word_width) word.append(switch_word_width - word.size(), ' ');
  const std::string line = word + "  (" + (help ? help : "") + ")\n";
  report_string(line.c_str(), 0);
}

void showopt(char letter, int value, const char* help) {
  showopt_text(letter, std::to_string(value).c_str(), help);
}

void showoptval(char letter, double value, const char* help) {
  showopt_text(letter, number_text(value).c_str(), help);
}

namespace {

bool is_help_word(const char* word) {
  return word && (!std::strcmp(word, "--help") || !std::strcmp(word, "-?"));
}

// A word as the listing of --help takes it: a switch that opens no file.
void apply_setting(char* word) {
  if (!word || word[0] != '-' || !word[1]) return;
  const SwitchRow* row = find_switch(word[1]);
  if (!row)
    output_fault(txt_unknown_switch, word);
  else if (!row->opens_file)
    row->apply(word);
}

}  // namespace

void settings_before_help(int argc, char** argv) {
  if (FILE* f = std::fopen(in_source_dir(quilm_string(txt_options_file)), "r")) {
    read_options_file(f, apply_setting);
    std::fclose(f);
  }
  for (int i = 1; i < argc && argv && !is_help_word(argv[i]); ++i) apply_setting(argv[i]);
}

bool help_asked(int argc, char** argv) {
  for (int i = 1; i < argc && argv; ++i)
    if (is_help_word(argv[i])) return true;
  return false;
}

void show_help() {
  FILE* const keep = output;
  output = stdout;
  for (int text : {txt_help_usage, txt_help_rules, txt_help_block_and_stop}) {
    report_string(quilm_string(text));
    report_string("\n");
  }
  disp_options();
  std::fflush(stdout);
  output = keep;
}

void disp_options() {
  ref_options();
  int count = 0;
  const SwitchRow* rows = switch_rows(&count);
  for (int i = 0; i < count; ++i) rows[i].list(rows[i]);
}
