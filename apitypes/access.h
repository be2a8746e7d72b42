#pragma once
// The source allowlist of the workspace's browser surfaces (chat, admin UI,
// portal, code and the gateway's management routes; the OpenAI API under
// /v1 and the control plane are not behind it), and the normal form of its
// entries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "wire/types.h"

namespace apitypes {

struct WorkspaceAccess {
  /// Canonical CIDR prefixes; an empty list means reachable from anywhere.
  /// Always written: absent as null, empty as [] (which clears the list).
  wire::NullableList<std::string> SourceRanges;
  std::string Revision;
  std::vector<std::string> PublicPaths;
  std::string Caller;          // the address the request came from
  bool CallerAllowed = false;  // that address is inside the list
};
WIRE_RECORD(WorkspaceAccess);

/// The canonical prefix of one allowlist entry: an address or a CIDR prefix,
/// IPv4-mapped forms turned into IPv4, host bits cleared. Refuses text that
/// is neither, a prefix open to everyone and prefixes that overlap a
/// non-public range.
core::Result<std::string> NormalizeSourceRange(std::string_view text);

/// Every entry of `ranges` through NormalizeSourceRange, in order, the
/// first error returned as it is; later duplicates of a normalised entry are
/// dropped; more than 64 entries are refused. An empty input gives an empty
/// list.
core::Result<std::vector<std::string>> NormalizeSourceRanges(const std::vector<std::string>& ranges);

}  // namespace apitypes
