#pragma once
// The host's only road to the service's HTTP API.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command.h"
#include "url_path.h"

namespace kovanta {

enum class HttpMethod { Get, Post, Patch, Delete };

// Whether a path, resolved as the request URL will carry it, begins with one of the prefixes
// (compared byte for byte). A path that does not resolve, or would change the host, is outside.
bool resolved_path_allowed(const ResolvedPath& resolved,
                           std::initializer_list<std::string_view> prefixes);

// Sends one request to `origin` + `path` and waits for the outcome (call it inside a task).
// Success: the reply's JSON value. Failure: one text, as the page will show it.
CommandResult api_request(std::string_view origin, HttpMethod method, std::string_view path,
                          const std::optional<std::string>& token,
                          const std::optional<nlohmann::json>& body);

}  // namespace kovanta
