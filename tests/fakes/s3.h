#pragma once
// A fake S3 service for tests: one bucket on 127.0.0.1, path-style
// addressing, Signature Version 4 checked on every request, and what
// rclone and awscli send to copy, sync, list and delete: the listings of
// version 1 (markers) and version 2 (continuation tokens, start-after),
// each with delimiters and common prefixes; PUT, GET, HEAD and DELETE of
// objects with MD5 ETags, their upload time and x-amz-meta-* metadata;
// copies within the bucket, multi-object deletes, multipart uploads
// (initiate, parts, complete, abort; the ETag of the result is the MD5 of
// the parts' MD5s and "-N"); HEAD and PUT of the bucket itself. Whatever
// else S3 offers is answered as S3 answers what a service does not
// implement (501 NotImplemented), a method the resource does not take
// with 405. Failures and delays can be injected.
//
//   fakes::S3 s3;                                  // bucket "data", key pair AKIDFAKE / fake-secret
//   s3.Put("data/a.txt", "hello");
//   s3.Fail("PUT", "data/b.txt", 500, "boom");    // the next PUT of that key
//   ... a client against s3.URL() ...
//   EXPECT_EQ(s3.Count("PUT"), 2);
//   EXPECT_EQ(s3.SignatureFailures(), 0);
//
// The signature check is the fake's own: it rebuilds the canonical request
// from the raw request target (the path's escapes decoded and encoded
// again the way S3 does, the query split, decoded, encoded and sorted) and
// from the headers that the Authorization header names, their values as
// they came on the wire (an escaped x-amz-copy-source stays escaped), so
// any correct signer passes, whatever headers it signs. A request that fails the check
// gets 403 SignatureDoesNotMatch and changes nothing. A payload hash in
// hex is checked against the body; "UNSIGNED-PAYLOAD" is accepted.
//
// A listing seeks to its prefix (or marker) in the ordered keys and steps
// over a common prefix in one seek, so that it costs what it returns;
// ListingSteps() counts the keys the listings looked at.
//
// Thread-safety: every method may be called from any thread, also while
// requests are being served.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/time.h"
#include "tests/support/wait.h"

namespace fakes {

struct S3Object {
  std::string body;  // empty when the fake keeps no bodies
  int64_t size = 0;
  std::string etag;  // without quotes: the MD5 in lower-case hex, or as set
  core::Time modified;  // when it was stored, to the millisecond
  std::string contentType;  // as uploaded; empty when none was sent
  /// The x-amz-meta-* headers of the upload, names in lower case.
  std::vector<std::pair<std::string, std::string>> metadata;
};

/// A request as the fake received it.
struct S3Request {
  std::string method;
  std::string target;  // the raw request target
  std::string path;    // the target up to "?", not decoded
  std::string query;   // the target after "?", not decoded
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t bodySize = 0;
  bool bodyComplete = true;  // false: the connection ended before the declared length came
  int remotePort = 0;  // equal ports: one kept-alive connection
  bool signatureOK = false;
  std::string signatureProblem;  // why the check failed

  /// The first value of header `name` (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class S3 {
 public:
  struct Options {
    std::string bucket = "data";
    std::string region = "us-east-1";
    std::string accessKey = "AKIDFAKE";
    std::string secretKey = "fake-secret";
    /// Keys per listing page at most, whatever max-keys asks.
    int pageSize = 1000;
    /// Keep the bodies of PUT objects (off for large uploads in benchmarks).
    bool keepBodies = true;
  };

  S3();
  explicit S3(Options options);
  /// Releases hanging requests and stops serving.
  ~S3();
  S3(const S3&) = delete;
  S3& operator=(const S3&) = delete;

  /// "http://127.0.0.1:PORT", without a trailing "/".
  std::string URL() const;
  int Port() const { return port_; }
  const Options& options() const { return options_; }

  // ---- objects ---------------------------------------------------------------

  /// Stores `body` under `key` with its MD5 ETag.
  void Put(const std::string& key, std::string body);
  /// Stores an object of `size` bytes with the given ETag (a multipart one,
  /// say) and no body.
  void PutWithETag(const std::string& key, int64_t size, std::string etag);
  std::optional<S3Object> Get(const std::string& key) const;
  /// Every key, in ascending order.
  std::vector<std::string> Keys() const;
  /// Multipart uploads begun and neither completed nor aborted.
  size_t OpenUploads() const;

  // ---- faults ----------------------------------------------------------------

  /// The next `times` requests of `method` for `key` ("*": any key; "" the
  /// bucket itself) are answered with `status` and `body` after a valid
  /// signature, and change nothing. `times` < 0: every such request.
  void Fail(std::string method, std::string key, int status, std::string body = "", int times = 1);
  /// Requests of `method` for `key` ("*": any) wait `delay` before they are served.
  void Delay(std::string method, std::string key, std::chrono::milliseconds delay);
  /// Requests of `method` for `key` ("*": any) wait until Release() (or the
  /// fake stops) before they are served.
  void Hang(std::string method, std::string key);
  void Release();

  // ---- log -------------------------------------------------------------------

  std::vector<S3Request> Requests() const;
  size_t Count() const;
  size_t Count(std::string_view method) const;
  size_t SignatureFailures() const;
  /// The most requests that were being served at one time.
  size_t MaxInFlight() const;
  /// The keys that the listings so far have looked at (what they cost).
  size_t ListingSteps() const;
  /// Waits until at least `n` requests arrived; false on timeout.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = test_support::kEventLimit) const;
  void ClearLog();

 private:
  struct Server;
  struct Rule {
    std::string method;
    std::string key;
    int status = 0;
    std::string body;
    int times = 0;  // < 0: forever
    std::chrono::milliseconds delay{0};
    bool hang = false;
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/xml";
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Query = std::map<std::string, std::vector<std::string>>;
  struct Part {
    std::string body;  // empty when the fake keeps no bodies
    int64_t size = 0;
    std::string md5;  // lower-case hex
  };
  struct Upload {
    std::string key;
    std::map<int, Part> parts;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> metadata;
  };

  void Serve(const void* request, void* response, const void* reader);
  Answer Handle(const S3Request& r, const std::string& body, const std::string& bodyMd5);
  Answer Bucket(const S3Request& r, const Query& query, const std::string& body);
  Answer Object(const S3Request& r, const std::string& key, const Query& query, const std::string& body,
                const std::string& bodyMd5);
  Answer List(const Query& query, bool v2);
  Answer Copy(const S3Request& r, const std::string& key);
  Answer DeleteObjects(const std::string& body);
  Answer CompleteUpload(const std::string& key, const std::string& uploadId, const std::string& body);
  std::optional<Answer> ApplyRules(const S3Request& r, const std::string& key);

  Options options_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, S3Object> objects_;
  std::map<std::string, Upload> uploads_;  // by upload ID
  int uploadSerial_ = 0;
  size_t listingSteps_ = 0;
  std::vector<Rule> rules_;
  std::vector<S3Request> log_;
  size_t inFlight_ = 0;
  size_t maxInFlight_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace fakes
