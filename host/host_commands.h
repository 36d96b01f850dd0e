#pragma once
// The host's nine commands, as entries of the command table that host/command_router.h's router
// looks names up in. A new command is a function and a row of host_command_table.

#include <functional>

#include "host/command_router.h"
#include "host/session_commands.h"
#include "host/session_state.h"
#include "host/shell_api.h"
#include "host/update_task.h"

namespace kovanta {

using SessionCommand = CommandResult (*)(const nlohmann::json&, SessionState&, const SessionEnv&);

// How a session command is run: as it is, unless a test records or replaces it.
using SessionRunner = std::function<CommandResult(SessionCommand, const nlohmann::json&,
                                                  SessionState&, const SessionEnv&)>;

// What the commands read when they run.
struct HostEnv {
  SessionState* session = nullptr;
  SessionEnv session_env;
  UpdateFlow update_flow;  // what retry_update starts
  SessionRunner run_session = [](SessionCommand command, const nlohmann::json& args,
                                 SessionState& session,
                                 const SessionEnv& env) { return command(args, session, env); };
};

// The five session commands, retry_update, startup_continue, window_action and start_dragging.
// The handlers read `env` when they run, so it must outlive the table.
CommandTable host_command_table(const HostEnv& env);

}  // namespace kovanta
