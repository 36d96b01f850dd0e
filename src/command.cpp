#include "command.h"

#include <exception>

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

void run_command(AppHandle& app, const CommandEntry& entry, CommandCall call) {
  if (entry.run == CommandRun::at_once) {
    CommandResult result = entry.handler(app, call);
    call.respond(std::move(result));
    return;
  }
  auto shared = std::make_shared<CommandCall>(std::move(call));
  app.spawn([&app, shared, handler = entry.handler] {
    CommandResult result = std::unexpected("command " + shared->command + " failed");
    try {
      result = handler(app, *shared);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
      // Whatever was thrown, the page gets its one answer.
    }
    shared->respond(std::move(result));
  });
}

}  // namespace kovanta
