#pragma once
// The shell's own plugin commands ("plugin:{plugin}|{command}"), run after the permission
// table has admitted the call.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "command.h"

namespace kovanta {

class QtShell;
class PageBridge;

// Runs one admitted plugin command and answers through `respond`, exactly once.
void run_plugin_command(QtShell& shell, PageBridge& page, const std::string& command,
                        const nlohmann::json& args, std::function<void(CommandResult)> respond);

}  // namespace kovanta
