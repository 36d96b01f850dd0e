#pragma once
// A listening TCP socket on 127.0.0.1, on a port the system picks: the base of the small raw
// servers that tests and benchmarks run where an HTTP server library would get in the way; and
// a loopback origin that refuses connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kovanta::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

inline LoopbackListener listen_on_loopback(int backlog) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(l.fd, backlog) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (l.fd >= 0) ::close(l.fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

// An origin where nothing listens: a loopback port the system just handed out and took back.
inline std::string closed_origin() {
  const LoopbackListener l = listen_on_loopback(1);
  ::close(l.fd);
  return "http://127.0.0.1:" + std::to_string(l.port);
}

}  // namespace kovanta::testing
