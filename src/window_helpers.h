#pragma once
// The two helpers that bring the client forward, and the window-event handler.

#include "shell_api.h"

namespace kovanta {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kUpdaterWindow = "updater";

// Shows, unminimises and focuses "main"; every error is dropped.
void show_main_window(AppHandle& app);
// Shows the main window, then asks the updater window to close.
void continue_to_main_window(AppHandle& app);
// A close request of "main" hides it instead; everything else is the shell's.
void on_window_event(Window& window, const WindowEvent& event);

}  // namespace kovanta
