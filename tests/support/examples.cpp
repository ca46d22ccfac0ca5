// The example runs shared by the tests (see examples.h).
#include "support/examples.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/temp.h"

namespace fs = std::filesystem;

namespace {

// JavaScript helpers evaluated in the result file's context (see examples.h).
const char* const js_helpers =
    "var item=function(n){return qmd.findIndex(function(q){return q&&q.name===n;});};"
    "var sect=function(n,s){return qmd[item(n)][s||'likelihood'];};"
    "var post=function(n){return qmd[item(n)].posterior;};"
    "var mean=function(n,s){var d=sect(n,s);var a=0,b=0;"
    "  d.prob.forEach(function(p,i){a+=p;b+=p*(d.start+i*d.resolution);});return b/a;};"
    "var peak=function(n){var d=sect(n);var m=-1,at=0;"
    "  d.prob.forEach(function(p,i){if(p>m){m=p;at=d.start+i*d.resolution;}});return at;};"
    "var curveAge=function(t){var c=calib[0];return c.bp[Math.round((t-c.start)/c.resolution)];};"
    "var levelSum=function(n,k){return sect(n).range[k].reduce(function(s,r){return s+r[2];},0);};"
    "var inside=function(n){var p=post(n),r=qmd[item(n)].likelihood.range[2],a=0,b=0;"
    "  p.prob.forEach(function(v,i){var t=p.start+i*p.resolution;a+=v;"
    "  if(r.some(function(x){return t>=x[0]&&t<=x[1];}))b+=v;});return b/a;};"
    "var outlierPost=function(n){return model.proportional.find(function(p){"
    "  return p.param[0]===item(n);}).outlier_post;};";

// What a kept run was made from: the program (its size and time) and the
// model's text. A run whose stamp differs is made again.
std::string stamp_of(const std::string& model) {
  std::error_code ec;
  const auto size = fs::file_size(QUILM_BINARY, ec);
  const auto time = fs::last_write_time(QUILM_BINARY, ec).time_since_epoch().count();
  return std::to_string(size) + " " + std::to_string(time) + "\n" + model;
}

// The folder of the kept runs: the test run's, else one of the process's own.
std::string store_dir() {
  const char* run_dir = std::getenv("QUILM_TEST_RUN_DIR");
  if (run_dir && *run_dir) {
    const std::string dir = std::string(run_dir) + "/examples";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  }
  static const TempDir own("quilm-examples");
  return own.path();
}

// Makes the run in dir (replacing whatever is there) and records how it
// ended beside it: key.status (the exit status and the stamp, written last),
// key.out and key.err.
void make_run(const std::string& store, const std::string& key, const std::string& name, int length,
              const std::string& stamp) {
  const std::string dir = store + "/" + key;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove(dir + ".status", ec);
  e2e::Sandbox box(dir);
  box.write_file(name + ".quilm", e2e::source_file("examples/" + name + ".quilm"));
  e2e::RunOptions options;
  options.env.push_back({"QUILM_SEED", example_seed});
  std::vector<std::string> args;
  if (length != example_full_length) args.push_back("-f" + std::to_string(length));
  args.push_back(name + ".quilm");
  const e2e::RunResult r = box.run(args, options);
  e2e::write_text(store + "/" + key + ".out", r.out);
  e2e::write_text(store + "/" + key + ".err", r.err);
  e2e::write_text(store + "/" + key + ".status", std::to_string(r.status) + "\n" + stamp);
}

}  // namespace

const ExampleOutcome& example_outcome(const std::string& name, int length) {
  static std::map<std::string, ExampleOutcome> known;
  const std::string key =
      name + (length == example_full_length ? "-full" : "-f" + std::to_string(length));
  const auto found = known.find(key);
  if (found != known.end()) return found->second;

  ExampleOutcome& outcome = known[key];
  outcome.name = name;
  const std::string store = store_dir();
  // One process makes the run; the others wait for it here.
  const int lock =
      ::open((store + "/" + key + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock the run of " << name << " in " << store;
    if (lock >= 0) ::close(lock);
    return outcome;
  }
  const std::string stamp = stamp_of(e2e::source_file("examples/" + name + ".quilm"));
  const std::string status_file = store + "/" + key + ".status";
  std::string status = e2e::file_text(status_file);
  const size_t eol = status.find('\n');
  if (eol == std::string::npos || status.substr(eol + 1) != stamp) {
    make_run(store, key, name, length, stamp);
    status = e2e::file_text(status_file);
  }
  outcome.dir = store + "/" + key;
  outcome.status = std::atoi(status.c_str());
  outcome.out = e2e::file_text(store + "/" + key + ".out");
  outcome.err = e2e::file_text(store + "/" + key + ".err");
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return outcome;
}

std::vector<std::string> example_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(std::string(QUILM_SOURCE_DIR) + "/examples", ec))
    if (entry.path().extension() == ".quilm") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ExampleTest::run_example(const std::string& name, int length) {
  run_ = &example_outcome(name, length);
  ASSERT_EQ(run_->status, 0) << run_->err;
  ASSERT_TRUE(fs::exists(run_->path(name + ".js")));
  // One reader answers every value the test asks for; it also shows that the
  // file parses and runs.
  reader_ = std::make_unique<e2e::JsReader>(run_->path(name + ".js"));
  ASSERT_TRUE(reader_->loaded().ok) << reader_->loaded().message;
}

std::string ExampleTest::js(const std::string& expression) const {
  if (!reader_) return "";
  const e2e::JsCheck v =
      reader_->value(std::string("(function(){") + js_helpers + "return " + expression + ";})()");
  EXPECT_TRUE(v.ok) << expression << ": " << v.message;
  return v.message;
}

double ExampleTest::number(const std::string& expression) const {
  const std::string s = js(expression);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  EXPECT_TRUE(end && end != s.c_str()) << expression << " gave " << s;
  return v;
}

std::vector<std::string> ExampleTest::log_lines() const {
  return run_ ? e2e::file_lines(run_->path(run_->name + ".log")) : std::vector<std::string>();
}
