/*
 * Registers the push-to-talk shortcut, then builds the tray; if registration fails, its status is
 * returned and no tray is built.
 */
#include "host/app_setup.h"

#include "host/push_to_talk.h"

namespace kovanta {

Status app_setup(AppHandle& app, const SetupEnv& env) {
  if (auto registered = register_push_to_talk(app, env.push_to_talk); !registered)
    return registered;
  return build_tray(app, env.icon_rgba, env.icon_size, env.update_flow);
}

}  // namespace kovanta
