#pragma once
// A page's call of a command, and the table entry that says how the shell admits and runs it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/permissions.h"
#include "host/shell_api.h"

namespace kovanta {

using CommandResult = std::expected<nlohmann::json, std::string>;

// The answer of a command that only acts: null, or the action's failure text.
inline CommandResult to_result(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return nlohmann::json(nullptr);
}

struct CommandCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the page's arguments record
  std::shared_ptr<Window> window;                  // the calling window; null if none
  // Answers the page, from any thread; the router passes on only the first answer.
  std::function<void(CommandResult)> respond;
  std::string window_label{};  // the calling window's label, also once the window is gone
  std::uint64_t page = 0;      // the calling page, as the shell numbers its pages
};

// How the shell admits a call: a host command passes for the app's own pages without an entry
// of the permission table; any other command needs a grant for the calling window.
enum class CommandCheck { host, permission };

// Where a command runs: at once on the main thread, or as a task that answers when it ends.
enum class CommandRun { at_once, task };

using CommandHandler = std::function<CommandResult(AppHandle&, const CommandCall&)>;

struct CommandEntry {
  CommandCheck check = CommandCheck::permission;
  CommandRun run = CommandRun::at_once;
  CommandHandler handler{};  // empty: a command this shell knows but does not carry out
  // For a task: the lane it runs in; only the user's own actions leave the page's.
  TaskLane lane = TaskLane::page;
};

// Command name, compared exactly, to its entry.
using CommandTable = std::map<std::string, CommandEntry, std::less<>>;

// Who makes a call: the calling window's label, the page as the shell numbers its pages, and
// whether the page is of the app's own origin.
struct Caller {
  std::string window_label;
  std::uint64_t page = 0;
  bool app_origin = true;
};

// The shell's way with a page's call of `name`, its arguments as the page sent them (JSON
// text): refused calls (checked before the arguments are read), arguments that cannot be read,
// names of no command and commands without a handler are answered here; the rest run as the
// entry says, at once or as a task. Answers exactly once, also when something throws: a
// throwing handler's answer is its failure text.
void route_command(AppHandle& app, const CommandTable& table,
                   const ResolvedPermissions& permissions, const std::string& name,
                   std::string_view args_json, const Caller& caller,
                   const std::function<void(CommandResult)>& respond);

// The table a page's calls are looked up in: the host's commands, and every plugin command of
// the permission catalogue with the shell's handler for it, or none when the shell does not
// carry it out. A shell command the catalogue lacks is no command at all.
CommandTable joined_command_table(CommandTable host_commands, CommandTable shell_commands,
                                  const ResolvedPermissions& permissions);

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
