// Server text never drives the terminal: names, phases and error bodies with
// escape sequences or line breaks reach standard output and standard error
// as visible escapes, in plain and in bordered tables.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/api_harness.h"

namespace {

using ServerTextTest = test_support::InProcessApiTest;

constexpr const char* kHostile = R"({"items":[
  {"name":"\u001b[41mRED","status":{"phase":"Ready\u001b]0;owned\u0007"}},
  {"name":"a\nb","flavor":"f\u009b2J"}
]})";

// No byte that starts a control sequence or breaks a line, other than the
// table's own line ends and, at a terminal, the palette's styles (CSI "m").
void ExpectHarmless(const std::string& bytes, size_t lines) {
  EXPECT_EQ(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')), lines) << bytes;
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_EQ(bytes.find('\x07'), std::string::npos);
  EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[41m"), std::string::npos);
}

TEST_F(ServerTextTest, TableCellsShowControlsAsEscapes) {
  cp.On("GET", "/v1/model-placements").Reply(200, kHostile);
  for (bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "bordered" : "plain");
    h.tty = tty;
    const cli_test::RunResult r = Run({"placement", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectHarmless(r.out, tty ? 6 : 3);  // a bordered table adds its top, rule and bottom lines
    EXPECT_NE(r.out.find("\\x1b[41mRED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ready\\x1b]0;owned\\x07"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\nb"), std::string::npos) << r.out;
    if (!tty) {
      // The escapes are as wide as they print: the columns stay aligned.
      const std::string plain = r.out;
      const size_t first = plain.find('\n');
      const size_t second = plain.find('\n', first + 1);
      EXPECT_EQ(plain.substr(first + 1, second - first - 1).find("\\x1b[41mRED  "), 0u) << plain;
    }
  }
}

TEST_F(ServerTextTest, ErrorBodiesShowControlsAsEscapes) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"plain body", "\x1b]0;title\x07\x1b[2J", "Error: \\x1b]0;title\\x07\\x1b[2J (HTTP 400)\n"},
      {"error record", R"({"error":"bad\nname \u001b[2J","requestId":"r\r1"})",
       "Error: bad\\nname \\x1b[2J (HTTP 400)\n"},
  };
  // Each run takes the next answer of the script.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cp.On("GET", "/v1/model-placements").Reply(400, c.body);
    const cli_test::RunResult r = Run({"placement", "list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.want);
  }

  // The details of --verbose too.
  cp.On("GET", "/v1/model-placements")
      .Reply(400, R"({"error":"e","code":"c\u001b[1m","requestId":"r\n1",)"
                  R"("details":[{"field":"f\u0007","reason":"r","message":"m\u009b"}]})");
  const cli_test::RunResult r = Run({"placement", "list", "--verbose"});
  EXPECT_EQ(r.code, 1);
  // After the request's debug line.
  EXPECT_TRUE(r.err.ends_with(
      "\nError: e (HTTP 400)\n  code: c\\x1b[1m\n  field f\\x07: r m\\u009b\n  request ID: r\\n1\n"))
      << r.err;
}

// A right-to-left override in a name would reorder the rest of its row on
// a terminal that lays out bidirectional text: tables show it as an
// escape, while -o json, which is data, keeps every byte.
TEST_F(ServerTextTest, BidirectionalControlsInTableCellsAreEscapedAndKeptInJSON) {
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[{"name":"evil\u202e-gnp.exe","flavor":"f\u2066x\u2069",)"
                  R"("status":{"phase":"Ready\u200f"}}]})");
  for (bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "bordered" : "plain");
    h.tty = tty;
    const cli_test::RunResult r = Run({"placement", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* raw : {"\u202e", "\u2066", "\u2069", "\u200f"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("evil\\u202e-gnp.exe"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("f\\u2066x\\u2069"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ready\\u200f"), std::string::npos) << r.out;
  }
  h.tty = true;
  const cli_test::RunResult r = Run({"placement", "list", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"evil\u202e-gnp.exe\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"flavor\": \"f\u2066x\u2069\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"phase\": \"Ready\u200f\""), std::string::npos) << r.out;
}

TEST_F(ServerTextTest, AnUnknownKeyInTheExposureBlockIsListed) {
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[{"name":"p","serving":{"image":"i","expose":{"port":7860,"path":"/ui"}}}]})");
  const cli_test::RunResult r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\np "), std::string::npos) << r.out;
}

}  // namespace
