#pragma once
// The query of a request: the request for one page of a cursor-paged
// collection (ListOptions) and its query, the join of a path and a query
// (withQuery), and the builders that the endpoint methods fill a query with.
//
// The generic fetch of one page and the walk over every page are in
// client/paging.h; the one-page methods of Client in page.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/url.h"

namespace client {

/// The request for one page. The zero value asks for the first page at the
/// server's default size with no filters.
struct ListOptions {
  int Limit = 0;           // sent only when above 0
  std::string Cursor;      // the previous page's nextCursor; sent only when set
  core::QueryValues Filters;  // further query parameters; empty texts are not sent
};

/// The query of one page request: the non-empty filter values, then "limit"
/// and "cursor" replacing whatever a filter of that name put there.
core::QueryValues query(const ListOptions& options);

/// `path` with the encoded `values` appended after "?", or after "&" when
/// the path already has a query; `path` unchanged when there are none.
std::string withQuery(std::string_view path, const core::QueryValues& values);

/// The query builders of the endpoint methods: each sets `key` to one value,
/// replacing what was there, and leaves `values` as it was when there is
/// nothing to say (an empty `text`, a `number` of 0 or less, a switch that is
/// off, which goes out as "true" when on).
void putText(core::QueryValues& values, std::string_view key, std::string_view text);
void putPositive(core::QueryValues& values, std::string_view key, int64_t number);
void putSwitch(core::QueryValues& values, std::string_view key, bool on);

}  // namespace client
