#include "internal/cli/frame/storage_refs.h"

#include <gtest/gtest.h>

namespace {

TEST(StorageRefs, SplitStoreRef) {
  struct Case {
    std::string in, store, path, error;
  };
  // "s:a:b/c" shows the cut is at the first colon, so later colons stay in the path.
  const std::vector<Case> cases = {
      {"hub:org/adapter", "hub", "org/adapter", ""},         {"s:a:b/c", "s", "a:b/c", ""},
      {"hub", "", "", "want STORE:PATH, got \"hub\""},       {":path", "", "", "want STORE:PATH, got \":path\""},
      {"store:", "", "", "want STORE:PATH, got \"store:\""},
  };
  for (const Case& c : cases) {
    auto ref = cli::splitStoreRef(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(ref) << c.in;
      EXPECT_EQ(ref.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(ref) << c.in;
    EXPECT_EQ(ref->store, c.store);
    EXPECT_EQ(ref->path, c.path);
  }
}

TEST(StorageRefs, SplitS3) {
  struct Case {
    std::string in, bucket, key, error;
  };
  const std::vector<Case> cases = {
      {"s3://data/train/", "data", "train/", ""},
      {"data/a/b.jsonl", "data", "a/b.jsonl", ""},
      {"S3://data/x", "S3:", "/data/x", ""},  // only the lower-case scheme is removed
      {"s3://bucket", "", "", "want bucket/key, got \"bucket\""},
      {"/key", "", "", "want bucket/key, got \"/key\""},
      {"bucket/", "", "", "want bucket/key, got \"bucket/\""},
  };
  for (const Case& c : cases) {
    auto ref = cli::splitS3(c.in, "https://e");
    if (!c.error.empty()) {
      ASSERT_FALSE(ref) << c.in;
      EXPECT_EQ(ref.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(ref) << c.in;
    EXPECT_EQ(ref->bucket, c.bucket);
    EXPECT_EQ(ref->key, c.key);
    EXPECT_EQ(ref->endpoint, "https://e");
  }
}

}  // namespace
