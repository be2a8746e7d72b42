#pragma once
// A fake control plane for tests: an HTTP server on 127.0.0.1 with scripted
// answers per method and path and a log of every request it received.
//
//   fakes::ControlPlane cp;
//   cp.On("GET", "/v1/model-placements").Reply(503).Reply(200, R"({"items":[]})");
//   auto c = client::New(cp.URL(), "token");
//   ...
//   EXPECT_EQ(cp.Count("GET", "/v1/model-placements"), 2);
//   EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer token");
//
// A route's answers are given out in the order they were scripted; the last
// one repeats. Requests that match no route get 404 with an error record.
// Besides plain answers a route can delay, drop the connection without a
// byte, hang until the fake is released or stopped, cut a body short, or
// stream a chunked body piece by piece (for log streams).
//
// Thread-safety: every method may be called from any thread, also while
// requests are being served.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

namespace fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A request as the fake received it.
struct Request {
  std::string method;
  std::string target;  // the raw request target: path and query exactly as sent
  std::string path;    // the target up to "?", not decoded
  std::string query;   // the target after "?", not decoded; empty when none
  Headers headers;
  std::string body;
  int remotePort = 0;  // the client's port: equal ports mean one kept-alive connection

  /// The first value of header `name` (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

/// One piece of a streamed body: sent after waiting `delay`.
struct Chunk {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

/// One scripted answer.
struct Answer {
  enum class Kind {
    Normal,   // status, headers, body
    Drop,     // close the connection without sending a byte
    Hang,     // send nothing until Release() or the fake stops, then close
    CutBody,  // announce body.size() + 100 bytes, send `body`, then close
    Stream,   // chunked body from `chunks`; then, with holdOpen, wait for Release() or stop
  };
  Kind kind = Kind::Normal;
  int status = 200;
  Headers headers;  // a body without "Content-Type" goes out as application/json
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  std::vector<Chunk> chunks;
  bool holdOpen = false;
};

class ControlPlane;

/// The script of one route; returned by ControlPlane::On.
class Route {
 public:
  /// Appends an answer with `status`, `body` and `headers`.
  Route& Reply(int status, std::string body = "", Headers headers = {});
  /// Appends a fully described answer.
  Route& Reply(Answer answer);
  /// Adds a header to the last scripted answer.
  Route& Header(std::string name, std::string value);
  /// Delays the last scripted answer.
  Route& Delay(std::chrono::milliseconds delay);
  /// Appends an answer that closes the connection without a byte.
  Route& Drop();
  /// Appends an answer that never comes (until Release() or stop).
  Route& Hang();
  /// Appends an answer whose body ends early: headers announce more than
  /// `partial`, then the connection closes.
  Route& CutBody(int status, std::string partial);
  /// Appends a streamed (chunked) answer; with `holdOpen` the body stays open
  /// after the chunks until Release() or stop.
  Route& Stream(int status, std::vector<Chunk> chunks, bool holdOpen = false, Headers headers = {});
  /// Computes every answer from the request instead of a script.
  Route& Handle(std::function<Answer(const Request&)> handler);

 private:
  friend class ControlPlane;
  Route(ControlPlane* plane, std::string method, std::string pattern);
  Answer Next(const Request& r);

  ControlPlane* plane_;
  std::string method_;
  std::string pattern_;  // "/path" (any query), "/path?query" (exact target) or "/prefix*"
  std::vector<Answer> script_;
  size_t next_ = 0;
  std::function<Answer(const Request&)> handler_;
};

class ControlPlane {
 public:
  /// Starts serving on 127.0.0.1 at `port`, or at a free port for 0.
  explicit ControlPlane(int port = 0);
  /// Releases hanging answers and stops serving.
  ~ControlPlane();
  ControlPlane(const ControlPlane&) = delete;
  ControlPlane& operator=(const ControlPlane&) = delete;

  /// "http://127.0.0.1:PORT", without a trailing "/".
  std::string URL() const;
  int Port() const { return port_; }

  /// The route for `method` and `pattern`: a path ("/v1/keys", matching any
  /// query), a target with query ("/v1/models?scope=own", matching exactly)
  /// or a prefix ending in "*". Calling On again with the same method and
  /// pattern returns the same route; a target beats a path, a path beats a
  /// prefix.
  Route& On(std::string method, std::string pattern);

  /// Every request received so far, in arrival order.
  std::vector<Request> Requests() const;
  /// The requests with `method` and exactly `path` (query ignored).
  std::vector<Request> Requests(std::string_view method, std::string_view path) const;
  size_t Count() const;
  size_t Count(std::string_view method, std::string_view path) const;
  /// The last request received; a default Request when there is none.
  Request Last() const;
  /// Waits until at least `n` requests arrived; false on timeout.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = test_support::kEventLimit) const;
  /// Lets every hanging answer (and held-open stream) finish now and later.
  void Release();
  /// Forgets the log (routes stay).
  void ClearLog();

 private:
  friend class Route;
  struct Server;
  void Serve(const Request& r, void* response, int remotePort);
  // Waits for `d`, or until released (when `untilRelease`) or stopping.
  // Returns false when the fake is stopping.
  bool Wait(std::chrono::milliseconds d, bool untilRelease);
  Route* Find(const Request& r);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Route> routes_;
  std::vector<Request> log_;
  bool released_ = false;
  bool stopping_ = false;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

/// A URL on 127.0.0.1 where nothing listens (connections are refused).
std::string RefusingURL();

}  // namespace fakes
