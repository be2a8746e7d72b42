// The page flags of a list command and the one page they ask for
// (frame/page_flags.h).

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cli/frame/page_flags.h"
#include "tests/cli/harness.h"

namespace {

using cli_test::Harness;

TEST(PageFlagsTest, CommandWithoutPageFlags) {
  Harness h;
  auto opts = h.Options();
  cmdline::Command cmd("list", "");
  int calls = 0;
  // With null flags, printPage reports not handled and never calls the fetch, leaving the caller
  // to print its own way.
  auto handled = cli::printPage(*opts, cmd, nullptr, [&](const core::Context&, const client::ListOptions&) {
    ++calls;
    return core::Result<apitypes::WorkspaceSecretList>();
  });
  ASSERT_TRUE(handled);
  EXPECT_FALSE(*handled);
  EXPECT_EQ(calls, 0);

  // addPageFlags registers limit as an int together with cursor and all, each with usage text that
  // ties it to structured output.
  auto flags = cli::addPageFlags(cmd);
  EXPECT_EQ(cmd.Flags().Lookup("limit")->Usage(),
            "with -o json|yaml: print one page of at most N items plus nextCursor (max 500)");
  EXPECT_EQ(cmd.Flags().Lookup("cursor")->Usage(),
            "with -o json|yaml: continue after the page that printed this nextCursor");
  EXPECT_EQ(cmd.Flags().Lookup("all")->Usage(),
            "with -o json|yaml: fetch every page (the default without --limit/--cursor)");
  EXPECT_EQ(cmd.Flags().Lookup("limit")->TypeName(), "int");
}

TEST(PageFlagsTest, FetchErrorIsHandled) {
  Harness h;
  auto opts = h.Options();
  opts->output = "json";
  cmdline::Command cmd("list", "");
  cli::pageFlags flags;
  flags.limit = 5;
  std::ostringstream out;
  cmd.SetOut(&out);
  // With -o json and limit 5, the fetch gets Limit 5 and an empty Cursor.
  auto handled = cli::printPage(*opts, cmd, &flags, [&](const core::Context&, const client::ListOptions& lo) {
    EXPECT_EQ(lo.Limit, 5);
    EXPECT_EQ(lo.Cursor, "");
    return core::Result<apitypes::WorkspaceSecretList>(core::Fail("page failed"));
  });
  // The fetch's failure comes back unchanged as printPage's error, and nothing reaches the
  // command's output stream.
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().message(), "page failed");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
