#include "shell/notification_commands.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "core/notifications.h"
#include "shell/qt_shell.h"

namespace kovanta {
namespace {

using Args = nlohmann::json;
using Run = CommandResult (*)(NotificationCenter&, const std::string&, const Args&);

// One centre for the whole run; tasks keep it alive while they use it.
std::shared_ptr<NotificationCenter> center_for(const QtShell& shell) {
  static std::mutex mutex;
  static std::shared_ptr<NotificationCenter> center;
  std::lock_guard lock(mutex);
  if (!center) center = std::make_shared<NotificationCenter>(shell.context().identity.product_name);
  return center;
}

// The notification record is either the arguments themselves or their `options` member.
std::expected<DesktopNotification, std::string> notification_argument(const std::string& command,
                                                                      const Args& args) {
  const Args& options = args.contains("options") ? args["options"] : args;
  if (!options.is_object())
    return std::unexpected(invalid_argument_text(command, "options", "expected an object"));
  auto title = string_argument(options, command, "title");
  if (!title) return std::unexpected(title.error());
  DesktopNotification notification{.title = *title, .body = {}};
  if (options.contains("body") && !options["body"].is_null()) {
    auto body = string_argument(options, command, "body");
    if (!body) return std::unexpected(body.error());
    notification.body = *body;
  }
  return notification;
}

CommandResult notify(NotificationCenter& center, const std::string& command, const Args& args) {
  auto notification = notification_argument(command, args);
  if (!notification) return std::unexpected(notification.error());
  auto id = center.notify(*notification);
  if (!id) return std::unexpected(id.error());
  return nlohmann::json(*id);
}

CommandResult is_permission_granted(NotificationCenter& center, const std::string&, const Args&) {
  return nlohmann::json(center.server_available());
}

CommandResult permission_state(NotificationCenter& center, const std::string&, const Args&) {
  return nlohmann::json(center.permission_state());
}

CommandResult get_active(NotificationCenter& center, const std::string&, const Args&) {
  nlohmann::json list = nlohmann::json::array();
  for (const ActiveNotification& n : center.active())
    list.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}});
  return list;
}

// `notifications`: a list of ids, or of records with an `id`, as get_active hands them out.
std::expected<std::vector<std::uint32_t>, std::string> ids_argument(const std::string& command,
                                                                    const Args& args) {
  if (!args.contains("notifications") || !args["notifications"].is_array())
    return std::unexpected(invalid_argument_text(command, "notifications", "expected a list"));
  std::vector<std::uint32_t> ids;
  for (const Args& item : args["notifications"]) {
    const Args& id = item.is_object() && item.contains("id") ? item["id"] : item;
    if (!id.is_number_unsigned() ||
        id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(
          invalid_argument_text(command, "notifications", "expected notification ids"));
    ids.push_back(id.get<std::uint32_t>());
  }
  return ids;
}

CommandResult remove_active(NotificationCenter& center, const std::string& command,
                            const Args& args) {
  auto ids = ids_argument(command, args);
  if (!ids) return std::unexpected(ids.error());
  for (std::uint32_t id : *ids) {
    if (auto closed = center.close(id); !closed) return std::unexpected(closed.error());
  }
  return nlohmann::json(nullptr);
}

// Every bus call may block, so the command runs as a task. The centre reports the bus's failures
// as values; what throws is answered by the command runner, as for every task.
CommandEntry on_bus(QtShell& shell, Run run) {
  return {.check = CommandCheck::permission,
          .run = CommandRun::task,
          .handler = [&shell, run](AppHandle&, const CommandCall& call) {
            return run(*center_for(shell), call.command, call.args);
          }};
}

}  // namespace

CommandTable notification_commands(QtShell& shell) {
  return {
      {"plugin:notification|notify", on_bus(shell, notify)},
      {"plugin:notification|show", on_bus(shell, notify)},
      {"plugin:notification|is_permission_granted", on_bus(shell, is_permission_granted)},
      // There is no consent to ask for: a running server is the permission.
      {"plugin:notification|request_permission", on_bus(shell, permission_state)},
      {"plugin:notification|permission_state", on_bus(shell, permission_state)},
      {"plugin:notification|get_active", on_bus(shell, get_active)},
      {"plugin:notification|remove_active", on_bus(shell, remove_active)},
      // Nothing is ever scheduled for later, so there is nothing to cancel.
      {"plugin:notification|cancel",
       {.handler = [](AppHandle&, const CommandCall&) -> CommandResult {
         return nlohmann::json(nullptr);
       }}},
  };
}

}  // namespace kovanta
