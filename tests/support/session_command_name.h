#pragma once
// The short name of a session command, for tests that record which one a row of the host's
// table runs.

#include "host/host_commands.h"

namespace kovanta::testing {

inline const char* session_command_name(SessionCommand command) {
  if (command == desktop_login) return "login";
  if (command == desktop_logout) return "logout";
  if (command == desktop_restore) return "restore";
  if (command == desktop_api) return "api";
  if (command == desktop_livekit_token) return "livekit";
  return "unknown";
}

}  // namespace kovanta::testing
