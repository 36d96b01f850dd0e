#pragma once
// Push-to-talk: Control+Shift+Space held anywhere on the desktop opens the voice room's
// microphone. The host registers the combination and turns its presses and releases into
// "ptt-state" for the pages.

#include "host/shell_api.h"

namespace kovanta {

inline constexpr const char* kPttStateEvent = "ptt-state";

// Control+Shift+Space, nothing else held.
Shortcut push_to_talk_shortcut();

// Registers the combination; the failure is the system's refusal.
Status register_push_to_talk(AppHandle& app, const Shortcut& ptt);

// The global-shortcut facility's handler: emits "ptt-state" true on a press and false on a
// release of `ptt` to every window; other shortcuts and emission errors are ignored.
void on_ptt_shortcut(const Shortcut& ptt, AppHandle& app, const Shortcut& shortcut,
                     ShortcutState state);

}  // namespace kovanta
