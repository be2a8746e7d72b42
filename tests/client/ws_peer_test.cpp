// The websocket client against an independent peer: the npm `ws` package's
// server (scripts/setup installs it into build/npm). Skips without node or
// the package.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "client/websocket.h"
#include "client/websocket_handshake.h"
#include "core/context.h"

namespace {

TEST(WsPeerTest, TheWsPackageEchoesFragmentsAndPings) {
  const std::string npm = HALVON_NPM_DIR;
  if (!std::filesystem::exists(npm + "/node_modules/ws/package.json")) {
    GTEST_SKIP() << "npm package ws not installed in " << npm << " (scripts/setup installs it; npm unreachable?)";
  }
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node not installed";

  // Paths of the build only: no outside text reaches the shell.
  const std::string command = "NODE_PATH='" + npm + "/node_modules' /usr/bin/node '" +
                              std::string(HALVON_TEST_DATA) + "/ws_echo.js'";
  FILE* server = ::popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  const int port = std::atoi(line);
  ASSERT_GT(port, 0) << line;

  const core::Context bg = core::Context::Background();
  auto conn = client::WsDial(bg, client::CurlRawDialer(), "ws://127.0.0.1:" + std::to_string(port) + "/", {});
  ASSERT_TRUE(conn) << conn.error().message();

  // Each length form of a frame, both ways: 7 bits, 16 bits, 64 bits.
  struct Case {
    client::WsMessageType type;
    size_t size;
  };
  for (const Case& c : {Case{client::WsMessageType::kText, 100}, Case{client::WsMessageType::kBinary, 60000},
                        Case{client::WsMessageType::kBinary, 3u << 20}}) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, 'x');
    for (size_t i = 0; i < payload.size(); i += 997) payload[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE((*conn)->Write(bg, c.type, payload));
    auto echo = (*conn)->Read(bg);
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(echo->type, c.type);
    EXPECT_EQ(echo->payload, payload);
  }

  // One message in three frames with a ping between them, answered on the way.
  ASSERT_TRUE((*conn)->Write(bg, client::WsMessageType::kText, "fragments"));
  auto whole = (*conn)->Read(bg);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->payload, "one-two-three");
  ASSERT_TRUE((*conn)->Write(bg, client::WsMessageType::kText, "pongs?"));
  auto pongs = (*conn)->Read(bg);
  ASSERT_TRUE(pongs) << pongs.error().message();
  EXPECT_EQ(pongs->payload, "pongs=1");

  EXPECT_TRUE((*conn)->Close());
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  EXPECT_EQ(std::string(line), "closed 1000\n");
  EXPECT_EQ(::pclose(server), 0);
}

}  // namespace
