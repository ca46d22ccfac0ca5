/*
 * Makes uniquely named files and folders under temp_root() through mkstemp and mkdtemp, which fill
 * in the six X of a writable pattern.
 */
#include "support/temp.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

std::string temp_root() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

namespace {
// The pattern for mkstemp and mkdtemp under temp_root().
std::vector<char> pattern(const std::string& stem) {
  const std::string p = temp_root() + "/" + stem + "-XXXXXX";
  std::vector<char> buf(p.begin(), p.end());
  // mkstemp and mkdtemp rewrite a NUL-terminated buffer in place.
  buf.push_back(0);
  return buf;
}
}  // namespace

std::string make_temp_file(const std::string& stem) {
  std::vector<char> buf = pattern(stem);
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return "";
  ::close(fd);
  return buf.data();
}

TempDir::TempDir(const std::string& stem) {
  std::vector<char> buf = pattern(stem);
  if (::mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}
