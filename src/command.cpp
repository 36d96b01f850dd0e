#include "command.h"

namespace kovanta {

std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reader_message) {
  return "invalid argument `" + std::string(argument) + "` of command `" + std::string(command) +
         "`: " + std::string(reader_message);
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
  return invalid_argument_text(command, argument,
                               "command " + std::string(command) + " missing required key " +
                                   std::string(argument));
}

std::expected<std::string, std::string> string_argument(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view name) {
  const std::string key(name);
  if (!args.is_object() || !args.contains(key))
    return std::unexpected(missing_argument_text(command, name));
  const auto& value = args.at(key);
  if (!value.is_string())
    return std::unexpected(invalid_argument_text(
        command, name, std::string("invalid type: ") + value.type_name() + ", expected a string"));
  return value.get<std::string>();
}

std::expected<std::string, std::string> string_argument(const CommandCall& call,
                                                        std::string_view name) {
  return string_argument(call.args, call.command, name);
}

}  // namespace kovanta
