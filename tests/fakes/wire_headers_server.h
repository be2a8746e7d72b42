#pragma once
// An httplib::Server whose handlers see every request header as it came on
// the wire. cpp-httplib 0.11 percent-decodes each header value as it reads
// it ("x-amz-copy-source: /data/a%2Bb" arrives as "/data/a+b"), so a
// server that checks a signature over the headers, as a client signed them,
// could not rebuild what was signed. This one reads each request through a
// stream of its own that keeps the bytes of the head, and puts the values
// back as they were sent before the request is routed; the names that
// httplib adds itself (REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR, LOCAL_PORT)
// stay. Everything else (routing, bodies, keep-alive, the limits set on the
// server) is httplib's. Internal to tests/fakes/*.cpp.

#include <httplib.h>

namespace fakes {

class WireHeadersServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace fakes
