#pragma once
// The helpers that bring the client forward, put a window away or toggle its maximised state,
// and the window-event handler.

#include "host/shell_api.h"

namespace kovanta {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kUpdaterWindow = "updater";

// Shows, unminimises and focuses "main"; every error is dropped.
void show_main_window(AppHandle& app);
// Shows the main window, then asks the updater window to close.
void continue_to_main_window(AppHandle& app);
// Restores a maximised window, and maximises any other; a failed question counts as "not
// maximised". The one toggle of the host's window_action "maximize" and of the shell's title-bar
// toggle: the title bar's own rule, which left out windows that cannot be resized or maximised,
// never applied, since only the main window may call it and that window can be both.
Status toggle_maximized(Window& window);
// Puts a window out of sight. "main" is only hidden where a tray icon can bring it back; on a
// desktop without a tray host it is minimised, so the user can still reach it.
Status put_away_window(AppHandle& app, Window& window);
// A close request of "main" puts it away instead; everything else is the shell's.
void on_window_event(AppHandle& app, Window& window, const WindowEvent& event);

}  // namespace kovanta
