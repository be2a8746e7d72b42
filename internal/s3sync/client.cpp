// The three exchanges of the S3 client and the request they share.
//
// The request goes out with exactly the path and query text that were
// signed: the transport sends the URL's path as written (no second
// encoding), and the Host header is set to the signed host rather than
// left to the HTTP layer, which would drop a default port that the
// endpoint names.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/url.h"
#include "core/sanitize.h"
#include "internal/s3sync/local_file.h"
#include "internal/s3sync/s3sync.h"

namespace s3sync {
namespace {

// An error body is read only this far.
constexpr size_t kErrorBodyCap = 300;
// A page of 1000 keys of at most 1024 bytes each stays far below this.
constexpr size_t kListBodyCap = 32 << 20;
// The most objects one listing holds, by their size in memory: some four
// million objects of real key lengths, far beyond a tenant's training data,
// far below what a machine has. A server that keeps sending pages stops
// here at the latest.
constexpr size_t kListHeldCap = size_t{1} << 30;

std::atomic<int> listPageCap{kMaxListPages};
std::atomic<size_t> listHeldCap{kListHeldCap};

// The heap block behind `s`, as the allocator hands it out: none while the
// text fits the string itself, else its capacity and terminator plus the
// allocator's one word of header, rounded up to 16 and at least 32 bytes.
// A 16-byte key read by appending gets a capacity of 30 and takes a
// 48-byte block, three times its length.
size_t HeapBytes(const std::string& s) {
  static const size_t kInline = std::string().capacity();
  if (s.capacity() <= kInline) return 0;
  return std::max<size_t>(32, (s.capacity() + 1 + sizeof(void*) + 15) & ~size_t{15});
}

// Whether a segment of `key` between slashes is "." or "..".
bool HasDotSegment(std::string_view key) {
  for (size_t start = 0;;) {
    const size_t end = key.find('/', start);
    const std::string_view segment = key.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

const std::string_view kDotSegment = " holds a \".\" or \"..\" segment, which the server may resolve to another path";

}  // namespace

core::Status checkObjectKey(std::string_view key) {
  if (key.empty()) return core::Fail("key \"\" names no object: an empty key addresses the bucket itself");
  if (key.find_first_not_of('/') == std::string_view::npos) {
    return core::Fail("key " + core::Quote(key) +
                      " names no object: a key of slashes alone addresses the bucket itself");
  }
  if (HasDotSegment(key)) return core::Fail("key " + core::Quote(key) + std::string(kDotSegment));
  return core::Ok();
}

core::Status checkKeyPrefix(std::string_view prefix) {
  if (HasDotSegment(prefix)) return core::Fail("prefix " + core::Quote(prefix) + std::string(kDotSegment));
  return core::Ok();
}

core::Error drainErr(int status, std::string_view body, std::string_view what) {
  body = core::TrimUnicodeSpace(body.substr(0, kErrorBodyCap));
  return core::Error(std::string(what) + ": HTTP " + std::to_string(status) + ": " + core::SafeText(body));
}

core::Time Client::now() const { return Now ? Now() : core::Time::Now(); }

std::string_view Client::region() const { return Region.empty() ? std::string_view("us-east-1") : Region; }

core::Result<::client::HttpResponse> Client::exchange(const core::Context& ctx, std::string_view method,
                                                      std::string_view key, const Query& query,
                                                      std::optional<::client::HttpRequest::BodySource> body,
                                                      std::string_view payloadHash, size_t bodyCap) const {
  // Every path names the bucket first; without it a key would be taken
  // for the bucket.
  if (Bucket.empty() || Bucket == "." || Bucket == ".." || Bucket.find('/') != std::string::npos) {
    return core::Fail("invalid bucket name " + core::Quote(Bucket));
  }
  // "/" needs no escape, so "/" + encoded equals the encoding of "/" + text.
  std::string path(1, '/');
  path += s3Encode(Bucket, true);
  if (!key.empty()) {
    path += '/';
    path += s3Encode(key, true);
  }

  std::string_view base = Endpoint;
  if (base.ends_with('/')) base.remove_suffix(1);
  const std::string canonical = canonicalQuery(query);
  std::string url = std::string(base) + path;
  if (!canonical.empty()) url += "?" + canonical;

  const core::URL parsed = TRY(core::ParseURL(url));
  if ((parsed.Scheme != "http" && parsed.Scheme != "https") || parsed.Host.empty()) {
    return core::Fail(std::string(method) + " " + core::Quote(url) + ": unsupported protocol scheme " +
                      core::Quote(parsed.Scheme));
  }

  const Signed sig = Sign({
      .method = method,
      .path = path,
      .query = canonical,
      .host = parsed.Host,
      .payloadHash = payloadHash,
      .time = now(),
      .region = region(),
      .accessKey = AccessKey,
      .secretKey = SecretKey,
  });

  ::client::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers.Add("Host", parsed.Host);
  request.headers.Add("X-Amz-Date", sig.amzDate);
  request.headers.Add("X-Amz-Content-Sha256", std::string(payloadHash));
  request.headers.Add("Authorization", sig.authorization);
  request.bodySource = std::move(body);
  request.followRedirects = false;

  const ::client::HttpLimits limits{.timeLimit = kRequestTimeLimit, .bodyCap = bodyCap};
  if (HC) return HC->Exchange(ctx, request, limits);
  const ::client::HttpTransport fresh;
  return fresh.Exchange(ctx, request, limits);
}

core::Result<std::vector<Object>> Client::List(const core::Context& ctx, std::string_view prefix) const {
  const int maxPages = listPageCap.load(std::memory_order_relaxed);
  std::vector<Object> objects;
  // The strings' heap blocks; the vector's own block is added as it stands.
  size_t strings = 0;
  std::set<std::string> seen;
  std::string token;
  for (int pages = 1;; ++pages) {
    Query query{{"list-type", {"2"}}, {"max-keys", {"1000"}}};
    if (!prefix.empty()) query["prefix"] = {std::string(prefix)};
    if (pages > 1) query["continuation-token"] = {token};
    ::client::HttpResponse response =
        TRY(exchange(ctx, "GET", "", query, std::nullopt, kEmptyPayloadHash, kListBodyCap));
    if (response.status != 200) return core::Fail(drainErr(response.status, response.body, "list"));
    if (response.truncated) return core::Fail("list: answer larger than " + std::to_string(kListBodyCap >> 20) + " MiB");
    auto page = parseListPage(response.body);
    if (!page) return core::Fail(core::Error::Wrap("list", page.error()));
    for (Object& object : page->Contents) {
      strings += HeapBytes(object.Key) + HeapBytes(object.ETag);
      objects.push_back(std::move(object));
    }
    if (!page->IsTruncated || page->NextContinuationToken.empty()) return objects;
    const size_t held = strings + objects.capacity() * sizeof(Object);
    if (const size_t cap = listHeldCap.load(std::memory_order_relaxed); held > cap) {
      return core::Fail("list: the listing passed about " + std::to_string(cap >> 20) + " MiB of objects after " +
                        std::to_string(objects.size()) + " objects and the server still sends pages");
    }
    if (pages >= maxPages) {
      return core::Fail("list: the server still sends continuation tokens after " + std::to_string(maxPages) +
                        " pages");
    }
    if (!seen.insert(page->NextContinuationToken).second) {
      return core::Fail("list: the server repeated continuation token " +
                        core::Quote(core::SafeText(page->NextContinuationToken)));
    }
    token = std::move(page->NextContinuationToken);
  }
}

namespace testing {

void SetListPageCap(int pages) { listPageCap.store(pages > 0 ? pages : kMaxListPages, std::memory_order_relaxed); }

void SetListHeldCap(size_t bytes) {
  listHeldCap.store(bytes > 0 ? bytes : kListHeldCap, std::memory_order_relaxed);
}

}  // namespace testing

core::Status Client::PutFile(const core::Context& ctx, std::string_view key, const std::string& path) const {
  // Shared by the body's functions, which the transport copies.
  struct Upload {
    core::FileDescriptor file;
    uint64_t size = 0;
    uint64_t sent = 0;
    // A read error (or the early end) is kept here and returned in place
    // of the transport's "aborted" text, which would not say what went wrong.
    std::optional<core::Error> error;
  };
  TRY(checkObjectKey(key));
  auto upload = std::make_shared<Upload>();
  const struct stat st = TRY(openLocalFile(path, upload->file));
  upload->size = static_cast<uint64_t>(st.st_size);
  atFileStep(FileStep::Sized, path);

  ::client::HttpRequest::BodySource body;
  body.size = upload->size;
  // Exactly the declared length: the rest of a file that grew is left for
  // the next run, and one that shrank fails at once; otherwise the server
  // would wait for the missing bytes as long as the client for its answer.
  body.read = [upload, path](char* buffer, size_t room) -> std::optional<size_t> {
    const uint64_t left = upload->size - upload->sent;
    if (left == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(upload->file.Get(), buffer, static_cast<size_t>(std::min<uint64_t>(room, left)));
      if (n > 0) {
        upload->sent += static_cast<uint64_t>(n);
        atFileStep(FileStep::Read, path);
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        // The bytes sent so far are no length of the file: one cut below
        // them ends the reads just the same.
        struct stat now {};
        const uint64_t length =
            ::fstat(upload->file.Get(), &now) == 0 ? static_cast<uint64_t>(now.st_size) : upload->sent;
        upload->error = core::Error("read " + path + ": file shrank to " + std::to_string(length) +
                                    " bytes while its " + std::to_string(upload->size) + " bytes were sent");
        return std::nullopt;
      }
      if (errno == EINTR) continue;
      upload->error = core::SystemError("read", path, errno);
      return std::nullopt;
    }
  };
  body.rewind = [upload] {
    if (::lseek(upload->file.Get(), 0, SEEK_SET) != 0) return false;
    upload->sent = 0;
    return true;
  };

  auto response = exchange(ctx, "PUT", key, {}, std::move(body), kUnsignedPayload, kErrorBodyCap);
  if (upload->error) return core::Fail(*upload->error);
  if (!response) return core::Fail(std::move(response).error());
  if (response->status != 200) return core::Fail(drainErr(response->status, response->body, "put " + std::string(key)));
  return core::Ok();
}

core::Status Client::Delete(const core::Context& ctx, std::string_view key) const {
  TRY(checkObjectKey(key));
  // The body is not looked at; a short one is read so that the connection stays usable.
  ::client::HttpResponse response =
      TRY(exchange(ctx, "DELETE", key, {}, std::nullopt, kEmptyPayloadHash, kErrorBodyCap));
  if (response.status == 200 || response.status == 204 || response.status == 404) return core::Ok();
  return core::Fail("delete " + std::string(key) + ": HTTP " + std::to_string(response.status));
}

}  // namespace s3sync
