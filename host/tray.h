#pragma once
// The tray icon: how the user brings the client back, checks for updates by hand and quits.

#include <cstdint>
#include <vector>

#include "host/shell_api.h"
#include "host/update_task.h"

namespace kovanta {

inline constexpr const char* kTrayTooltip = "Kovanta";

// "open", "update", "quit", in this order.
std::vector<MenuItem> tray_menu();

// Builds the tray from the window icon (`size` x `size` RGBA pixels). The one check of the
// image: one of another size, an empty one among them, is the failure "app icon".
Status build_tray(AppHandle& app, std::vector<std::uint8_t> icon_rgba, int size,
                  UpdateFlow update_flow);

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event, const UpdateFlow& update_flow);
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

}  // namespace kovanta
