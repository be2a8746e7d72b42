// The certificate authorities a run trusts come from its environment: a
// server signed by an authority of the user's own is refused until
// CURL_CA_BUNDLE, SSL_CERT_FILE or SSL_CERT_DIR names it, for the API, the
// datastore and the update download alike.

#include <gtest/gtest.h>

#include <fstream>

#include "internal/selfupdate/selfupdate.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/tls_server.h"
#include "tests/support/files.h"

namespace {

struct EnvCase {
  std::string name;
  std::map<std::string, std::string> env;
  bool trusted;
};

std::vector<EnvCase> EnvCases(const fakes::TLSServer& tls) {
  return {
      {"none", {}, false},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", tls.CertFile()}}, true},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", tls.CertFile()}}, true},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", tls.CertDirectory()}}, true},
      // CURL_CA_BUNDLE comes first: a bundle without the authority wins.
      {"CURL_CA_BUNDLE over SSL_CERT_FILE",
       {{"CURL_CA_BUNDLE", tls.CertDirectory() + "/missing.pem"}, {"SSL_CERT_FILE", tls.CertFile()}},
       false},
  };
}

// Runs `args` in-process with the variables of `c` set.
cli_test::RunResult RunUnder(const EnvCase& c, const std::vector<std::string>& args,
                             std::function<void(cli::Runtime&)> adjust = {}) {
  cli_test::Harness h;
  for (const auto& [k, v] : c.env) h.env[k] = v;
  h.adjust = std::move(adjust);
  return h.RunPlain(args);
}

TEST(TLSTrustCommandTest, APICalls) {
  fakes::TLSServer tls;
  tls.On("GET", "/v1/model-placements", 200, R"({"items":[{"name":"p1"}]})");
  for (const EnvCase& c : EnvCases(tls)) {
    SCOPED_TRACE(c.name);
    // An untrusted server fails every attempt: the waits between them are
    // not what this checks.
    auto r = RunUnder(c, {"placement", "list", "--server", tls.URL(), "--token", "t"}, [](cli::Runtime& rt) {
      rt.sleep = [](const core::Context&, core::Clock::duration) { return core::Ok(); };
    });
    if (c.trusted) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("p1"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.starts_with("Error: GET \"" + tls.URL() + "/v1/model-placements?limit=100\": ")) << r.err;
    }
  }
}

// The datastore on TLS behind a control plane in the clear: only the S3
// requests meet the certificate.
TEST(TLSTrustCommandTest, Datastore) {
  fakes::TLSServer tls;
  tls.On("GET", "/data", 200,
         R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>data</Name><KeyCount>1</KeyCount>)"
         R"(<IsTruncated>false</IsTruncated><Contents><Key>k</Key><Size>3</Size></Contents></ListBucketResult>)",
         {{"Content-Type", "application/xml"}});
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/datastore")
      .Reply(200, R"({"endpoint":")" + tls.URL() +
                      R"(","bucket":"data","region":"us-east-1","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
  for (const EnvCase& c : EnvCases(tls)) {
    SCOPED_TRACE(c.name);
    auto r = RunUnder(c, {"data", "ls", "--server", cp.URL(), "--token", "t"});
    if (c.trusted) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("k "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(tls.URL() + "/data"), std::string::npos) << r.err;
    }
  }
}

// The release list in the clear names a download on TLS.
TEST(TLSTrustCommandTest, UpdateDownload) {
  fakes::TLSServer tls;
  const std::string build(4096, 'N');
  tls.On("GET", "/halvon-ai-host", 200, build, {{"Content-Type", "application/octet-stream"}});
  fakes::ReleaseServer rs{"v0.59.0"};
  rs.AddArtifact("halvon-ai-host", std::string(selfupdate::HostOS()), std::string(selfupdate::HostArch()), build);
  rs.Edit([&](apitypes::CLIRelease& r) { r.Artifacts[0].URL = tls.URL() + "/halvon-ai-host"; });
  for (const EnvCase& c : EnvCases(tls)) {
    SCOPED_TRACE(c.name);
    cli_test::TempDir bin;
    const std::string exe = bin.path() + "/halvon-ai";
    std::ofstream(exe) << "old build";
    auto r = RunUnder(c, {"update", "--server", rs.URL(), "--yes"}, [&exe](cli::Runtime& rt) {
      rt.executablePath = [exe]() -> core::Result<std::string> { return exe; };
    });
    if (c.trusted) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(test_support::ReadFile(exe), build);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(tls.URL() + "/halvon-ai-host"), std::string::npos) << r.err;
      EXPECT_EQ(test_support::ReadFile(exe), "old build");
    }
  }
}

}  // namespace
