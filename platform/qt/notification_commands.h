#pragma once
// The "notification" plugin's commands over the desktop's notification server. Every bus call
// may block for seconds, so each command runs as a task and answers from there.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "command.h"

namespace kovanta {

class QtShell;

// True when `command` is a notification command this shell carries out; it then answers through
// `respond`, exactly once, from a task.
bool run_notification_command(QtShell& shell, const std::string& command,
                              const nlohmann::json& args,
                              const std::function<void(CommandResult)>& respond);

}  // namespace kovanta
