#include "plugin_commands.h"

#include "page_bridge.h"
#include "qt_shell.h"

namespace kovanta {
namespace {

CommandResult event_listen(QtShell& shell, PageBridge& page, const nlohmann::json& args) {
  auto event = string_argument(args, "plugin:event|listen", "event");
  if (!event) return std::unexpected(event.error());
  return shell.events().listen(page.page_id(), *event);
}

CommandResult event_unlisten(QtShell& shell, PageBridge& page, const nlohmann::json& args) {
  auto event = string_argument(args, "plugin:event|unlisten", "event");
  if (!event) return std::unexpected(event.error());
  if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
    return std::unexpected(invalid_argument_text("plugin:event|unlisten", "eventId",
                                                 "expected an unsigned integer"));
  shell.events().unlisten(page.page_id(), *event, args["eventId"].get<std::uint64_t>());
  return nlohmann::json(nullptr);
}

}  // namespace

void run_plugin_command(QtShell& shell, PageBridge& page, const std::string& command,
                        const nlohmann::json& args, std::function<void(CommandResult)> respond) {
  if (command == "plugin:event|listen") return respond(event_listen(shell, page, args));
  if (command == "plugin:event|unlisten") return respond(event_unlisten(shell, page, args));
  respond(std::unexpected("plugin command " + command + " is not implemented by this shell"));
}

}  // namespace kovanta
