#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text_arena.h"

namespace {

// Texts of every size up to past the largest block stay whole and
// unchanged while later ones fill new blocks around them.
TEST(TextArenaTest, KeptTextsStayWholeAcrossBlocks) {
  core::TextArena arena;
  std::vector<std::string> want;
  std::vector<std::string_view> got;
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{70} << 10, size_t{3} << 20, size_t{40} << 20,
                      size_t{5}}) {
    want.push_back(std::string(size, static_cast<char>('a' + want.size())));
    got.push_back(arena.Keep(want.back()));
  }
  size_t bytes = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << i;
    bytes += want[i].size();
  }
  EXPECT_EQ(arena.Bytes(), bytes);
}

TEST(TextArenaTest, ExtendBuildsOneTextAndAbandonDropsIt) {
  core::TextArena arena;
  const std::string_view first = arena.Keep("first");
  arena.Extend("drop");
  arena.Abandon();
  // A text built of many pieces moves to a new block whole when it outgrows one.
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece(37, static_cast<char>('a' + i % 26));
    arena.Extend(piece);
    want += piece;
  }
  const std::string_view built = arena.Finish();
  EXPECT_EQ(built, want);
  EXPECT_EQ(first, "first");
  EXPECT_EQ(arena.Bytes(), want.size() + 5);

  arena.Extend("left open");
  EXPECT_EQ(arena.Keep("next"), "next");  // drops the open text
  EXPECT_EQ(arena.Bytes(), want.size() + 9);

  core::TextArena moved = std::move(arena);
  EXPECT_EQ(built, want);
  EXPECT_EQ(moved.Keep("after the move"), "after the move");
}

}  // namespace
