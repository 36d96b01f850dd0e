#pragma once
// The host's only road to the service's HTTP API.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/url_path.h"
#include "host/command_router.h"
#include "host/service_endpoints.h"

namespace kovanta {

enum class HttpMethod { Get, Post, Patch, Delete };

// The largest reply of the service is the Bootstrap (and the sign-in reply that carries it):
// 3.3 MB for a large world of 50 servers of 20 channels, 500 members each and 200 friends.
// Ten times that leaves room for larger worlds; a reply past it is not one of this service, and
// reading on would only fill the host's memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;

// Whether a path, resolved as the request URL will carry it, begins with one of the service's
// prefixes (host/service_endpoints.h) that `check` allows, compared byte for byte. A path that
// does not resolve, or would change the host, is outside.
bool resolved_path_allowed(const ResolvedPath& resolved, PathCheck check);

// How a successful reply comes back: as its JSON tree, or, when the page reads its text as the
// same value, as that text (passed_json_text), which spares building a tree and writing it again.
enum class ReplyForm { tree, text };

// Sends one request to `origin` + `path` and waits for the outcome (call it inside a task).
// Success: the reply's JSON value. Failure: one text, as the page will show it.
CommandResult api_request(std::string_view origin, HttpMethod method, std::string_view path,
                          const std::optional<std::string>& token,
                          const std::optional<nlohmann::json>& body,
                          ReplyForm form = ReplyForm::tree);

}  // namespace kovanta
