/*
 * Implements Signature Version 4 as plain text building: s3Encode escapes bytes, canonicalQuery
 * joins the map's sorted names into encoded pairs, and Sign builds the canonical request, hashes
 * it into the string to sign, then chains HMACs from the secret through date, region, service and
 * terminator to the final signature.
 */
#include "internal/s3sync/sign.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/digest.h"

namespace s3sync {
namespace {

bool Unreserved(unsigned char c) {
  return core::IsAlnumASCII(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string_view View(const std::array<unsigned char, 32>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string s3Encode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves room for half the bytes being escaped; a longer output just grows the string.
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      // High nibble then low nibble: byte 0x2F gives "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string canonicalQuery(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query) {
    const std::string encodedName = s3Encode(name, false);
    for (const std::string& value : values) {
      // The separator goes before every pair but the first, so an empty query stays "".
      if (!out.empty()) out += '&';
      out += encodedName;
      out += '=';
      out += s3Encode(value, false);
    }
  }
  return out;
}

std::string sha256Hex(std::string_view data) { return core::HexLower(core::Sha256(data)); }

Signed Sign(const SignInput& in) {
  Signed s;
  const core::Time utc = in.time.UTC();
  s.amzDate = utc.Format("20060102T150405Z");
  // The first eight characters of amzDate, e.g. 20130524 from 20130524T000000Z.
  s.dateStamp = s.amzDate.substr(0, 8);
  s.scope = fmt::format("{}/{}/s3/aws4_request", s.dateStamp, in.region);

  const std::string canonicalHeaders =
      fmt::format("host:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n", in.host, in.payloadHash, s.amzDate);
  s.canonicalRequest = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", in.method, in.path, in.query, canonicalHeaders,
                                   kSignedHeaders, in.payloadHash);
  s.stringToSign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", s.amzDate, s.scope, sha256Hex(s.canonicalRequest));

  const std::string secret = "AWS4" + std::string(in.secretKey);
  const auto dateKey = core::HmacSha256(secret, s.dateStamp);
  // Each HMAC's 32-byte result keys the next one; View passes it as raw bytes, not hex.
  const auto regionKey = core::HmacSha256(View(dateKey), in.region);
  const auto serviceKey = core::HmacSha256(View(regionKey), "s3");
  const auto signingKey = core::HmacSha256(View(serviceKey), "aws4_request");
  s.signature = core::HexLower(core::HmacSha256(View(signingKey), s.stringToSign));

  // The credential is the access key and the scope; the secret itself never appears in the header.
  s.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", in.accessKey,
                                s.scope, kSignedHeaders, s.signature);
  return s;
}

}  // namespace s3sync
