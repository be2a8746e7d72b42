#pragma once
// Paths of files as text.

#include <string>
#include <string_view>

namespace core {

/// The directory that holds `path`: the text before its last slash, "/" for
/// a name right below the root and "." for a name without a slash
/// ("/a/b" -> "/a", "/a" -> "/", "a" -> ".").
std::string DirectoryOf(std::string_view path);

}  // namespace core
