// Entry point of the quilm program.
#include "runtime/quilm.h"
#include "runtime/working.h"

int main(int argc, char** argv) {
  const int status = run_program(domain, argc, argv);
  // A run stopped by Ctrl-C or SIGTERM ends by that signal once its files
  // are written, so that whoever started it sees it stopped.
  end_by_stop_signal();
  return status;
}
