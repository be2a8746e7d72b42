#include "client/idempotency.h"

#include <re2/re2.h>

#include "core/digest.h"

namespace client {
namespace {

// Compared by address; the value stored is the key text.
const core::ContextKey<std::string> kIdempotencyKey;

// Compiled by the first create check, not at start: commands that send no
// request do not pay for it.
const RE2& CreatePathPattern() {
  static const RE2 pattern("^/v1/[a-z-]+$");
  return pattern;
}

}  // namespace

core::Context WithIdempotencyKey(const core::Context& ctx, std::string key) {
  return core::WithValue(ctx, kIdempotencyKey, std::move(key));
}

std::string IdempotencyKeyFrom(const core::Context& ctx) {
  const std::string* key = ctx.Value(kIdempotencyKey);
  return key != nullptr ? *key : std::string();
}

core::Result<std::string> NewIdempotencyKey() {
  auto bytes = core::RandomBytes(16);
  if (!bytes) return core::Fail("idempotency key: the secure random source failed");
  return core::HexLower(*bytes);
}

bool isCreatePath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path == "/v1/models/import") return true;
  return RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), CreatePathPattern());
}

}  // namespace client
