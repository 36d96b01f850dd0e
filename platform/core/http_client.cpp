#include "http_client.h"

#include "ascii.h"
#include "curl_handles.h"

#include <ostream>

namespace kovanta {

namespace {

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the callbacks collect during one exchange.
struct Exchange {
  HttpResponse response;
  long pending_status = 0;
  bool headers_complete = false;  // the final (non-1xx) header block has ended
};

void on_header_line(Exchange& ex, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx, or the only one): its headers replace any earlier.
    ex.response.content_type.reset();
    const auto space = line.find(' ');
    ex.pending_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return;
  }
  if (trim_ows(line).empty()) {
    if (ex.pending_status >= 200) ex.headers_complete = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  if (ascii_iequals(line.substr(0, colon), "content-type") && !ex.response.content_type) {
    ex.response.content_type = std::string(trim_ows(line.substr(colon + 1)));
  }
}

extern "C" std::size_t header_callback(char* data, std::size_t size, std::size_t count,
                                       void* user) noexcept {
  try {
    on_header_line(*static_cast<Exchange*>(user), std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    return 0;  // aborts the transfer
  }
}

extern "C" std::size_t write_callback(char* data, std::size_t size, std::size_t count,
                                      void* user) noexcept {
  try {
    static_cast<Exchange*>(user)->response.body.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

std::expected<CurlSlist, std::string> build_header_list(const HttpRequest& request) {
  CurlSlist list;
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
    if (!has_type && !append("Content-Type:")) return std::unexpected("out of memory");
    if (!append("Expect:")) return std::unexpected("out of memory");
  }
  return list;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HttpHeader& header) {
  return out << header.name << ": " << (header.sensitive ? "<redacted>" : header.value);
}

struct HttpClient::Handle {
  CurlEasy easy;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds total_timeout)
    : handle_(std::move(handle)), total_timeout_(total_timeout) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds total_timeout) {
  if (!curl_ready()) return std::unexpected("HTTP client library could not be initialised");
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::unexpected("HTTP client could not be created");
  auto handle = std::make_unique<Handle>();
  handle->easy = std::move(easy);
  return HttpClient(std::move(handle), total_timeout);
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) {
  CURL* easy = handle_->easy.get();
  curl_easy_reset(easy);
  auto headers = build_header_list(request);
  if (!headers)
    return std::unexpected(HttpFailure{HttpFailurePhase::BeforeHeaders, headers.error()});

  Exchange ex;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);  // header values must never reach stderr
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  // Proxy CONNECT replies are not the server's headers; keep them out of the phase tracking.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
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

  const CURLcode code = curl_easy_perform(easy);
  // Nothing of this exchange may outlive it inside the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    const auto phase =
        ex.headers_complete ? HttpFailurePhase::ReadingBody : HttpFailurePhase::BeforeHeaders;
    return std::unexpected(HttpFailure{phase, std::move(message)});
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return std::move(ex.response);
}

}  // namespace kovanta
