#pragma once
// Inside the library: names and IDs placed into request paths.

#include <string>
#include <string_view>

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

}  // namespace client
