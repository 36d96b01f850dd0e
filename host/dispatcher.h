#pragma once
// The host's nine commands, as entries of the command table that host/command.h's router
// looks names up in.

#include <functional>

#include "host/command.h"
#include "host/session_commands.h"
#include "host/session_state.h"
#include "host/shell_api.h"
#include "host/update_task.h"

namespace kovanta {

using SessionCommand =
    std::function<CommandResult(const nlohmann::json&, SessionState&, const SessionEnv&)>;

// What the commands run: the session commands as tasks, and the update flow that retry_update
// starts. The program wires the real ones; tests wire recording ones.
struct HostCommands {
  SessionCommand login, logout, restore, api, livekit_token;
  UpdateFlow update_flow;
};

struct HostEnv {
  SessionState* session = nullptr;
  SessionEnv session_env;
  HostCommands commands;
};

// The five session commands, retry_update, startup_continue, window_action and start_dragging.
// The handlers read `env` when they run, so it must outlive the table.
CommandTable host_command_table(const HostEnv& env);

inline constexpr const char* kInvalidWindowAction = "Geçersiz pencere işlemi";

}  // namespace kovanta
