#pragma once
// The setup hook: run once when the event loop is ready and the windows exist.

#include <cstdint>
#include <vector>

#include "host/shell_api.h"
#include "host/tray.h"
#include "host/update_task.h"

namespace kovanta {

struct SetupEnv {
  Shortcut push_to_talk;                // the hook's own copy
  std::vector<std::uint8_t> icon_rgba;  // the default window icon; empty when there is none
  int icon_size = 0;
  UpdateFlow update_flow;
};

// Registers push-to-talk, then builds the tray; the first failure stops it, so no tray icon
// exists when the combination was refused.
Status app_setup(AppHandle& app, const SetupEnv& env);

}  // namespace kovanta
