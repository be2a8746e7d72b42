// Model stores, storage credentials and the datastore through JSON and YAML.

#include "apitypes/store.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// The second store has only name and type, so every other key is omitted. The empty datastore
// keeps endpoint, bucket and both keys but leaves out an empty region.
TEST(StoreTest, AnswersRoundTrip) {
  recordtest::ExpectRoundTrip<ModelStoreList>(
      R"({"items":[{"name":"s3-acme","type":"s3","credential":"s3-key",)"
      R"("s3":{"endpoint":"https://s3.example.com:9000","bucket":"models","region":"eu-central-1","prefix":"acme/"},)"
      R"("owner":"alice@example.com","phase":"Ready","message":"probe ok",)"
      R"("capabilities":{"read":true,"write":true,"list":false,"immutableRevision":false},)"
      R"("createdAt":"2026-03-01T10:00:00Z"},{"name":"hf-acme","type":"huggingface"}],"hasMore":true})");
  recordtest::ExpectRoundTrip<StorageCredentialList>(
      R"({"items":[{"name":"hf-token","type":"huggingface","owner":"alice@example.com","phase":"Ready",)"
      R"("message":"verified","fingerprint":"sha256:1f2e","createdAt":"2026-03-01T10:00:00+02:00"}]})");
  recordtest::ExpectRoundTrip<DatastoreInfo>(
      R"({"endpoint":"https://s3.example.com","bucket":"tenant-acme","region":"eu-central-1","accessKey":"AK","secretKey":"SK"})");
  recordtest::ExpectRoundTrip<DatastoreInfo>(R"({"endpoint":"","bucket":"","accessKey":"","secretKey":""})");
}

// The four capability switches are plain booleans and are written at false, also after a YAML
// round trip.
TEST(StoreCapabilitiesTest, AllFourSwitchesAreAlwaysWritten) {
  const std::string want = R"({"read":false,"write":false,"list":false,"immutableRevision":false})";
  EXPECT_EQ(JSON(StoreCapabilities{}), want);
  EXPECT_EQ(JSON(recordtest::FromYAML<StoreCapabilities>(recordtest::YAML(StoreCapabilities{}))), want);
}

// Keys are written only when set: the create body sends them, while an answer holds only a
// fingerprint and writes none.
TEST(StorageCredentialTest, SecretsGoOutOnCreateAndAreNotWrittenWhenAbsent) {
  StorageCredential create{.Name = "s3-key", .Type = "s3", .AccessKeyID = "AKIA", .SecretAccessKey = "s3cr3t"};
  EXPECT_EQ(JSON(create), R"({"name":"s3-key","type":"s3","accessKeyId":"AKIA","secretAccessKey":"s3cr3t"})");
  const StorageCredential answer = recordtest::FromJSON<StorageCredential>(
      R"({"name":"s3-key","type":"s3","fingerprint":"sha256:9a"})");
  EXPECT_EQ(JSON(answer), R"({"name":"s3-key","type":"s3","fingerprint":"sha256:9a"})");
  const std::string yaml = recordtest::YAML(answer);
  EXPECT_EQ(yaml.find("token"), std::string::npos) << yaml;
  // "ccessKey" matches both accessKeyId and secretAccessKey, so one search covers both.
  EXPECT_EQ(yaml.find("ccessKey"), std::string::npos) << yaml;
}

}  // namespace
