#pragma once
// What the host needs of the window shell. The Qt shell implements these; unit tests use
// recording fakes. Window operations may be called from any thread: off the main thread the
// shell posts them to the main thread, in order, and reports success at once.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with exactly this label, or null when there is none (never created or closed).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Emits to every window; a page receives it through its subscriptions.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // Ends the program and starts it again, behind whatever was emitted before; does not return.
  [[noreturn]] virtual void restart() = 0;
  // Runs a detached task on the asynchronous runtime.
  virtual void spawn(std::function<void()> task) = 0;
};

// A window event as the host sees it.
enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Set by a handler to keep the window open on CloseRequested.
  bool* prevent_close = nullptr;
};

}  // namespace kovanta
