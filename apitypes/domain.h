#pragma once
// Custom domains of the tenant bound to the workspace, the page record the
// domain commands print, and the normal form and checks of a host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct Domain {
  std::string Host;
  std::vector<std::string> Products;  // inference (the default), portal, chat, code
  std::string Target;                 // the CNAME target to set at the tenant's DNS
  std::vector<std::string> Records;   // the DNS records to set
  bool Verified = false;              // the CNAME resolves and the host is served
  std::optional<core::Time> VerifiedAt;
  std::optional<core::Time> CheckedAt;
  std::vector<std::string> Hosts;  // the hosts served for the products
  std::string Problem;             // what keeps it from being served
  std::string Note;
};
WIRE_RECORD(Domain);

/// One page of domains. Unlike the other page records its YAML keys are the
/// lower-cased field names (items, nextcursor, hasmore), all always written.
struct DomainList {
  std::vector<Domain> Items;
  std::string NextCursor;
  bool HasMore = false;
};
WIRE_RECORD(DomainList);

/// `host` without surrounding white space, lower-cased, one trailing "."
/// dropped.
std::string NormalizeDomainHost(std::string_view host);

/// Checks the host and products of `domain` before it is bound: a DNS name
/// of at least three labels and products out of inference, portal, chat
/// and code, none twice.
core::Status Validate(const Domain& domain);

}  // namespace apitypes
