#pragma once
// The global-shortcut facility on X11: a passive key grab on every root window, for every
// combination of the lock modifiers, so that a combination works whatever lock is on.

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <functional>
#include <vector>

#include "shell_api.h"

namespace kovanta {

class GlobalShortcuts final : public QAbstractNativeEventFilter {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;

  // Main thread only, on Qt's own X connection; the handler is called on the main thread.
  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts() override;
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Fails when the X server refuses any of the grabs (another client holds the combination);
  // then none of them is kept.
  Status grab(const Shortcut& shortcut);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t key = 0;
    std::uint16_t modifiers = 0;
    bool held = false;  // between the press and the release of the key
  };

  bool key_is_down(xcb_keycode_t key) const;
  void report(const Shortcut& shortcut, ShortcutState state) noexcept;

  Handler handler_;
  xcb_connection_t* connection_ = nullptr;
  std::vector<xcb_window_t> roots_;
  std::uint16_t lock_mask_ = 0;  // every modifier the server maps as a lock
  std::vector<Grab> grabs_;
};

}  // namespace kovanta
