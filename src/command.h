#pragma once
// A page's call of a host command, as the shell hands it to the dispatcher.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell_api.h"

namespace kovanta {

using CommandResult = std::expected<nlohmann::json, std::string>;

struct CommandCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the page's arguments record
  std::shared_ptr<Window> window;                   // the calling window; null if none
  // Answers the page; called exactly once for a handled call, from any thread.
  std::function<void(CommandResult)> respond;
};

// The shell's texts for argument failures. `reader_message` is the JSON reader's own words.
std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reader_message);
std::string missing_argument_text(std::string_view command, std::string_view argument);

// Reads a required string argument; the error is the invalid-argument text.
std::expected<std::string, std::string> string_argument(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view name);
std::expected<std::string, std::string> string_argument(const CommandCall& call,
                                                        std::string_view name);

}  // namespace kovanta
