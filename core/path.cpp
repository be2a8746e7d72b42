/*
 * Finds the directory of a slash-separated path by cutting the text at its last slash.
 */
#include "core/path.h"

namespace core {

std::string DirectoryOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace core
