#include "dispatcher.h"

#include <memory>
#include <string_view>

#include "window_helpers.h"

namespace kovanta {
namespace {

const SessionCommand* session_command(const HostCommands& c, std::string_view name) {
  if (name == "desktop_login") return &c.login;
  if (name == "desktop_logout") return &c.logout;
  if (name == "desktop_restore") return &c.restore;
  if (name == "desktop_api") return &c.api;
  if (name == "desktop_livekit_token") return &c.livekit_token;
  return nullptr;
}

CommandResult to_result(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return nlohmann::json(nullptr);
}

CommandResult window_action(AppHandle& app, Window& window, const CommandCall& call) {
  auto action = string_argument(call, "action");
  if (!action) return std::unexpected(action.error());
  if (*action == "close") return to_result(put_away_window(app, window));
  if (*action == "minimize") return to_result(window.minimize());
  if (*action == "maximize") {
    // A failed question counts as "not maximised".
    const auto maximized = window.is_maximized();
    return to_result(maximized.value_or(false) ? window.unmaximize() : window.maximize());
  }
  return std::unexpected(std::string(kInvalidWindowAction));
}

std::string not_a_window_text(std::string_view command) {
  return "command " + std::string(command) + " was not called from a window";
}

}  // namespace

bool invoke_handler(const HostEnv& env, CommandCall& call) {
  const std::string_view name = call.command;
  if (const SessionCommand* command = session_command(env.commands, name)) {
    auto shared = std::make_shared<CommandCall>(std::move(call));
    env.app->spawn([shared, command = *command, session = env.session,
                    session_env = env.session_env] {
      CommandResult result = std::unexpected(std::string("command failed"));
      try {
        result = command(shared->args, *session, session_env);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      shared->respond(std::move(result));
    });
    return true;
  }
  if (name == "retry_update") {
    env.app->spawn([app = env.app, settings = env.update, flow = env.commands.update_flow] {
      flow(*app, settings, false);
    });
    call.respond(nlohmann::json(nullptr));
    return true;
  }
  if (name == "startup_continue") {
    continue_to_main_window(*env.app);
    call.respond(nlohmann::json(nullptr));
    return true;
  }
  if (name == "window_action" || name == "start_dragging") {
    if (!call.window) {
      call.respond(std::unexpected(not_a_window_text(name)));
      return true;
    }
    call.respond(name == "start_dragging" ? to_result(call.window->start_dragging())
                                          : window_action(*env.app, *call.window, call));
    return true;
  }
  return false;
}

}  // namespace kovanta
