// Custom domains bound to the workspace. Hosts go into paths in their
// normal form, so "AI.Example.com." and "ai.example.com" name one domain.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"
#include "core/quote.h"

namespace client {
namespace {

constexpr std::string_view kDomains = "/v1/domains";

// The path of `host` in its normal form. A host refused there is quoted as
// the caller gave it: " .. " normalises to ".".
core::Result<std::string> domainPath(std::string_view host) {
  auto segment = pathSegment("domain host", apitypes::NormalizeDomainHost(host));
  if (!segment) return core::Fail("invalid domain host " + core::Quote(host));
  return std::string(kDomains) + "/" + *segment;
}

}  // namespace

core::Result<std::vector<apitypes::Domain>> Client::ListDomains(const core::Context& ctx) const {
  return listAll<apitypes::Domain>(ctx, *this, kDomains);
}

core::Result<apitypes::Domain> Client::GetDomain(const core::Context& ctx, std::string_view host) const {
  const std::string path = TRY(domainPath(host));
  return DoAs<apitypes::Domain>(ctx, "GET", path);
}

core::Result<apitypes::Domain> Client::BindDomain(const core::Context& ctx, const apitypes::Domain& domain) const {
  // Only the host and the products are the caller's to set; the rest is the
  // server's report and is not sent back.
  const std::string path = TRY(domainPath(domain.Host));
  apitypes::Domain binding;
  binding.Host = apitypes::NormalizeDomainHost(domain.Host);
  binding.Products = domain.Products;
  return DoAs<apitypes::Domain>(ctx, "PUT", path, &binding);
}

core::Status Client::UnbindDomain(const core::Context& ctx, std::string_view host) const {
  const std::string path = TRY(domainPath(host));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
