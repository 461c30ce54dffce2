// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away. For tests.
#pragma once

#include <string>

namespace qf::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file below the folder (parents created) and returns its path.
  std::string write(const std::string& rel, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace qf::testing
