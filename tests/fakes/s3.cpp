/*
 * Serves a local fake S3 bucket over cpp-httplib, with path-style addressing only. Serve turns
 * each request into an S3Request with its hashes, checks its Signature Version 4 signature and
 * payload hash, logs it, and then answers 400 or 403 or passes it to Handle. Handle splits the
 * path into bucket and key and lets injected rules fail, delay or hang the request. It then
 * dispatches to Bucket (listing, location, multi-delete) or to Object (put, get, delete, copy,
 * multipart). Objects, uploads, rules, the log and the in-flight counts all sit under mu_, and cv_
 * wakes both log waiters and delayed or hung requests.
 */
#include "tests/fakes/s3.h"

// Implementation details: cpp-httplib serves every method through one
// function; PUT bodies arrive through a content reader, hashed (SHA-256
// for the payload check, MD5 for the ETag) while they stream in, so that a
// large upload is never held unless the fake keeps bodies. Requests are
// logged before anything else, so that waiters see them at once.
//
// The signature check is written from the published algorithm and shares
// nothing with the client's signer but the hash functions, so that the two
// check each other.

#include <signal.h>

#include <httplib.h>

#include <algorithm>
#include <cstdlib>

#include "core/ascii.h"
#include "core/digest.h"
#include "core/scope_exit.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/thread_per_task.h"

namespace fakes {
namespace {


// Header names compare without regard to ASCII case, as HTTP field names do.
bool EqualFold(std::string_view a, std::string_view b) { return core::ToLowerASCII(a) == core::ToLowerASCII(b); }

std::string Sha256Hex(std::string_view data) { return core::HexLower(core::Sha256(data)); }

// Returns the raw 32 bytes rather than hex, because the key derivation below feeds each MAC in as
// the next key; only the final signature is hex-encoded.
std::string Hmac(std::string_view key, std::string_view data) {
  const core::Sha256Digest mac = core::HmacSha256(key, data);
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

// Percent escapes decoded; nullopt for a malformed one. "+" stays "+".
std::optional<std::string> PercentDecode(std::string_view s) {
  // For example, "a%2Fb" gives "a/b", and "%4" at the end or "%zz" gives nullopt.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the '%': for "%4", i + 2 equals the size, so it is rejected.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = core::HexDigitValue(s[i + 1]), lo = core::HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F": 2 * 16 + 15 = 47, which is '/'.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The URI encoding of S3's canonical request.
std::string UriEncode(std::string_view s, bool slash) {
  // Only unreserved characters pass; anything else, byte by byte, becomes %XX in upper-case hex. A
  // space becomes "%20", and '/' stays only when `slash` is set, as it is for the path.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || (slash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble first: a space (0x20) gives '2' and then '0'.
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Strips only spaces and tabs, the blanks that header values are canonicalized around.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Trimmed, inner runs of blanks made one blank.
std::string CanonicalValue(std::string_view v) {
  // For example, "  a \t  b  " gives "a b".
  v = Trim(v);
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only before the next non-blank character, so trailing runs vanish without
    // a check of their own.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty string gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // The last piece runs to the end of the string when no separator follows.
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Escapes the five characters XML predefines, so keys and messages can go inside element text or
// attribute values.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ErrorXml(std::string_view code, std::string_view message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + XmlEscape(code) + "</Code><Message>" +
         XmlEscape(message) + "</Message></Error>";
}

// The query parameters of a raw query, decoded; nullopt for a bad escape.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view raw) {
  // An empty query gives no parameters.
  std::vector<std::pair<std::string, std::string>> out;
  if (raw.empty()) return out;
  for (std::string_view piece : Split(raw, '&')) {
    // Empty pieces, as in "a=1&&b=2", are skipped.
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto name = PercentDecode(piece.substr(0, eq));
    // A name without '=' gets an empty value, so "?uploads" gives ("uploads", ""). Order and
    // duplicates are kept.
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Checks the Signature Version 4 Authorization header of `r`; "" when it
// holds, else the reason.
std::string CheckSignature(const S3Request& r, const S3::Options& o) {
  // Header returns "" when the header is missing, so a request without an Authorization header
  // fails the prefix test.
  const std::string auth = r.Header("Authorization");
  constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256 ";
  if (!auth.starts_with(kAlgorithm)) return "no AWS4-HMAC-SHA256 Authorization header";
  std::string credential, signedHeaders, signature;
  // The parts after the algorithm are split on ',' and trimmed. Unknown names are ignored, and a
  // repeated name keeps its last value.
  for (std::string_view part : Split(std::string_view(auth).substr(kAlgorithm.size()), ',')) {
    part = Trim(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) return "malformed Authorization part " + std::string(part);
    std::string_view name = part.substr(0, eq), value = part.substr(eq + 1);
    if (name == "Credential") credential = value;
    if (name == "SignedHeaders") signedHeaders = value;
    if (name == "Signature") signature = value;
  }
  // A credential has the form ACCESSKEY/DATE/REGION/s3/aws4_request, five parts in all; the date
  // part is checked only against X-Amz-Date.
  const auto scope = Split(credential, '/');
  if (scope.size() != 5) return "malformed Credential " + credential;
  if (scope[0] != o.accessKey) return "unknown access key " + std::string(scope[0]);
  if (scope[2] != o.region) return "wrong region " + std::string(scope[2]);
  if (scope[3] != "s3" || scope[4] != "aws4_request") return "wrong service or terminator";
  const std::string amzDate = r.Header("X-Amz-Date");
  // The basic timestamp form is 16 characters, and its first 8 must equal the scope date.
  if (amzDate.size() != 16 || amzDate.substr(0, 8) != scope[1]) return "X-Amz-Date does not match the scope date";
  const std::string payloadHash = r.Header("X-Amz-Content-Sha256");
  if (payloadHash.empty()) return "no X-Amz-Content-Sha256 header";

  const auto names = Split(signedHeaders, ';');
  bool hostSigned = false, hashSigned = false;
  std::string canonicalHeaders;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    // A missing SignedHeaders splits into one empty name, so it is refused here.
    if (name.empty() || core::ToLowerASCII(name) != name) return "signed header names must be lower case";
    // The test is strict, so a name listed twice counts as unsorted.
    if (i > 0 && !(names[i - 1] < name)) return "signed headers not sorted";
    if (name == "host") hostSigned = true;
    if (name == "x-amz-content-sha256") hashSigned = true;
    std::string values;
    bool found = false;
    // Repeated headers of one name are joined with ',' in the order received, each value
    // canonicalized first.
    for (const auto& [n, v] : r.headers) {
      if (!EqualFold(n, name)) continue;
      if (found) values += ',';
      values += CanonicalValue(v);
      found = true;
    }
    if (!found) return "signed header " + std::string(name) + " is missing";
    canonicalHeaders += std::string(name) + ":" + values + "\n";
  }
  if (!hostSigned || !hashSigned) return "host and x-amz-content-sha256 must be signed";

  // The path is decoded here and encoded again in the canonical request, so equivalent escapes
  // agree: "%7E" and '~' both canonicalize to '~'.
  auto path = PercentDecode(r.path);
  if (!path) return "malformed escape in the path";
  auto params = ParseQuery(r.query);
  if (!params) return "malformed escape in the query";
  std::vector<std::pair<std::string, std::string>> encoded;
  // Names and values are encoded with '/' escaped, then sorted by name and then by value. A
  // parameter without a value appears as "name=".
  for (const auto& [n, v] : *params) encoded.emplace_back(UriEncode(n, false), UriEncode(v, false));
  std::sort(encoded.begin(), encoded.end());
  std::string query;
  for (const auto& [n, v] : encoded) {
    if (!query.empty()) query += '&';
    query += n + "=" + v;
  }

  // The lines are the method, the path, the query, the header block (each header ending in a
  // newline, then a blank line), the signed names, and the payload hash as sent, which may be
  // UNSIGNED-PAYLOAD.
  const std::string canonicalRequest = r.method + "\n" + UriEncode(*path, true) + "\n" + query + "\n" +
                                       canonicalHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  // The text after the first '/' of the credential is the scope DATE/REGION/s3/aws4_request.
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + credential.substr(credential.find('/') + 1) +
                                   "\n" + Sha256Hex(canonicalRequest);
  // The signing key chains HMACs: the secret key with "AWS4" put in front, then the date, the
  // region, the service and the terminator.
  std::string key = Hmac("AWS4" + o.secretKey, scope[1]);
  key = Hmac(key, scope[2]);
  key = Hmac(key, scope[3]);
  key = Hmac(key, scope[4]);
  const std::string expected = core::HexLower(Hmac(key, stringToSign));
  // The canonical request goes into the reason, so a failing test shows exactly what the server
  // hashed.
  if (signature != expected) return "signature does not match; canonical request:\n" + canonicalRequest;
  return "";
}

// Upper-case hex fails this test, so Serve then reports such a payload hash as not supported.
bool IsHexHash(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), core::IsLowerHexDigitASCII);
}

// A continuation token names the key a listing goes on from (inclusive).
std::string TokenFor(const std::string& startAt) { return "t" + core::HexLower(startAt); }

std::optional<std::string> StartOfToken(std::string_view token) {
  // A valid token is 't' followed by hex pairs, so its length is odd; "t" alone decodes to the
  // empty key.
  if (token.empty() || token[0] != 't' || token.size() % 2 != 1) return std::nullopt;
  std::string key;
  for (size_t i = 1; i < token.size(); i += 2) {
    // token[i + 1] always exists, because the odd length leaves a full pair after each i.
    const int hi = core::HexDigitValue(token[i]), lo = core::HexDigitValue(token[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key += static_cast<char>(hi * 16 + lo);
  }
  return key;
}

// The least key after every key that begins with `prefix`; nullopt when
// there is none (a prefix of 0xff bytes only).
std::optional<std::string> PastPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  // The trailing 0xff bytes are dropped, then the last remaining byte goes up by one: "a/" gives
  // "a0", and "ab\xff" gives "ac".
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The least key after `key`.
std::string After(const std::string& key) { return key + '\0'; }

// Decodes the five named entities and numeric ones; a numeric value is cut down to one char. An
// unknown entity stays literal, and an '&' with no ';' after it copies the rest as it is.
std::string XmlUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t end = s.find(';', i);
    if (end == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    const std::string_view entity = s.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.starts_with("#x")) out += static_cast<char>(std::strtol(std::string(entity.substr(2)).c_str(), nullptr, 16));
    else if (entity.starts_with("#")) out += static_cast<char>(std::strtol(std::string(entity.substr(1)).c_str(), nullptr, 10));
    else out += s.substr(i, end - i + 1);
    i = end;
  }
  return out;
}

// The texts of every element `name` in `xml` (not nested in one another),
// as they stand (not unescaped).
std::vector<std::string_view> Elements(std::string_view xml, std::string_view name) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
  size_t at = 0;
  for (;;) {
    at = xml.find(open, at);
    if (at == std::string_view::npos) return out;
    const size_t after = at + open.size();
    // The name must be followed by '>' or a space, so "<Keys>" does not match Key. A self-closing
    // element is passed over.
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) {
      at = after;
      continue;
    }
    // The element text starts after the '>' that closes the opening tag, with any attributes
    // skipped.
    const size_t start = xml.find('>', after);
    if (start == std::string_view::npos) return out;
    // The text ends at the first matching closing tag, which is why nested elements of one name
    // are not handled.
    const size_t end = xml.find(close, start);
    if (end == std::string_view::npos) return out;
    out.push_back(xml.substr(start + 1, end - start - 1));
    at = end + close.size();
  }
}

std::string Unquoted(std::string text) {
  // Clients may send part ETags with or without quotes: "\"abc\"" gives abc.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// The 16 bytes of an MD5 in hex.
std::string Md5Bytes(std::string_view hex) {
  std::string out;
  // Turns each pair of hex digits into one byte; an odd trailing digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(core::HexDigitValue(hex[i]) * 16 + core::HexDigitValue(hex[i + 1]));
  }
  return out;
}

// The upload time of an object, to the millisecond as Ceph keeps it.
core::Time StoredNow() {
  const core::Time now = core::Time::Now();
  // Cuts nanoseconds down to whole milliseconds (123456789 becomes 123000000), so the time a
  // listing prints with .000Z precision matches the stored one.
  return core::Time::FromUnix(now.Unix(), now.Nanosecond() / 1000000 * 1000000);
}

// The millisecond form written in listings and copy results; HttpTime is the RFC 1123 form used
// for Last-Modified.
std::string ListingTime(const core::Time& t) { return t.UTC().Format("2006-01-02T15:04:05.000Z"); }
std::string HttpTime(const core::Time& t) { return t.UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT"); }

// A part is at least 5 MiB, except the last one of an upload.
constexpr int64_t kMinPartSize = int64_t{5} << 20;
// The highest part number accepted.
constexpr int kMaxParts = 10000;

}  // namespace

// Returns the first value whose name matches in any case. A missing header and an empty one both
// give "", and HasHeader tells them apart.
std::string S3Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return "";
}

bool S3Request::HasHeader(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return true;
  }
  return false;
}

// The headers as sent: the signature covers them so.
struct S3::Server {
  HttpServer http{HttpServer::HeaderValues::AsSent};
};

S3::S3() : S3(Options{}) {}

S3::S3(Options options) : options_(std::move(options)), server_(std::make_unique<Server>()) {
  // SIGPIPE is ignored once for the whole process, so a write to a client that has gone away
  // returns an error instead of killing the test.
  static std::once_flag ignoreSigpipe;
  std::call_once(ignoreSigpipe, [] { signal(SIGPIPE, SIG_IGN); });

  auto& http = server_->http;
  // A thread per task lets a hung or delayed request wait without holding back the others, and
  // lets MaxInFlight see how parallel the client really is.
  http.new_task_queue = [] { return new ThreadPerTask(); };
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1000000);
  // Bodies up to 8 GiB are let through.
  http.set_payload_max_length(static_cast<size_t>(8) << 30);
  // GET and DELETE read their body from req.body; PUT, POST and PATCH go through a content reader,
  // so bodies stream into the hashes.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { Serve(&req, &res, nullptr); };
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Serve(&req, &res, &reader);
  };
  http.Get(".*", plain);
  http.Delete(".*", plain);
  http.Put(".*", reading);
  http.Post(".*", reading);
  http.Patch(".*", reading);

  // Binding to loopback on a port the system picks; a failed bind gives a port of 0 or less.
  port_ = http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();  // a test cannot go on without its server
  // The server listens on its own thread, and the loop below waits until it runs, so URL() can be
  // used as soon as the constructor returns.
  thread_ = std::thread([this] { server_->http.listen_after_bind(); });
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

S3::~S3() {
  {
    std::lock_guard lock(mu_);
    // Setting stopping_ and waking cv_ before Stop releases every request waiting in ApplyRules on
    // a delay or a hang, so the join can finish.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->http.Stop();
  thread_.join();
}

std::string S3::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void S3::Put(const std::string& key, std::string body) {
  // The ETag is the MD5 of the body, computed before the lock is taken.
  const std::string etag = core::HexLower(core::Md5(body));
  std::lock_guard lock(mu_);
  S3Object& o = objects_[key];
  // The object is reset first, so an overwritten key keeps no old content type or metadata.
  o = S3Object{};
  o.size = static_cast<int64_t>(body.size());
  o.etag = etag;
  o.body = std::move(body);
  o.modified = StoredNow();
}

void S3::PutWithETag(const std::string& key, int64_t size, std::string etag) {
  std::lock_guard lock(mu_);
  // Keeps no body: a GET or HEAD of it sends the given size as Content-Length and the given ETag
  // without any bytes.
  objects_[key] = S3Object{.body = "", .size = size, .etag = std::move(etag), .modified = StoredNow()};
}

// Returns a copy taken under the lock.
std::optional<S3Object> S3::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> S3::Keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  // Keys come out in map order, which is byte order.
  for (const auto& [k, o] : objects_) keys.push_back(k);
  return keys;
}

// Counts uploads that were initiated but neither completed nor aborted.
size_t S3::OpenUploads() const {
  std::lock_guard lock(mu_);
  return uploads_.size();
}

// Counts every map entry a listing visited, including one that ended a full page; a common prefix
// costs one step, because its other keys are skipped in a single seek.
size_t S3::ListingSteps() const {
  std::lock_guard lock(mu_);
  return listingSteps_;
}

void S3::Fail(std::string method, std::string key, int status, std::string body, int times) {
  std::lock_guard lock(mu_);
  // method and key may be "*". With times 2, the first two matching requests get the failure and
  // the rule is gone by the third; with times of 0 or less the rule stays for good.
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .status = status, .body = std::move(body),
                        .times = times});
}

void S3::Delay(std::string method, std::string key, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  // It has no status, so it never fails a request and is never removed; the delays of all matching
  // rules add up.
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .times = -1, .delay = delay});
}

void S3::Hang(std::string method, std::string key) {
  std::lock_guard lock(mu_);
  // A hung request waits until Release or until the server stops.
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .times = -1, .hang = true});
}

void S3::Release() {
  {
    std::lock_guard lock(mu_);
    // Once set, released_ is never cleared in this code, so every hang rule, now or later, passes
    // at once.
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<S3Request> S3::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

size_t S3::Count() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

size_t S3::Count(std::string_view method) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const S3Request& r) { return r.method == method; }));
}

size_t S3::SignatureFailures() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [](const S3Request& r) { return !r.signatureOK; }));
}

size_t S3::MaxInFlight() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}

// True once the log holds n requests within the timeout. Serve wakes cv_ after each logged
// request, and ClearLog makes n count from the clear.
bool S3::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void S3::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void S3::Serve(const void* request, void* response, const void* reader) {
  // Casts back to the httplib types that the constructor's handlers pass; reader is null for GET
  // and DELETE.
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);

  {
    std::lock_guard lock(mu_);
    // inFlight_ counts the requests being served, and maxInFlight_ keeps its highest value; the
    // ScopeExit below takes one off on every return path.
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
  }
  core::ScopeExit leave([this] {
    std::lock_guard lock(mu_);
    --inFlight_;
  });

  S3Request r;
  r.method = req.method;
  r.target = req.target;
  // Splits the target at the first '?'. The path stays escaped, as the signature check needs it.
  const size_t q = req.target.find('?');
  r.path = req.target.substr(0, q);
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
    // These are connection details that httplib lists among the headers; they are kept out of the
    // log and out of signed-header matching.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    r.headers.emplace_back(n, v);
  }
  r.remotePort = req.remote_port;

  // The body, hashed while it streams in.
  std::string body;
  core::Sha256Stream sha;
  core::Md5Stream md5;
  int64_t size = 0;
  auto take = [&](const char* data, size_t n) {
    sha.Update(std::string_view(data, n));
    md5.Update(std::string_view(data, n));
    size += static_cast<int64_t>(n);
    // POST bodies are always kept, because the delete and complete-upload handlers parse their
    // XML. Other bodies are kept only when keepBodies is set.
    if (options_.keepBodies || req.method == "POST") body.append(data, n);
    // Returning true tells the reader to go on.
    return true;
  };
  if (reader != nullptr) {
    // The reader reports false when the body stops short, and that leads to the IncompleteBody
    // answer below.
    r.bodyComplete = (*static_cast<const httplib::ContentReader*>(reader))(take);
  } else if (!req.body.empty()) {
    take(req.body.data(), req.body.size());
  }
  r.bodySize = size;
  const std::string bodySha = core::HexLower(sha.Finish());
  const std::string bodyMd5 = core::HexLower(md5.Finish());

  r.signatureProblem = CheckSignature(r, options_);
  const std::string payloadHash = r.Header("X-Amz-Content-Sha256");
  // These checks run only while the signature holds, so the first problem found is the one
  // reported. A hex payload hash must equal the SHA-256 of the body actually received.
  if (r.signatureProblem.empty() && IsHexHash(payloadHash) && payloadHash != bodySha) {
    r.signatureProblem = "X-Amz-Content-Sha256 does not match the body";
  }
  // Other than a hex hash, only UNSIGNED-PAYLOAD is accepted.
  if (r.signatureProblem.empty() && !IsHexHash(payloadHash) && payloadHash != "UNSIGNED-PAYLOAD") {
    r.signatureProblem = "payload hash " + payloadHash + " is not supported here";
  }
  r.signatureOK = r.signatureProblem.empty();
  {
    std::lock_guard lock(mu_);
    log_.push_back(r);
  }
  cv_.notify_all();

  Answer a;
  // A short body wins over a bad signature, and neither reaches Handle, so no state changes.
  if (!r.bodyComplete) {
    // What S3 answers, if the client still listens; nothing is stored.
    a.status = 400;
    a.body = ErrorXml("IncompleteBody", "You did not provide the number of bytes specified by the Content-Length");
  } else if (!r.signatureOK) {
    a.status = 403;
    a.body = ErrorXml("SignatureDoesNotMatch", r.signatureProblem);
  } else {
    a = Handle(r, body, bodyMd5);
  }
  res.status = a.status;
  for (const auto& [n, v] : a.headers) res.set_header(n, v);
  // Content is set only when there is a body, so a HEAD answer keeps the Content-Length that
  // Object put in its headers.
  if (!a.body.empty()) res.set_content(a.body, a.contentType);
}

std::optional<S3::Answer> S3::ApplyRules(const S3Request& r, const std::string& key) {
  std::unique_lock lock(mu_);
  std::chrono::milliseconds delay{0};
  bool hang = false;
  std::optional<Answer> failure;
  // Every matching rule adds its delay and its hang, but only the first matching rule with a
  // status supplies the failure, and only that rule loses one of its times.
  for (auto it = rules_.begin(); it != rules_.end();) {
    Rule& rule = *it;
    if ((rule.method != "*" && rule.method != r.method) || (rule.key != "*" && rule.key != key)) {
      ++it;
      continue;
    }
    delay += rule.delay;
    hang = hang || rule.hang;
    if (rule.status != 0 && !failure) {
      failure = Answer{.status = rule.status, .body = rule.body, .contentType = "text/plain"};
      if (rule.times > 0 && --rule.times == 0) {
        it = rules_.erase(it);
        continue;
      }
    }
    ++it;
  }
  // wait_for releases mu_ while it waits. A delay ends early only when the server stops, so
  // Release does not shorten it.
  if (delay.count() > 0) cv_.wait_for(lock, delay, [&] { return stopping_; });
  if (hang) cv_.wait(lock, [&] { return stopping_ || released_; });
  // Delays and hangs apply before the failure is returned, so a request can be both slowed and
  // failed.
  return failure;
}

S3::Answer S3::Handle(const S3Request& r, const std::string& body, const std::string& bodyMd5) {
  const std::string path = *PercentDecode(r.path);  // checked with the signature
  const std::string bucketPath = "/" + options_.bucket;
  Answer a;
  // Only the configured bucket exists, and only path-style: "/bucket" or "/bucket/...".
  if (path != bucketPath && !path.starts_with(bucketPath + "/")) {
    a.status = 404;
    a.body = ErrorXml("NoSuchBucket", "no bucket at " + path);
    return a;
  }
  // "/bucket" and "/bucket/" both give the empty key, which means a bucket request.
  std::string key = path.size() > bucketPath.size() ? path.substr(bucketPath.size() + 1) : "";
  // Rules run before any handler, so an injected failure leaves objects and uploads untouched.
  if (auto injected = ApplyRules(r, key)) return *injected;
  Query query;
  auto params = ParseQuery(r.query);  // checked with the signature
  for (auto& [n, v] : *params) query[n].push_back(v);
  return key.empty() ? Bucket(r, query, body) : Object(r, key, query, body, bodyMd5);
}

namespace {

std::string FirstOf(const std::map<std::string, std::vector<std::string>>& query, const char* name) {
  auto it = query.find(name);
  // A parameter sent without a value also gives "", so "?uploads" is not distinguishable here.
  return it == query.end() || it->second.empty() ? "" : it->second.front();
}

// The answer of S3 to a request for something it does not implement.
std::string NotImplementedXml(std::string_view what) {
  return ErrorXml("NotImplemented", "A header you provided implies functionality that is not implemented (" +
                                        std::string(what) + ")");
}

std::string MethodNotAllowedXml(std::string_view method, std::string_view resource) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>MethodNotAllowed</Code><Message>The specified "
         "method is not allowed against this resource.</Message><Method>" +
         XmlEscape(method) + "</Method><ResourceType>" + std::string(resource) + "</ResourceType></Error>";
}

// The x-amz-meta-* headers of a request, names in lower case.
std::vector<std::pair<std::string, std::string>> MetadataOf(const S3Request& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [n, v] : r.headers) {
    std::string name = core::ToLowerASCII(n);
    if (name.starts_with("x-amz-meta-")) out.emplace_back(std::move(name), v);
  }
  return out;
}

}  // namespace

S3::Answer S3::Bucket(const S3Request& r, const Query& query, const std::string& body) {
  Answer a;
  // Query names that only shape a listing; any other names a subresource.
  static const std::vector<std::string> kListing = {"list-type", "prefix", "delimiter", "marker", "max-keys",
                                                    "encoding-type", "continuation-token", "start-after",
                                                    "fetch-owner", "x-id"};
  std::string subresource;
  // Any name outside the listing set becomes the subresource; with several, the last in map order
  // wins.
  for (const auto& [n, v] : query) {
    if (std::find(kListing.begin(), kListing.end(), n) == kListing.end()) subresource = n;
  }
  // list-type=2 selects the version 2 listing; any other value, or none, gives version 1.
  if (r.method == "GET" && subresource.empty()) return List(query, FirstOf(query, "list-type") == "2");
  if (r.method == "GET" && subresource == "location") {
    // us-east-1 answers with an empty LocationConstraint, and any other region names itself.
    a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
             (options_.region == "us-east-1" ? std::string() : XmlEscape(options_.region)) + "</LocationConstraint>";
    return a;
  }
  if (r.method == "HEAD" && subresource.empty()) {
    a.headers.emplace_back("x-amz-bucket-region", options_.region);
    return a;
  }
  if (r.method == "PUT" && subresource.empty()) {
    // Creating the bucket one owns: us-east-1 answers 200, every other region 409.
    if (options_.region != "us-east-1") {
      a.status = 409;
      a.body = ErrorXml("BucketAlreadyOwnedByYou",
                        "Your previous request to create the named bucket succeeded and you already own it.");
    }
    return a;
  }
  if (r.method == "POST" && subresource == "delete") return DeleteObjects(body);
  // Methods S3 supports on a bucket but this fake does not get 501; the rest, such as PATCH or
  // POST without a subresource, get 405.
  if (r.method == "GET" || r.method == "HEAD" || r.method == "PUT" || r.method == "DELETE" ||
      (r.method == "POST" && !subresource.empty())) {
    a.status = 501;
    a.body = NotImplementedXml(r.method + " of the bucket" + (subresource.empty() ? "" : " ?" + subresource));
    return a;
  }
  a.status = 405;
  a.body = MethodNotAllowedXml(r.method, "BUCKET");
  return a;
}

S3::Answer S3::Object(const S3Request& r, const std::string& key, const Query& query, const std::string& body,
                      const std::string& bodyMd5) {
  Answer a;
  const std::string uploadId = FirstOf(query, "uploadId");
  std::string subresource;
  for (const auto& [n, v] : query) {
    // versionId is ignored, since each key has one version here; any other parameter names a
    // subresource.
    if (n != "uploadId" && n != "partNumber" && n != "x-id" && n != "versionId") subresource = n;
  }
  // The lock is held from here on, and Copy and CompleteUpload rely on it.
  std::lock_guard lock(mu_);
  auto noSuchUpload = [&] {
    a.status = 404;
    a.body = ErrorXml("NoSuchUpload", "The specified upload does not exist. The upload ID may be invalid, or the "
                                      "upload may have been aborted or completed.");
    return a;
  };

  // Multipart uploads.
  if (r.method == "POST" && subresource == "uploads") {
    // The serial makes each id unique within this server; the 12 hex digits from the key only make
    // it readable.
    const std::string id = "upload-" + std::to_string(++uploadSerial_) + "-" + Sha256Hex(key).substr(0, 12);
    // The content type and metadata are taken at initiation and given to the object at completion.
    uploads_[id] = Upload{.key = key, .parts = {}, .contentType = r.Header("Content-Type"), .metadata = MetadataOf(r)};
    a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult "
             "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
             XmlEscape(options_.bucket) + "</Bucket><Key>" + XmlEscape(key) + "</Key><UploadId>" + id +
             "</UploadId></InitiateMultipartUploadResult>";
    return a;
  }
  if (!uploadId.empty() && subresource.empty()) {
    auto up = uploads_.find(uploadId);
    // An upload ID must exist and belong to this same key.
    if (up == uploads_.end() || up->second.key != key) return noSuchUpload();
    if (r.method == "PUT") {
      const std::string number = FirstOf(query, "partNumber");
      char* end = nullptr;
      const long n = std::strtol(number.c_str(), &end, 10);
      // "", "0", "10001" and "3a" are all refused.
      if (number.empty() || *end != '\0' || n < 1 || n > kMaxParts) {
        a.status = 400;
        a.body = ErrorXml("InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
        return a;
      }
      // Uploading the same part number again replaces the earlier part; its ETag is the MD5 of
      // this part's bytes.
      up->second.parts[static_cast<int>(n)] =
          Part{.body = options_.keepBodies ? body : std::string(), .size = r.bodySize, .md5 = bodyMd5};
      a.headers.emplace_back("ETag", "\"" + bodyMd5 + "\"");
      return a;
    }
    if (r.method == "POST") return CompleteUpload(key, uploadId, body);
    if (r.method == "DELETE") {
      uploads_.erase(up);
      a.status = 204;
      return a;
    }
    // GET on an upload would list its parts, which this fake does not do, so it gets 501; PUT,
    // POST and DELETE are handled above, and other methods get 405.
    a.status = r.method == "GET" ? 501 : 405;  // GET lists the parts
    a.body = r.method == "GET" ? NotImplementedXml("listing the parts of an upload")
                               : MethodNotAllowedXml(r.method, "OBJECT");
    return a;
  }
  // A subresource such as ?acl, or a partNumber without an uploadId, gets 501.
  if (!subresource.empty() || !FirstOf(query, "partNumber").empty()) {
    a.status = 501;
    a.body = NotImplementedXml(r.method + " of an object ?" + (subresource.empty() ? "partNumber" : subresource));
    return a;
  }

  if (r.method == "PUT" && r.HasHeader("x-amz-copy-source")) return Copy(r, key);
  // Unlike S3::Put, this takes the content type and metadata from the request and replaces every
  // stored field.
  if (r.method == "PUT") {
    S3Object& o = objects_[key];
    o.size = r.bodySize;
    o.etag = bodyMd5;
    o.body = options_.keepBodies ? body : std::string();
    o.modified = StoredNow();
    o.contentType = r.Header("Content-Type");
    o.metadata = MetadataOf(r);
    a.headers.emplace_back("ETag", "\"" + bodyMd5 + "\"");
    return a;
  }
  if (r.method == "DELETE") {
    objects_.erase(key);
    a.status = 204;
    return a;
  }
  if (r.method == "GET" || r.method == "HEAD") {
    auto it = objects_.find(key);
    if (it == objects_.end()) {
      a.status = 404;
      a.body = ErrorXml("NoSuchKey", "The specified key does not exist.");
      return a;
    }
    const S3Object& o = it->second;
    a.headers.emplace_back("ETag", "\"" + o.etag + "\"");
    a.headers.emplace_back("Last-Modified", HttpTime(o.modified));
    for (const auto& m : o.metadata) a.headers.push_back(m);
    // An object stored without a content type is served as binary/octet-stream.
    a.contentType = o.contentType.empty() ? "binary/octet-stream" : o.contentType;
    // An object whose body is not kept still tells its size and type
    // (clients such as rclone check an upload with a HEAD).
    if (o.body.empty()) {
      a.headers.emplace_back("Content-Length", std::to_string(o.size));
      a.headers.emplace_back("Content-Type", a.contentType);
    }
    a.body = o.body;
    return a;
  }
  a.status = 405;
  a.body = MethodNotAllowedXml(r.method, "OBJECT");
  return a;
}

// Called with the lock held.
S3::Answer S3::Copy(const S3Request& r, const std::string& key) {
  Answer a;
  std::string source = r.Header("x-amz-copy-source");
  // A versionId on the source is cut off, since each key has only one version.
  source = source.substr(0, source.find('?'));  // a versionId names the only version there is
  // A bad escape decodes to "", which matches no object and leads to NoSuchBucket.
  const std::string decoded = PercentDecode(source).value_or("");
  std::string_view from = decoded;
  // The source may start with or without a '/', but it must name this bucket.
  if (from.starts_with("/")) from.remove_prefix(1);
  const std::string bucketPrefix = options_.bucket + "/";
  auto it = from.starts_with(bucketPrefix) ? objects_.find(std::string(from.substr(bucketPrefix.size())))
                                           : objects_.end();
  if (it == objects_.end()) {
    a.status = 404;
    // A source inside this bucket that is missing is NoSuchKey; a source elsewhere is
    // NoSuchBucket.
    a.body = ErrorXml(from.starts_with(bucketPrefix) ? "NoSuchKey" : "NoSuchBucket",
                      "no copy source " + decoded);
    return a;
  }
  S3Object copy = it->second;
  // When the body is kept, or the object is empty, the ETag is recomputed as a plain MD5, so a
  // copied multipart object loses its "-N" suffix. Without a kept body the source ETag stays.
  if (!copy.body.empty() || copy.size == 0) copy.etag = core::HexLower(core::Md5(copy.body));
  copy.modified = StoredNow();
  // REPLACE, in any case, takes the metadata and content type from this request; otherwise the
  // source's are kept.
  if (EqualFold(r.Header("x-amz-metadata-directive"), "REPLACE")) {
    copy.metadata = MetadataOf(r);
    copy.contentType = r.Header("Content-Type");
  }
  // The copy is taken by value, so copying a key onto itself works.
  objects_[key] = copy;
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CopyObjectResult><LastModified>" + ListingTime(copy.modified) +
           "</LastModified><ETag>&quot;" + XmlEscape(copy.etag) + "&quot;</ETag></CopyObjectResult>";
  return a;
}

S3::Answer S3::DeleteObjects(const std::string& body) {
  Answer a;
  const auto objects = Elements(body, "Object");
  // Between 1 and 1000 Object elements are accepted.
  if (objects.empty() || objects.size() > 1000) {
    a.status = 400;
    a.body = ErrorXml("MalformedXML", "The XML you provided was not well-formed or did not validate against our "
                                      "published schema");
    return a;
  }
  const auto quiet = Elements(body, "Quiet");
  // Only a Quiet of "true" suppresses the list of deleted keys.
  const bool verbose = quiet.empty() || XmlUnescape(quiet.front()) != "true";
  std::string deleted;
  std::lock_guard lock(mu_);
  for (std::string_view object : objects) {
    const auto keys = Elements(object, "Key");
    // An Object with no Key is skipped without any report.
    if (keys.empty()) continue;
    const std::string key = XmlUnescape(keys.front());
    // A key that did not exist is still reported as deleted, and no Error entries are ever
    // written.
    objects_.erase(key);
    if (verbose) deleted += "<Deleted><Key>" + XmlEscape(key) + "</Key></Deleted>";
  }
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeleteResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
           deleted + "</DeleteResult>";
  return a;
}

// Called with the lock held.
S3::Answer S3::CompleteUpload(const std::string& key, const std::string& uploadId, const std::string& body) {
  Answer a;
  auto refuse = [&](int status, const char* code, const char* message) {
    a.status = status;
    a.body = ErrorXml(code, message);
    return a;
  };
  // Object has already checked that the upload exists, so at() finds it.
  Upload& up = uploads_.at(uploadId);
  const auto listed = Elements(body, "Part");
  if (listed.empty()) {
    return refuse(400, "MalformedXML",
                  "The XML you provided was not well-formed or did not validate against our published schema");
  }
  std::vector<const Part*> parts;
  int previous = 0;
  for (std::string_view part : listed) {
    const auto numbers = Elements(part, "PartNumber");
    const auto etags = Elements(part, "ETag");
    // A missing or non-numeric PartNumber reads as 0, which fails the order check. Since previous
    // starts at 0, numbers must be strictly ascending from at least 1, with no duplicates.
    const int number = numbers.empty() ? 0 : std::atoi(XmlUnescape(numbers.front()).c_str());
    if (number <= previous) {
      return refuse(400, "InvalidPartOrder", "The list of parts was not in ascending order. The parts list must be "
                                             "specified in order by part number.");
    }
    previous = number;
    auto it = up.parts.find(number);
    // The listed ETag, unescaped and unquoted, must equal the stored lower-case MD5 hex of that
    // part exactly.
    if (it == up.parts.end() || etags.empty() || Unquoted(XmlUnescape(etags.front())) != it->second.md5) {
      return refuse(400, "InvalidPart", "One or more of the specified parts could not be found. The part might not "
                                        "have been uploaded, or the specified entity tag might not have matched the "
                                        "part's entity tag.");
    }
    parts.push_back(&it->second);
  }
  // Every part but the last must be at least 5 MiB, so a single part of any size completes.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i]->size < kMinPartSize) {
      return refuse(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed object size.");
    }
  }
  S3Object o;
  std::string digests;
  // Uploaded parts that are not listed are dropped. The body is assembled only from kept part
  // bodies.
  for (const Part* p : parts) {
    o.size += p->size;
    o.body += p->body;
    digests += Md5Bytes(p->md5);
  }
  // The ETag is the MD5 of the parts' 16-byte digests joined together, then "-" and the part
  // count; three parts give "<hex>-3".
  o.etag = core::HexLower(core::Md5(digests)) + "-" + std::to_string(parts.size());
  o.modified = StoredNow();
  o.contentType = up.contentType;
  o.metadata = up.metadata;
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult "
           "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Location>" +
           XmlEscape(URL() + "/" + options_.bucket + "/" + key) + "</Location><Bucket>" + XmlEscape(options_.bucket) +
           "</Bucket><Key>" + XmlEscape(key) + "</Key><ETag>&quot;" + o.etag + "&quot;</ETag></CompleteMultipartUploadResult>";
  objects_[key] = std::move(o);
  // The upload is gone afterwards, so completing the same ID again gets NoSuchUpload.
  uploads_.erase(uploadId);
  return a;
}

// Both listings: version 2 (continuation tokens, start-after) or version 1
// (markers). A page starts at the least key at or after both the prefix and
// where the previous page ended, and a common prefix is passed in one seek
// to the first key after it, so a page costs the entries it returns.
S3::Answer S3::List(const Query& query, bool v2) {
  auto first = [&](const char* name) { return FirstOf(query, name); };
  Answer a;
  const std::string prefix = first("prefix");
  const std::string delimiter = first("delimiter");
  const bool urlEncoded = first("encoding-type") == "url";
  // MaxKeys reports the value asked for, while the page holds at most pageSize entries as well.
  long maxKeys = 1000;
  if (std::string m = first("max-keys"); !m.empty()) {
    char* end = nullptr;
    maxKeys = std::strtol(m.c_str(), &end, 10);
    // A non-number such as "10x", or a negative value, is refused; 0 gives an empty page that is
    // not truncated.
    if (*end != '\0' || maxKeys < 0) {
      a.status = 400;
      a.body = ErrorXml("InvalidArgument", "Provided max-keys not an integer or within integer range");
      return a;
    }
  }
  const long limit = std::min<long>(maxKeys, options_.pageSize);
  // The common prefix that `key` falls in below the prefix; "" when none.
  auto commonOf = [&](const std::string& key) -> std::string {
    if (delimiter.empty()) return "";
    const size_t at = key.find(delimiter, prefix.size());
    return at == std::string::npos ? "" : key.substr(0, at + delimiter.size());
  };

  // Without a token or marker, the page starts at the first key at or after the prefix.
  std::optional<std::string> startAt = prefix;
  const std::string marker = v2 ? first("start-after") : first("marker");
  const std::string token = v2 ? first("continuation-token") : "";
  // In version 2 a continuation token takes precedence over start-after.
  if (!token.empty()) {
    auto start = StartOfToken(token);
    if (!start) {
      a.status = 400;
      a.body = ErrorXml("InvalidArgument", "The continuation token provided is incorrect");
      return a;
    }
    startAt = std::max(*startAt, *start);
  } else if (!marker.empty()) {
    // A marker that is a common prefix (a version 1 NextMarker) goes on
    // after every key in it; any other after the marker itself.
    const bool group = marker.starts_with(prefix) && !commonOf(marker).empty() && commonOf(marker) == marker;
    std::optional<std::string> past = group ? PastPrefix(marker) : std::optional<std::string>(After(marker));
    // A marker with no key after it gives no start, and so an empty page.
    startAt = past ? std::optional<std::string>(std::max(*startAt, *past)) : std::nullopt;
  }
  // With encoding-type=url, keys and prefixes are URI-encoded with '/' kept, and then XML-escaped.
  auto show = [&](const std::string& text) { return XmlEscape(urlEncoded ? UriEncode(text, true) : text); };

  std::string contents, prefixes, lastReturned;
  std::optional<std::string> next;  // where the next page starts
  long count = 0;
  bool truncated = false;
  std::lock_guard lock(mu_);
  auto it = startAt ? objects_.lower_bound(*startAt) : objects_.end();
  // The map is sorted, so the keys under the prefix sit together, and the first key outside it
  // ends the page.
  while (it != objects_.end() && it->first.starts_with(prefix)) {
    ++listingSteps_;
    const std::string& key = it->first;
    // The page is marked truncated only when one more matching entry exists, so a page that
    // exactly fills the limit on the last key is not truncated.
    if (count >= limit) {
      truncated = limit > 0;
      break;
    }
    ++count;
    lastReturned = key;
    // A common prefix counts as one entry toward the limit, and the iterator jumps past all of its
    // keys.
    if (const std::string common = commonOf(key); !common.empty()) {
      prefixes += "<CommonPrefixes><Prefix>" + show(common) + "</Prefix></CommonPrefixes>";
      lastReturned = common;
      next = PastPrefix(common);
      it = next ? objects_.lower_bound(*next) : objects_.end();
      continue;
    }
    const S3Object& o = it->second;
    contents += "<Contents><Key>" + show(key) + "</Key><LastModified>" + ListingTime(o.modified) +
                "</LastModified><ETag>&quot;" + XmlEscape(o.etag) + "&quot;</ETag><Size>" + std::to_string(o.size) +
                "</Size><StorageClass>STANDARD</StorageClass></Contents>";
    next = After(key);
    ++it;
  }
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  a.body += "<Name>" + XmlEscape(options_.bucket) + "</Name><Prefix>" + show(prefix) + "</Prefix>";
  if (v2) {
    if (!marker.empty()) a.body += "<StartAfter>" + show(marker) + "</StartAfter>";
    if (!token.empty()) a.body += "<ContinuationToken>" + XmlEscape(token) + "</ContinuationToken>";
    a.body += "<KeyCount>" + std::to_string(count) + "</KeyCount>";
  } else {
    a.body += "<Marker>" + show(marker) + "</Marker>";
  }
  a.body += "<MaxKeys>" + std::to_string(maxKeys) + "</MaxKeys>";
  if (!delimiter.empty()) a.body += "<Delimiter>" + show(delimiter) + "</Delimiter>";
  if (urlEncoded) a.body += "<EncodingType>url</EncodingType>";
  a.body += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
  // When truncated, next has been set by the last entry returned, so the token names where the
  // following page begins.
  if (truncated && v2) a.body += "<NextContinuationToken>" + TokenFor(next.value_or("")) + "</NextContinuationToken>";
  // Version 1 names the last entry only when a delimiter was asked for;
  // without one a client goes on from its last key.
  if (truncated && !v2 && !delimiter.empty()) a.body += "<NextMarker>" + show(lastReturned) + "</NextMarker>";
  // Contents and CommonPrefixes are written as two separate groups, not interleaved in key order.
  a.body += contents + prefixes + "</ListBucketResult>";
  return a;
}

}  // namespace fakes
