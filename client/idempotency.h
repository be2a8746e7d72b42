#pragma once
// Idempotency keys of create requests: a caller's own key carried in a
// context, fresh random keys, and which requests are creates.

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace client {

/// `ctx` carrying `key` for the create requests made under it.
core::Context WithIdempotencyKey(const core::Context& ctx, std::string key);

/// The key that `ctx` carries; empty when it carries none.
std::string IdempotencyKeyFrom(const core::Context& ctx);

/// 16 bytes from the system's secure random source as 32 lower-case
/// hexadecimal digits. Fails only when that source fails.
core::Result<std::string> NewIdempotencyKey();

/// Whether `path` (up to its "?") is a create: "/v1/" followed by one
/// segment of lower-case letters and "-", or "/v1/models/import".
bool isCreatePath(std::string_view path);

}  // namespace client
