// Certificate trust against an HTTPS fake whose certificate no system store
// knows: refused by default, trusted through a bundle file or a certificate
// directory, for JSON calls, log streams and session websockets alike; and
// nothing that went over TLS follows a redirect into the clear.

#include <gtest/gtest.h>

#include <map>

#include "client/client.h"
#include "client/http.h"
#include "client/pipeline_access.h"
#include "client/websocket.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/tls_server.h"

namespace {

core::Context Bg() { return core::Context::Background(); }

TEST(TLSTrustTest, FromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    client::TLSTrust want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"SSL_CERT_FILE", "/ssl.pem"}}, {"/ssl.pem", ""}},
      {{{"CURL_CA_BUNDLE", "/curl.pem"}, {"SSL_CERT_FILE", "/ssl.pem"}}, {"/curl.pem", ""}},
      {{{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", "/ssl.pem"}}, {"/ssl.pem", ""}},
      {{{"SSL_CERT_DIR", "/certs"}}, {"", "/certs"}},
      {{{"CURL_CA_BUNDLE", "/curl.pem"}, {"SSL_CERT_DIR", "/certs"}}, {"/curl.pem", "/certs"}},
  };
  for (const Case& c : cases) {
    const client::TLSTrust got = client::TLSTrustFromEnvironment([&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(got.caFile, c.want.caFile);
    EXPECT_EQ(got.caDirectory, c.want.caDirectory);
  }
}

struct TrustCase {
  std::string name;
  client::TLSTrust trust;
  bool trusted;
};

// The certificate of the server under test, another server's, a directory
// and nothing at all.
std::vector<TrustCase> TrustCases(const fakes::TLSServer& tls, const fakes::TLSServer& stranger) {
  return {
      {"default", {}, false},
      {"bundle file", {tls.CertFile(), ""}, true},
      {"certificate directory", {"", tls.CertDirectory()}, true},
      {"another server's bundle", {stranger.CertFile(), ""}, false},
      {"another server's directory", {"", stranger.CertDirectory()}, false},
  };
}

// A failure of the connection over the certificate, not an answer.
template <class T>
void ExpectRefused(const core::Result<T>& result) {
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("certificate"), std::string::npos) << result.error().message();
  EXPECT_EQ(client::AsError(result.error()), nullptr);
}

TEST(TLSTrustTest, ExchangesAndStreams) {
  fakes::TLSServer tls, stranger;
  tls.On("GET", "/v1/x", 200, R"({"name":"x"})");
  for (const TrustCase& c : TrustCases(tls, stranger)) {
    SCOPED_TRACE(c.name);
    const client::HttpTransport t(c.trust);
    client::HttpRequest request{.method = "GET", .url = tls.URL() + "/v1/x"};
    auto answer = t.Exchange(Bg(), request, {});
    auto stream = t.OpenStream(Bg(), request);
    if (c.trusted) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(answer->body, R"({"name":"x"})");
      ASSERT_TRUE(stream) << stream.error().message();
      EXPECT_EQ((*stream)->status(), 200);
    } else {
      ExpectRefused(answer);
      ExpectRefused(stream);
    }
  }
}

// The client's option reaches every kind of connection it makes: a JSON
// call, a log stream and the handshake of an exec session (which the fake
// answers 404, a typed refusal that only a trusted connection can bring).
TEST(TLSTrustTest, ClientCallsStreamsAndSessions) {
  fakes::TLSServer tls, stranger;
  tls.On("GET", "/v1/model-placements/p", 200, R"({"name":"p"})");
  tls.On("GET", "/v1/pods/p/logs", 200, "line\n", {{"Content-Type", "text/plain"}});
  for (const TrustCase& c : TrustCases(tls, stranger)) {
    SCOPED_TRACE(c.name);
    auto cl = client::New(tls.URL(), "t", {client::WithTLSTrust(c.trust)});
    ASSERT_TRUE(cl);
    auto placement = cl->GetPlacement(Bg(), "p");
    auto logs = cl->StreamPodLogs(Bg(), "p", {});
    auto exec = cl->ExecPod(Bg(), "p", {.Command = {"ls"}}, {});
    if (c.trusted) {
      ASSERT_TRUE(placement) << placement.error().message();
      EXPECT_EQ(placement->Name, "p");
      ASSERT_TRUE(logs) << logs.error().message();
      ASSERT_FALSE(exec);
      EXPECT_TRUE(client::IsNotFound(exec.error())) << exec.error().message();
    } else {
      ExpectRefused(placement);
      ExpectRefused(logs);
      ExpectRefused(exec);
    }
  }
}

TEST(TLSTrustTest, RawDialer) {
  fakes::TLSServer tls, stranger;
  for (const TrustCase& c : TrustCases(tls, stranger)) {
    SCOPED_TRACE(c.name);
    auto conn = client::CurlRawDialer(c.trust)(Bg(), tls.URL() + "/v1/pods/p/exec");
    if (c.trusted) {
      ASSERT_TRUE(conn) << conn.error().message();
      EXPECT_TRUE((*conn)->Close());
    } else {
      ExpectRefused(conn);
    }
  }
}

// An https answer that points to http is refused, for every method and
// every status that would be followed, and sent once even where retries
// are allowed.
TEST(TLSTrustTest, HttpsNeverFollowsToHttp) {
  fakes::TLSServer tls;
  fakes::ControlPlane plain;
  for (const char* m : {"GET", "POST"}) plain.On(m, "/v1/x").Reply(200, "{}");
  const std::string to = plain.URL() + "/v1/x";
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string path = "/v1/moved" + std::to_string(status);
    tls.On("GET", path, status, "", {{"Location", to}});
    const client::HttpTransport t(client::TLSTrust{tls.CertFile(), ""});
    auto answer = t.Exchange(Bg(), {.method = "GET", .url = tls.URL() + path}, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "GET \"" + tls.URL() + path + "\": redirect from https to \"" + to + "\" refused");
    EXPECT_TRUE(core::Is(answer.error(), client::ErrRedirectRefused));
  }
  EXPECT_EQ(plain.Count(), 0u);

  auto cl = client::New(tls.URL(), "t", {client::WithRetries(2), client::WithTLSTrust({tls.CertFile(), ""})});
  ASSERT_TRUE(cl);
  client::PipelineAccess::SetSleep(*cl, [](const core::Context&, core::Clock::duration) { return core::Ok(); });
  auto got = client::PipelineAccess::Do(*cl, Bg(), "GET", "/v1/moved302", nullptr, nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(core::Is(got.error(), client::ErrRedirectRefused));
  size_t sent = 0;
  for (const fakes::Request& r : tls.Requests()) sent += r.path == "/v1/moved302" ? 1 : 0;
  EXPECT_EQ(sent, 2u);  // the transport's one above, and the pipeline's one
  EXPECT_EQ(plain.Count(), 0u);
}

// A log stream follows a redirect on its own https server, and none into
// the clear.
TEST(TLSTrustTest, LogStreamRedirects) {
  fakes::TLSServer tls;
  fakes::ControlPlane plain;
  plain.On("GET", "/v1/pods/p/logs").Reply(200, "plain\n", {{"Content-Type", "text/plain"}});
  tls.On("GET", "/v1/pods/p/logs", 200, "line\n", {{"Content-Type", "text/plain"}});
  tls.On("GET", "/v1/pods/moved/logs", 302, "", {{"Location", "/v1/pods/p/logs"}});
  const std::string to = plain.URL() + "/v1/pods/p/logs";
  tls.On("GET", "/v1/pods/clear/logs", 307, "", {{"Location", to}});
  auto cl = client::New(tls.URL(), "t", {client::WithTLSTrust({tls.CertFile(), ""})});
  ASSERT_TRUE(cl);

  auto moved = cl->StreamPodLogs(Bg(), "moved", {});
  ASSERT_TRUE(moved) << moved.error().message();
  char buf[64];
  auto n = moved->Read(buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "line\n");

  auto clear = cl->StreamPodLogs(Bg(), "clear", {});
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().message(),
            "GET \"" + tls.URL() + "/v1/pods/clear/logs\": redirect from https to \"" + to + "\" refused");
  EXPECT_TRUE(core::Is(clear.error(), client::ErrRedirectRefused));
  EXPECT_EQ(plain.Count(), 0u);
}

}  // namespace
