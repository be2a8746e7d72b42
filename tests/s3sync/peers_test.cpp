// Independent checks: the npm package aws4 signs the requests that the
// client sent and must arrive at the same Authorization values, and
// awscli lists, uploads and copies against the fake S3, whose signature
// check is so checked in turn. Each test skips with a message when its peer is not
// installed (scripts/setup installs both).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/s3sync/fixture.h"

namespace {

using s3sync_test::ClientFor;
using s3sync_test::Tree;

const core::Context kCtx = core::Context::Background();

// Splits the text at newlines, with no entry after a final newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PeersTest, Aws4SignsTheSentRequestsAlike) {
  // The directory comes from the HALVON_NPM_DIR build macro.
  const std::string npm = HALVON_NPM_DIR;
  if (!std::filesystem::exists(npm + "/node_modules/aws4/aws4.js")) {
    GTEST_SKIP() << "npm package aws4 not installed in " << npm << " (scripts/setup installs it; npm unreachable?)";
  }
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node not installed";

  Tree tree;
  tree.Write("f", "payload");
  nlohmann::json requests = nlohmann::json::array();
  std::vector<std::string> sent;
  // Signs in two regions. The us-east-1 run leaves the client's region empty, to cover the
  // default.
  for (const std::string region : {"us-east-1", "eu-central-1"}) {
    fakes::S3::Options o;
    o.region = region;
    o.secretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    fakes::S3 s3(o);
    s3sync::Client c = ClientFor(s3);
    if (region == "us-east-1") c.Region = "";  // signs as us-east-1
    // The keys include spaces, '+', '%', high bytes, characters like "~*()'!" and query
    // delimiters, all of which go through escaping.
    for (const std::string key : {"plain.txt", "dir/a b+c%d.txt", "\xC3\xA4/\xE2\x82\xAC~x*y(1)'!", "a=b&c?d#e"}) {
      ASSERT_TRUE(c.PutFile(kCtx, key, tree.Path("f")));
      ASSERT_TRUE(c.List(kCtx, key));
      ASSERT_TRUE(c.Delete(kCtx, key));
    }
    ASSERT_EQ(s3.SignatureFailures(), 0u);
    for (const fakes::S3Request& r : s3.Requests()) {
      // Records each sent request with the date it carried, so the signer can reproduce the same
      // timestamp, scope and path.
      requests.push_back({
          {"method", r.method},
          {"path", r.target},
          {"host", r.Header("Host")},
          {"amzDate", r.Header("X-Amz-Date")},
          {"payloadHash", r.Header("X-Amz-Content-Sha256")},
          {"region", region},
          {"accessKey", o.accessKey},
          {"secretKey", o.secretKey},
      });
      sent.push_back(r.Header("Authorization"));
    }
  }
  const std::string input = tree.Path("requests.json");
  std::ofstream(input) << requests.dump();

  e2e::Program node("/usr/bin/node");
  node.env["NODE_PATH"] = npm + "/node_modules";
  // The script prints one Authorization value per line, in the order of the requests in the input
  // file.
  const e2e::Outcome out = node.Run({std::string(HALVON_TEST_DATA) + "/aws4_sign.js", input});
  ASSERT_EQ(out.code, 0) << out.err;
  // Compares the script's output line for line against what the client actually sent.
  EXPECT_EQ(Lines(out.out), sent);
}

class AwsCli {
 public:
  // Credentials come only from the environment. Config and credentials files point at paths that
  // do not exist, and instance metadata lookups are disabled.
  explicit AwsCli(const fakes::S3& s3, std::string secret) : program_("/usr/bin/aws"), url_(s3.URL()) {
    program_.env["AWS_ACCESS_KEY_ID"] = s3.options().accessKey;
    program_.env["AWS_SECRET_ACCESS_KEY"] = std::move(secret);
    program_.env["AWS_DEFAULT_REGION"] = s3.options().region;
    program_.env["AWS_CONFIG_FILE"] = "/nonexistent/config";
    program_.env["AWS_SHARED_CREDENTIALS_FILE"] = "/nonexistent/credentials";
    program_.env["AWS_EC2_METADATA_DISABLED"] = "true";
    program_.env["AWS_PAGER"] = "";
  }
  e2e::Outcome Run(std::vector<std::string> args) const {
    // Aims every command at the fake server and turns off the pager.
    args.insert(args.begin(), {"--endpoint-url", url_, "--no-cli-pager"});
    return program_.Run(args);
  }

 private:
  e2e::Program program_;
  std::string url_;
};

TEST(PeersTest, AwsCliListsAndUploadsAgainstTheFake) {
  if (!std::filesystem::exists("/usr/bin/aws")) GTEST_SKIP() << "awscli not installed (Debian package awscli)";
  fakes::S3 s3;
  for (const char* key : {"dir/a", "dir/b b", "dir/c/d", "dir/e+f", "dir/\xC3\xA4", "other"}) s3.Put(key, key);
  AwsCli aws(s3, s3.options().secretKey);

  // With 2 keys per page and 5 keys under "dir/", the listing needs at least two continuation
  // requests.
  const e2e::Outcome listed = aws.Run({"s3", "ls", "s3://data/dir/", "--recursive", "--page-size", "2"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  for (const char* key : {"dir/a", "dir/b b", "dir/c/d", "dir/e+f", "dir/\xC3\xA4"}) {
    EXPECT_NE(listed.out.find(key), std::string::npos) << key << " in\n" << listed.out;
  }
  // "other" lies outside the "dir/" prefix, so the listing must not show it.
  EXPECT_EQ(listed.out.find("other"), std::string::npos);
  size_t continued = 0;
  for (const auto& r : s3.Requests()) continued += r.query.find("continuation-token=") != std::string::npos;
  EXPECT_GE(continued, 2u);

  Tree tree;
  tree.Write("up.txt", "uploaded by awscli");
  const e2e::Outcome put = aws.Run({"s3", "cp", tree.Path("up.txt"), "s3://data/up/a b+c.txt"});
  ASSERT_EQ(put.code, 0) << put.err;
  ASSERT_TRUE(s3.Get("up/a b+c.txt").has_value()) << put.out;
  EXPECT_EQ(s3.Get("up/a b+c.txt")->body, "uploaded by awscli");
  EXPECT_EQ(s3.SignatureFailures(), 0u);

  // The check is no formality: a wrong secret is refused.
  AwsCli wrong(s3, "not-the-secret");
  // Here the signature check on the fake must refuse the request.
  const e2e::Outcome refused = wrong.Run({"s3", "ls", "s3://data/"});
  EXPECT_NE(refused.code, 0);
  EXPECT_GT(s3.SignatureFailures(), 0u);
}

// A copy names its source in a header (x-amz-copy-source), escaped by the
// client and signed as it is sent.
TEST(PeersTest, AwsCliCopiesKeysThatNeedEscaping) {
  if (!std::filesystem::exists("/usr/bin/aws")) GTEST_SKIP() << "awscli not installed (Debian package awscli)";
  fakes::S3 s3;
  const std::vector<std::string> names = {"a+b=c.txt", "100%.txt", "q?a&b.txt", "\xC3\xA4 \xE2\x82\xAC.txt"};
  for (const std::string& name : names) s3.Put("x/" + name, name);
  AwsCli aws(s3, s3.options().secretKey);

  // A single copy whose source key contains '+' and '='.
  e2e::Outcome r = aws.Run({"s3", "cp", "s3://data/x/a+b=c.txt", "s3://data/y"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_TRUE(s3.Get("y").has_value()) << r.out;
  EXPECT_EQ(s3.Get("y")->body, "a+b=c.txt");

  // A recursive copy of every name that needs escaping in the copy-source header.
  r = aws.Run({"s3", "cp", "--recursive", "s3://data/x/", "s3://data/z/"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const std::string& name : names) {
    const auto copy = s3.Get("z/" + name);
    ASSERT_TRUE(copy.has_value()) << name << "\n" << r.out;
    EXPECT_EQ(copy->body, name);
  }
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

}  // namespace
