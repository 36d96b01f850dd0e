// The updater's download against a raw loopback server that can stop sending mid-body: the stall
// limit and the size cap end the transfer with their own texts, and pieces arrive as they come.

#include "core/updater.h"

#include "tests/support/loopback_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kovanta {
namespace {

using ::testing::StartsWith;

// Answers one connection with the headers and the first `sent` bytes of a `length`-byte body,
// then keeps the connection open and silent for at most ten seconds, then closes it.
class StallingServer {
 public:
  StallingServer(std::size_t length, std::size_t sent) {
    const auto listener = testing::listen_on_loopback(1);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, length, sent] { serve(length, sent); });
  }
  ~StallingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/artifact"; }

 private:
  void serve(std::size_t length, std::size_t sent) {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char request[4096];
    (void)::recv(c, request, sizeof request, 0);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                              "\r\n\r\n" + std::string(sent, 'x');
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    pollfd closed{c, POLLIN, 0};  // returns early when the client hangs up
    (void)::poll(&closed, 1, 10000);
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct Piece {
  std::size_t length;
  std::optional<std::uint64_t> total;
};

TEST(HttpDownloadTest, StallLimitEndsASilentTransferAfterItsPieces) {
  // One byte, so the speed averaged over libcurl's last seconds soon falls below the limit.
  StallingServer server(1000, 1);
  DownloadLimits limits;
  limits.stall_timeout = std::chrono::seconds(1);
  std::vector<Piece> pieces;
  const auto download = http_download(server.url(), limits, [&](std::size_t n, auto total) {
    pieces.push_back({n, total});
  });
  ASSERT_FALSE(download.has_value());
  // Not the partial transfer that the server's hanging up would give.
  EXPECT_THAT(download.error(), StartsWith("Timeout was reached"));
  std::size_t received = 0;
  for (const auto& piece : pieces) {
    received += piece.length;
    EXPECT_EQ(piece.total, 1000u);
  }
  EXPECT_EQ(received, 1u);
}

TEST(HttpDownloadTest, SizeCapStopsTheTransferBeforeThePieceThatPassesIt) {
  StallingServer server(100, 100);
  DownloadLimits limits;
  limits.max_bytes = 99;
  std::size_t received = 0;
  const auto download =
      http_download(server.url(), limits, [&](std::size_t n, auto) { received += n; });
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error(), "larger than 99 bytes");
  EXPECT_LE(received, 99u);
}

}  // namespace
}  // namespace kovanta
