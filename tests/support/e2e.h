// End-to-end test support: runs the built quilm program in a fresh temporary
// directory that holds its own copy of the binary and of the run-time files
// (calstr.h, header.js, footer.js, curve files), so that the program's own
// directory is that temporary directory.
//
// Typical use:
//
//   e2e::Sandbox box;                                  // fresh directory, binary + run files
//   box.write_file("site.quilm", "R_Date(\"a\", 3000, 30);\n");
//   e2e::RunResult r = box.run({"site.quilm"});        // arguments after argv[0]
//   EXPECT_EQ(r.status, 0) << r.err;
//   EXPECT_TRUE(box.exists("site.js"));
//   auto lines = box.read_lines("site.js");
//   auto js = e2e::check_javascript(box.path("site.js"));
//   EXPECT_TRUE(js.ok) << js.message;
//
// Relative names passed to Sandbox methods are relative to box.dir(); absolute
// paths are used as they are. The program runs with box.dir() as its current
// directory unless RunOptions::cwd says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// What a finished process left behind.
struct RunResult {
  int status = -1;         // exit status; 128 + signal number when killed by a signal
  bool timed_out = false;  // killed after RunOptions::timeout_seconds
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

struct RunOptions {
  std::string stdin_text;  // fed to standard input (then end of file)
  std::string cwd;         // working directory; empty: the sandbox directory
  // argv[0] as the program sees it; empty: the absolute path of the copied
  // binary. With search_path set, the program is started through PATH (the
  // sandbox directory is put first on PATH) and argv[0] is "quilm" unless given.
  std::string argv0;
  bool search_path = false;
  std::vector<std::pair<std::string, std::string>> env;  // extra variables
  int timeout_seconds = 300;  // guard against hangs; the process is killed then
  // Called about every 5 ms while the process runs (not after it has ended),
  // e.g. to watch the files it writes and act on them.
  std::function<void()> while_running;
  // When given, set to the process's id while it runs (e.g. for while_running
  // to send it a signal) and to 0 once it has ended.
  int* process_id = nullptr;
  // Standard input a pipe that stays open until Process::close_stdin (or the
  // end of the wait), as a terminal or a driving program holds it; stdin_text
  // is then not used.
  bool stdin_open = false;
  // Standard output a pipe whose reader has gone before the program writes
  // to it (quilm m.quilm | head -0); RunResult::out stays empty.
  bool stdout_closed = false;
  // Signals the program starts with ignored (SIGINT for a shell's job in the
  // background); SIGINT, SIGTERM and SIGPIPE otherwise start with their
  // default action, as from a terminal.
  std::vector<int> ignored_signals;
};

// A program started and left running, for runs that must overlap or be acted
// on while they run. Not copyable.
class Process {
 public:
  // Starts argv as run_process does; the options' timeout counts from here.
  Process(const std::vector<std::string>& argv, const RunOptions& options);
  // A process still running is killed (SIGKILL) and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return static_cast<int>(pid_); }
  // Whether it still runs (it is reaped once it has ended).
  bool running();
  // Sends sig while it runs.
  void signal(int sig);
  // Writes to the pipe of its standard input (with RunOptions::stdin_open);
  // false when it could not all be written.
  bool write_stdin(const std::string& text);
  // Closes the pipe of its standard input (with RunOptions::stdin_open).
  void close_stdin();
  // What it has written to standard output so far (what it has flushed).
  std::string output_so_far() const;
  // Waits for its end, calling while_running meanwhile; killed at the
  // deadline (timed_out). What it left.
  RunResult wait();

 private:
  void finish(int wstatus, bool reaped);

  RunOptions options_;
  long pid_ = -1;
  bool ended_ = false;
  int stdin_fd_ = -1;
  int err_fd_ = -1;
  std::string in_name_, out_name_, err_name_, err_;
  std::chrono::steady_clock::time_point deadline_;
  RunResult result_;
};

class Sandbox {
 public:
  // Makes the directory and copies the binary (QUILM_BINARY) and every file of
  // the run-time folder (QUILM_RUNFILES_DIR) into it. Fails the current test
  // (ADD_FAILURE) when that cannot be done.
  Sandbox();
  // The same at dir, which is made afresh (its parent must exist) and kept
  // when the object goes: for runs that outlive the test that made them.
  explicit Sandbox(const std::string& dir);
  // Removes the directory and everything in it, unless the environment
  // variable QUILM_KEEP_SANDBOX is set (then its path is printed).
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& dir() const { return dir_; }
  // dir() + "/" + name for a relative name; an absolute name unchanged.
  std::string path(const std::string& name) const;
  // Absolute path of the copied program.
  std::string binary() const { return path("quilm"); }

  // Writes (replaces) a file; makes missing parent directories.
  void write_file(const std::string& name, const std::string& content) const;
  bool exists(const std::string& name) const;
  // Whole file as text; "" when it cannot be read.
  std::string read_file(const std::string& name) const;
  // The file's lines without their line ends ('\n', and a '\r' before it).
  std::vector<std::string> read_lines(const std::string& name) const;
  void remove_file(const std::string& name) const;
  // Names of the entries of a directory (default: the sandbox), sorted.
  std::vector<std::string> list(const std::string& subdir = "") const;
  // Names of the entries that the program wrote: list() less the binary and
  // the run-time files copied at creation and the files written by write_file.
  std::vector<std::string> new_files() const;

  // Runs the copied program with the given arguments (after argv[0]).
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const;
  RunResult run(const std::vector<std::string>& args, const RunOptions& options) const;
  // Starts the copied program and leaves it running.
  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 const RunOptions& options = {}) const;

 private:
  // Copies the binary and the run-time files into dir_.
  void install();
  // The argv of a run of the copied program, with opts completed for it.
  std::vector<std::string> program_argv(const std::vector<std::string>& args,
                                        RunOptions& opts) const;

  std::string root_;                          // holds dir_; "" when dir_ is kept
  std::string dir_;                           // the program's directory
  mutable std::vector<std::string> initial_;  // names present before any run
};

// A file's whole text; "" when it cannot be read.
std::string file_text(const std::string& path);
// A file's lines without their line ends ('\n', and a '\r' before it).
std::vector<std::string> file_lines(const std::string& path);
// Writes (replaces) a file.
void write_text(const std::string& path, const std::string& content);

// A file of the source tree (QUILM_SOURCE_DIR), such as "examples/sum.quilm"
// or "README.md", as text; "" when it cannot be read.
std::string source_file(const std::string& relative);

// Runs any program with the given argv: the file executed is options.argv0 when
// given, else argv[0]; it is looked up on PATH when it holds no '/' or when
// options.search_path is set. options.cwd empty: the current directory.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Result files are read by node through the process's reader: one node
// process, started on the first question and kept until the process ends,
// that answers for every file the process asks about (a file runs once for as
// long as its text stays the same). When the test run has a shared reader
// (its socket in the folder named by QUILM_TEST_RUN_DIR, started by ctest
// before the tests), that one answers instead, so a test starts no node of
// its own; should it stop answering, the process starts its own.
//
// Process-wide state (e2e.cpp): the link to the process's reader and whether
// the shared reader has stopped answering. It outlives every test on purpose
// (starting node is what it saves), so there is no reset.

struct JsCheck {
  bool ok = false;      // the file parses as JavaScript
  std::string message;  // node's message when it does not (or why node could not run)
};

// Whether the file parses as JavaScript (vm.Script; nothing is run).
JsCheck check_javascript(const std::string& path);

// Evaluates expression after running the file in a node context of its own
// (run again only when the file's text changes); ok with message =
// JSON.stringify(value) on success, else node's error.
// e.g. javascript_value(box.path("a.js"), "qmd[1].name") gives "\"a\"".
JsCheck javascript_value(const std::string& path, const std::string& expression);

// The values of many expressions of one result file: the file runs when the
// reader is made, then every value() call evaluates one expression in its
// context (the file runs again should its text have changed).
class JsReader {
 public:
  // Runs the file. When node cannot be started or the file does not run,
  // loaded() is false with the reason, and every value() fails with it.
  explicit JsReader(const std::string& path);

  // Whether the file parsed and ran; message holds node's error when not.
  const JsCheck& loaded() const { return loaded_; }
  // As javascript_value: ok with message = JSON.stringify(value), else the
  // error (of the expression, or of loading the file).
  JsCheck value(const std::string& expression) const;

 private:
  std::string path_;
  JsCheck loaded_;
};

// Whether the test run's shared reader answers; false outside a test run.
bool test_run_reader_answers();

// Every expression's value (as JsReader::value); ok only when all of them
// evaluated, message the first error.
struct JsValues {
  bool ok = false;
  std::string message;
  std::vector<std::string> values;  // JSON.stringify of each; "" for a failed one
};
JsValues javascript_values(const std::string& path, const std::vector<std::string>& expressions);

}  // namespace e2e
