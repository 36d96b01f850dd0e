#pragma once
// One-shot HTTP client on libcurl, for the request helper and the updater alike. Each client owns
// one easy handle and keeps nothing between clients: no connection pool, cookies or cache are
// shared. Only http and https are spoken. Redirects are not followed unless the client is made
// to follow them to https, so a credential sent to one origin cannot travel to another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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
  // A reply body that is announced or grows past this many bytes ends the exchange while it is
  // being read (phase ReadingBody), before any of it reaches a sink when it was announced so;
  // none: no limit.
  std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
  long status = 0;
  // The first Content-Type header of the final response, as received (no trailing CR LF).
  std::optional<std::string> content_type;
  // The last Content-Length header of the final response; none when missing or unreadable.
  std::optional<std::uint64_t> content_length;
  std::string body;  // empty when a sink took the body
};

// Takes the body piece by piece as it arrives; `head` holds the final reply's status and headers
// (no body). A returned text stops the exchange and becomes the failure's message.
using HttpBodySink =
    std::function<std::optional<std::string>(const HttpResponse& head, std::string_view piece)>;

// Where a failed exchange stopped: before the final status and headers had arrived, or while
// the body was being read.
enum class HttpFailurePhase { BeforeHeaders, ReadingBody };

struct HttpFailure {
  HttpFailurePhase phase = HttpFailurePhase::BeforeHeaders;
  // libcurl's text for its error code, then ": " and its details when it has any; or the sink's
  // text when the sink stopped the exchange. Never holds a header value.
  std::string message;
  bool body_too_large = false;  // the request's max_body_bytes ended it
};

struct HttpClientOptions {
  // From the start of connecting until the whole body has been read; none: no such limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's own
  // The exchange fails when it moves less than `min_rate` bytes per second for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  long https_redirects = 0;  // how many redirects to https are followed
  long min_rate = 1;         // bytes per second, with stall_timeout
};

class HttpClient {
 public:
  // `total_timeout` runs from the start of connecting until the whole body has been read.
  static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout);
  static std::expected<HttpClient, std::string> create(const HttpClientOptions& options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and reads the whole reply, or hands its body to `sink` when one is given.
  // A client serves one request at a time. A header name or value holding CR, LF or NUL is
  // refused before anything is sent: it would end the header early or add one of its own.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request,
                                                const HttpBodySink& sink = {});

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle, const HttpClientOptions& options);
  std::unique_ptr<Handle> handle_;
  HttpClientOptions options_;
};

}  // namespace kovanta
