#pragma once
// What the benchmarks that run the built program share: where the program
// is and how loaded the machine was.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

/// $HALVON_AI_BINARY, else ../halvon-ai beside this benchmark's folder.
inline std::string ProgramPath() {
  if (const char* path = std::getenv("HALVON_AI_BINARY"); path != nullptr && *path != '\0') return path;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "halvon-ai").string();
}

/// The load averages over one and five minutes, as "1.23 4.56".
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

/// argv/envp for posix_spawn: pointers into `words`, ending in nullptr.
inline std::vector<char*> CStrings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace bench
