/*
 * Sends one HTTP request through a reusable libcurl easy handle and gathers the reply. send resets
 * the handle, builds the header list, points libcurl's header and write callbacks at an Exchange
 * on its own stack, then runs the transfer to its end. The header callback follows each response
 * block so that only the final non-1xx headers count, and it applies the announced body limit. The
 * write callback applies the running limit and then either appends to the body or passes each
 * piece to the sink. A failure is labelled by whether the final header block had ended, and a
 * reason from the sink or the limit replaces libcurl's text.
 */
#include "core/http_client.h"

#include "core/ascii.h"
#include "core/curl_handles.h"

#include <charconv>
#include <ostream>

namespace kovanta {

namespace {

// Strips spaces and tabs at the front and also CR and LF at the back, because header lines arrive
// with their line ending: "  text/html\r\n" becomes "text/html".
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Accepts only a whole decimal number: " 12 \r\n" gives 12, while "12x", "", "-1" and a value past
// 64 bits give none.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  text = trim_ows(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the callbacks collect during one exchange.
struct Exchange {
  CURL* easy = nullptr;
  const HttpBodySink* sink = nullptr;
  std::optional<std::size_t> max_body;
  HttpResponse response;
  // The status of the block being read. It is parsed from its status line and decides whether that
  // block's blank line ends the headers.
  long pending_status = 0;
  bool headers_complete = false;  // the final (non-1xx) header block has ended
  bool body_started = false;
  std::uint64_t body_bytes = 0;             // received so far
  std::optional<std::string> sink_stopped;  // the sink's reason, or the body limit's
  bool too_large = false;
  bool sink_is_set() const { return sink != nullptr && *sink; }
};

constexpr std::string_view kBodyTooLarge = "reply body larger than the client accepts";

// Records the reason and returns false, so the callback returns 0 and libcurl aborts the transfer.
bool refuse_as_too_large(Exchange& ex) {
  ex.sink_stopped = std::string(kBodyTooLarge);
  ex.too_large = true;
  return false;
}

// False stops the exchange: a final reply that announces a body past the limit.
bool on_header_line(Exchange& ex, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx, or the only one): its headers replace any earlier.
    ex.response.content_type.reset();
    ex.response.content_length.reset();
    const auto space = line.find(' ');
    // "HTTP/1.1 204 No Content" gives atol("204 No Content") = 204. A line with no space gives 0,
    // which counts as interim, so its blank line does not end the headers.
    ex.pending_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return true;
  }
  if (trim_ows(line).empty()) {
    // The blank line after an interim block such as 100 Continue; the final block is still to
    // come.
    if (ex.pending_status < 200) return true;
    ex.headers_complete = true;
    if (ex.max_body && ex.response.content_length) {
      // Refused on the announcement: nothing of such a body is read.
      if (*ex.response.content_length > *ex.max_body) return refuse_as_too_large(ex);
      // One block of the announced size instead of a doubling series of copies.
      if (!ex.sink_is_set())
        ex.response.body.reserve(static_cast<std::size_t>(*ex.response.content_length));
    }
    return true;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  const auto name = line.substr(0, colon);
  // Only the first Content-Type is kept. Each Content-Length overwrites the last one, and an
  // unreadable value resets it to none.
  if (ascii_iequals(name, "content-type") && !ex.response.content_type) {
    ex.response.content_type = std::string(trim_ows(line.substr(colon + 1)));
  } else if (ascii_iequals(name, "content-length")) {
    ex.response.content_length = read_u64(line.substr(colon + 1));
  }
  return true;
}

bool on_body_piece(Exchange& ex, std::string_view piece) {
  // Checked before the piece is kept or handed on: the limit bounds what is ever taken.
  if (ex.max_body && piece.size() > *ex.max_body - ex.body_bytes) return refuse_as_too_large(ex);
  ex.body_bytes += piece.size();
  if (!ex.sink_is_set()) {
    ex.response.body.append(piece);
    return true;
  }
  if (!ex.body_started) {
    ex.body_started = true;
    // Read once before the first sink call, so the head the sink gets carries the status. Without
    // a sink, the status is read after the transfer.
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &ex.response.status);
  }
  ex.sink_stopped = (*ex.sink)(ex.response, piece);
  return !ex.sink_stopped;
}

extern "C" std::size_t header_callback(char* data, std::size_t size, std::size_t count,
                                       void* user) noexcept {
  // No exception may cross into libcurl's C code. Returning a count other than size * count makes
  // libcurl abort the transfer with a write error.
  try {
    return on_header_line(*static_cast<Exchange*>(user), std::string_view(data, size * count))
               ? size * count
               : 0;
  } catch (...) {
    return 0;  // aborts the transfer
  }
}

extern "C" std::size_t write_callback(char* data, std::size_t size, std::size_t count,
                                      void* user) noexcept {
  try {
    return on_body_piece(*static_cast<Exchange*>(user), std::string_view(data, size * count))
               ? size * count
               : 0;
  } catch (...) {
    return 0;
  }
}

bool safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::expected<CurlSlist, std::string> build_header_list(const HttpRequest& request) {
  for (const auto& header : request.headers) {
    // The value is not named: it may be a credential.
    if (!safe_header_text(header.name) || !safe_header_text(header.value))
      return std::unexpected("header " + (safe_header_text(header.name) ? header.name : "?") +
                             " holds a line break or NUL");
  }
  CurlSlist list;
  // curl_slist_append returns the list's head, or null with the old list left intact. release()
  // before reset() keeps the owner from freeing that same head when the two pointers are equal.
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& header : request.headers) {
    if (!append(header.name + ": " + header.value)) return std::unexpected("out of memory");
  }
  // curl would otherwise add headers of its own choosing to a request it posts.
  if (request.body || (request.method != "GET" && request.method != "HEAD")) {
    bool has_type = false;
    for (const auto& header : request.headers) {
      has_type = has_type || ascii_iequals(header.name, "content-type");
    }
    // An empty "Content-Type:" stops libcurl adding its default type, and an empty "Expect:" stops
    // it sending "Expect: 100-continue".
    if (!has_type && !append("Content-Type:")) return std::unexpected("out of memory");
    if (!append("Expect:")) return std::unexpected("out of memory");
  }
  return list;
}

}  // namespace

// A sensitive value is printed as "<redacted>".
std::ostream& operator<<(std::ostream& out, const HttpHeader& header) {
  return out << header.name << ": " << (header.sensitive ? "<redacted>" : header.value);
}

// Keeps libcurl's types out of the public header.
struct HttpClient::Handle {
  CurlEasy easy;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle, const HttpClientOptions& options)
    : handle_(std::move(handle)), options_(options) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds total_timeout) {
  HttpClientOptions options;
  options.total_timeout = total_timeout;
  return create(options);
}

std::expected<HttpClient, std::string> HttpClient::create(const HttpClientOptions& options) {
  // The global set-up must come before the first easy handle is made.
  if (!curl_ready()) return std::unexpected("HTTP client library could not be initialised");
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::unexpected("HTTP client could not be created");
  auto handle = std::make_unique<Handle>();
  handle->easy = std::move(easy);
  return HttpClient(std::move(handle), options);
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request,
                                                          const HttpBodySink& sink) {
  CURL* easy = handle_->easy.get();
  // Clears every option left from the previous send, so no callback or pointer of an earlier
  // exchange stays set.
  curl_easy_reset(easy);
  auto headers = build_header_list(request);
  if (!headers)
    return std::unexpected(HttpFailure{HttpFailurePhase::BeforeHeaders, headers.error()});

  Exchange ex;
  ex.easy = easy;
  ex.sink = &sink;
  ex.max_body = request.max_body_bytes;
  // libcurl writes its detail text here during the transfer. The buffer lives on this stack frame,
  // so it is unset once perform returns.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);  // header values must never reach stderr
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options_.https_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.https_redirects);
    // Redirects are followed only to https, and at most https_redirects of them.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (options_.total_timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
  if (options_.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout->count()));
  }
  if (options_.stall_timeout) {
    // The transfer fails when it moves fewer than min_rate bytes per second for stall_timeout
    // seconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.min_rate);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options_.stall_timeout->count()));
  }
  // Proxy CONNECT replies are not the server's headers; keep them out of the phase tracking.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    // libcurl does not copy POSTFIELDS. The request's body is read during perform, so it must stay
    // unchanged until send returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method != "GET" && request.method != "HEAD") {
    // "Content-Length: 0": some servers read a bodiless POST until the connection closes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);

  // Blocks until the exchange ends; both callbacks run inside this call.
  const CURLcode code = curl_easy_perform(easy);
  // Nothing of this exchange may outlive it inside the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    // Once the final header block has ended, any failure counts as one while reading the body.
    const auto phase =
        ex.headers_complete ? HttpFailurePhase::ReadingBody : HttpFailurePhase::BeforeHeaders;
    if (ex.sink_stopped)
      return std::unexpected(HttpFailure{phase, std::move(*ex.sink_stopped), ex.too_large});
    std::string message = curl_easy_strerror(code);
    if (error_text[0] != '\0') message += std::string(": ") + error_text;
    return std::unexpected(HttpFailure{phase, std::move(message)});
  }
  // On success the status is read here, which covers the case where no sink ran and no body piece
  // arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return std::move(ex.response);
}

}  // namespace kovanta
