// Switches, settings, file naming and the run's reference line.
#include "runtime/calopt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "runtime/calerror.h"
#include "runtime/calrep.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"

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

std::vector<std::string> created_workfiles;
// Name of the file of the r switch while it is the command-language input;
// no output may take that name.
std::string read_switch_file;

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

// Creates the work file empty and remembers it for deletion at the end.
void create_workfile() {
  FILE* f = std::fopen(workfilename, "w");
  if (!f) return;
  std::fclose(f);
  for (const auto& name : created_workfiles)
    if (name == workfilename) return;
  created_workfiles.emplace_back(workfilename);
}

bool file_exists(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A start-up fault after which nothing is calculated: the warning goes to the
// log and, when the log is not already the terminal's standard output, to
// standard error too, so that a driving program sees it.
void refuse(int text, const char* detail) {
  warn(text, detail);
  if (output != stdout && output != stderr) std::fprintf(stderr, "%s\n", lasterror);
  startup_refused = 1;
}

// Refuses (text 360) when an output name equals the name of a file that the
// run reads its model from (source, then second_source; either may be empty)
// or another output's name: opening it for writing would destroy that file.
// Returns true when refused.
bool refuse_clashing_outputs(const std::vector<std::string>& outputs, const std::string& source,
                             const std::string& second_source) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string* clash = nullptr;
    if (!source.empty() && outputs[i] == source) clash = &source;
    if (!clash && !second_source.empty() && outputs[i] == second_source) clash = &second_source;
    for (size_t j = 0; j < i && !clash; ++j)
      if (outputs[i] == outputs[j]) clash = &outputs[i];
    if (clash) {
      refuse(txt_output_is_input, clash->c_str());
      return true;
    }
  }
  return false;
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
  created_workfiles.clear();
  read_switch_file.clear();
}

void close_streams() {
  replace_stream(input, stdin);
  replace_stream(output, stdout);
  if (tabbed && !is_standard(tabbed)) std::fclose(tabbed);
  tabbed = nullptr;
}

void delete_created_workfiles() {
  for (const auto& name : created_workfiles) std::remove(name.c_str());
  created_workfiles.clear();
}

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

namespace {

// The a and w switches: summary records to standard output, the log to the
// named file.
void log_to_file(const char* name, const char* mode) {
  replace_stream(tabbed, stdout);
  replace_stream(output, std::fopen(name, mode));
}

}  // namespace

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
  const char* value = word + 2;
  switch (word[1]) {
    case 'a':
      log_to_file(value, "a");
      break;
    case 'b':
      bcad = argno(word) == 0 ? 1 : 0;
      break;
    case 'c':
      copy_bounded(calfilename, value, max_switch_curve + 1);
      break;
    case 'd':
      repdist = argchoice(word);
      break;
    case 'f':
      default_iterations = argno(word);
      break;
    case 'g':
      sign = argchoice(word);
      break;
    case 'h':
      wholerange = argchoice(word);
      break;
    case 'i': {
      // A resolution must be a positive number of years; 0, negative and
      // unreadable values leave it as it is.
      double v = argval(word);
      if (v > 0) resol = v;
      break;
    }
    case 'l':
      maxpoints = argno(word);
      break;
    case 'm':
      language = argchoice(word);
      break;
    case 'n':
      round_it = argchoice(word);
      break;
    case 'o':
      include_conv = argchoice(word);
      break;
    case 'p':
      probrange = argchoice(word);
      break;
    case 'q':
      cubic = argchoice(word);
      break;
    case 'r': {
      prompt = 0;
      FILE* f = std::fopen(value, "r");
      if (!f) {
        refuse(txt_read_unreadable, value);
        break;
      }
      replace_stream(input, f);
      read_switch_file = value;
      break;
    }
    case 's': {
      int n = argno(word);
      int k = n / 10;
      if (k >= 1 && k <= 3) sd[k] = n % 10 != 0 ? 1 : 0;
      break;
    }
    case 't':
      terse = argchoice(word);
      break;
    case 'u':
      uniform_span = argchoice(word);
      if (uniform_span) uniform_span_limits = uniform_span_groups = 2;
      break;
    case 'v':
      rplot = argchoice(word);
      break;
    case 'w':
      log_to_file(value, "w");
      break;
    case 'y':
      round_by = argno(word);
      break;
    default:
      break;  // other letters are ignored
  }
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
  if (refuse_clashing_outputs(names, inputfilename, read_switch_file)) return 0;

  if (file_exists(workfilename)) {
    warn(txt_workfile_found, quilm_string(txt_workfile_deleted));
    std::remove(workfilename);
    return 0;
  }

  FILE* in = std::fopen(inputfilename, "r");
  if (!in) {
    refuse(txt_input_unreadable, inputfilename);
    return 0;
  }
  replace_stream(input, in);
  if (reportfile) close_report();
  open_report(inputfilename);
  replace_stream(tabbed, std::fopen(names[2].c_str(), "w"));
  replace_stream(output, std::fopen(names[3].c_str(), "w"));
  create_workfile();
  return 1;
}

namespace {

// Reads the options file word by word. A word longer than the limit is
// refused whole, so that it is never cut into a different switch or name.
void read_options_file(FILE* f) {
  std::string word;
  bool too_long = false;
  auto apply = [&]() {
    if (too_long) {
      warn(txt_option_too_long, word.substr(0, 40).c_str());
    } else if (!word.empty()) {
      std::vector<char> w(word.begin(), word.end());
      w.push_back(0);
      checkarg(w.data());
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

}  // namespace

void getoptions(int argc, char** argv) {
  input = stdin;
  sd[0] = 0;
  sd[1] = 1;
  sd[2] = 1;
  sd[3] = 0;
  if (FILE* f = std::fopen(in_source_dir(quilm_string(txt_options_file)), "r")) {
    read_options_file(f);
    std::fclose(f);
  }
  for (int i = 1; i < argc; ++i) checkarg(argv[i]);
  if (!calfilename[0]) copy_bounded(calfilename, quilm_string(txt_default_curve), max_line + 1);
  if (workfilename[0] || startup_refused) return;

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
  open_report(inputfilename);
  if (!tabbed)
    tabbed = std::fopen(file_with_ext(inputfilename, quilm_string(txt_ext_summary)), "w");
  create_workfile();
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

void showopt(char letter, int value, const char* help) {
  const char name[2] = {letter, 0};
  char line[max_line + 1];
  std::snprintf(line, sizeof line, "%s %5d  (%s)\n", name, value, help ? help : "");
  report_string(line, 0);
}

void showoptval(char letter, double value, const char* help) {
  const char name[2] = {letter, 0};
  char line[max_line + 1];
  std::snprintf(line, sizeof line, "%s %5g  (%s)\n", name, value, help ? help : "");
  report_string(line, 0);
}

void disp_options() {
  ref_options();
  showopt('b', !bcad, quilm_string(txt_help_bp));
  showopt('t', terse, quilm_string(txt_help_terse));
  showopt('m', language, quilm_string(txt_help_language));
  for (int k = 1; k <= 3; ++k) showopt('s', 10 * k + sd[k], quilm_string(txt_help_sd1 + k - 1));
  showopt('h', wholerange, quilm_string(txt_help_whole));
  showopt('p', probrange, quilm_string(txt_help_probrange));
  showopt('n', round_it, quilm_string(txt_help_round));
  showopt('y', round_by, quilm_string(txt_help_roundby));
  showopt('g', sign, quilm_string(txt_help_sign));
  showopt('d', repdist, quilm_string(txt_help_repdist));
  showopt('v', rplot, quilm_string(txt_help_rplot));
  showoptval('i', resol, quilm_string(txt_help_resolution));
  showopt('q', cubic, quilm_string(txt_help_cubic));
  // The file switches: each letter followed by its help text.
  const char* const files[4][2] = {{"a", quilm_string(txt_help_append)},
                                   {"w", quilm_string(txt_help_write)},
                                   {"r", quilm_string(txt_help_read)},
                                   {"c", quilm_string(txt_help_curve)}};
  for (const auto& f : files) {
    char line[max_line + 1];
    std::snprintf(line, sizeof line, "-%s%s\n", f[0], f[1]);
    report_string(line, 0);
  }
}
