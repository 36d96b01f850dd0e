/*
 * Defines the push-to-talk combination, registers it, and forwards its state as a boolean event.
 */
#include "host/push_to_talk.h"

namespace kovanta {

Shortcut push_to_talk_shortcut() {
  return Shortcut{Shortcut::Control | Shortcut::Shift, "Space"};
}

Status register_push_to_talk(AppHandle& app, const Shortcut& ptt) {
  return app.register_shortcut(ptt);
}

void on_ptt_shortcut(const Shortcut& ptt, AppHandle& app, const Shortcut& shortcut,
                     ShortcutState state) {
  // Any other shortcut returns here. For ptt, Pressed emits true and any other state emits false.
  if (shortcut != ptt) return;
  (void)app.emit(kPttStateEvent, nlohmann::json(state == ShortcutState::Pressed));
}

}  // namespace kovanta
