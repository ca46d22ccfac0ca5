// Temporary files and folders of the tests, made under $TMPDIR when it is
// set, else under /tmp.
#pragma once

#include <string>

// The folder that holds the tests' temporary files and folders.
std::string temp_root();
// Makes a new empty file whose name begins with stem; returns its path, ""
// when none can be made. The caller removes it.
std::string make_temp_file(const std::string& stem);

// A new folder whose name begins with stem; removed with everything in it
// when the object goes. path() is "" when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "quilm");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
