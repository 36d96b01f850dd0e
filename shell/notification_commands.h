#pragma once
// The "notification" plugin's commands over the desktop's notification server. Every bus call
// may block for seconds, so each command runs as a task and answers from there.

#include "host/command_router.h"

namespace kovanta {

class QtShell;

// The notification commands this shell carries out, as entries of its command table.
CommandTable notification_commands(QtShell& shell);

}  // namespace kovanta
