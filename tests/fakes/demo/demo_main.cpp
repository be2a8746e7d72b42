// halvon-demo-server [PORT]: the demo platform on 127.0.0.1, for trying the
// program by hand. Prints the URL it listens on and serves until it is
// interrupted (Ctrl+C) or terminated.
//
//   build/tests/fakes/halvon-demo-server 8089
//   scripts/run flavor list --server http://127.0.0.1:8089 --token T

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/control_plane.h"
#include "tests/fakes/demo_platform.h"

namespace {

// Whether 127.0.0.1:`port` can be listened on now; the fake would give up
// without a word when it cannot.
bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::cerr << "usage: halvon-demo-server [PORT]   (no PORT: a free one)\n";
    return argc > 2 ? 2 : 0;
  }
  if (argc == 2) {
    char* end = nullptr;
    long value = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || value < 1 || value > 65535) {
      std::cerr << "halvon-demo-server: port must be a number from 1 to 65535, got \"" << argv[1] << "\"\n";
      return 2;
    }
    port = static_cast<int>(value);
    if (!PortFree(port)) {
      std::cerr << "halvon-demo-server: 127.0.0.1:" << port << " is in use\n";
      return 1;
    }
  }

  // Block the stop signals before the server's threads start, so that they
  // inherit the mask and only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakes::ControlPlane plane(port);
  fakes::DemoPlatform demo(plane);
  std::cout << plane.URL() << std::endl;
  std::cerr << "demo platform on " << plane.URL() << " (any token; Ctrl+C stops it)\n"
            << "  try: scripts/run flavor list --server " << plane.URL() << " --token demo\n";

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
