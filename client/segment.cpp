/*
 * Builds the per-item request paths that each collection's get and delete calls share. A name is
 * escaped as one path segment, or refused before any request goes out.
 */
#include "client/segment.h"

#include "core/quote.h"
#include "core/url.h"

namespace client {

core::Result<std::string> pathSegment(std::string_view kind, std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return core::Fail("invalid " + std::string(kind) + " " + core::Quote(name));
  }
  return core::PathEscape(name);
}

core::Result<std::string> itemPath(std::string_view collection, std::string_view kind, std::string_view name) {
  // TRY passes pathSegment's refusal through unchanged, so no partial path is ever returned.
  return std::string(collection) + "/" + TRY(pathSegment(kind, name));
}

core::Status Client::DeleteItem(const core::Context& ctx, const Collection& collection, std::string_view name) const {
  // DeleteItem refuses names the same way GetItem does, so a bad name never reaches the server.
  const std::string path = TRY(collection.Item(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
