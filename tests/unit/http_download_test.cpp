// The updater's download against raw loopback servers that stop sending mid-body, drip, or
// announce more than the updater takes: the rate floor, the total bound and the size cap end the
// transfer with their own texts, and pieces arrive as they come.

#include "core/updater.h"

#include "tests/support/loopback_listener.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kovanta {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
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

// Answers one connection with headers that announce `announced` bytes (none: the body ends with
// the connection), then sends `piece` bytes
// every `interval` until `limit` bytes are out, the client hangs up, or twenty seconds have
// passed; then closes. It counts what the system took from it and whether the client went away.
class PacedServer {
 public:
  struct Pace {
    std::optional<std::uint64_t> announced;
    std::size_t piece;
    std::chrono::milliseconds interval;
    std::uint64_t limit;
  };
  explicit PacedServer(Pace pace) {
    const auto listener = testing::listen_on_loopback(1);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, pace] { serve(pace); });
  }
  ~PacedServer() { finish(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/artifact"; }
  // Waits for the connection to end; then sent() and client_hung_up() are final.
  void finish() {
    if (!thread_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint64_t sent() const { return sent_; }
  bool client_hung_up() const { return hung_up_; }

 private:
  void serve(const Pace& pace) {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char request[4096];
    (void)::recv(c, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\n" +
                             (pace.announced ? "Content-Length: " + std::to_string(*pace.announced)
                                             : std::string("Connection: close")) +
                             "\r\n\r\n";
    (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    const timeval send_bound{20, 0};
    (void)::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);
    const std::string piece(pace.piece, '\0');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent_ < pace.limit && std::chrono::steady_clock::now() < give_up) {
      const auto n = std::min<std::uint64_t>(piece.size(), pace.limit - sent_);
      const ssize_t out = ::send(c, piece.data(), n, MSG_NOSIGNAL);
      if (out < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        hung_up_ = true;
        break;
      }
      if (out <= 0) break;
      sent_ += static_cast<std::uint64_t>(out);
      if (pace.interval.count() == 0) continue;
      pollfd gone{c, POLLRDHUP, 0};  // the client's hanging up ends the pause early
      if (::poll(&gone, 1, static_cast<int>(pace.interval.count())) > 0) {
        hung_up_ = true;
        break;
      }
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> sent_ = 0;
  std::atomic<bool> hung_up_ = false;
};

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<std::uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<std::uint8_t>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The peak resident size of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// The updater over a program file of its own; these downloads fail before any signature counts.
class UpdaterDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() /
           ("kovanta-http-download-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "kovanta") << "the installed program\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  UpdaterOptions options(const std::string& url) const {
    UpdaterOptions o;
    o.endpoints = {url};
    // A key of zeros: well formed, and never reached.
    o.pubkey = base64("untrusted comment: test key\n" +
                      base64(std::string("Ed") + std::string(8 + 32, '\0')) + "\n");
    o.current_version = "0.3.5";
    o.target = "linux-x86_64";
    o.install_path = dir_ / "kovanta";
    return o;
  }
  std::expected<void, std::string> download(const UpdaterOptions& o, const std::string& url,
                                            std::uint64_t& received) {
    auto updater = Updater::create(o);
    if (!updater) return std::unexpected(updater.error());
    const PendingUpdate update{*parse_semver("0.4.0"), url, "never checked"};
    return updater->download_and_install(
        update, [&](std::size_t n, auto) { received += n; }, [] {});
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

struct SlowRow {
  const char* name;
  PacedServer::Pace pace;
  std::chrono::seconds rate_window;
  std::chrono::milliseconds total_bound;
  const char* detail;  // in libcurl's text
};

class SlowDownloadTest : public UpdaterDownloadTest,
                         public ::testing::WithParamInterface<SlowRow> {};

// A download that a person would give up on fails, and the partial file goes; the windows are
// shortened here, the rates are the updater's own.
TEST_P(SlowDownloadTest, FailsAndLeavesTheProgramAsItWas) {
  const auto& row = GetParam();
  PacedServer server(row.pace);
  auto o = options(server.url());
  o.download_rate_window = row.rate_window;
  o.download_timeout = row.total_bound;
  std::uint64_t received = 0;
  const auto result = download(o, server.url(), received);
  server.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("update download failed: Timeout was reached"));
  EXPECT_THAT(result.error(), HasSubstr(row.detail));
  EXPECT_TRUE(server.client_hung_up()) << "the server was still sending when the client gave up";
  EXPECT_LT(received, row.pace.limit);
  EXPECT_THAT(files(), ElementsAre("kovanta"));
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SlowDownloadTest,
    ::testing::Values(
        // 20 bytes a second, as a drip that keeps the connection alive.
        SlowRow{"drip_below_the_rate",
                {1000000, 1, std::chrono::milliseconds(50), 400},
                std::chrono::seconds(2),
                std::chrono::minutes(15),
                "Operation too slow"},
        // 160 KiB a second, well above the rate, for longer than the total bound.
        SlowRow{"longer_than_the_total_bound",
                {100u << 20, 16384, std::chrono::milliseconds(100), 100u << 20},
                std::chrono::seconds(30),
                std::chrono::milliseconds(1500),
                "Operation timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// 10 GB announced, zeros at full speed: refused on the headers. The server finds the client gone
// with only what the sockets' buffers hold sent, and this process's peak size hardly moves.
TEST_F(UpdaterDownloadTest, AnAnnouncementPastTheCapIsRefusedBeforeItsBody) {
  const std::uint64_t peak_before = peak_resident_bytes();
  PacedServer server({10737418240ull, 1u << 20, std::chrono::milliseconds(0), 600ull << 20});
  std::uint64_t received = 0;
  const auto result = download(options(server.url()), server.url(), received);
  server.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "update download failed: larger than 536870912 bytes");
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(server.client_hung_up());
  EXPECT_LT(server.sent(), 64ull << 20);
  EXPECT_LT(peak_resident_bytes() - peak_before, 64ull << 20);
  EXPECT_THAT(files(), ElementsAre("kovanta"));
}

// Without an announcement the cap holds while the body arrives: nothing past it is taken, and
// the client stops reading.
TEST(HttpDownloadTest, SizeCapStopsAnUnannouncedBodyAtTheCap) {
  PacedServer server({std::nullopt, 65536, std::chrono::milliseconds(0), 64u << 20});
  DownloadLimits limits;
  limits.max_bytes = 1u << 20;
  std::uint64_t written = 0;
  std::uint64_t reported = 0;
  const auto download = http_download(
      server.url(), limits, [&](std::size_t n, auto) { reported += n; },
      [&](std::string_view piece) -> std::optional<std::string> {
        written += piece.size();
        return std::nullopt;
      });
  server.finish();
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error(), "larger than 1048576 bytes");
  EXPECT_LE(written, limits.max_bytes);
  EXPECT_EQ(reported, written);
  EXPECT_TRUE(server.client_hung_up());
  EXPECT_LT(server.sent(), 64u << 20);
}

// A writer's failure (a full disk) ends the download with its text.
TEST(HttpDownloadTest, WriterFailureEndsTheDownload) {
  PacedServer server({1u << 20, 65536, std::chrono::milliseconds(0), 1u << 20});
  std::uint64_t reported = 0;
  const auto download = http_download(
      server.url(), {}, [&](std::size_t n, auto) { reported += n; },
      [](std::string_view) -> std::optional<std::string> { return "disk full on purpose"; });
  server.finish();
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error(), "disk full on purpose");
  EXPECT_EQ(reported, 0u) << "a piece that was not stored is not reported";
}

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
