#pragma once
// Log streams: the plain-text answers of the logs endpoints of pods,
// placements and training jobs, read as the server sends them.
//
//   auto stream = c.StreamPodLogs(ctx, "pod-1", {.Follow = true, .Tail = 60});
//   if (!stream) return core::Fail(stream.error());
//   char buf[65536];
//   while (size_t n = TRY(stream->Read(buf, sizeof buf))) ...
//
// Unlike every other call of the client a stream has no time limit, is sent
// once and writes no debug line: it ends when the server ends the body, the
// caller closes the stream, or the context it was opened with is cancelled
// (which also wakes a read that waits on a quiet stream).
//
// Thread-safety: a LogStream is read by one thread at a time; cancelling
// its context may come from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/duration.h"
#include "core/io.h"
#include "core/time.h"
#include "core/url.h"

namespace client {

/// The log query of a pod or a training job. Each field goes out only when
/// it says something (a true switch, a number above 0, a non-empty text, a
/// present instant).
struct PodLogOptions {
  bool Follow = false;        // follow: keep the answer open for new lines
  int64_t Tail = 0;           // tail: only the last N lines
  std::string Container;      // container: the container to read
  bool Previous = false;      // previous: the last terminated run
  core::Duration Since{};     // since: only the last stretch, as 1m30s
  std::optional<core::Time> SinceTime;  // sinceTime: in UTC, RFC 3339 with up to nine fraction digits
  int64_t LimitBytes = 0;     // limitBytes: stop after N bytes
  bool Timestamps = false;    // timestamps: prefix each line with the node's receive time
  bool Store = false;         // source=store
  std::string Search;         // search
  int64_t Before = 0;         // before
  int64_t After = 0;          // after
};

/// The log query of a placement: the pod query and the replica index.
struct PlacementLogOptions {
  PodLogOptions Pod;               // every key of the pod query, as there
  std::optional<int32_t> Replica;  // replica: sent whenever present, 0 included
};

/// The query values of each options record.
core::QueryValues query(const PodLogOptions& options);
core::QueryValues query(const PlacementLogOptions& options);

/// An open log stream: reading it reads the answer's body, closing it (or
/// destroying it) closes the body. The caller owns it.
class LogStream final : public core::Reader {
 public:
  LogStream() = default;
  explicit LogStream(std::unique_ptr<core::Reader> body) : body_(std::move(body)) {}
  LogStream(LogStream&&) noexcept = default;
  LogStream& operator=(LogStream&&) noexcept = default;
  ~LogStream() override { Close(); }

  core::Result<size_t> Read(char* buffer, size_t size) override;
  void Close() override;

  /// "X-Halvon-Log-Source": which pod and container the stream reads; empty
  /// without the header.
  std::string Source;
  /// "X-Halvon-Log-Window": what the stream can possibly cover; empty
  /// without the header.
  std::string Window;
  /// The source is exactly "snapshot": no pod is left and the answer is the
  /// kept snapshot of the engine's last lines.
  bool Snapshot = false;
  /// "X-Halvon-Log-Captured-At": when the snapshot was taken; absent when
  /// the header is missing or is no RFC 3339 time.
  std::optional<core::Time> CapturedAt;

 private:
  std::unique_ptr<core::Reader> body_;
};

}  // namespace client
