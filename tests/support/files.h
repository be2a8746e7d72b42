#pragma once
// What tests look at in a folder of their own: a file's bytes, the names
// of the files in a folder and whether one of them has begun to fill.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

/// The whole content of the file at `path`; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The names of the entries of `dir`, without "." and "..".
inline std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

/// Whether `dir` holds a file whose name begins with `prefix` and that is
/// not empty (a file that a process is writing has got its first bytes).
inline bool HasNonEmptyFile(const std::string& dir, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;  // the file may be removed meanwhile
    if (it->path().filename().string().starts_with(prefix) && it->file_size(gone) > 0 && !gone) return true;
  }
  return false;
}

}  // namespace test_support
