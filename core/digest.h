#pragma once
// Message digests (SHA-256, SHA-1, MD5), HMAC-SHA-256, their usual text
// forms (lower-case hex, Base64 standard and URL-safe) and bytes from the
// kernel's secure random source.
//
// The digests are OpenSSL's, linked from its static archive through the
// low-level interfaces only: a program that never hashes maps no libcrypto,
// and one that does pays no provider or configuration loading. Nothing here
// can fail but RandomBytes.
//
//   core::Sha256Stream s;
//   s.Update(chunk1);
//   s.Update(chunk2);
//   std::string hex = core::HexLower(s.Finish());

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

using Sha256Digest = std::array<unsigned char, 32>;
using Sha1Digest = std::array<unsigned char, 20>;
using Md5Digest = std::array<unsigned char, 16>;

Sha256Digest Sha256(std::string_view data);
Sha1Digest Sha1(std::string_view data);
Md5Digest Md5(std::string_view data);

/// HMAC-SHA-256 of `data` under `key` (a key of any length).
Sha256Digest HmacSha256(std::string_view key, std::string_view data);

/// SHA-256 of data fed in pieces. Finish returns the digest of everything
/// fed since construction (or the previous Finish) and starts over.
class Sha256Stream {
 public:
  Sha256Stream();
  void Update(std::string_view data);
  Sha256Digest Finish();

 private:
  alignas(8) unsigned char state_[112];  // OpenSSL's SHA256_CTX, kept opaque to callers
};

/// MD5 of data fed in pieces; Finish as for Sha256Stream.
class Md5Stream {
 public:
  Md5Stream();
  void Update(std::string_view data);
  Md5Digest Finish();

 private:
  alignas(8) unsigned char state_[96];  // OpenSSL's MD5_CTX
};

/// `bytes` as lower-case hexadecimal, two digits a byte.
std::string HexLower(std::span<const unsigned char> bytes);
std::string HexLower(std::string_view bytes);

/// `bytes` in standard Base64 (RFC 4648 section 4: "+", "/", "=" padding).
std::string Base64Std(std::span<const unsigned char> bytes);
std::string Base64Std(std::string_view bytes);

/// `bytes` in URL-safe Base64 (RFC 4648 section 5: "-", "_"), with "="
/// padding to a multiple of four characters when `pad`.
std::string Base64Url(std::span<const unsigned char> bytes, bool pad);
std::string Base64Url(std::string_view bytes, bool pad);

/// `n` bytes from getrandom(2). Fails only when the kernel's source does
/// (an old kernel without the call, or a seccomp filter refusing it), with
/// "secure random source: <reason>".
Result<std::string> RandomBytes(size_t n);

}  // namespace core
