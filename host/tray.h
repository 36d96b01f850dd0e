#pragma once
// The tray icon: how the user brings the client back, checks for updates by hand and quits.

#include <cstdint>
#include <functional>
#include <vector>

#include "host/shell_api.h"

namespace kovanta {

inline constexpr const char* kTrayTooltip = "Kovanta";

// Runs the update task to its end, inside a task; `manual` is set for the tray's check.
using UpdateFlow = std::function<void(AppHandle&, bool manual)>;

// "open", "update", "quit", in this order.
std::vector<MenuItem> tray_menu();

// Builds the tray from the window icon (`size` x `size` RGBA pixels); an empty image is the
// failure "app icon".
Status build_tray(AppHandle& app, std::vector<std::uint8_t> icon_rgba, int size,
                  UpdateFlow update_flow);

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event, const UpdateFlow& update_flow);
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

}  // namespace kovanta
