// Program start-up and shutdown.
#include "runtime/quilm.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dist/calcurve.h"
#include "model/mainloop.h"
#include "runtime/calerror.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

namespace {

// Texts without which the run's output files cannot be named apart: with any
// of them missing every output would share one "(...)" name.
constexpr int naming_texts[] = {txt_default_input, txt_ext_work, txt_ext_log, txt_ext_result,
                                txt_ext_summary};

bool text_table_usable() {
  for (int n : naming_texts) {
    const char* t = quilm_string(n);
    if (!t[0] || std::strcmp(t, "(...)") == 0) return false;
  }
  return true;
}

}  // namespace

void report_run_end() {
  if (warning_lines > 0) {
    const char* where = log_file_name();
    if (!*where && output == stdout) where = quilm_string(txt_run_log_stdout);
    if (!*where) where = report_file_name();
    if (*where)
      std::fprintf(stderr, "%d %s %s\n", warning_lines,
                   quilm_string(warning_lines == 1 ? txt_run_warning_one : txt_run_warnings),
                   where);
  }
  std::fflush(stderr);
}

int domain(int argc, char** argv) {
  input = stdin;
  output = stdout;
  // From here Ctrl-C stops the run as the deletion of the work file does:
  // a run stopped before its files are opened opens none, and one stopped
  // later writes what has been calculated and closes its files. A reader of
  // standard output that goes away leaves the run going.
  stop_on_signals();
  write_on_without_readers();
  if (argc > 0 && argv && argv[0]) check_source(argv[0]);

  init_string_manager(text_table_size);
  const char* table = in_source_dir("calstr.h");
  if (!init_string_file(table) || !text_table_usable()) {
    // Without the table no file can be named safely: stop before any is opened.
    std::fprintf(stderr, "quilm: cannot read the text table %s (it must lie beside the program)\n",
                 table);
    return 0;
  }

  // A newcomer's first try: the listing, with no model read and no file written.
  if (help_asked(argc, argv)) {
    settings_before_help(argc, argv);
    show_help();
    return 1;
  }

  getoptions(argc, argv);

  int result = 0;
  if (reportfile && !startup_refused) result = mainloop();

  release_work_file();
  killcalcurv();
  report_run_end();
  // A result file that lost lines is a failed run; a log or summary that did
  // is said on standard error but leaves the results standing.
  if (!close_report()) result = 0;
  close_streams();
  return result;
}

int run_program(int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // Memory ran out: the run stops here, as after any other fatal fault.
    error(level_fatal, quilm_string(txt_no_memory), "");
  }
  return 1;
}
