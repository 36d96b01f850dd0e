#pragma once
// The shell's own plugin commands ("plugin:{plugin}|{command}"), run after the permission
// table has admitted the call.

#include "host/command_router.h"

namespace kovanta {

class QtShell;

// The plugin commands this shell carries out, the notification commands among them.
CommandTable plugin_commands(QtShell& shell);

}  // namespace kovanta
