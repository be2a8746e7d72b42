// Redirects the program does not follow are failures, never successes: a
// teardown sent elsewhere, or a change answered with a redirect that would
// make a GET of it, is not reported as done, and a log answered with a
// redirect that is not followed prints no empty log.

#include <gtest/gtest.h>

#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"

namespace {

TEST(RedirectCommandTest, DeleteRedirectedToAnotherOriginFails) {
  for (int status : {301, 307}) {
    SCOPED_TRACE(status);
    fakes::ControlPlane cp, other;
    cp.On("DELETE", "/v1/model-placements/p").Reply(status, "", {{"Location", other.URL() + "/v1/model-placements/p"}});
    other.On("GET", "/v1/model-placements/p").Reply(200, R"({"name":"p"})");
    other.On("DELETE", "/v1/model-placements/p").Reply(204, "");
    cli_test::Harness h;
    auto r = h.RunPlain({"placement", "delete", "p", "--yes", "--server", cp.URL(), "--token", "t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("redirect of a DELETE request to another origin"), std::string::npos) << r.err;
    EXPECT_EQ(other.Count(), 0u);
    EXPECT_EQ(cp.Count(), 1u);
  }
}

// A change that its own server answers 301, 302 or 303 was not carried
// out: the GET those would make of it is not sent, and nothing says "done".
TEST(RedirectCommandTest, ChangeRedirectedOnItsOwnServerFails) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {{"secret", "create", "db", "--from-literal", "PASSWORD=x"}, "PUT", "/v1/secrets/db", 301},
      {{"secret", "delete", "db"}, "DELETE", "/v1/secrets/db", 302},
      {{"placement", "update", "web", "--replicas", "2"}, "PATCH", "/v1/model-placements/web", 303},
      {{"placement", "restart", "web"}, "POST", "/v1/model-placements/web/restart", 301},
  };
  auto check = [](const Case& c) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    fakes::ControlPlane cp;
    cp.On(c.method, c.path).Reply(c.status, "", {{"Location", "/elsewhere"}});
    cp.On("GET", "/elsewhere").Reply(200, R"({"name":"web","keys":["PASSWORD"],"status":{"phase":"Running"}})");
    cli_test::Harness h;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--server", cp.URL(), "--token", "t"});
    auto r = h.RunPlain(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("redirect (HTTP " + std::to_string(c.status) + ") of a " + c.method + " request to \"/elsewhere\" refused"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(cp.Count(c.method, c.path), 1u);
    EXPECT_EQ(cp.Count("GET", "/elsewhere"), 0u);
  };
  for (const Case& c : cases) check(c);
}

TEST(RedirectCommandTest, LogMovedOnItsOwnServerIsFollowed) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Reply(302, "", {{"Location", "/moved/logs"}});
  cp.On("GET", "/moved/logs").Reply(200, "ready\n", {{"Content-Type", "text/plain"}});
  cli_test::Harness h;
  auto r = h.RunPlain({"pod", "logs", "p", "--server", cp.URL(), "--token", "t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ready\n");
  EXPECT_EQ(cp.Count("GET", "/moved/logs"), 1u);
}

TEST(RedirectCommandTest, LogAnsweredWithARedirectFails) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Reply(302, "");
  cli_test::Harness h;
  auto r = h.RunPlain({"pod", "logs", "p", "--server", cp.URL(), "--token", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unexpected redirect (HTTP 302)\n");
}

}  // namespace
