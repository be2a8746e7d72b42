/*
 * Checks parseListPage, which reads one XML page of a bucket listing into its truncation flag,
 * next continuation token and a list of objects with key, size and ETag. The root element may have
 * any name, and only its direct children count. Within Contents, child order does not matter, and
 * unknown elements are ignored. Entities are decoded, and quotes around the ETag are stripped. A
 * missing Size reads as 0, and a missing ETag as empty. Malformed XML and values that are not
 * integers or booleans are errors.
 */
#include "internal/s3sync/listing.h"

#include <gtest/gtest.h>

namespace {

TEST(ListingTest, ReadsPagesUnderAnyRoot) {
  auto page = s3sync::parseListPage(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>data</Name><KeyCount>2</KeyCount>
  <IsTruncated>true</IsTruncated>
  <NextContinuationToken>tok/+=</NextContinuationToken>
  <Contents><Key>a &amp; b.txt</Key><Size>12</Size><ETag>&quot;0cc175b9c0f1b6a831c399e269772661&quot;</ETag></Contents>
  <Contents><ETag>"abc-3"</ETag><Size> 9000000000 </Size><Key>big/part</Key><Owner><ID>x</ID></Owner></Contents>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->IsTruncated);
  EXPECT_EQ(page->NextContinuationToken, "tok/+=");
  ASSERT_EQ(page->Contents.size(), 2u);
  EXPECT_EQ(page->Contents[0].Key, "a & b.txt");
  EXPECT_EQ(page->Contents[0].Size, 12);
  EXPECT_EQ(page->Contents[0].ETag, "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(page->Contents[1].Key, "big/part");
  // 9000000000 exceeds the 32-bit range, and the spaces around it are accepted.
  EXPECT_EQ(page->Contents[1].Size, 9000000000);
  EXPECT_EQ(page->Contents[1].ETag, "abc-3");

  auto other = s3sync::parseListPage("<Anything><Contents><Key>k</Key></Contents></Anything>");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->IsTruncated);
  ASSERT_EQ(other->Contents.size(), 1u);
  EXPECT_EQ(other->Contents[0].Size, 0);
  EXPECT_EQ(other->Contents[0].ETag, "");
}

TEST(ListingTest, NestedElementsOfTheSameNameAreNotContents) {
  // Only direct children of the root count.
  auto page = s3sync::parseListPage("<R><Wrapper><Contents><Key>deep</Key></Contents></Wrapper></R>");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Contents.empty());
}

TEST(ListingTest, RefusesWhatDoesNotRead) {
  struct Case {
    std::string xml;
    std::string wantInError;
  };
  const Case cases[] = {
      {"", "no document element"},
      {"<R><Contents><Key>k</Key>", "start-end tags mismatch"},
      {"<R><Contents><Size>12x</Size></Contents></R>", "Size \"12x\" is not an integer"},
      {"<R><Contents><Size>99999999999999999999</Size></Contents></R>", "is not an integer"},
      {"<R><IsTruncated>maybe</IsTruncated></R>", "IsTruncated \"maybe\" is not a boolean"},
  };
  for (const Case& c : cases) {
    auto page = s3sync::parseListPage(c.xml);
    ASSERT_FALSE(page) << c.xml;
    EXPECT_NE(page.error().message().find(c.wantInError), std::string::npos) << page.error().message();
  }
}

}  // namespace
