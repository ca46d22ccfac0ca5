// End-to-end test support (see e2e.h).
#include "support/e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp.h"

#ifndef QUILM_BINARY
#error "QUILM_BINARY must name the built program"
#endif
#ifndef QUILM_RUNFILES_DIR
#error "QUILM_RUNFILES_DIR must name the run-time folder"
#endif

namespace fs = std::filesystem;

namespace e2e {

namespace {

std::string make_temp_root() {
  std::string pattern = temp_root() + "/quilm-e2e-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) return "";
  return buf.data();
}

}  // namespace

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(file_text(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void write_text(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

Sandbox::Sandbox() {
  root_ = make_temp_root();
  if (root_.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory: " << std::strerror(errno);
    return;
  }
  dir_ = root_ + "/run";
  install();
}

Sandbox::Sandbox(const std::string& dir) : dir_(dir) { install(); }

void Sandbox::install() {
  std::error_code ec;
  fs::create_directory(dir_, ec);
  if (ec) {
    ADD_FAILURE() << "cannot make " << dir_ << ": " << ec.message();
    return;
  }
  fs::copy_file(QUILM_BINARY, dir_ + "/quilm", fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << QUILM_BINARY << ": " << ec.message();
  for (const auto& entry : fs::directory_iterator(QUILM_RUNFILES_DIR, ec)) {
    if (!entry.is_regular_file()) continue;
    std::error_code copy_ec;
    fs::copy_file(entry.path(), fs::path(dir_) / entry.path().filename(),
                  fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) ADD_FAILURE() << "cannot copy " << entry.path() << ": " << copy_ec.message();
  }
  if (ec) ADD_FAILURE() << "cannot read " << QUILM_RUNFILES_DIR << ": " << ec.message();
  initial_ = list();
}

Sandbox::~Sandbox() {
  if (root_.empty()) return;
  if (std::getenv("QUILM_KEEP_SANDBOX")) {
    std::fprintf(stderr, "sandbox kept: %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Sandbox::path(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  if (name.empty()) return dir_;
  return dir_ + "/" + name;
}

void Sandbox::write_file(const std::string& name, const std::string& content) const {
  fs::path p = path(name);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  write_text(p.string(), content);
  // The top entry inside the sandbox (the file, or its first directory) is
  // the test's own, not the program's.
  fs::path rel = p.lexically_relative(dir_);
  if (!rel.empty() && *rel.begin() != "..") {
    std::string base = rel.begin()->string();
    if (std::find(initial_.begin(), initial_.end(), base) == initial_.end())
      initial_.push_back(base);
  }
}

bool Sandbox::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(path(name), ec);
}

std::string Sandbox::read_file(const std::string& name) const { return file_text(path(name)); }

std::string source_file(const std::string& relative) {
  return file_text(std::string(QUILM_SOURCE_DIR) + "/" + relative);
}

std::vector<std::string> Sandbox::read_lines(const std::string& name) const {
  return file_lines(path(name));
}

void Sandbox::remove_file(const std::string& name) const {
  std::error_code ec;
  fs::remove(path(name), ec);
}

std::vector<std::string> Sandbox::list(const std::string& subdir) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path(subdir), ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Sandbox::new_files() const {
  std::vector<std::string> names;
  for (const auto& name : list())
    if (std::find(initial_.begin(), initial_.end(), name) == initial_.end()) names.push_back(name);
  return names;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& stdin_text) const {
  RunOptions options;
  options.stdin_text = stdin_text;
  return run(args, options);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  RunOptions opts = options;
  const std::vector<std::string> argv = program_argv(args, opts);
  return run_process(argv, opts);
}

std::vector<std::string> Sandbox::program_argv(const std::vector<std::string>& args,
                                               RunOptions& opts) const {
  if (opts.cwd.empty()) opts.cwd = dir_;
  std::vector<std::string> argv;
  if (opts.search_path) {
    const char* old_path = std::getenv("PATH");
    opts.env.emplace_back("PATH", dir_ + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    argv.push_back(opts.argv0.empty() ? "quilm" : opts.argv0);
    opts.argv0 = "quilm";  // executed through PATH
  } else {
    argv.push_back(opts.argv0.empty() ? binary() : opts.argv0);
    opts.argv0 = binary();
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Process::Process(const std::vector<std::string>& argv, const RunOptions& options)
    : options_(options) {
  if (argv.empty()) {
    err_ = "no program to start";
    return;
  }
  in_name_ = make_temp_file("quilm-e2e-in");
  out_name_ = make_temp_file("quilm-e2e-out");
  err_name_ = make_temp_file("quilm-e2e-err");
  int in_fd = in_name_.empty() ? -1 : ::open(in_name_.c_str(), O_RDWR);
  int out_fd = out_name_.empty() ? -1 : ::open(out_name_.c_str(), O_RDWR);
  err_fd_ = err_name_.empty() ? -1 : ::open(err_name_.c_str(), O_RDWR);
  int pipe_in[2] = {-1, -1}, pipe_out[2] = {-1, -1};
  const bool piped = (!options.stdin_open || ::pipe(pipe_in) == 0) &&
                     (!options.stdout_closed || ::pipe(pipe_out) == 0);
  if (in_fd < 0 || out_fd < 0 || err_fd_ < 0 || !piped) {
    err_ = "cannot make temporary files";
    for (int fd : {in_fd, out_fd, pipe_in[0], pipe_in[1], pipe_out[0], pipe_out[1]})
      if (fd >= 0) ::close(fd);
    if (!in_name_.empty()) ::unlink(in_name_.c_str());
    return;
  }
  if (!options.stdin_text.empty()) {
    const char* p = options.stdin_text.data();
    size_t left = options.stdin_text.size();
    while (left > 0) {
      ssize_t n = ::write(in_fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ::lseek(in_fd, 0, SEEK_SET);
  // A pipe whose reader has gone before the program writes to it.
  if (options.stdout_closed) {
    ::close(pipe_out[0]);
    ::close(out_fd);
    out_fd = pipe_out[1];
  }
  if (options.stdin_open) {
    ::close(in_fd);
    in_fd = pipe_in[0];
    stdin_fd_ = pipe_in[1];
    ::fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  }

  // Everything the child needs is prepared before fork.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // The file to execute: options.argv0 when given (the visible argv[0] may
  // differ), else argv[0].
  std::string program = options.argv0.empty() ? argv[0] : options.argv0;
  std::vector<std::pair<std::string, std::string>> env = options.env;
  std::string cwd = options.cwd;
  bool use_path = options.search_path || program.find('/') == std::string::npos;

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd_, 2);
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd_);
    // As a shell starts a program in the foreground, but for the signals
    // the test has it ignore (as a shell's job in the background).
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& kv : env) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (use_path)
      ::execvp(program.c_str(), cargv.data());
    else
      ::execv(program.c_str(), cargv.data());
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd_);
  err_fd_ = -1;
  ::unlink(in_name_.c_str());
  if (pid_ < 0) err_ = "cannot start the process";
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  if (options_.process_id && pid_ > 0) *options_.process_id = static_cast<int>(pid_);
}

Process::~Process() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    finish(0, false);
  }
  close_stdin();
  if (err_fd_ >= 0) ::close(err_fd_);
  for (const std::string* name : {&out_name_, &err_name_})
    if (!name->empty()) ::unlink(name->c_str());
}

bool Process::running() {
  if (pid_ <= 0 || ended_) return false;
  int wstatus = 0;
  const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
  if (r == pid_ || (r < 0 && errno != EINTR)) finish(wstatus, r == pid_);
  return !ended_;
}

void Process::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

bool Process::write_stdin(const std::string& text) {
  // A program that has ended must not end the test by SIGPIPE.
  struct sigaction ignore = {}, was = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &was);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0 && stdin_fd_ >= 0) {
    const ssize_t n = ::write(stdin_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::sigaction(SIGPIPE, &was, nullptr);
  return left == 0;
}

std::string Process::output_so_far() const {
  return options_.stdout_closed ? std::string() : file_text(out_name_);
}

void Process::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void Process::finish(int wstatus, bool reaped) {
  if (!reaped) ::waitpid(pid_, &wstatus, 0);
  ended_ = true;
  if (options_.process_id) *options_.process_id = 0;
  if (WIFEXITED(wstatus))
    result_.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result_.status = 128 + WTERMSIG(wstatus);
}

RunResult Process::wait() {
  // Most runs end within milliseconds: the wait between looks starts short
  // and grows to its limit, so that a short run is not kept waiting.
  auto pause = std::chrono::microseconds(100);
  const auto longest_pause = std::chrono::microseconds(5000);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline_) {
      ::kill(pid_, SIGKILL);
      finish(0, false);
      result_.timed_out = true;
      break;
    }
    if (options_.while_running) options_.while_running();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, longest_pause);
  }
  close_stdin();
  RunResult r = result_;
  if (!options_.stdout_closed) r.out = file_text(out_name_);
  r.err = err_ + file_text(err_name_);
  return r;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  return Process(argv, options).wait();
}

std::unique_ptr<Process> Sandbox::start(const std::vector<std::string>& args,
                                        const RunOptions& options) const {
  RunOptions opts = options;
  return std::make_unique<Process>(program_argv(args, opts), opts);
}

namespace {

// How long one answer of node may take before the reader is given up.
constexpr int reader_timeout_ms = 120000;
// The longest socket path a Unix socket address holds (its final NUL left
// out). A longer one would be cut short: the socket is reached through its
// folder instead (ReaderLink::connect_shared), and the reader binds it by its
// name in its folder (js_reader.js).
constexpr size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

// The text as a one-line JSON string.
std::string json_quote(const std::string& text) {
  std::string q = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      q += '\\';
      q += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      q += buf;
    } else {
      q += static_cast<char>(ch);
    }
  }
  return q + "\"";
}

// A request line: a JSON array of strings.
std::string request(std::initializer_list<std::string> parts) {
  std::string line = "[";
  for (const std::string& p : parts) line += (line.size() > 1 ? "," : "") + json_quote(p);
  return line + "]";
}

// An answer line as a check: "O..." is a value (or success), "E..." an error
// whose JSON string is unquoted for reading (escapes other than \" and \\ and
// \n kept).
JsCheck answer(const std::string& line) {
  JsCheck check;
  check.ok = !line.empty() && line[0] == 'O';
  std::string body = line.empty() ? std::string() : line.substr(1);
  if (!check.ok && body.size() >= 2 && body.front() == '"' && body.back() == '"') {
    std::string plain;
    for (size_t i = 1; i + 1 < body.size(); ++i) {
      if (body[i] == '\\' && i + 2 < body.size()) {
        const char e = body[++i];
        plain += e == 'n' ? '\n' : e;
      } else {
        plain += body[i];
      }
    }
    body = plain;
  }
  check.message = body;
  return check;
}

// A line-by-line link to a node reader: the test run's shared one, reached
// through its socket, or a node process of this process's own.
class ReaderLink {
 public:
  ReaderLink() = default;
  ReaderLink(const ReaderLink&) = delete;
  ReaderLink& operator=(const ReaderLink&) = delete;
  // Ends the link; a node of its own ends when its input closes (it is
  // killed if it lingers).
  ~ReaderLink() { close_link(); }

  // Connects to the reader listening on socket path; false when none does.
  // A path longer than an address holds is reached through its folder,
  // opened for the purpose: /proc/self/fd/N/ and the socket's name.
  bool connect_shared(const std::string& path) {
    if (path.size() <= max_socket_path) return connect_to(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const int folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const std::string short_path = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    const bool connected = short_path.size() <= max_socket_path && connect_to(short_path);
    ::close(folder);
    return connected;
  }

  // Starts node on the reader's script; false with the reason when it cannot
  // (node not found or not runnable included: the start reports the failed
  // exec).
  bool start_own(std::string& why) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
      why = "cannot make a pipe for node";
      return false;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      why = "cannot make a pipe for node";
      return false;
    }
    const std::string node = "node", script = QUILM_SOURCE_DIR "/tests/support/js_reader.js";
    std::vector<char*> argv = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_ = in_pipe[1];
    from_ = out_pipe[0];
    if (failed != 0) {
      why = std::string("node could not be started: ") + std::strerror(failed);
      close_link();
      return false;
    }
    pid_ = pid;
    return true;
  }

  bool open() const { return to_ >= 0; }
  bool shared() const { return pid_ < 0 && open(); }

  // Sends a request line and reads the answer line; false when the reader
  // is gone or does not answer in time.
  bool ask(const std::string& line, std::string& reply) {
    return open() && send(line + "\n") && receive(reply);
  }

  void close_link() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0 && from_ != to_) ::close(from_);
    to_ = from_ = -1;
    pending_.clear();
    if (pid_ > 0) {
      int wstatus = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &wstatus, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    pid_ = -1;
  }

 private:
  bool send(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(to_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

  bool receive(std::string& line) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(reader_timeout_ms);
    for (;;) {
      const size_t eol = pending_.find('\n');
      if (eol != std::string::npos) {
        line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd pfd{from_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  int pid_ = -1;         // node of this process's own; -1 for the shared reader
  int to_ = -1;          // the reader's input
  int from_ = -1;        // the reader's output (the same socket when shared)
  std::string pending_;  // output read past the last whole line

  // Connects to the socket at path, which an address holds.
  bool connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    to_ = from_ = fd;
    return true;
  }
};

// The socket of the test run's shared reader; "" outside a test run.
std::string test_run_socket() {
  const char* run_dir = std::getenv("QUILM_TEST_RUN_DIR");
  return run_dir && *run_dir ? std::string(run_dir) + "/reader.sock" : std::string();
}

// Asks the process's reader one request line. The first question connects
// to the test run's shared reader, or else starts node; a shared reader that
// stops answering is replaced by a node of the process's own, and a node that
// stops answering by a new one at the next question.
JsCheck ask_reader(const std::string& line) {
  static ReaderLink link;
  static bool shared_gone = false;
  JsCheck failed;
  failed.message = "node did not answer";
  if (!link.open()) {
    // Node's early exit must not end the test with SIGPIPE on a write.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string socket = test_run_socket();
    const bool connected = !shared_gone && !socket.empty() && link.connect_shared(socket);
    if (!connected && !link.start_own(failed.message)) return failed;
  }
  std::string reply;
  if (link.ask(line, reply)) return answer(reply);
  const bool was_shared = link.shared();
  link.close_link();
  if (was_shared) {
    shared_gone = true;
    if (link.start_own(failed.message) && link.ask(line, reply)) return answer(reply);
    link.close_link();
  }
  return failed;
}

}  // namespace

bool test_run_reader_answers() {
  const std::string socket = test_run_socket();
  ReaderLink link;
  std::string reply;
  return !socket.empty() && link.connect_shared(socket) && link.ask(request({"ping"}), reply) &&
         reply == "O";
}

JsCheck check_javascript(const std::string& path) { return ask_reader(request({"check", path})); }

JsCheck javascript_value(const std::string& path, const std::string& expression) {
  return ask_reader(request({"value", path, expression}));
}

JsReader::JsReader(const std::string& path) : path_(path) {
  loaded_ = ask_reader(request({"load", path}));
}

JsCheck JsReader::value(const std::string& expression) const {
  if (!loaded_.ok) return loaded_;
  return javascript_value(path_, expression);
}

JsValues javascript_values(const std::string& path, const std::vector<std::string>& expressions) {
  JsValues result;
  const JsReader reader(path);
  result.ok = true;
  for (const std::string& expression : expressions) {
    const JsCheck v = reader.value(expression);
    result.values.push_back(v.ok ? v.message : "");
    if (!v.ok && result.ok) {
      result.ok = false;
      result.message = expression + ": " + v.message;
    }
  }
  return result;
}

}  // namespace e2e
