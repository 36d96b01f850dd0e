#include "host/command_router.h"

#include <atomic>
#include <exception>
#include <memory>

#include "core/json_read.h"

namespace kovanta {

std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reader_message) {
  return "invalid argument `" + std::string(argument) + "` of command `" + std::string(command) +
         "`: " + std::string(reader_message);
}

std::string missing_argument_text(std::string_view command, std::string_view argument) {
  return invalid_argument_text(
      command, argument,
      "command " + std::string(command) + " missing required key " + std::string(argument));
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

namespace {

// The answer to a call that threw, from inside the handler of the exception. A task answers with
// the exception's own text; on the calling thread the text says which command failed.
CommandResult failure_answer(const std::string& name, CommandRun where) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (where == CommandRun::task) return std::unexpected(std::string(e.what()));
    return std::unexpected("command " + name + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("command " + name + " failed");
  }
}

// The respond function that passes on the first answer and drops any other.
std::function<void(CommandResult)> answer_once(const std::function<void(CommandResult)>& respond) {
  return [respond, answered = std::make_shared<std::atomic_bool>(false)](CommandResult result) {
    if (answered->exchange(true)) return;
    respond(std::move(result));
  };
}

void run_command(AppHandle& app, const CommandEntry& entry, CommandCall call) {
  if (entry.run == CommandRun::at_once) {
    CommandResult result = entry.handler(app, call);
    call.respond(std::move(result));
    return;
  }
  auto shared = std::make_shared<CommandCall>(std::move(call));
  app.spawn(entry.lane, [&app, shared, handler = entry.handler] {
    CommandResult result = [&]() -> CommandResult {
      try {
        return handler(app, *shared);
      } catch (...) {
        return failure_answer(shared->command, CommandRun::task);
      }
    }();
    shared->respond(std::move(result));
  });
}

void route(AppHandle& app, const CommandTable& table, const ResolvedPermissions& permissions,
           const std::string& name, std::string_view args_json, const Caller& caller,
           const std::function<void(CommandResult)>& respond) {
  // The caller first: a refused page learns nothing of the arguments either.
  const auto refuse = [&] { respond(std::unexpected(not_allowed_text(permissions, name))); };
  const auto found = table.find(name);
  const CommandEntry* entry = found == table.end() ? nullptr : &found->second;
  if (!entry) {
    // A page of another origin learns nothing of which names exist.
    if (!caller.app_origin) return refuse();
  } else {
    const bool allowed =
        entry->check == CommandCheck::host
            ? host_command_allowed(permissions, name, caller.window_label, caller.app_origin)
            : plugin_command_allowed(permissions, name, caller.window_label, caller.app_origin);
    if (!allowed) return refuse();
  }

  // The arguments record itself is one level: its members get the whole limit.
  auto read = read_json(std::string(args_json), kMaxJsonDepth + 1);
  if (!read && read.error().kind == JsonReadFailure::Kind::TooDeep)
    return respond(std::unexpected(invalid_argument_text(
        name, read.error().member,
        "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep")));
  if (!read || !read->is_object())
    return respond(
        std::unexpected("invalid arguments of command " + name + ": expected a JSON object"));
  nlohmann::json args = std::move(*read);

  if (!entry) return respond(std::unexpected("Command " + name + " not found"));
  if (!entry->handler)
    return respond(std::unexpected("plugin command " + name + " is not implemented by this shell"));
  run_command(app, *entry,
              CommandCall{name, std::move(args), app.get_window(caller.window_label), respond,
                          caller.window_label, caller.page});
}

}  // namespace

void route_command(AppHandle& app, const CommandTable& table,
                   const ResolvedPermissions& permissions, const std::string& name,
                   std::string_view args_json, const Caller& caller,
                   const std::function<void(CommandResult)>& respond) {
  const auto once = answer_once(respond);
  // Called from the shell's event loop: nothing may escape, and a call that failed in any way,
  // an at-once handler or a task that could not be started, is still answered.
  try {
    route(app, table, permissions, name, args_json, caller, once);
  } catch (...) {
    once(failure_answer(name, CommandRun::at_once));
  }
}

CommandTable joined_command_table(CommandTable host_commands, CommandTable shell_commands,
                                  const ResolvedPermissions& permissions) {
  for (const auto& [name, granted_by] : permissions.associated) {
    auto found = shell_commands.find(name);
    host_commands.emplace(
        name, found == shell_commands.end() ? CommandEntry{} : std::move(found->second));
  }
  return host_commands;
}

}  // namespace kovanta
