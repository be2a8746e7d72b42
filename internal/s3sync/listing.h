#pragma once
// One page of a ListObjectsV2 answer, read from its XML body.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace s3sync {

/// One listed object. The ETag is without the double quotes that surround
/// it in the answer.
struct Object {
  std::string Key;
  int64_t Size = 0;
  std::string ETag;
};

/// What a listing reads of one page.
struct ListPage {
  bool IsTruncated = false;
  std::string NextContinuationToken;
  std::vector<Object> Contents;
};

/// Reads a ListObjectsV2 body: the elements IsTruncated,
/// NextContinuationToken and each Contents (its Key, Size and ETag) below
/// whatever root element the document has; all other elements are ignored.
/// Fails on XML that does not parse, a Size that is no 64-bit integer and an
/// IsTruncated that is no boolean.
core::Result<ListPage> parseListPage(std::string_view xml);

}  // namespace s3sync
