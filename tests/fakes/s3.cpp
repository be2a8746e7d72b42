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

#include "core/digest.h"
#include "tests/fakes/thread_per_task.h"

namespace fakes {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return LowerText(a) == LowerText(b); }

std::string Sha256Hex(std::string_view data) { return core::HexLower(core::Sha256(data)); }

std::string Hmac(std::string_view key, std::string_view data) {
  const core::Sha256Digest mac = core::HmacSha256(key, data);
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; nullopt for a malformed one. "+" stays "+".
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The URI encoding of S3's canonical request.
std::string UriEncode(std::string_view s, bool slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || (slash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Trimmed, inner runs of blanks made one blank.
std::string CanonicalValue(std::string_view v) {
  v = Trim(v);
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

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
  std::vector<std::pair<std::string, std::string>> out;
  if (raw.empty()) return out;
  for (std::string_view piece : Split(raw, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto name = PercentDecode(piece.substr(0, eq));
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Checks the Signature Version 4 Authorization header of `r`; "" when it
// holds, else the reason.
std::string CheckSignature(const S3Request& r, const S3::Options& o) {
  const std::string auth = r.Header("Authorization");
  constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256 ";
  if (!auth.starts_with(kAlgorithm)) return "no AWS4-HMAC-SHA256 Authorization header";
  std::string credential, signedHeaders, signature;
  for (std::string_view part : Split(std::string_view(auth).substr(kAlgorithm.size()), ',')) {
    part = Trim(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) return "malformed Authorization part " + std::string(part);
    std::string_view name = part.substr(0, eq), value = part.substr(eq + 1);
    if (name == "Credential") credential = value;
    if (name == "SignedHeaders") signedHeaders = value;
    if (name == "Signature") signature = value;
  }
  const auto scope = Split(credential, '/');
  if (scope.size() != 5) return "malformed Credential " + credential;
  if (scope[0] != o.accessKey) return "unknown access key " + std::string(scope[0]);
  if (scope[2] != o.region) return "wrong region " + std::string(scope[2]);
  if (scope[3] != "s3" || scope[4] != "aws4_request") return "wrong service or terminator";
  const std::string amzDate = r.Header("X-Amz-Date");
  if (amzDate.size() != 16 || amzDate.substr(0, 8) != scope[1]) return "X-Amz-Date does not match the scope date";
  const std::string payloadHash = r.Header("X-Amz-Content-Sha256");
  if (payloadHash.empty()) return "no X-Amz-Content-Sha256 header";

  const auto names = Split(signedHeaders, ';');
  bool hostSigned = false, hashSigned = false;
  std::string canonicalHeaders;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    if (name.empty() || LowerText(name) != name) return "signed header names must be lower case";
    if (i > 0 && !(names[i - 1] < name)) return "signed headers not sorted";
    if (name == "host") hostSigned = true;
    if (name == "x-amz-content-sha256") hashSigned = true;
    std::string values;
    bool found = false;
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

  auto path = PercentDecode(r.path);
  if (!path) return "malformed escape in the path";
  auto params = ParseQuery(r.query);
  if (!params) return "malformed escape in the query";
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [n, v] : *params) encoded.emplace_back(UriEncode(n, false), UriEncode(v, false));
  std::sort(encoded.begin(), encoded.end());
  std::string query;
  for (const auto& [n, v] : encoded) {
    if (!query.empty()) query += '&';
    query += n + "=" + v;
  }

  const std::string canonicalRequest = r.method + "\n" + UriEncode(*path, true) + "\n" + query + "\n" +
                                       canonicalHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + credential.substr(credential.find('/') + 1) +
                                   "\n" + Sha256Hex(canonicalRequest);
  std::string key = Hmac("AWS4" + o.secretKey, scope[1]);
  key = Hmac(key, scope[2]);
  key = Hmac(key, scope[3]);
  key = Hmac(key, scope[4]);
  const std::string expected = core::HexLower(Hmac(key, stringToSign));
  if (signature != expected) return "signature does not match; canonical request:\n" + canonicalRequest;
  return "";
}

bool IsHexHash(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string TokenFor(const std::string& key) { return "t" + core::HexLower(key); }

std::optional<std::string> KeyOfToken(std::string_view token) {
  if (token.empty() || token[0] != 't' || token.size() % 2 != 1) return std::nullopt;
  std::string key;
  for (size_t i = 1; i < token.size(); i += 2) {
    const int hi = HexValue(token[i]), lo = HexValue(token[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key += static_cast<char>(hi * 16 + lo);
  }
  return key;
}

}  // namespace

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

struct S3::Server {
  httplib::Server http;
};

S3::S3() : S3(Options{}) {}

S3::S3(Options options) : options_(std::move(options)), server_(std::make_unique<Server>()) {
  static std::once_flag ignoreSigpipe;
  std::call_once(ignoreSigpipe, [] { signal(SIGPIPE, SIG_IGN); });

  auto& http = server_->http;
  http.new_task_queue = [] { return new ThreadPerTask(); };
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1000000);
  http.set_keep_alive_timeout(5);
  http.set_payload_max_length(static_cast<size_t>(8) << 30);
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { Serve(&req, &res, nullptr); };
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Serve(&req, &res, &reader);
  };
  http.Get(".*", plain);
  http.Delete(".*", plain);
  http.Put(".*", reading);
  http.Post(".*", reading);
  http.Patch(".*", reading);

  port_ = http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();  // a test cannot go on without its server
  thread_ = std::thread([this] { server_->http.listen_after_bind(); });
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

S3::~S3() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->http.stop();
  thread_.join();
}

std::string S3::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void S3::Put(const std::string& key, std::string body) {
  const std::string etag = core::HexLower(core::Md5(body));
  std::lock_guard lock(mu_);
  S3Object& o = objects_[key];
  o.size = static_cast<int64_t>(body.size());
  o.etag = etag;
  o.body = std::move(body);
}

void S3::PutWithETag(const std::string& key, int64_t size, std::string etag) {
  std::lock_guard lock(mu_);
  objects_[key] = S3Object{.body = "", .size = size, .etag = std::move(etag)};
}

std::optional<S3Object> S3::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> S3::Keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [k, o] : objects_) keys.push_back(k);
  return keys;
}

void S3::Fail(std::string method, std::string key, int status, std::string body, int times) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .status = status, .body = std::move(body),
                        .times = times});
}

void S3::Delay(std::string method, std::string key, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .times = -1, .delay = delay});
}

void S3::Hang(std::string method, std::string key) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{.method = std::move(method), .key = std::move(key), .times = -1, .hang = true});
}

void S3::Release() {
  {
    std::lock_guard lock(mu_);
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

bool S3::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void S3::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void S3::Serve(const void* request, void* response, const void* reader) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);

  {
    std::lock_guard lock(mu_);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
  }
  struct Leave {
    S3* self;
    ~Leave() {
      std::lock_guard lock(self->mu_);
      --self->inFlight_;
    }
  } leave{this};

  S3Request r;
  r.method = req.method;
  r.target = req.target;
  const size_t q = req.target.find('?');
  r.path = req.target.substr(0, q);
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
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
    if (options_.keepBodies) body.append(data, n);
    return true;
  };
  if (reader != nullptr) {
    (*static_cast<const httplib::ContentReader*>(reader))(take);
  } else if (!req.body.empty()) {
    take(req.body.data(), req.body.size());
  }
  r.bodySize = size;
  const std::string bodySha = core::HexLower(sha.Finish());
  const std::string bodyMd5 = core::HexLower(md5.Finish());

  r.signatureProblem = CheckSignature(r, options_);
  const std::string payloadHash = r.Header("X-Amz-Content-Sha256");
  if (r.signatureProblem.empty() && IsHexHash(payloadHash) && payloadHash != bodySha) {
    r.signatureProblem = "X-Amz-Content-Sha256 does not match the body";
  }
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
  if (!r.signatureOK) {
    a.status = 403;
    a.body = ErrorXml("SignatureDoesNotMatch", r.signatureProblem);
  } else {
    a = Handle(r, body, bodyMd5);
  }
  res.status = a.status;
  for (const auto& [n, v] : a.headers) res.set_header(n, v);
  if (!a.body.empty()) res.set_content(a.body, a.contentType);
}

std::optional<S3::Answer> S3::ApplyRules(const S3Request& r, const std::string& key) {
  std::unique_lock lock(mu_);
  std::chrono::milliseconds delay{0};
  bool hang = false;
  std::optional<Answer> failure;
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
  if (delay.count() > 0) cv_.wait_for(lock, delay, [&] { return stopping_; });
  if (hang) cv_.wait(lock, [&] { return stopping_ || released_; });
  return failure;
}

S3::Answer S3::Handle(const S3Request& r, const std::string& body, const std::string& bodyMd5) {
  const std::string path = *PercentDecode(r.path);  // checked with the signature
  const std::string bucketPath = "/" + options_.bucket;
  Answer a;
  if (path != bucketPath && !path.starts_with(bucketPath + "/")) {
    a.status = 404;
    a.body = ErrorXml("NoSuchBucket", "no bucket at " + path);
    return a;
  }
  std::string key = path.size() > bucketPath.size() ? path.substr(bucketPath.size() + 1) : "";
  if (auto injected = ApplyRules(r, key)) return *injected;

  if (key.empty()) {
    auto params = ParseQuery(r.query);
    std::map<std::string, std::vector<std::string>> query;
    for (auto& [n, v] : *params) query[n].push_back(v);
    if (r.method == "GET" && query.contains("list-type") && query["list-type"].front() == "2") return List(query);
    if (r.method == "GET" && query.contains("location")) {
      a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint/>";
      return a;
    }
    if (r.method == "HEAD") return a;
    a.status = 400;
    a.body = ErrorXml("NotImplemented", "the fake serves ListObjectsV2 only on the bucket");
    return a;
  }

  std::lock_guard lock(mu_);
  if (r.method == "PUT") {
    S3Object& o = objects_[key];
    o.size = r.bodySize;
    o.etag = bodyMd5;
    o.body = options_.keepBodies ? body : std::string();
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
      a.body = ErrorXml("NoSuchKey", "no object " + key);
      return a;
    }
    a.headers.emplace_back("ETag", "\"" + it->second.etag + "\"");
    a.headers.emplace_back("Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT");  // as in the listing
    // A HEAD of an object whose body is not kept still tells its size
    // (clients such as rclone check an upload that way).
    if (r.method == "HEAD" && it->second.body.empty()) {
      a.headers.emplace_back("Content-Length", std::to_string(it->second.size));
    }
    a.body = it->second.body;
    a.contentType = "application/octet-stream";
    return a;
  }
  a.status = 405;
  a.body = ErrorXml("MethodNotAllowed", r.method);
  return a;
}

S3::Answer S3::List(const std::map<std::string, std::vector<std::string>>& query) const {
  auto first = [&](const char* name) -> std::string {
    auto it = query.find(name);
    return it == query.end() || it->second.empty() ? "" : it->second.front();
  };
  Answer a;
  const std::string prefix = first("prefix");
  const std::string delimiter = first("delimiter");
  const bool urlEncoded = first("encoding-type") == "url";
  long maxKeys = 1000;
  if (std::string m = first("max-keys"); !m.empty()) maxKeys = std::strtol(m.c_str(), nullptr, 10);
  const long limit = std::min<long>(maxKeys, options_.pageSize);
  std::string after = first("start-after");
  if (std::string token = first("continuation-token"); !token.empty()) {
    auto key = KeyOfToken(token);
    if (!key) {
      a.status = 400;
      a.body = ErrorXml("InvalidArgument", "The continuation token provided is incorrect");
      return a;
    }
    after = *key;
  }
  auto show = [&](const std::string& text) { return XmlEscape(urlEncoded ? UriEncode(text, true) : text); };

  std::string contents, prefixes, lastConsumed, lastPrefix;
  long count = 0;
  bool truncated = false;
  std::lock_guard lock(mu_);
  for (auto it = objects_.upper_bound(after); it != objects_.end(); ++it) {
    const std::string& key = it->first;
    if (!key.starts_with(prefix)) {
      if (key > prefix) break;
      continue;
    }
    std::string common;
    if (!delimiter.empty()) {
      size_t at = key.find(delimiter, prefix.size());
      if (at != std::string::npos) common = key.substr(0, at + delimiter.size());
    }
    if (!common.empty() && common == lastPrefix) {
      lastConsumed = key;
      continue;
    }
    if (count >= limit) {
      truncated = true;
      break;
    }
    ++count;
    lastConsumed = key;
    if (!common.empty()) {
      lastPrefix = common;
      prefixes += "<CommonPrefixes><Prefix>" + show(common) + "</Prefix></CommonPrefixes>";
      continue;
    }
    const S3Object& o = it->second;
    contents += "<Contents><Key>" + show(key) + "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>&quot;" +
                XmlEscape(o.etag) + "&quot;</ETag><Size>" + std::to_string(o.size) +
                "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  a.body += "<Name>" + XmlEscape(options_.bucket) + "</Name><Prefix>" + show(prefix) + "</Prefix>";
  if (!delimiter.empty()) a.body += "<Delimiter>" + show(delimiter) + "</Delimiter>";
  if (urlEncoded) a.body += "<EncodingType>url</EncodingType>";
  a.body += "<KeyCount>" + std::to_string(count) + "</KeyCount><MaxKeys>" + std::to_string(maxKeys) + "</MaxKeys>";
  a.body += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
  if (truncated) a.body += "<NextContinuationToken>" + TokenFor(lastConsumed) + "</NextContinuationToken>";
  a.body += contents + prefixes + "</ListBucketResult>";
  return a;
}

}  // namespace fakes
