// api_request on a loopback server: (1) one round trip against a direct libcurl request to the same
// server, as a ratio; (2) 64 calls at once in the page's lane of the task runtime to a server that
// answers each after 200 ms, total time against one call's (near 1 when nothing queues).

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/support/loopback_listener.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/task_runtime.h"
#include "host/api_request.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Thread per connection with a deep accept queue: the server must not be what queues (the
// packaged HTTP server library listens with a backlog of 5, which would).
class Server {
 public:
  Server() {
    const auto listener = kovanta::testing::listen_on_loopback(256);
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      handlers_.emplace_back([fd] { handle(fd); });
    }
  }
  static void handle(int fd) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    const bool slow = head.starts_with("GET /api/desktop/slow ");
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string body = slow ? R"({"ok":true})" : R"({"ok":true,"items":[1,2,3]})";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // touched by the acceptor thread only
};

extern "C" std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: what a bare easy handle costs for the same request, fresh each time.
bool direct_curl(const std::string& url) {
  CURL* easy = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer t");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const bool ok = curl_easy_perform(easy) == CURLE_OK && !body.empty();
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return ok;
}

bool through_api_request(const std::string& origin) {
  return kovanta::api_request(origin, kovanta::HttpMethod::Get, "/api/desktop/fast", "t",
                              std::nullopt)
      .has_value();
}

int round_trip(const Server& server, int rounds) {
  const std::string origin = server.origin();
  const std::string url = origin + "/api/desktop/fast";
  double direct = 0, helper = 0;
  for (int i = 0; i < rounds; ++i) {  // interleaved so both see the same machine state
    auto start = Clock::now();
    if (!direct_curl(url)) return 1;
    direct += seconds_since(start);
    start = Clock::now();
    if (!through_api_request(origin)) return 1;
    helper += seconds_since(start);
  }
  std::printf("round trip: direct libcurl %.1f us, api_request %.1f us, ratio %.2f\n",
              direct / rounds * 1e6, helper / rounds * 1e6, helper / direct);
  return 0;
}

int concurrent(const Server& server, int calls) {
  const std::string origin = server.origin();
  auto call = [&origin] {
    return kovanta::api_request(origin, kovanta::HttpMethod::Get, "/api/desktop/slow", "t",
                                std::nullopt)
        .has_value();
  };
  auto start = Clock::now();
  if (!call()) return 1;
  const double one = seconds_since(start);

  // The lane the page's proxied calls take.
  kovanta::TaskLanes lanes;
  std::latch done(calls);
  std::atomic<int> failures{0};
  start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    lanes.spawn(kovanta::TaskLane::page, [&] {
      if (!call()) ++failures;
      done.count_down();
    });
  }
  done.wait();
  const double all = seconds_since(start);
  std::printf("%d concurrent slow calls: one call %.0f ms, all %.0f ms, ratio %.2f, failures %d\n",
              calls, one * 1e3, all * 1e3, all / one, failures.load());
  return failures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Server server;
  int status = round_trip(server, rounds);
  status |= concurrent(server, 64);
  curl_global_cleanup();
  return status;
}
