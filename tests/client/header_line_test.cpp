#include "client/header_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct HeaderLineCase {
  std::string_view line;
  std::optional<std::pair<std::string_view, std::string_view>> want;  // nullopt: no field
};

TEST(HeaderLineTest, SplitsAtTheFirstColonAndTrimsBothSides) {
  const HeaderLineCase cases[] = {
      {"Content-Type: text/plain", {{"Content-Type", "text/plain"}}},
      {"Content-Type:text/plain", {{"Content-Type", "text/plain"}}},
      {"X-A: \t padded \t ", {{"X-A", "padded"}}},
      {" X-A : v", {{"X-A", "v"}}},
      {"Location: http://h:8/a?b=c:d", {{"Location", "http://h:8/a?b=c:d"}}},  // later colons stay in the value
      {"X-Empty:", {{"X-Empty", ""}}},
      {"X-Empty:  \t", {{"X-Empty", ""}}},
      {": v", {{"", "v"}}},
      {"X-A: v\r\n", {{"X-A", "v"}}},        // a line that still has its break
      {"X-A: v \r \n", {{"X-A", "v"}}},      // white space mixed with it
      {"X-A: in\tside", {{"X-A", "in\tside"}}},  // only the ends are trimmed
      {"X-A: \vv\f", {{"X-A", "\vv\f"}}},    // no other white space is HTTP's
      {"no colon here", std::nullopt},
      {"", std::nullopt},
  };
  for (const HeaderLineCase& c : cases) {
    const std::optional<client::HeaderField> got = client::ParseHeaderLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->name, c.want->first) << c.line;
    EXPECT_EQ(got->value, c.want->second) << c.line;
  }
}

TEST(HeaderLineTest, TrimOWSLeavesLineBreaksAtTheStart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {" \t", ""}, {"a", "a"}, {"\r\na", "\r\na"}, {" a\r\n", "a"}, {"a \n\t\r", "a"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(client::TrimOWS(text), want) << text;
}

}  // namespace
