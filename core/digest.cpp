#include "core/digest.h"

// OpenSSL 3 marks the low-level digest interfaces deprecated in favour of
// EVP. They are used on purpose: EVP (and OpenSSL 3's one-shot SHA256() and
// MD5(), which go through it) fetches implementations from providers, which
// drags most of libcrypto into a static link and reads the OpenSSL
// configuration at first use; the block functions below need neither.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/os_error.h"

namespace core {
namespace {

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8);
static_assert(sizeof(MD5_CTX) <= 96 && alignof(MD5_CTX) <= 8);

template <class Ctx>
Ctx* As(unsigned char* state) {
  return std::launder(reinterpret_cast<Ctx*>(state));
}

// The digest of what `ctx` took, and `ctx` begun again for the next data.
template <class Digest, class Ctx>
Digest FinishAndRestart(Ctx* ctx, int (*final)(unsigned char*, Ctx*), int (*init)(Ctx*)) {
  Digest out;
  final(out.data(), ctx);
  init(ctx);
  return out;
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::span<const unsigned char> Bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string Base64(std::span<const unsigned char> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 0) return out;
  const unsigned v = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

Sha256Stream::Sha256Stream() { SHA256_Init(As<SHA256_CTX>(state_)); }

void Sha256Stream::Update(std::string_view data) { SHA256_Update(As<SHA256_CTX>(state_), data.data(), data.size()); }

Sha256Digest Sha256Stream::Finish() {
  return FinishAndRestart<Sha256Digest>(As<SHA256_CTX>(state_), SHA256_Final, SHA256_Init);
}

Md5Stream::Md5Stream() { MD5_Init(As<MD5_CTX>(state_)); }

void Md5Stream::Update(std::string_view data) { MD5_Update(As<MD5_CTX>(state_), data.data(), data.size()); }

Md5Digest Md5Stream::Finish() { return FinishAndRestart<Md5Digest>(As<MD5_CTX>(state_), MD5_Final, MD5_Init); }

Sha256Digest Sha256(std::string_view data) {
  Sha256Stream s;
  s.Update(data);
  return s.Finish();
}

Md5Digest Md5(std::string_view data) {
  Md5Stream s;
  s.Update(data);
  return s.Finish();
}

Sha1Digest Sha1(std::string_view data) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, data.data(), data.size());
  Sha1Digest out;
  SHA1_Final(out.data(), &ctx);
  return out;
}

// RFC 2104 over SHA-256 (block size 64): H((K ^ opad) || H((K ^ ipad) || data)),
// a key longer than a block replaced by its digest.
Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  constexpr size_t kBlock = 64;
  unsigned char block[kBlock] = {};
  if (key.size() > kBlock) {
    const Sha256Digest k = Sha256(key);
    std::memcpy(block, k.data(), k.size());
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  Sha256Stream inner;
  inner.Update(std::string_view(reinterpret_cast<const char*>(pad), kBlock));
  inner.Update(data);
  const Sha256Digest innerSum = inner.Finish();
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  Sha256Stream outer;
  outer.Update(std::string_view(reinterpret_cast<const char*>(pad), kBlock));
  outer.Update(std::string_view(reinterpret_cast<const char*>(innerSum.data()), innerSum.size()));
  // The key's traces on the stack: the block and the pads derive from it.
  explicit_bzero(block, sizeof block);
  explicit_bzero(pad, sizeof pad);
  return outer.Finish();
}

std::string HexLower(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0f];
  }
  return out;
}
std::string HexLower(std::string_view bytes) { return HexLower(Bytes(bytes)); }

std::string Base64Std(std::span<const unsigned char> bytes) { return Base64(bytes, kBase64Std, true); }
std::string Base64Std(std::string_view bytes) { return Base64Std(Bytes(bytes)); }

std::string Base64Url(std::span<const unsigned char> bytes, bool pad) { return Base64(bytes, kBase64Url, pad); }
std::string Base64Url(std::string_view bytes, bool pad) { return Base64Url(Bytes(bytes), pad); }

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    // Blocks only until the kernel's pool is first initialised, early in boot.
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      explicit_bzero(out.data(), got);
      return Fail(std::string("secure random source: ") + ErrnoReason(err));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

}  // namespace core
