#include "internal/s3sync/sign.h"

#include <gtest/gtest.h>

namespace {

using s3sync::canonicalQuery;
using s3sync::s3Encode;

// The ListObjects example of the S3 documentation's header signing page:
// GET /?max-keys=2&prefix=J on examplebucket, 2013-05-24T00:00:00Z, signed
// with the documented example key pair.
TEST(SignTest, MatchesThePublishedListObjectsExample) {
  const std::string query = canonicalQuery({{"prefix", {"J"}}, {"max-keys", {"2"}}});
  EXPECT_EQ(query, "max-keys=2&prefix=J");
  const s3sync::Signed s = s3sync::Sign({
      .method = "GET",
      .path = "/",
      .query = query,
      .host = "examplebucket.s3.amazonaws.com",
      .payloadHash = s3sync::kEmptyPayloadHash,
      .time = core::Time::FromUnix(1369353600),
      .region = "us-east-1",
      .accessKey = "AKIAIOSFODNN7EXAMPLE",
      .secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
  });
  EXPECT_EQ(s.amzDate, "20130524T000000Z");
  EXPECT_EQ(s.scope, "20130524/us-east-1/s3/aws4_request");
  EXPECT_EQ(s.canonicalRequest,
            "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.signature, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SignTest, TimestampIsUTCWhateverTheClocksOffset) {
  // 02:00 at +02:00 is midnight UTC: the date stamp is that of UTC.
  const auto s = s3sync::Sign({.method = "GET", .path = "/", .host = "h", .payloadHash = "x",
                               .time = core::Time::FromUnix(1369353600, 0, 7200), .region = "r",
                               .accessKey = "a", .secretKey = "s"});
  EXPECT_EQ(s.amzDate, "20130524T000000Z");
  EXPECT_EQ(s.dateStamp, "20130524");
}

TEST(SignTest, EncodesByteByByte) {
  struct Case {
    std::string text;
    bool keepSlash;
    std::string want;
  };
  const Case cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a b", true, "a%20b"},
      {"a+b", true, "a%2Bb"},
      {"100%", true, "100%25"},
      {"\xC3\xA4", true, "%C3%A4"},              // ä: two bytes, two escapes
      {"\xE2\x82\xAC", true, "%E2%82%AC"},       // €: three
      {"/dir/sub/file.txt", true, "/dir/sub/file.txt"},
      {"data/a b/", false, "data%2Fa%20b%2F"},
      {"*!'()=&?#", true, "%2A%21%27%28%29%3D%26%3F%23"},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(s3Encode(c.text, c.keepSlash), c.want) << c.text;
}

TEST(SignTest, CanonicalQuerySortsNamesAndKeepsValueOrder) {
  EXPECT_EQ(canonicalQuery({}), "");
  EXPECT_EQ(canonicalQuery({{"b", {"2", "1"}}, {"a", {"x y/z"}}, {"A", {""}}}), "A=&a=x%20y%2Fz&b=2&b=1");
  EXPECT_EQ(canonicalQuery({{"list-type", {"2"}}, {"prefix", {"data/ä+b"}}, {"continuation-token", {"t/+="}}}),
            "continuation-token=t%2F%2B%3D&list-type=2&prefix=data%2F%C3%A4%2Bb");
}

TEST(SignTest, DifferentSecretsGiveDifferentSignatures) {
  s3sync::SignInput in{.method = "PUT", .path = "/b/k", .host = "127.0.0.1:9000",
                       .payloadHash = s3sync::kUnsignedPayload, .time = core::Time::FromUnix(1767225600),
                       .region = "us-east-1", .accessKey = "a", .secretKey = "one"};
  const std::string first = s3sync::Sign(in).signature;
  in.secretKey = "two";
  EXPECT_NE(s3sync::Sign(in).signature, first);
  EXPECT_EQ(first.size(), 64u);
}

}  // namespace
