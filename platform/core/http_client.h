#pragma once
// One-shot HTTP client on libcurl. Each client owns one easy handle and keeps nothing between
// clients: no connection pool, cookies or cache are shared. Redirects are never followed, so a
// credential sent to one origin cannot travel to another.

#include <chrono>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovanta {

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value (a bearer credential) is never printed: not by operator<<, not in any
  // error text of the client.
  bool sensitive = false;
};

// Prints "name: value", or "name: <redacted>" for a sensitive header.
std::ostream& operator<<(std::ostream& out, const HttpHeader& header);

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // none: the request carries no body at all
};

struct HttpResponse {
  long status = 0;
  // The first Content-Type header of the final response, as received (no trailing CR LF).
  std::optional<std::string> content_type;
  std::string body;
};

// Where a failed exchange stopped: before the final status and headers had arrived, or while
// the body was being read.
enum class HttpFailurePhase { BeforeHeaders, ReadingBody };

struct HttpFailure {
  HttpFailurePhase phase = HttpFailurePhase::BeforeHeaders;
  std::string message;  // libcurl's description; never holds a header value
};

class HttpClient {
 public:
  // `total_timeout` runs from the start of connecting until the whole body has been read.
  static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and reads the whole reply. A client serves one request at a time.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds total_timeout);
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds total_timeout_;
};

}  // namespace kovanta
