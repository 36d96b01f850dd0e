#pragma once
// The host's command dispatcher: the nine host commands by exact name.

#include <functional>

#include "host/command.h"
#include "host/session_commands.h"
#include "host/session_state.h"
#include "host/shell_api.h"
#include "host/update_task.h"

namespace kovanta {

using SessionCommand =
    std::function<CommandResult(const nlohmann::json&, SessionState&, const SessionEnv&)>;

// What the dispatcher starts. The program wires the real commands; tests may wire others.
struct HostCommands {
  SessionCommand login, logout, restore, api, livekit_token;
  std::function<void(AppHandle&, const UpdateSettings&, bool manual)> update_flow;
};

struct HostEnv {
  AppHandle* app = nullptr;
  SessionState* session = nullptr;
  SessionEnv session_env;
  UpdateSettings update;
  HostCommands commands;
};

// The nine host commands as entries of the shell's command table. The handlers read `env` when
// they run, so it must outlive the table.
CommandTable host_command_table(const HostEnv& env);

inline constexpr const char* kInvalidWindowAction = "Geçersiz pencere işlemi";

}  // namespace kovanta
