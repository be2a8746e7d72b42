#pragma once
// Signature Version 4 for the S3 service, as pure functions: the percent
// encoding of paths and query components, the canonical query, and the
// signing of one request from its method, encoded path, canonical query,
// host, payload hash, time and key pair. Nothing here does I/O or reads a
// clock, so the published signing examples can be checked byte for byte.
//
// Only host, x-amz-content-sha256 and x-amz-date are signed; whatever else
// the HTTP layer adds goes unsigned.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace s3sync {

/// Query parameters: each name with its values in the order given. The map
/// keeps the names in ascending byte order of their unencoded text.
using Query = std::map<std::string, std::vector<std::string>>;

/// Percent-encodes `text` byte by byte: A-Z a-z 0-9 "-" "." "_" "~" stay,
/// "/" stays when `keepSlash` is set (paths) and is escaped otherwise
/// (query components), every other byte becomes "%XX" in upper-case hex.
/// A blank is "%20", never "+".
std::string s3Encode(std::string_view text, bool keepSlash);

/// "name=value" pairs joined with "&", names sorted, values of one name in
/// their order, both encoded with slashes escaped; "" for an empty query.
std::string canonicalQuery(const Query& query);

/// The headers signed on every request, in canonical order.
inline constexpr std::string_view kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";

/// Everything a signature depends on.
struct SignInput {
  std::string_view method;       // "GET", "PUT", "DELETE"
  std::string_view path;         // already encoded, as sent on the request line
  std::string_view query;        // canonicalQuery of the parameters, as sent
  std::string_view host;         // the Host header: host, and ":port" when the endpoint names one
  std::string_view payloadHash;  // the X-Amz-Content-Sha256 value
  core::Time time;               // converted to UTC here
  std::string_view region;       // already defaulted by the caller
  std::string_view accessKey;
  std::string_view secretKey;
};

/// The signature of one request and the steps that lead to it.
struct Signed {
  std::string amzDate;           // X-Amz-Date: 20130524T000000Z
  std::string dateStamp;         // 20130524
  std::string scope;             // 20130524/us-east-1/s3/aws4_request
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;         // 64 lower-case hex digits
  std::string authorization;     // the Authorization header's value
};

/// Signs one request. The signing key is derived anew from the secret on
/// every call.
Signed Sign(const SignInput& in);

/// The lower-case hexadecimal SHA-256 of `data` (64 characters).
std::string sha256Hex(std::string_view data);

/// The payload hash of a request without a body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
/// The payload hash of an upload whose body is not hashed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

}  // namespace s3sync
