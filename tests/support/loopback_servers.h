#pragma once
// Loopback servers for the HTTP suites: an HTTP server that answers each path as
// told and records what it received, a raw TCP server that misbehaves on demand, and one that
// answers nothing at all.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/support/loopback_listener.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kovanta::testing {

struct CannedReply {
  int status = 200;
  std::optional<std::string> content_type;  // none: no Content-Type header at all
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line
  httplib::Headers headers;
  std::string body;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the loop runs; wait for it so the destructor cannot hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackHttpServer() {
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies for a request path (without its query); unknown paths get 404 with JSON.
  void reply(const std::string& path, CannedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  std::vector<ReceivedRequest> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    CannedReply reply{404, "application/json", R"({"error":"not found"})", {}};
    {
      std::lock_guard lock(mutex_);
      received_.push_back({req.method, req.target, req.headers, req.body});
      if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.content_type) {
      res.set_content(reply.body, reply.content_type->c_str());
    } else {
      res.body = reply.body;
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, CannedReply> replies_;
  std::vector<ReceivedRequest> received_;
};

// Accepts connections, reads each request's head, writes `prefix` and then either closes the
// connection or holds it open until the server is destroyed.
class RawTcpServer {
 public:
  enum class After { Close, Hold };

  RawTcpServer(std::string prefix, After after) : prefix_(std::move(prefix)), after_(after) {
    const auto listener = testing::listen_on_loopback(16);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawTcpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // How many bytes of `prefix` each connection took, once `count` connections have been written.
  std::vector<std::size_t> wait_for_written(std::size_t count) const {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return written_.size() >= count; });
    return written_;
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      {
        std::string request = read_request(fd);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      const std::size_t written = write_all(fd, prefix_);
      {
        std::lock_guard lock(mutex_);
        written_.push_back(written);
      }
      written_changed_.notify_all();
      if (after_ == After::Close) {
        ::close(fd);
        continue;
      }
      std::unique_lock lock(mutex_);
      connections_.push_back(fd);
      if (stopping_) return;
    }
  }

  // Until the client goes away: a client that stops reading must not end the test process.
  // Returns how many bytes the client took.
  static std::size_t write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // The head and, when it names a Content-Length, that many body bytes.
  static std::string read_request(int fd) {
    std::string text;
    char chunk[1024];
    auto fill = [&] {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
      return n > 0;
    };
    while (text.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return text;
    }
    const std::size_t body_start = text.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    if (const auto at = text.find("Content-Length: "); at != std::string::npos && at < body_start) {
      length = std::stoul(text.substr(at + 16));
    }
    while (text.size() < body_start + length) {
      if (!fill()) break;
    }
    return text;
  }

  std::string prefix_;
  After after_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::string> requests_;
  std::vector<std::size_t> written_;
  mutable std::condition_variable written_changed_;
};

// A service that has stalled: takes every request and answers none. Each request's first line
// is kept, and its connection held open until the server is destroyed, which closes them all.
class SilentServer {
 public:
  SilentServer() {
    // Deep enough for every call a test fires at once: the queue must be the client's, not this.
    const auto listener = testing::listen_on_loopback(512);
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& reader : readers_) reader.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` requests whose first line begins with `start` have arrived.
  void wait_for(std::string_view start, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] {
      std::size_t seen = 0;
      for (const auto& line : lines_) seen += line.starts_with(start) ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void accept_loop() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      readers_.emplace_back([this, fd] { read_first_line(fd); });
    }
  }

  void read_first_line(int fd) {
    std::string text;
    char chunk[1024];
    while (text.find("\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(text.substr(0, text.find("\r\n")));
    arrived_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<int> connections_;
  std::vector<std::thread> readers_;
  std::vector<std::string> lines_;
};

}  // namespace kovanta::testing
