#pragma once
// A small S3 client of our own for the tenant datastore: ListObjectsV2,
// PUT Object streamed from a file and DELETE Object, each one exchange
// signed with Signature Version 4 (service "s3") and addressed path-style
// (the bucket is the first path segment, never part of the host name),
// and the one-way sync engine built on them.
//
//   s3sync::Client c{.Endpoint = info.Endpoint, .Bucket = info.Bucket, ...};
//   auto objects = c.List(ctx, "data/");
//   s3sync::Stats stats;
//   core::Status st = c.Sync(ctx, "./dataset", "datasets/v1", options, stats);
//
// Nothing here retries: every operation is one exchange and its failure
// goes back to the caller; the remedy for a failed sync is to run it again,
// which skips what already arrived.
//
// Thread-safety: a Client holds no mutable state; List, PutFile and Delete
// may run on one Client from several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "client/http.h"
#include "internal/s3sync/listing.h"
#include "internal/s3sync/sign.h"

namespace s3sync {

/// The time limit of one exchange, body transfer included.
inline constexpr std::chrono::seconds kRequestTimeLimit{600};

/// The most pages one listing fetches: ten million objects at 1000 a page.
/// A server that still sends continuation tokens after them (or repeats a
/// token it sent before) fails the listing instead of holding it forever.
inline constexpr int kMaxListPages = 10000;

/// The result of a sync run.
struct Stats {
  int64_t Uploaded = 0;  // uploads that succeeded
  int64_t Skipped = 0;   // files found unchanged
  int64_t Deleted = 0;   // remote objects deleted
  int64_t Bytes = 0;     // summed sizes of every file queued for upload, made or not
};

/// How a sync run reports: `progress(action, key)` with "skip" for each
/// unchanged file, "upload" after each upload and "delete" after each
/// deletion ("upload" comes from the upload threads, possibly at once);
/// `warn(line)` for each local entry and each listed key left out (a line
/// without "warning: "; it too may come from the upload threads, for a
/// file that is no regular file any more when its upload opens it).
/// How many uploads run at once unless the caller says otherwise.
inline constexpr int kDefaultWorkers = 8;

struct SyncOptions {
  bool deleteMissing = false;  // delete remote objects under the prefix that have no local file
  int workers = kDefaultWorkers;  // uploads at once; 0 or less means kDefaultWorkers
  std::function<void(std::string_view action, std::string_view key)> progress;
  std::function<void(std::string_view message)> warn;
};

/// Whether the listed `key` may stand in the remote index of a run under
/// the normalised `prefix`: it is not empty, begins with the prefix, does
/// not begin with "/" and holds no "." or ".." segment.
bool isKeyUnder(std::string_view key, std::string_view prefix);

/// Refuses a `key` that cannot name one object in a request path: empty or
/// of slashes alone, it would address the bucket itself (a DELETE of it
/// removes the bucket), and a "." or ".." segment may be resolved by the
/// server, or a proxy before it, into the bucket or another bucket.
core::Status checkObjectKey(std::string_view key);

/// Refuses a key prefix with a "." or ".." segment, for the reason
/// checkObjectKey gives; an empty prefix (the whole bucket) is one.
core::Status checkKeyPrefix(std::string_view prefix);

struct Client {
  /// Scheme, host and optional port of the service; one trailing "/" is ignored.
  std::string Endpoint;
  std::string Bucket;
  /// The signing region; empty means "us-east-1".
  std::string Region;
  std::string AccessKey;
  /// Only used to derive signing keys; never sent.
  std::string SecretKey;
  /// The HTTP layer of every request; without one each request gets a new
  /// one (and so a new connection). A sync run without one makes one for
  /// the run, so that each upload thread keeps its connection warm.
  std::shared_ptr<const ::client::HttpTransport> HC;
  /// The clock for signing; the system clock without one.
  std::function<core::Time()> Now;

  /// Every object whose key begins with `prefix`, all pages, in the order
  /// of the answers (no delimiter: every depth). Fails when the server
  /// repeats a continuation token, still sends one after kMaxListPages
  /// pages, or the objects take more than about 1 GiB of memory.
  core::Result<std::vector<Object>> List(const core::Context& ctx, std::string_view prefix) const;
  /// Uploads the file at `path` as the object `key` in one PUT whose body
  /// streams from the file; only 200 is success. A key that checkObjectKey
  /// refuses fails before anything is opened or sent. The open never waits,
  /// and anything but a regular file fails with an error that Is
  /// core::ErrNotRegular. The body is the file's size at the open, no more;
  /// a file that ends sooner fails the upload as soon as its end is read,
  /// with the length it has then and the declared one in the error.
  core::Status PutFile(const core::Context& ctx, std::string_view key, const std::string& path) const;
  /// Deletes the object `key`; 200, 204 and 404 are success. A key that
  /// checkObjectKey refuses fails before anything is sent.
  core::Status Delete(const core::Context& ctx, std::string_view key) const;

  /// Makes the normalised `prefix` hold every regular file under `localDir`
  /// (see sync.cpp). `stats` holds the counts of the run also when it
  /// fails.
  core::Status Sync(const core::Context& ctx, const std::string& localDir, std::string_view prefix,
                    const SyncOptions& options, Stats& stats) const;

 private:
  core::Time now() const;
  std::string_view region() const;

  // Builds, signs and sends one request: `key` "" addresses the bucket;
  // a `body` declares its size as the content length. At most `bodyCap`
  // bytes of the answer are read. A Bucket that is no single path segment
  // fails before anything is sent: an empty one would turn the key into
  // the bucket of the request.
  core::Result<::client::HttpResponse> exchange(const core::Context& ctx, std::string_view method,
                                                std::string_view key, const Query& query,
                                                std::optional<::client::HttpRequest::BodySource> body,
                                                std::string_view payloadHash, size_t bodyCap) const;
};

/// The prefix rule of a sync: every leading and trailing "/" removed, then
/// one "/" appended when something remains ("/data/" -> "data/", "/" -> "").
std::string normalizePrefix(std::string_view prefix);

/// The lower-case hexadecimal MD5 of the whole file at `path`, read as a
/// stream; opened as PutFile opens it (no waiting, regular files only).
core::Result<std::string> md5File(const std::string& path);

namespace testing {
/// Makes List stop after `pages` pages (0: kMaxListPages again).
void SetListPageCap(int pages);
/// Makes List stop once its objects take more than `bytes` (0: 1 GiB again).
void SetListHeldCap(size_t bytes);
}  // namespace testing

/// The error for an unexpected status: "`what`: HTTP %d: <at most 300
/// bytes of the body, trimmed, control characters made visible>".
core::Error drainErr(int status, std::string_view body, std::string_view what);

}  // namespace s3sync
