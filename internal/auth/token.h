#pragma once
// Platform API tokens as the server side knows them: a fixed prefix and 32
// random bytes, stored on the server only as their SHA-256 hash.

#include <string>
#include <string_view>

namespace auth {

/// The prefix of every platform API token, shared with the server side.
inline constexpr std::string_view kTokenPrefix = "hvat_";

/// SHA-256 over the bytes of the whole token text (prefix included), as 64
/// lower-case hexadecimal digits: what the server stores and compares.
std::string HashToken(std::string_view token);

}  // namespace auth
