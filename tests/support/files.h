#pragma once
// What tests look at in a folder of their own: a file's bytes and the names
// of the files in a folder.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

}  // namespace test_support
