#include "host/window_helpers.h"

namespace kovanta {

void show_main_window(AppHandle& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  // Each step runs whatever the one before did; errors are dropped on purpose.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void continue_to_main_window(AppHandle& app) {
  show_main_window(app);
  if (auto updater = app.get_window(kUpdaterWindow)) (void)updater->close();
}

Status toggle_maximized(Window& window) {
  const auto maximized = window.is_maximized();
  return maximized.value_or(false) ? window.unmaximize() : window.maximize();
}

Status put_away_window(AppHandle& app, Window& window) {
  if (window.label() == kMainWindow && !app.tray_host_available()) return window.minimize();
  return window.hide();
}

void on_window_event(AppHandle& app, Window& window, const WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested || window.label() != kMainWindow) return;
  if (event.prevent_close) *event.prevent_close = true;
  (void)put_away_window(app, window);
}

}  // namespace kovanta
