/*
 * Builds the host's command table from three entry makers. Session commands run as tasks on a
 * chosen lane through the environment's runner, at-once entries run their handler directly, and
 * window entries are at-once handlers that first require a calling window. Handlers hold the
 * environment by reference and read it on every call, so nothing is fixed when the table is built.
 */
#include "host/host_commands.h"

#include <memory>
#include <string_view>

#include "host/host_texts.h"
#include "host/window_helpers.h"

namespace kovanta {
namespace {

// An error from reading the action argument is passed on unchanged. Any action other than close,
// minimize or maximize, for example "restore", gets the invalid-action text.
CommandResult window_action(AppHandle& app, Window& window, const CommandCall& call) {
  auto action = string_argument(call, "action");
  if (!action) return std::unexpected(action.error());
  if (*action == "close") return to_result(put_away_window(app, window));
  if (*action == "minimize") return to_result(window.minimize());
  if (*action == "maximize") return to_result(toggle_maximized(window));
  return std::unexpected(std::string(kInvalidWindowAction));
}

std::string not_a_window_text(std::string_view command) {
  return "command " + std::string(command) + " was not called from a window";
}

}  // namespace

CommandTable host_command_table(const HostEnv& env) {
  // The command is captured by value and env by reference, so each call goes through
  // env.run_session, which tests may replace, with the session state as it is at that moment.
  // env.session must be set before any session command runs, because it is dereferenced without a
  // check.
  const auto session = [&env](SessionCommand command, TaskLane lane) {
    return CommandEntry{.check = CommandCheck::host,
                        .run = CommandRun::task,
                        .handler =
                            [&env, command](AppHandle&, const CommandCall& call) {
                              return env.run_session(command, call.args, *env.session,
                                                     env.session_env);
                            },
                        .lane = lane};
  };
  const auto at_once = [](CommandHandler handler) {
    return CommandEntry{
        .check = CommandCheck::host, .run = CommandRun::at_once, .handler = std::move(handler)};
  };
  const auto on_window = [&at_once](CommandResult (*run)(AppHandle&, Window&, const CommandCall&)) {
    return at_once([run](AppHandle& app, const CommandCall& call) -> CommandResult {
      // A call that carries no window is refused with a text naming the command, for example
      // "command window_action was not called from a window".
      if (!call.window) return std::unexpected(not_a_window_text(call.command));
      return run(app, *call.window, call);
    });
  };
  return {
      // The user's own actions start at once however many of the page's calls wait; a voice
      // join is a click of the user too.
      {"desktop_login", session(desktop_login, TaskLane::user)},
      {"desktop_logout", session(desktop_logout, TaskLane::user)},
      {"desktop_restore", session(desktop_restore, TaskLane::user)},
      {"desktop_api", session(desktop_api, TaskLane::page)},
      {"desktop_livekit_token", session(desktop_livekit_token, TaskLane::user)},
      // The check's outcome reaches the pages only as events.
      {"retry_update", at_once([&env](AppHandle& app, const CommandCall&) -> CommandResult {
         // The flow is copied into the task, so a later change to env.update_flow does not reach a
         // retry already spawned. The command itself answers null at once.
         app.spawn(TaskLane::user, [&app, flow = env.update_flow] { flow(app, false); });
         return nlohmann::json(nullptr);
       })},
      {"startup_continue", at_once([](AppHandle& app, const CommandCall&) -> CommandResult {
         continue_to_main_window(app);
         return nlohmann::json(nullptr);
       })},
      {"window_action", on_window(window_action)},
      {"start_dragging", on_window([](AppHandle&, Window& window, const CommandCall&) {
         return to_result(window.start_dragging());
       })},
  };
}

}  // namespace kovanta
