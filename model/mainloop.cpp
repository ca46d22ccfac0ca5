// The main loop: sets up the run, then treats every top-level statement of
// the input as one job and writes the run's closing lines.

#include "model/mainloop.h"

#include <cstdio>
#include <memory>
#include <string>

#include "dist/arrayalg.h"
#include "dist/calcurve.h"
#include "dist/caloper.h"
#include "mcmc/sampler.h"
#include "model/calcalc.h"
#include "model/calcomm.h"
#include "model/calstruc.h"
#include "model/evaluate.h"
#include "model/reader.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/quilm.h"
#include "runtime/stringma.h"
#include "runtime/working.h"

CDateGroup* live_group = nullptr;

void reset_mainloop_state() { live_group = nullptr; }

namespace {

void write_item0_ref() {
  if (reportfile) std::fprintf(reportfile, "qmd[0].ref=\"%s\";\n", esc_str(calref));
}

// Writes the sampler's comment line "text(count)" to item 0.
void item0_count_line(int text, long long count) {
  char line[max_line + 1];
  std::snprintf(line, sizeof line, "%s(%lld)", quilm_string(text), count);
  report_string(line);
  report_ln();
}

// One top-level statement: number, calculate and report, model, sample when
// the model needs it, clear.
void work_statement(CDateGroup* tree) {
  char line[max_line + 1];
  // Level 0 of the work file while a statement is worked on.
  std::snprintf(line, sizeof line, "work.program=\"%s %s\";", quilm_program_name, quilm_version);
  startworking(line);
  std::snprintf(line, sizeof line, "%s%3.1lf;", quilm_string(txt_work_done), 0.0);
  setmessage(line);

  // A tree that does not fit into the element tables is left unnumbered
  // (and reported so); calculated, its elements would all write to item 0
  // and overwrite the start-up curve kept in slot 0.
  const bool numbered = tree->number_group() != 0;
  if (numbered) {
    lose(calc_group(tree, nullptr, 0));
    warn_unused_curve_settings(tree);
  }
  // After a signal to stop the statement is neither modelled nor sampled: its
  // calculation may have been cut short, and the sampler would stop before
  // its first state.
  if (stop_signalled()) {
    endworking();
    return;
  }

  long long target = (long long)default_iterations * 1000;
  if (numbered) build_statement_model(tree);
  if (numbered && statement_needs_sampling()) {
    if (mcmc_unbounded_model()) warn(txt_no_boundaries);
    flush_report();
    const long long losses = work_file_losses;
    const long long accepted = run_mcmc(target);
    const bool interrupted = work_file_losses != losses;
    report_inf(0, 0, op_posterior_report, "", 0, 0, 0, 0, nullptr);
    item0_count_line(txt_mcmc_target, target);
    report_mcmc_results();
    item0_count_line(txt_mcmc_accepted, accepted);
    // A run cut short must not pass for a finished one, in the log (the
    // record of the analysis) or for a driving program.
    if (interrupted) {
      std::snprintf(line, sizeof line, "%lld %s %lld", accepted, quilm_string(txt_of),
                    mcmc_planned_iterations());
      warn_stop(txt_sampling_interrupted, line);
    }
    warn_poor_convergence();
  }
  clear_model_lists();
  endworking();
}

// Says, for a run that a signal stopped, where the model was left: the line
// of the statement that was cut short (cut, at line), or else the line from
// which nothing was run (line, when a statement read was not run: unrun; else
// where the text not yet run begins); nothing when the whole model had been run.
void say_where_stopped(bool cut, long line, bool unrun) {
  if (!cut && !unrun && !text_remains(reader.pos, &line)) return;
  const std::string where = std::string(quilm_string(txt_line)) + " " + std::to_string(line);
  warn_stop(cut ? txt_run_stopped_in : txt_run_stopped_before, where.c_str());
}

}  // namespace

int mainloop() {
  initialise_memory();
  if (resol == 0) resol = 1;
  if (!init_caloper()) return 0;
  if (!initcalcurv()) {
    // Every date would be calibrated on no curve: nothing is calculated.
    warn_stop(txt_startup_curve, calfilename);
    return 0;
  }
  install_sampler_hooks();

  std::printf("%s %s - radiocarbon calibration and Bayesian chronological modelling\n",
              quilm_program_name, quilm_version);
  std::fflush(stdout);

  // Item 0: the reference line, then the start-up curve with its reference.
  report_string(calref);
  report_string("\n");
  report_string(calcurveref);
  report_curve(0, bp, sigma, calcurveref);
  report_string("\n");
  write_item0_ref();

  // The statement in hand when a signal stopped one of its steps (reading,
  // calculation or sampling), or the first statement read and then not run
  // for a signal, and its line.
  bool cut = false, unrun = false;
  long stop_line = 0;
  while (!reader.quitcommandline && continueworking()) {
    for (;;) {
      const char* const from = reader.pos;
      const long long losses = work_file_losses;
      CDateGroup* read = read_group();
      if (read) {
        std::unique_ptr<CDateGroup, StatementDeleter> tree(read);
        live_group = read;
        if (stop_signalled() && work_file_losses == losses && !unrun) {
          unrun = true;
          stop_line = text_line(from ? from : buffer);
        }
        // An unrecognised or dead word is only deleted.
        if (tree->effective_op() != op_unknown && !stop_signalled()) work_statement(read);
        // Variables must not keep pointing into the tree being deleted.
        clear_element_variables();
        tree.reset();
        live_group = nullptr;
        flush_report();
      }
      if (!cut && !unrun && stop_signalled() && work_file_losses != losses) {
        cut = true;
        stop_line = text_line(from ? from : buffer);
      }
      // A statement that used up the input ends reading here, and so does
      // a signal to stop: the statements after it are not run.
      if (!read || reader.quitcommandline || stop_signalled()) break;
    }
  }
  if (stop_signalled()) say_where_stopped(cut, stop_line, unrun);

  write_item0_ref();
  clear_memory();
  return 1;
}
