#include "shell/global_shortcut.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kovanta {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply_of(T* raw) {
  return Reply<T>(raw, &std::free);
}

constexpr xcb_keysym_t kSpace = 0x0020;
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kScrollLock = 0xff14;
constexpr xcb_keysym_t kCapsLock = 0xffe5;
constexpr xcb_keysym_t kShiftLock = 0xffe6;
constexpr std::uint8_t kBadAccess = 10;
// Event kinds of the keyboard extension.
constexpr std::uint8_t kXkbNewKeyboardNotify = 0;
constexpr std::uint8_t kXkbMapNotify = 1;

std::optional<xcb_keysym_t> keysym_of(const std::string& code) {
  if (code == "Space") return kSpace;
  return std::nullopt;
}

std::string describe(const Shortcut& s) {
  std::string text;
  if (s.modifiers & Shortcut::Control) text += "Control+";
  if (s.modifiers & Shortcut::Shift) text += "Shift+";
  if (s.modifiers & Shortcut::Alt) text += "Alt+";
  if (s.modifiers & Shortcut::Super) text += "Super+";
  return text + s.code;
}

std::uint16_t x_modifiers(unsigned modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & Shortcut::Control) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & Shortcut::Shift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & Shortcut::Alt) mask |= XCB_MOD_MASK_1;
  if (modifiers & Shortcut::Super) mask |= XCB_MOD_MASK_4;
  return mask;
}

// The server's key map: the key codes' symbols and which modifiers the lock keys set.
struct Keymap {
  xcb_keycode_t min = 0;
  int per_code = 0;
  std::vector<xcb_keysym_t> syms;
  std::uint16_t lock_mask = XCB_MOD_MASK_LOCK;

  xcb_keysym_t sym(xcb_keycode_t code, int column) const {
    const std::size_t i = static_cast<std::size_t>(code - min) * per_code + column;
    return code >= min && column < per_code && i < syms.size() ? syms[i] : 0;
  }
  // The physical key: the first code whose plain symbol is the key's.
  std::optional<xcb_keycode_t> code_of(xcb_keysym_t wanted) const {
    if (per_code == 0) return std::nullopt;
    for (std::size_t i = 0; i < syms.size(); i += per_code)
      if (syms[i] == wanted) return static_cast<xcb_keycode_t>(min + i / per_code);
    return std::nullopt;
  }
};

std::optional<Keymap> read_keymap(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  Keymap map;
  map.min = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto keys = reply_of(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
  if (!keys) return std::nullopt;
  map.per_code = keys->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
  map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));

  auto mods = reply_of(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!mods) return std::nullopt;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
  const int per_mod = mods->keycodes_per_modifier;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < per_mod; ++k) {
      const xcb_keycode_t code = codes[mod * per_mod + k];
      if (code == 0) continue;
      for (int column = 0; column < map.per_code; ++column) {
        const xcb_keysym_t s = map.sym(code, column);
        if (s == kNumLock || s == kScrollLock || s == kCapsLock || s == kShiftLock)
          map.lock_mask |= static_cast<std::uint16_t>(1u << mod);
      }
    }
  }
  // Control and Shift are never taken for locks, whatever the map says.
  map.lock_mask &= ~(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  return map;
}

// Every subset of the lock bits, the empty one included.
std::vector<std::uint16_t> lock_combinations(std::uint16_t locks) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t sub = locks;; sub = (sub - 1) & locks) {
    out.push_back(sub);
    if (sub == 0) break;
  }
  return out;
}

}  // namespace

void GlobalShortcuts::report(const Shortcut& shortcut, ShortcutState state) noexcept {
  try {
    handler_(shortcut, state);
  } catch (...) {
    // A handler's failure is a dropped event; the next press or release reports again.
  }
}

GlobalShortcuts::GlobalShortcuts(Handler handler) : handler_(std::move(handler)) {
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
    connection_ = x11->connection();
  if (connection_) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_)); it.rem;
         xcb_screen_next(&it))
      roots_.push_back(it.data->root);
    // Qt follows the keyboard through this extension on the same connection; a new layout is
    // announced there only, not as a core mapping change.
    static constexpr char kXkb[] = "XKEYBOARD";
    auto xkb = reply_of(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, sizeof kXkb - 1, kXkb), nullptr));
    if (xkb && xkb->present) xkb_event_ = xkb->first_event;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalShortcuts::~GlobalShortcuts() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

std::optional<std::uint8_t> GlobalShortcuts::follow(Grab& grab,
                                                    const std::vector<Combination>& wanted) {
  const auto has = [](const std::vector<Combination>& set, const Combination& c) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  std::vector<Combination> kept, fresh;
  for (const Combination& c : grab.grabbed)
    if (has(wanted, c)) kept.push_back(c);
  for (const Combination& c : wanted)
    if (!has(grab.grabbed, c) && !has(fresh, c)) fresh.push_back(c);

  std::vector<xcb_void_cookie_t> cookies;
  for (const Combination& c : fresh)
    for (xcb_window_t root : roots_)
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root, c.modifiers, c.key,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const auto ungrab = [this](const Combination& c) {
    // Ungrabbing a combination held by another client leaves that one alone.
    for (xcb_window_t root : roots_) xcb_ungrab_key(connection_, c.key, root, c.modifiers);
  };
  std::optional<std::uint8_t> refused;
  std::size_t next = 0;
  for (const Combination& c : fresh) {
    bool granted = true;
    for (std::size_t r = 0; r < roots_.size(); ++r) {
      auto error = reply_of(xcb_request_check(connection_, cookies[next++]));
      if (!error) continue;
      granted = false;
      if (!refused) refused = error->error_code;
    }
    if (granted)
      kept.push_back(c);
    else
      ungrab(c);
  }
  for (const Combination& c : grab.grabbed)
    if (!has(wanted, c)) ungrab(c);
  xcb_flush(connection_);
  grab.grabbed = std::move(kept);
  return refused;
}

Status GlobalShortcuts::grab(const Shortcut& shortcut) {
  const std::string name = describe(shortcut);
  if (!connection_ || roots_.empty())
    return std::unexpected("cannot register " + name + ": global shortcuts need an X11 display");
  const auto sym = keysym_of(shortcut.code);
  if (!sym) return std::unexpected("cannot register " + name + ": unknown key " + shortcut.code);
  const auto keymap = read_keymap(connection_);
  if (!keymap) return std::unexpected("cannot register " + name + ": no keyboard map");
  const auto key = keymap->code_of(*sym);
  if (!key) return std::unexpected("cannot register " + name + ": no key for " + shortcut.code);

  Grab grab;
  grab.shortcut = shortcut;
  grab.modifiers = x_modifiers(shortcut.modifiers);
  grab.key = *key;
  std::vector<Combination> wanted;
  for (std::uint16_t lock : lock_combinations(keymap->lock_mask))
    wanted.push_back({*key, static_cast<std::uint16_t>(grab.modifiers | lock)});
  if (const auto refused = follow(grab, wanted)) {
    (void)follow(grab, {});  // keep none
    if (*refused == kBadAccess)
      return std::unexpected(name + " is already registered by another program");
    return std::unexpected("the X server refused the grab of " + name + " (X error " +
                           std::to_string(*refused) + ")");
  }
  lock_mask_ = keymap->lock_mask;
  grabs_.push_back(std::move(grab));
  return {};
}

void GlobalShortcuts::keymap_changed() noexcept {
  try {
    const auto keymap = read_keymap(connection_);
    if (!keymap) return;  // the grabs stay as they are; the next change reads again
    lock_mask_ = keymap->lock_mask;
    const auto locks = lock_combinations(keymap->lock_mask);
    for (Grab& g : grabs_) {
      const auto sym = keysym_of(g.shortcut.code);
      const auto key = sym ? keymap->code_of(*sym) : std::nullopt;
      std::vector<Combination> wanted;
      if (key)
        for (std::uint16_t lock : locks)
          wanted.push_back({*key, static_cast<std::uint16_t>(g.modifiers | lock)});
      g.key = key.value_or(0);
      // A combination another program took meanwhile stays its own: the shortcut was
      // registered long ago and nobody waits for an answer now.
      (void)follow(g, wanted);
    }
  } catch (...) {
    // Out of memory while following the map: the grabs stay as they were.
  }
}

bool GlobalShortcuts::is_keymap_change(const xcb_generic_event_t* event) const {
  const std::uint8_t kind = event->response_type & 0x7f;
  if (kind == XCB_MAPPING_NOTIFY) {
    const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    return mapping->request == XCB_MAPPING_MODIFIER || mapping->request == XCB_MAPPING_KEYBOARD;
  }
  if (xkb_event_ == 0 || kind != xkb_event_) return false;
  // The extension's events carry their own kind in the second byte.
  const std::uint8_t xkb_kind = reinterpret_cast<const std::uint8_t*>(event)[1];
  return xkb_kind == kXkbNewKeyboardNotify || xkb_kind == kXkbMapNotify;
}

bool GlobalShortcuts::key_is_down(xcb_keycode_t key) const {
  auto keys = reply_of(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
  return keys && (keys->keys[key / 8] & (1u << (key % 8))) != 0;
}

void GlobalShortcuts::released(Grab& grab) noexcept {
  grab.release_at.reset();
  grab.held = false;
  report(grab.shortcut, ShortcutState::Released);
}

void GlobalShortcuts::settle_releases() noexcept {
  for (Grab& g : grabs_) {
    if (!g.release_at) continue;
    // Still down: a repeat whose press has not been read yet.
    if (key_is_down(g.held_key))
      g.release_at.reset();
    else
      released(g);
  }
}

bool GlobalShortcuts::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (grabs_.empty() || type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if (is_keymap_change(event)) {
    keymap_changed();
    return false;  // Qt follows the map too
  }
  const std::uint8_t kind = event->response_type & 0x7f;
  if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
  // Press and release events have the same layout.
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  // Only what the grabs deliver: typing into a window of ours is that window's.
  if (std::find(roots_.begin(), roots_.end(), key->event) == roots_.end()) return false;
  for (Grab& g : grabs_) {
    if (kind == XCB_KEY_PRESS) {
      if (g.release_at && key->detail == g.held_key) {
        // The press of an auto-repeat: the hold goes on.
        if (*g.release_at == key->time) {
          g.release_at.reset();
          return true;
        }
        released(g);  // a real release, then a new press
      }
      if (key->detail != g.key && !(g.held && key->detail == g.held_key)) continue;
      // While the key is held, the server's auto-repeat presses are no new press.
      if (g.held) return true;
      const std::uint16_t held_mods = key->state & ~lock_mask_ & 0xff;
      if (held_mods != g.modifiers) continue;
      g.held = true;
      g.held_key = key->detail;
      report(g.shortcut, ShortcutState::Pressed);
      return true;
    }
    // The key that went down goes up, even when the map has given its symbol to another since.
    // The release counts whatever the modifiers did meanwhile.
    if (!g.held || key->detail != g.held_key) continue;
    // Whether it is real shows in the events after it, not in the key's state now: handling may
    // lag far behind the keyboard. Qt reads the events on a thread of its own and hands all it
    // has read to the main thread at once, so the repeat's press comes in the same batch.
    if (!g.release_at) QTimer::singleShot(0, &timers_, [this] { settle_releases(); });
    g.release_at = key->time;
    return true;
  }
  return false;
}

}  // namespace kovanta
