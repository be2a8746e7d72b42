#pragma once
// Inside the library: names and IDs placed into request paths, and the
// calls on one named item of a collection.

#include <string>
#include <string_view>

#include "client/client.h"
#include "core/error.h"

namespace client {

/// `name` escaped as one path segment (core::PathEscape: letters, digits and
/// "-" "." "_" "~" "$" "&" "+" ":" "=" "@" stay, every other byte becomes
/// %XX). An empty name, "." and ".." are refused with "invalid `kind` %q"
/// (`kind` such as "placement name"): each would retarget the request
/// ("DELETE /v1/model-placements/.." is "DELETE /v1/").
core::Result<std::string> pathSegment(std::string_view kind, std::string_view name);

/// The path of one item of a collection: `collection`, "/" and `name` as
/// pathSegment escapes or refuses it.
core::Result<std::string> itemPath(std::string_view collection, std::string_view kind, std::string_view name);

/// A collection of named items: its path ("/v1/adapters") and the noun of
/// its names in a refusal ("adapter name").
struct Collection {
  std::string_view path;
  std::string_view kind;

  /// The path of the item `name` (itemPath).
  core::Result<std::string> Item(std::string_view name) const { return itemPath(path, kind, name); }
  /// The path of a create that is only tried: "?dryRun=true" on the
  /// collection's.
  std::string DryRun() const { return std::string(path) + "?dryRun=true"; }
};

template <class T>
core::Result<T> Client::GetItem(const core::Context& ctx, const Collection& collection, std::string_view name) const {
  const std::string path = TRY(collection.Item(name));
  return DoAs<T>(ctx, "GET", path);
}

}  // namespace client
