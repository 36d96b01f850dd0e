#include "host/tray.h"

#include <string>

#include "host/window_helpers.h"

namespace kovanta {

std::vector<MenuItem> tray_menu() {
  return {
      MenuItem{"open", "Kovanta'i Aç"},
      MenuItem{"update", "Güncellemeleri Denetle"},
      MenuItem{"quit", "Kovanta'dan Çık"},
  };
}

Status build_tray(AppHandle& app, std::vector<std::uint8_t> icon_rgba, int size,
                  UpdateFlow update_flow) {
  if (size <= 0 || icon_rgba.size() != static_cast<std::size_t>(size) * size * 4)
    return std::unexpected(std::string("app icon"));
  TrayIcon icon;
  icon.rgba = std::move(icon_rgba);
  icon.width = icon.height = size;
  icon.tooltip = kTrayTooltip;
  icon.menu = tray_menu();
  icon.menu_on_left_click = true;
  icon.menu_on_right_click = true;
  icon.on_menu_event = [flow = std::move(update_flow)](AppHandle& a, const TrayMenuEvent& e) {
    on_tray_menu_event(a, e, flow);
  };
  icon.on_icon_event = on_tray_icon_event;
  return app.build_tray(std::move(icon));
}

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event, const UpdateFlow& update_flow) {
  if (event.id == "open") {
    show_main_window(app);
  } else if (event.id == "update") {
    // Detached: a second choice while a check runs starts a second, independent task.
    app.spawn(TaskLane::user, [&app, update_flow] {
      if (update_flow) update_flow(app, true);
    });
  } else if (event.id == "quit") {
    // The stored session stays: quitting is not signing out.
    app.exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up)
    show_main_window(app);
}

}  // namespace kovanta
