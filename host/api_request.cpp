#include "host/api_request.h"

#include <chrono>

#include "core/http_client.h"
#include "core/json_read.h"
#include "core/text_decode.h"
#include "core/url_path.h"
#include "host/host_texts.h"

namespace kovanta {

namespace {

constexpr std::chrono::milliseconds kTotalTimeout{15000};

std::string method_text(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

HttpRequest build_request(std::string_view origin, HttpMethod method, std::string_view resolved,
                          const std::optional<std::string>& token,
                          const std::optional<nlohmann::json>& body) {
  HttpRequest request;
  request.method = method_text(method);
  // The resolved form is what was checked, so it is also what is sent.
  request.url = std::string(origin) + std::string(resolved);
  request.headers.push_back({"accept", "application/json", false});
  request.max_body_bytes = kMaxReplyBytes;
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token, true});
  if (body) {
    request.body = write_json(*body);
    request.headers.push_back({"Content-Type", "application/json", false});
  }
  return request;
}

CommandResult interpret_reply(HttpResponse&& response, ReplyForm form) {
  const bool success = response.status >= 200 && response.status <= 299;
  nlohmann::json value;
  {
    // The body becomes the text, and the text is gone before the value leaves: one copy of a
    // large reply at a time besides its tree.
    const std::string text = decode_reply_text(response.content_type, std::move(response.body));
    if (form == ReplyForm::text && success && json_passes_as_is(text))
      return passed_json_text(text);
    // Too deep a reply is not one this program expects, like one that is not JSON at all.
    auto read = read_json(text);
    if (!read) return std::unexpected(unexpected_reply_text(response.status));
    value = std::move(*read);
  }
  if (success) return value;
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
  }
  return std::unexpected(std::string(kFailed));
}

}  // namespace

bool resolved_path_allowed(const ResolvedPath& resolved, PathCheck check) {
  if (resolved.outcome != PathOutcome::Resolved) return false;
  for (const auto& [prefix, proxied] : kServicePrefixes)
    if ((proxied || check == PathCheck::request) && resolved.path_and_query.starts_with(prefix))
      return true;
  return false;
}

CommandResult api_request(std::string_view origin, HttpMethod method, std::string_view path,
                          const std::optional<std::string>& token,
                          const std::optional<nlohmann::json>& body, ReplyForm form) {
  const ResolvedPath resolved = resolve_path_and_query(origin, path);
  if (resolved.outcome == PathOutcome::InvalidOrigin) {
    return std::unexpected(std::string(kUnreachable));
  }
  // A path that would move the request to another host is refused like any foreign path.
  if (!resolved_path_allowed(resolved, PathCheck::request))
    return std::unexpected(std::string(kRequestPathRefused));
  auto client = HttpClient::create(kTotalTimeout);
  if (!client) return std::unexpected(client.error());
  auto response = client->send(build_request(origin, method, resolved.path_and_query, token, body));
  if (!response) {
    return std::unexpected(std::string(
        response.error().phase == HttpFailurePhase::ReadingBody ? kBodyUnreadable : kUnreachable));
  }
  return interpret_reply(std::move(*response), form);
}

}  // namespace kovanta
