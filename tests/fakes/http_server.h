#pragma once
// The HTTP server of the fakes: an httplib::Server with the limits of a
// loaded machine, whose stop ends every connection at once, and whose
// handlers may see every request header as it came on the wire. Internal
// to tests/fakes/*.cpp.
//
// Limits: httplib listens with a backlog of 5, so that a client whose
// connection comes while more wait to be taken has its first packet
// dropped and sends it again only after a second; here the system's most.
// httplib closes a connection whose next request has not begun within its
// keep-alive time, and fails a read or write that waits longer than its
// limits, a few seconds each. Under load a client may send even
// its first request later than that (it gets an empty reply then), so
// here each is test_support::kEventLimit: a request is answered, never
// cut. httplib's own loop would hold a stop up for as long (it joins the
// connections' threads, and an idle one waits out its keep-alive time),
// so this one reads each connection itself and wakes every wait of it
// when the server stops: Stop, not httplib's stop.
//
// Header values: cpp-httplib 0.11 percent-decodes each header value as it
// reads it ("x-amz-copy-source: /data/a%2Bb" arrives as "/data/a+b"), so a
// server that checks a signature over the headers, as a client signed
// them, could not rebuild what was signed. With HeaderValues::AsSent the
// stream of a connection keeps the bytes of each request's head, and the
// values are put back as they were sent before the request is routed; the
// names that httplib adds itself (REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR,
// LOCAL_PORT) stay. Everything else (routing, bodies, keep-alive) is
// httplib's.

#include <httplib.h>

#include <string>

namespace fakes {

class HttpServer : public httplib::Server {
 public:
  enum class HeaderValues { Decoded, AsSent };
  explicit HttpServer(HeaderValues values = HeaderValues::Decoded);
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// httplib's, with the listener's backlog raised (see the top).
  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);

  /// Stops listening and ends every connection, whatever it waits for; the
  /// thread of listen_after_bind then returns once their threads ended.
  void Stop();
  /// httplib's, which would leave the connections to their limits.
  void stop() = delete;

 private:
  bool process_and_close_socket(socket_t sock) override;

  const HeaderValues values_;
  int stopped_[2] = {-1, -1};  // a pipe, readable once Stop was called
};

}  // namespace fakes
