#pragma once
// The host's only road to the service's HTTP API.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command.h"

namespace kovanta {

enum class HttpMethod { Get, Post, Patch, Delete };

// Sends one request to `origin` + `path` and waits for the outcome (call it inside a task).
// Success: the reply's JSON value. Failure: one text, as the page will show it.
CommandResult api_request(std::string_view origin, HttpMethod method, std::string_view path,
                          const std::optional<std::string>& token,
                          const std::optional<nlohmann::json>& body);

}  // namespace kovanta
