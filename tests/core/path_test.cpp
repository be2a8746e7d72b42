/*
 * Checks DirectoryOf: a name without a slash, or an empty path, gives ".", a name under the root
 * gives "/", and a doubled slash stays, so "a//b" gives "a/".
 */
#include "core/path.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(PathTest, DirectoryOf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/u/.config/halvon-ai/config.yaml", "/home/u/.config/halvon-ai"},
      {"/usr/bin/halvon-ai", "/usr/bin"},
      {"/halvon-ai", "/"},
      {"/", "/"},
      {"bin/halvon-ai", "bin"},
      {"halvon-ai", "."},
      {"", "."},
      {"/a/b/", "/a/b"},  // the text before the last slash, not a cleaned path
      {"a//b", "a/"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(core::DirectoryOf(path), want) << path;
}

}  // namespace
