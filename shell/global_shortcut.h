#pragma once
// The global-shortcut facility on X11: a passive key grab on every root window, for every
// combination of the lock modifiers, so that a combination works whatever lock is on. When the
// server's keyboard map changes (a new layout, a remapped lock), the key and the locks are read
// again and the grabs follow them.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/shell_api.h"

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
  // One grabbed key with one set of modifiers on every root window.
  struct Combination {
    xcb_keycode_t key = 0;
    std::uint16_t modifiers = 0;
    bool operator==(const Combination&) const = default;
  };
  struct Grab {
    Shortcut shortcut;
    std::uint16_t modifiers = 0;       // the shortcut's own, without locks
    xcb_keycode_t key = 0;             // the key that gives the shortcut's key now; 0 for none
    std::vector<Combination> grabbed;  // what the server grants us now
    bool held = false;                 // between the press and the release of the key
    xcb_keycode_t held_key = 0;        // the key that went down, whatever the map says since
    // A release of the held key not yet known to be real: the server sends a held key's
    // auto-repeat as a release and a press with the same time stamp.
    std::optional<xcb_timestamp_t> release_at;
  };

  // Grabs what is wanted and not held yet, then lets go of what is no longer wanted, so that no
  // moment passes without the grab. Gives the X error of the first refused grab, if any.
  std::optional<std::uint8_t> follow(Grab& grab, const std::vector<Combination>& wanted);
  void keymap_changed() noexcept;
  bool is_keymap_change(const xcb_generic_event_t* event) const;
  bool key_is_down(xcb_keycode_t key) const;
  void settle_releases() noexcept;
  void released(Grab& grab) noexcept;
  void report(const Shortcut& shortcut, ShortcutState state) noexcept;

  Handler handler_;
  xcb_connection_t* connection_ = nullptr;
  std::vector<xcb_window_t> roots_;
  std::uint8_t xkb_event_ = 0;   // the keyboard extension's event number; 0 without it
  std::uint16_t lock_mask_ = 0;  // every modifier the server maps as a lock
  std::vector<Grab> grabs_;
  QObject timers_;  // owns the pending release checks; they end with this object
};

}  // namespace kovanta
