// The whole program as a user runs it: a model of N radiocarbon dates
// (IntCal20, resolution 5, one R_Date statement each, ages spread evenly over
// 500-12000 BP) is written to a directory on disk and the built program is
// started on it. Reported per run of the program: its wall time (the
// benchmark's time), and per date its CPU time (user + system, from the
// operating system's account of the finished child) and wall time.
//
//   build/bench/bench_e2e                     N = 100, 1000 and 7999
//   build/bench/bench_e2e --benchmark_filter=/1000
//
// The models and the files the program writes go to QUILM_BENCH_DIR when it
// is set, else to bench-e2e/ in the build directory: wall time includes what
// the file system costs, so a RAM file system gives a different figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#define QUILM_BENCH_SPAWN 1
extern char** environ;
#endif

namespace {

constexpr int oldest_age = 12000;  // BP
constexpr int youngest_age = 500;  // BP

// The model of n dates: "D1" ... "Dn", ages from 500 to 12000 BP in equal
// steps (rounded to whole years), errors 20 to 60 years in turn.
std::string dates_model(int n) {
  std::string text;
  const long long span = oldest_age - youngest_age;
  for (int i = 0; i < n; ++i) {
    const long long age = youngest_age + (n > 1 ? (2 * i * span + (n - 1)) / (2 * (n - 1)) : 0);
    const int error = 20 + (i * 7) % 41;
    text += "R_Date(\"D" + std::to_string(i + 1) + "\", " + std::to_string(age) + ", " +
            std::to_string(error) + ");\n";
  }
  return text;
}

std::string bench_dir() {
  const char* dir = std::getenv("QUILM_BENCH_DIR");
  return dir && dir[0] ? dir : QUILM_BENCH_WORKDIR;
}

struct RunTimes {
  bool ok = false;
  double cpu = 0;   // seconds, user + system
  double wall = 0;  // seconds
};

#ifdef QUILM_BENCH_SPAWN
double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Runs the program on the model, its output thrown away.
RunTimes run_program(const std::string& model) {
  RunTimes r;
  std::vector<std::string> words = {QUILM_BINARY, "-i5", "-cintcal20.14c", model};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, QUILM_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}
#endif

void BM_WholeRun(benchmark::State& state) {
#ifndef QUILM_BENCH_SPAWN
  state.SkipWithError("starting the program is only written for POSIX systems");
  return;
#else
  const int n = int(state.range(0));
  const std::filesystem::path dir = bench_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string stem = (dir / ("dates" + std::to_string(n))).string();
  const std::string model = stem + ".quilm";
  {
    std::ofstream out(model, std::ios::binary | std::ios::trunc);
    out << dates_model(n);
    if (!out) {
      state.SkipWithError(("cannot write " + model).c_str());
      return;
    }
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    // A work file left by a run that was stopped would make the program refuse to start.
    std::filesystem::remove(stem + ".work", ec);
    const RunTimes r = run_program(model);
    if (!r.ok) {
      state.SkipWithError(("the program failed on " + model).c_str());
      return;
    }
    state.SetIterationTime(r.wall);
    cpu += r.cpu;
    wall += r.wall;
  }
  const double runs = double(state.iterations());
  state.counters["cpu_ms"] = 1e3 * cpu / runs;
  state.counters["cpu_us_per_date"] = 1e6 * cpu / runs / n;
  state.counters["wall_us_per_date"] = 1e6 * wall / runs / n;
  state.counters["wall_per_cpu"] = cpu > 0 ? wall / cpu : 0;
#endif
}

BENCHMARK(BM_WholeRun)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(7999)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
