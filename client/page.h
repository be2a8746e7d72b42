#pragma once
// Cursor paging: the request for one page and its query.
//
// The walk over every page and the generic one-page fetch used by the
// endpoint methods are in client/paging.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/url.h"
#include "wire/json.h"

namespace client {

/// The request for one page. The zero value asks for the first page at the
/// server's default size with no filters.
struct ListOptions {
  int Limit = 0;           // sent only when above 0
  std::string Cursor;      // the previous page's nextCursor; sent only when set
  core::QueryValues Filters;  // further query parameters; empty texts are not sent
};

/// One page of a walk as it came, before its items are read: the body,
/// parsed once (an empty body is an empty page and is not parsed).
struct pageBody {
  size_t number = 0;  // the page's place in the walk, from 0
  std::string body;
  wire::ParsedJSON parsed;
};

/// `page` read into `into`, as the client reads every answer (leniently; an
/// empty body leaves `into` as it is).
template <class Record>
core::Status readPage(const pageBody& page, Record& into) {
  if (page.body.empty()) return core::Ok();
  return wire::FromParsedJSON(page.parsed, into);
}

/// The taker of a walk that hands on pages before their items are read
/// (walkPageBodies in client/paging.h): it reads each page's items, now or
/// on a thread of its own, and calls `abort` as soon as one fails to read.
using PageTake = std::function<void(std::unique_ptr<pageBody>& page, const std::function<void()>& abort)>;
/// Waits until the items of page `number` are read; the outcome.
using PageSettle = std::function<core::Status(size_t number)>;

/// Gives the whole pages of freed heap memory back to the system (glibc's
/// malloc_trim; nothing elsewhere). The walk over every page calls it as it
/// frees each page of records.
void releaseFreedMemory();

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
