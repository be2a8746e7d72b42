#pragma once
// `pod port-forward`: local TCP ports on 127.0.0.1, each accepted connection
// carried through a tunnel of its own to a port of the pod.
//
// Lifecycle: the command serves until an interrupt or termination signal;
// then it closes every listener and every open tunnel and waits for every
// thread it started (one per listener, two per connection) before it returns.
//
// Thread-safety: a listener's Close may be called from any thread and ends a
// blocked Accept; Accept is called by one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace client {
class Client;
}

namespace cli {

struct Runtime;

struct portPair {
  int local = 0;   // 0: any free port
  int remote = 0;  // 1..65535
};

/// "[LOCAL:]REMOTE": "8080" forwards 8080 to 8080, ":8080" a free local port
/// to 8080, "9000:80" 9000 to 80.
core::Result<portPair> parsePortPair(std::string_view text);

/// Accept failed because the listener was closed.
extern const core::Error ErrListenerClosed;

/// What serveForward accepts from.
class forwardListener {
 public:
  virtual ~forwardListener() = default;
  /// A connected descriptor, owned by the caller; ErrListenerClosed once
  /// Close was called; else the failed call's error (core::osError payload).
  virtual core::Result<int> Accept() = 0;
  virtual void Close() = 0;
  /// The port it is bound to.
  virtual int Port() const = 0;
};

/// A TCP listener on 127.0.0.1:`port` (0: the system picks a free one).
core::Result<std::unique_ptr<forwardListener>> listenLoopback(int port);

/// Serves `listener` until it is closed: each accepted connection gets its
/// own tunnel to `remotePort` of `pod`, closed when either side ends or
/// `ctx` does. A tunnel that cannot be opened is reported on `report` and
/// drops only that connection. Transient accept failures (interrupted
/// calls, aborted connections, descriptor or buffer shortage) are retried
/// after a pause that grows while they last (`runtime.Sleep`). Returns when
/// accepting has ended and every connection's threads are done.
void serveForward(const core::Context& ctx, const Runtime& runtime, const ::client::Client& client,
                  forwardListener& listener, const std::string& pod, int remotePort,
                  const std::function<void(std::string_view line)>& report);

}  // namespace cli
