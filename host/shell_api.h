#pragma once
// What the host needs of the window shell. The Qt shell implements these; unit tests use
// recording fakes. Window operations may be called from any thread: off the main thread the
// shell posts them to the main thread, in order, and reports success at once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/task_runtime.h"

namespace kovanta {

using Status = std::expected<void, std::string>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // A close request: the shell raises a close-requested window event first, and destroys the
  // window unless a handler prevents it. Always carried out by the event loop, later.
  virtual Status close() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;
  // The window follows the pointer until the primary button is released.
  virtual Status start_dragging() = 0;
};

// A system-wide key combination: its modifiers and the physical key by its W3C code value.
// Two shortcuts are the same when both parts are.
struct Shortcut {
  enum Modifier : unsigned { Control = 1, Shift = 2, Alt = 4, Super = 8 };
  unsigned modifiers = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// One plain item of the tray's menu.
struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayMenuEvent {
  std::string id;  // of the chosen item
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class ButtonState { Up, Down } state = ButtonState::Up;
};

class AppHandle;

// One variable of the environment that a restart hands to the new run.
struct EnvironmentEntry {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentEntry&) const = default;
};

struct TrayIcon {
  // width x height RGBA pixels, rows from the top: host/tray.h's build_tray checks them.
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  bool menu_on_right_click = false;
  std::function<void(AppHandle&, const TrayMenuEvent&)> on_menu_event;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with exactly this label, or null when there is none (never created or closed).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Emits to every window; a page receives it through its subscriptions.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // Ends the program and starts it again, behind whatever was emitted before, with `handover`
  // added to the new run's environment; does not return.
  [[noreturn]] virtual void restart(std::vector<EnvironmentEntry> handover) = 0;
  // Runs a detached task on the asynchronous runtime, in the lane's own workers.
  virtual void spawn(TaskLane lane, std::function<void()> task) = 0;

  // Main thread only. Registers a combination system-wide with the global-shortcut facility,
  // whose handler then gets its presses and releases; fails when the system refuses it.
  virtual Status register_shortcut(const Shortcut&) {
    return std::unexpected(std::string("no global-shortcut facility"));
  }
  // Main thread only. The tray icon lives until the program ends.
  virtual Status build_tray(TrayIcon) { return std::unexpected(std::string("no tray facility")); }
  // Main thread only. Whether the desktop shows tray icons at all.
  virtual bool tray_host_available() { return false; }
};

// A window event as the host sees it.
enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Set by a handler to keep the window open on CloseRequested.
  bool* prevent_close = nullptr;
};

}  // namespace kovanta
