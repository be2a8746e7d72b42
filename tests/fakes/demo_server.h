#pragma once
// The whole demo behind one loopback port, as halvon-demo-server runs it:
// the demo platform (tests/fakes/demo_platform.h) on a fake control plane,
// pod exec and tunnel sessions over websocket on the same port, and the
// tenant datastore on a fake S3 of its own port (with its signature check),
// which the datastore record names.
//
//   fakes::DemoServer demo({.port = 0});
//   // halvon-ai pod exec chat-0 --server <demo.URL()> --token T -- echo hi
//
// One front listener on 127.0.0.1 takes every connection and passes its
// bytes on, unchanged, to the control plane or, when its first request asks
// for a websocket upgrade, to the session server, both ways at once: a
// side that is slow to read holds up only what is sent to it (at most 1 MiB
// waits in the front for each way). A connection's thread ends when either
// side closes (the other then gets a few seconds to close
// too) or after the idle time without a byte; at most maxConnections are
// passed on at once, further ones wait to be accepted.
//
// A session for a pod that does not exist, does not run yet, or a request
// the endpoint refuses is answered before the upgrade, with the status and
// error record of the platform's other pod routes.
//
// Exec sessions run a small command set of the demo's own, never a program
// of the host: echo, env, hostname, true, false, exit N, cat (its input
// back) and a shell (sh, bash, or the program's `pod shell` line) that
// prompts and runs those same commands line by line. A tunnel is an echo
// service: every byte sent comes back.
//
// Thread-safety: the object is built and destroyed by one thread; its
// servers run on threads of their own until the destructor stops them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/task_group.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/demo_platform.h"
#include "tests/fakes/s3.h"
#include "tests/fakes/websocket_server.h"

namespace fakes {

class DemoServer {
 public:
  struct Options {
    int port = 0;  // 0: a free one
    std::string version = "v0.58.0";
    /// A connection without a byte either way this long is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
    size_t maxConnections = 256;
  };

  /// Starts serving; ok() tells whether the port could be listened on.
  explicit DemoServer(Options options);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  /// "http://127.0.0.1:PORT".
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string DatastoreURL() const { return s3_.URL(); }

 private:
  void AcceptLoop();
  void Pass(int client);
  void Session(WsSession& s);
  std::optional<WsRefusal> Gate(const Request& r);

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  S3 s3_;
  ControlPlane plane_;
  WebsocketServer sessions_;
  std::unique_ptr<DemoPlatform> demo_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> conns_;
  size_t passing_ = 0;  // connections being passed on
  core::TaskGroup passes_;  // started by the acceptor only
  std::thread acceptor_;
};

}  // namespace fakes
